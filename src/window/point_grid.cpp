/*
 * Copies, pastes and clears rectangles of cells in a table. Keys reach it two ways: keyPressEvent
 * when the grid has the focus, and eventFilter when a cell editor has it, since the delegate
 * installs the grid as a filter on each editor it creates. Both lead to PasteFromClipboard, which
 * has the text split into rows, lets PasteBlock write them, and reports the result through Pasted.
 * When rows are lacking, PasteBlock emits RowsWanted and then writes only into the rows that
 * exist.
 */
#include "point_grid.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QLocale>
#include <QStyledItemDelegate>
#include <algorithm>

#include "points_text.h"

namespace {

// Lets the grid see the keys of the cell editor before the editor does.
class WatchedEditorDelegate : public QStyledItemDelegate {
 public:
  WatchedEditorDelegate(QObject* watcher, QObject* parent)
      : QStyledItemDelegate(parent), watcher_(watcher) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (editor) editor->installEventFilter(watcher_);
    return editor;
  }

 private:
  QObject* watcher_;
};

// The system's decimal point is passed on so that a comma in "1,5" is not taken for a field
// separator where it is the decimal sign.
std::vector<TextRow> pasted_rows(const QString& text) {
  return split_pasted_block(text.toStdString(), QLocale::system().decimalPoint().toStdString());
}

}  // namespace

PointGrid::PointGrid(QWidget* parent, int max_rows) : QTableWidget(parent), max_rows_(max_rows) {
  // The grid is both watcher and parent: setItemDelegate does not take ownership, so the parent is
  // what deletes the delegate.
  setItemDelegate(new WatchedEditorDelegate(this, this));
  // Columns are dragged wider or narrower (the owner lets the last take the rest).
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
}

// x is the column and y the row. With no selection the current cell counts, and a missing one (-1)
// becomes 0.
QPoint PointGrid::PasteOrigin() const {
  const QList<QTableWidgetSelectionRange> ranges = selectedRanges();
  if (!ranges.isEmpty()) return {ranges.first().leftColumn(), ranges.first().topRow()};
  return {std::max(currentColumn(), 0), std::max(currentRow(), 0)};
}

// Takes the first selected rectangle. A cell without an item adds no text but keeps its tab, so
// the columns stay aligned when the text is pasted back.
QString PointGrid::SelectedText() const {
  QList<QTableWidgetSelectionRange> ranges = selectedRanges();
  if (ranges.isEmpty()) {
    if (currentRow() < 0 || currentColumn() < 0) return {};
    ranges.append(
        QTableWidgetSelectionRange(currentRow(), currentColumn(), currentRow(), currentColumn()));
  }
  const QTableWidgetSelectionRange& r = ranges.first();
  QString text;
  for (int row = r.topRow(); row <= r.bottomRow(); ++row) {
    for (int column = r.leftColumn(); column <= r.rightColumn(); ++column) {
      if (column > r.leftColumn()) text += QLatin1Char('\t');
      if (const QTableWidgetItem* cell = item(row, column)) text += cell->text();
    }
    text += QLatin1Char('\n');
  }
  return text;
}

PointGrid::PasteOutcome PointGrid::PasteBlock(const QString& text) {
  const std::vector<TextRow> rows = pasted_rows(text);
  if (rows.empty()) return {};
  const QPoint origin = PasteOrigin();
  // With at most 100 rows and the origin at row 98, a block of 5 has room for 2: the grid asks for
  // 100 rows, writes 2 and reports 3 dropped.
  const int room = std::max(0, max_rows_ - origin.y());
  const int fit = std::min(static_cast<int>(rows.size()), room);
  if (origin.y() + fit > rowCount()) emit RowsWanted(origin.y() + fit);
  // Counted after the signal, because the owner may have added fewer rows than asked. The slot
  // must run directly, not queued, for its rows to count here.
  const int written = std::clamp(rowCount() - origin.y(), 0, fit);

  // A block is a rectangle: a short row empties the cells its fields miss.
  std::size_t width = 0;
  for (const TextRow& row : rows) width = std::max(width, row.size());
  // Fields beyond the last column are left out; `dropped` counts rows only.
  const int columns = std::min(static_cast<int>(width), columnCount() - origin.x());
  for (int r = 0; r < written; ++r) {
    const TextRow& fields = rows[static_cast<std::size_t>(r)];
    for (int c = 0; c < columns; ++c) {
      const auto f = static_cast<std::size_t>(c);
      const QString cell = f < fields.size() ? QString::fromStdString(fields[f]) : QString();
      // setItem takes ownership of the new item and deletes the one it replaces.
      setItem(origin.y() + r, origin.x() + c, new QTableWidgetItem(cell));
    }
  }
  if (written > 0 && columns > 0) {
    clearSelection();
    // Moving the current cell alters the selection, so it comes before the written block is
    // selected.
    setCurrentCell(origin.y(), origin.x());
    setRangeSelected(QTableWidgetSelectionRange(origin.y(), origin.x(), origin.y() + written - 1,
                                                origin.x() + columns - 1),
                     true);
  }
  return {written, static_cast<int>(rows.size()) - written};
}

void PointGrid::ClearSelectedCells() {
  // Cells that never had an item are not listed, and are empty already.
  for (QTableWidgetItem* cell : selectedItems()) cell->setText(QString());
}

// Returns false, with nothing changed, only when a block was required and the clipboard holds
// none. Pasted is emitted even if no row was written.
bool PointGrid::PasteFromClipboard(bool only_blocks) {
  const QString text = QGuiApplication::clipboard()->text();
  if (only_blocks && !is_block(pasted_rows(text))) return false;
  const PasteOutcome outcome = PasteBlock(text);
  emit Pasted(outcome.rows, outcome.dropped);
  return true;
}

void PointGrid::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    QGuiApplication::clipboard()->setText(SelectedText());
  } else if (event->matches(QKeySequence::Paste)) {
    PasteFromClipboard(false);
  } else if (event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Backspace) {
    ClearSelectedCells();
  } else {
    QTableWidget::keyPressEvent(event);
    // The base class decides itself whether to accept the key, so the accept below must not be
    // reached.
    return;
  }
  event->accept();
}

// A block pasted into a cell being edited goes into the grid instead; a
// single value is the editor's own paste.
bool PointGrid::eventFilter(QObject* watched, QEvent* event) {
  const bool shortcut = event->type() == QEvent::ShortcutOverride;
  if ((shortcut || event->type() == QEvent::KeyPress) &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
    auto* editor = qobject_cast<QWidget*>(watched);
    const bool block = is_block(pasted_rows(QGuiApplication::clipboard()->text()));
    if (editor && block) {
      // Qt first asks with ShortcutOverride whether the key is wanted as input. Accepting it keeps
      // a shortcut from taking the key, and the paste is done on the KeyPress that follows, so it
      // happens once.
      if (shortcut) {
        event->accept();  // the key press comes to the editor, and here
        return true;
      }
      // The editor goes first, because the paste replaces the items of the cells, and the focus
      // returns to the grid.
      closeEditor(editor, QAbstractItemDelegate::NoHint);
      setFocus();
      PasteFromClipboard(true);
      return true;
    }
  }
  return QTableWidget::eventFilter(watched, event);
}

// The X column keeps its share of the width as the grid grows or shrinks.
void PointGrid::resizeEvent(QResizeEvent* event) {
  QTableWidget::resizeEvent(event);
  // The viewport is already resized here; the frame around it is not part of the share.
  const int frame = width() - viewport()->width();
  const int before = event->oldSize().width() - frame;
  const int after = viewport()->width();
  // Without a valid old size there is no share to keep. Multiplying before dividing keeps the
  // fraction: 150 * 600 / 400 is 225, while 600 / 400 alone would be 1.
  if (event->oldSize().isValid() && before > 0 && after > 0 && after != before)
    setColumnWidth(0, std::max(1, columnWidth(0) * after / before));
}
