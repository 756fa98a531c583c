#include "mainu.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPalette>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "flows.h"

namespace {

constexpr int kClientWidth = 270;
constexpr int kClientHeight = 599;
constexpr int kInitialPoints = 2;
constexpr int kMinPoints = 2;
constexpr int kMaxPoints = 300;
const char* const kContactText = "nodalix@example.org";

// The three captions must fit the form's 241 pixels in the system's font, which
// is wider than the one the layout was drawn for: narrower tab margins, same look.
class CompactTabStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    const int value = QProxyStyle::pixelMetric(metric, option, widget);
    return metric == PM_TabBarTabHSpace ? value / 2 : value;
  }
};

template <typename W>
W* make(QWidget* parent, const char* name) {
  auto* w = new W(parent);
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

QLabel* make_label(QWidget* parent, const char* name, int left, int top, const QString& text) {
  auto* label = make<QLabel>(parent, name);
  label->setText(text);
  label->move(left, top);
  label->adjustSize();
  return label;
}

QPushButton* make_button(QWidget* parent, const char* name, int left, int top,
                         const QString& text) {
  auto* button = make<QPushButton>(parent, name);
  button->setText(text);
  button->setGeometry(left, top, 75, 25);
  return button;
}

QLineEdit* make_edit(QWidget* parent, const char* name, int left, int top, int width,
                     const QString& text) {
  auto* edit = make<QLineEdit>(parent, name);
  edit->setGeometry(left, top, width, 21);
  edit->setText(text);
  return edit;
}

// Typed numbers and the shown result follow the user's locale; the
// coefficients file never does (the flows use "." there whatever this is).
std::string locale_separator() { return QLocale::system().decimalPoint().toStdString(); }

std::string file_name_of(const QLineEdit& edit) {
  return QFile::encodeName(edit.text()).toStdString();
}

QString cell_text(const QTableWidget& grid, int row, int column) {
  const QTableWidgetItem* item = grid.item(row, column);
  return item ? item->text() : QString();
}

std::vector<PointText> grid_points(const QTableWidget& grid) {
  std::vector<PointText> points;
  points.reserve(static_cast<std::size_t>(grid.rowCount()));
  for (int row = 0; row < grid.rowCount(); ++row)
    points.push_back({cell_text(grid, row, 0).toStdString(), cell_text(grid, row, 1).toStdString()});
  return points;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Nodalix"));
  // A fixed dialog border: the layout below is in absolute pixels.
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kClientWidth, kClientHeight);
  QFont font(QStringLiteral("MS Sans Serif"), 8);
  font.setStyleHint(QFont::SansSerif);
  setFont(font);

  CreateControls();
  FormCreate();
}

void TForm1::CreateControls() {
  Label4 = make_label(this, "Label4", 16, 16, QStringLiteral("Coefficients file name"));
  Edit2 = make_edit(this, "Edit2", 16, 32, 193, QStringLiteral("coeff.nxc"));
  Button1 = make_button(this, "Button1", 16, 56, QStringLiteral("Browse"));
  Label3 = make_label(this, "Label3", 16, 88, QStringLiteral("Precision"));
  Edit1 = make_edit(this, "Edit1", 16, 104, 121, QStringLiteral("1000"));

  PageControl1 = make<QTabWidget>(this, "PageControl1");
  PageControl1->setGeometry(16, 152, 241, 409);
  PageControl1->setUsesScrollButtons(false);
  auto* tab_style = new CompactTabStyle;
  tab_style->setParent(PageControl1);  // outlives the tab bar, deleted with the tabs
  PageControl1->tabBar()->setStyle(tab_style);
  CreateApproximationTab();
  CreateCalculationTab();
  CreateAboutTab();
  PageControl1->setCurrentIndex(0);

  Button4 = make_button(this, "Button4", 88, 568, QStringLiteral("Close"));
  CreateSaveDialog();

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
}

void TForm1::CreateApproximationTab() {
  TabSheet1 = make<QWidget>(PageControl1, "TabSheet1");
  PageControl1->addTab(TabSheet1, QStringLiteral("Approximation"));

  Label1 = make_label(TabSheet1, "Label1", 8, 16, QStringLiteral("Values count (from 2 to 300)"));

  SpinEdit1 = make<QSpinBox>(TabSheet1, "SpinEdit1");
  SpinEdit1->setGeometry(8, 32, 121, 22);
  SpinEdit1->setRange(kMinPoints, kMaxPoints);
  SpinEdit1->setValue(kInitialPoints);
  // The count reaches the grid when the typing is done (Enter, arrows, focus
  // leaving), not at every keystroke: typing "30" must not first cut the
  // grid to 3 rows and throw away the points typed below them.
  SpinEdit1->setKeyboardTracking(false);

  StringGrid1 = make<QTableWidget>(TabSheet1, "StringGrid1");
  StringGrid1->setGeometry(8, 60, 153, 277);
  StringGrid1->setColumnCount(2);
  StringGrid1->setRowCount(kInitialPoints);
  StringGrid1->verticalHeader()->hide();
  StringGrid1->verticalHeader()->setDefaultSectionSize(22);
  StringGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  StringGrid1->setShowGrid(true);
  StringGrid1->setSelectionMode(QAbstractItemView::ContiguousSelection);
  StringGrid1->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                               QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::SelectedClicked);

  Gauge1 = make<QProgressBar>(TabSheet1, "Gauge1");
  Gauge1->setGeometry(176, 16, 49, 353);
  Gauge1->setOrientation(Qt::Vertical);
  Gauge1->setRange(0, 100);
  Gauge1->setValue(0);
  QPalette bar = Gauge1->palette();
  bar.setColor(QPalette::Highlight, QColor(0, 0, 128));  // navy
  Gauge1->setPalette(bar);

  Button2 = make_button(TabSheet1, "Button2", 8, 348, QStringLiteral("Approximate"));

  connect(SpinEdit1, &QSpinBox::valueChanged, this, &TForm1::SpinEdit1Change);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
}

void TForm1::CreateCalculationTab() {
  TabSheet2 = make<QWidget>(PageControl1, "TabSheet2");
  PageControl1->addTab(TabSheet2, QStringLiteral("Calculation"));

  Label5 = make_label(TabSheet2, "Label5", 16, 16, QStringLiteral("X"));
  Edit3 = make_edit(TabSheet2, "Edit3", 16, 32, 121, QString());
  Label6 = make_label(TabSheet2, "Label6", 16, 64, QStringLiteral("Y:"));
  Label7 = make<QLabel>(TabSheet2, "Label7");
  // Wide enough for the longest result, "-1.23456789012345E-4931".
  Label7->setGeometry(32, 64, 200, Label6->height());
  Label7->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Button3 = make_button(TabSheet2, "Button3", 16, 96, QStringLiteral("Calculate"));

  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
}

void TForm1::CreateAboutTab() {
  TabSheet3 = make<QWidget>(PageControl1, "TabSheet3");
  PageControl1->addTab(TabSheet3, QStringLiteral("About"));

  Label8 = make_label(TabSheet3, "Label8", 16, 16, QStringLiteral("Nodalix"));
  Label9 = make_label(TabSheet3, "Label9", 16, 40, QStringLiteral("Version 1.00"));
  Label12 = make_label(TabSheet3, "Label12", 16, 136, QStringLiteral("Contacts"));
  Edit4 = make_edit(TabSheet3, "Edit4", 16, 152, 121, QString::fromLatin1(kContactText));
  Edit4->setCursorPosition(0);  // show the start of an address wider than the box
  Button5 = make_button(TabSheet3, "Button5", 144, 152, QStringLiteral("Copy"));

  connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
}

void TForm1::CreateSaveDialog() {
  SaveDialog1 = new QFileDialog(this);
  SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
  SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
  SaveDialog1->setFileMode(QFileDialog::AnyFile);
  SaveDialog1->setDefaultSuffix(QStringLiteral("nxc"));
  SaveDialog1->setNameFilters({QStringLiteral("Coefficients file (*.nxc)"),
                               QStringLiteral("All Files (*.*)")});
  // Qt's own dialog looks the same everywhere and can be driven by the tests.
  SaveDialog1->setOption(QFileDialog::DontUseNativeDialog);
}

void TForm1::FormCreate() {
  StringGrid1->setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("X")));
  StringGrid1->setHorizontalHeaderItem(1, new QTableWidgetItem(QStringLiteral("Y")));
}

void TForm1::SpinEdit1Change(int value) {
  // setRowCount keeps the cells of the rows that remain.
  StringGrid1->setRowCount(value);
}

void TForm1::Button1Click() {
  if (SaveDialog1->exec() != QDialog::Accepted) return;
  const QStringList chosen = SaveDialog1->selectedFiles();
  if (!chosen.isEmpty()) Edit2->setText(QDir::toNativeSeparators(chosen.first()));
}

void TForm1::Button2Click() {
  if (const std::optional<FlowFailure> failure = RunApproximate()) ShowFailure(*failure);
}

void TForm1::Button3Click() {
  const CalculateResult result = RunCalculate();
  if (result.failure) {
    ShowFailure(*result.failure);
    return;
  }
  Label7->setText(QString::fromStdString(result.text));
  Edit3->selectAll();
  Edit3->setFocus();
}

// The flows report their own failures; only gathering their input can throw
// (out of memory), and nothing may reach the event loop.
std::optional<FlowFailure> TForm1::RunApproximate() {
  try {
    ApproximateRequest request;
    request.precision_text = Edit1->text().toStdString();
    request.points = grid_points(*StringGrid1);
    request.file_name = file_name_of(*Edit2);
    request.decimal_separator = locale_separator();
    request.on_start = [this](int n) {
      Gauge1->setRange(0, n - 1);
      Gauge1->setValue(0);
    };
    request.on_level = [this] { AdvanceGauge(); };
    return approximate(request);
  } catch (const std::exception&) {
    return FlowFailure{FlowStage::conversion, kMsgMemoryApprox};
  }
}

CalculateResult TForm1::RunCalculate() {
  try {
    CalculateRequest request;
    request.precision_text = Edit1->text().toStdString();
    request.file_name = file_name_of(*Edit2);
    request.x_text = Edit3->text().toStdString();
    request.decimal_separator = locale_separator();
    return calculate(request);
  } catch (const std::exception&) {
    return {FlowFailure{FlowStage::evaluation, kMsgMemoryCalc}, {}};
  }
}

// The message first, then the user is put where the faulty input is.
void TForm1::ShowFailure(const FlowFailure& failure) {
  ShowMessage(QString::fromStdString(failure.message));
  switch (failure.stage) {
    case FlowStage::precision:
      Edit1->setFocus();
      break;
    case FlowStage::x_cell:
    case FlowStage::y_cell:
      StringGrid1->setCurrentCell(failure.row - 1, failure.column);
      break;
    case FlowStage::file_write:
    case FlowStage::file_read:
      Button1->setFocus();
      break;
    case FlowStage::x_text:
      Edit3->setFocus();
      break;
    case FlowStage::conversion:
    case FlowStage::build:
    case FlowStage::evaluation:
    case FlowStage::cancelled:
      break;
  }
}

void TForm1::Button4Click() { close(); }

void TForm1::Button5Click() {
  Edit4->selectAll();
  QGuiApplication::clipboard()->setText(Edit4->selectedText());
}

void TForm1::ShowMessage(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
  box.exec();
}

void TForm1::AdvanceGauge() {
  // The bar keeps its position inside its range, as the engine expects; the
  // build runs on this thread, so the bar must paint now or not at all.
  Gauge1->setValue(std::min(Gauge1->value() + 1, Gauge1->maximum()));
  Gauge1->repaint();
}
