// The "Coefficients" window: the coefficients of the current file as the
// file writes them, index and value, constant term first. A value of
// thousands of digits shows its start in the list and in full below it; Copy
// (Ctrl+C) copies the selected rows in full, "index<TAB>value" a line.
// The window only shows what it is given; the main window reads the file.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class CoefficientModel;

class CoefficientsView : public QWidget {
  Q_OBJECT

 public:
  explicit CoefficientsView(QWidget* parent);

  void ShowReading(const QString& file);
  void ShowCoefficients(const QString& file, std::vector<std::string> texts);
  void ShowFailure(const QString& file, const QString& message);

  int Count() const;
  QString Value(int index) const;  // in full
  // The given rows (all when empty), "index<TAB>value" a line, LF ended.
  QString RowsText(const QList<int>& rows) const;

  QLabel* Source;          // which file, how many coefficients, or what failed
  QTableView* Table;       // index and value
  QPlainTextEdit* Detail;  // the current value in full
  QPushButton* CopyButton;
  QPushButton* CopyAllButton;
  QPushButton* RefreshButton;
  QPushButton* CloseButton;

 signals:
  void RefreshRequested();

 private:
  void CopySelected();
  void ShowCurrent();

  CoefficientModel* model_;
};
