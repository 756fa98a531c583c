// The main window: the file name, the precision, and three tabs (points and
// Approximate, X and Calculate, About). The commands themselves live in
// flows.h; the window gathers their input, shows their one message, and moves
// the focus or the grid's current cell where the failed input is.
#pragma once

#include <QWidget>
#include <optional>

#include "flows.h"

class QFileDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);

  // The controls keep the form's names, as fields and as object names, so the
  // tests (and anyone reading a widget dump) find them by those names.
  QLabel* Label4;
  QLineEdit* Edit2;  // coefficients file name
  QPushButton* Button1;
  QLabel* Label3;
  QLineEdit* Edit1;  // precision in decimal digits
  QTabWidget* PageControl1;
  QPushButton* Button4;
  QFileDialog* SaveDialog1;

  QWidget* TabSheet1;
  QLabel* Label1;
  QSpinBox* SpinEdit1;
  // Qt draws the "X" / "Y" header outside the rows, so point r (1-based, as
  // in the messages) is table row r - 1 and the point count is rowCount().
  QTableWidget* StringGrid1;
  QProgressBar* Gauge1;
  QPushButton* Button2;

  QWidget* TabSheet2;
  QLabel* Label5;
  QLineEdit* Edit3;  // X to evaluate at
  QLabel* Label6;
  QLabel* Label7;  // the result
  QPushButton* Button3;

  QWidget* TabSheet3;
  QLabel* Label8;
  QLabel* Label9;
  QLabel* Label12;
  QLineEdit* Edit4;  // contact text
  QPushButton* Button5;

 public slots:
  void FormCreate();
  void SpinEdit1Change(int value);
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();

 private:
  void CreateControls();
  void CreateApproximationTab();
  void CreateCalculationTab();
  void CreateAboutTab();
  void CreateSaveDialog();
  std::optional<FlowFailure> RunApproximate();
  CalculateResult RunCalculate();
  void ShowFailure(const FlowFailure& failure);
  void ShowMessage(const QString& text);
  void AdvanceGauge();
};
