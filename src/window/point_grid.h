// The table of points: a grid of text cells that also takes and gives whole
// blocks of rows through the clipboard, as a spreadsheet does. Ctrl+C copies
// the selected cells as tab-separated rows; Ctrl+V pastes a block at the
// current cell, also while a cell is being edited (a block pasted into the
// editor would otherwise land in that one cell); Delete empties the selected
// cells. The grid never changes its own row count: it asks for rows.
#pragma once

#include <QTableWidget>

class PointGrid : public QTableWidget {
  Q_OBJECT

 public:
  PointGrid(QWidget* parent, int max_rows);

  struct PasteOutcome {
    int rows = 0;     // rows written
    int dropped = 0;  // rows of the block beyond the last row the table can have
  };

  // The selected cells (the current one when none is selected), a row a
  // line, cells separated by tabs, each line LF ended.
  QString SelectedText() const;
  // Writes the block's rows from the current cell (or the selection's top
  // left) down and to the right, as many as the table can hold.
  PasteOutcome PasteBlock(const QString& text);
  void ClearSelectedCells();

 signals:
  // The block needs this many rows; the owner grows the table (or not).
  void RowsWanted(int rows);
  void Pasted(int rows, int dropped);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool PasteFromClipboard(bool only_blocks);
  QPoint PasteOrigin() const;

  int max_rows_;
};
