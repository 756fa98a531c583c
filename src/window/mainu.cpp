/*
 * Runs the main window on the user-interface thread and sends its file and number work to one
 * JobQueue. A handler copies the widgets' texts into a request, posts it with run_job, and gets
 * the outcome back through the event loop, so widgets are touched on one thread only. command_
 * admits one build or calculation at a time, bracketed by BeginCommand and EndCommand. The
 * certificate, coefficients and plot jobs are tracked by a ViewJob each, whose id tells a current
 * result from a stale one. The jobs share cache_, which is used inside them alone and must live
 * until the queue has stopped.
 */
#include "mainu.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidgetItem>
#include <QUrl>
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "anchor_layout.h"
#include "coeff_cache.h"
#include "coeff_view.h"
#include "flows.h"
#include "job_queue.h"
#include "numtext.h"
#include "plot_samples.h"
#include "plot_view.h"
#include "point_grid.h"
#include "points_text.h"

namespace {

// The size the form's coordinates are drawn for. AnchorLayout gets it as the reference, and the
// constructor opens the window at it, so the two must stay equal for the controls to start where
// they are drawn.
constexpr int kClientWidth = 270;
constexpr int kClientHeight = 599;
constexpr int kPageWidth = 241;  // the tabs as drawn; their pages grow with them
constexpr int kPageHeight = 409;
constexpr int kInitialPoints = 2;
// Label1 spells these limits out as "from 2 to 300", so its text must change with them.
constexpr int kMinPoints = 2;
constexpr int kMaxPoints = 300;
constexpr int kPlotSamples = 400;
// 64 << 20 is 67108864 bytes. A file of exactly that size is still read; one byte more is refused.
constexpr qint64 kMaxPointsFileBytes = 64 << 20;
const char* const kContactText = "nodalix@example.org";
const char* const kMsgPointsRead = "Points file read error!";
const char* const kMsgPointsWrite = "Points file write error!";

using A = AnchorLayout::Anchor;

// The three captions must fit the form's 241 pixels in the system's font, which
// is wider than the one the layout was drawn for: narrower tab margins, same look.
class CompactTabStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    // Asks the base style first, so other metrics pass through unchanged; a tab space of 24
    // becomes 12, and an odd 25 also 12.
    const int value = QProxyStyle::pixelMetric(metric, option, widget);
    return metric == PM_TabBarTabHSpace ? value / 2 : value;
  }
};

template <typename W>
W* make(QWidget* parent, const char* name) {
  // The parent owns the widget and deletes it, so callers keep plain pointers and must not delete
  // them.
  auto* w = new W(parent);
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

QLabel* make_label(AnchorLayout* layout, QWidget* parent, const char* name, int left, int top,
                   const QString& text, unsigned anchors = A::Left | A::Top) {
  auto* label = make<QLabel>(parent, name);
  label->setText(text);
  // The size is measured from the text and the font, so both must be set before the label is
  // handed to the layout with that size.
  label->adjustSize();
  layout->add(label, QRect(QPoint(left, top), label->size()), anchors);
  return label;
}

QPushButton* make_button(AnchorLayout* layout, QWidget* parent, const char* name, int left, int top,
                         const QString& text, unsigned anchors = A::Left | A::Top) {
  auto* button = make<QPushButton>(parent, name);
  button->setText(text);
  // With buttons 75 wide, a row placed 80 apart leaves gaps of 5: Button1 runs from 16 to 91,
  // CoefficientsButton starts at 96 and PlotButton at 176.
  layout->add(button, QRect(left, top, 75, 25), anchors);
  return button;
}

QLineEdit* make_edit(AnchorLayout* layout, QWidget* parent, const char* name, int left, int top,
                     int width, const QString& text, unsigned anchors = A::Left | A::Top) {
  auto* edit = make<QLineEdit>(parent, name);
  edit->setText(text);
  layout->add(edit, QRect(left, top, width, 21), anchors);
  return edit;
}

// Typed numbers and the shown result follow the user's locale; the
// coefficients file never does (the flows use "." there whatever this is).
std::string locale_separator() { return QLocale::system().decimalPoint().toStdString(); }

std::string file_name_of(const QLineEdit& edit) {
  // Gives the bytes the file system uses for the name. A relative name stays relative here;
  // absolute_path is for the texts shown to the user.
  return QFile::encodeName(edit.text()).toStdString();
}

QString cell_text(const QTableWidget& grid, int row, int column) {
  // A cell that was never filled has no item at all, so a null pointer here stands for empty text.
  const QTableWidgetItem* item = grid.item(row, column);
  return item ? item->text() : QString();
}

std::vector<PointText> grid_points(const QTableWidget& grid) {
  std::vector<PointText> points;
  points.reserve(static_cast<std::size_t>(grid.rowCount()));
  // Empty rows are kept, so point i is always grid row i. SavePointsFile relies on this to put the
  // cursor on a bad cell.
  for (int row = 0; row < grid.rowCount(); ++row)
    points.push_back(
        {cell_text(grid, row, 0).toStdString(), cell_text(grid, row, 1).toStdString()});
  return points;
}

QString seconds_text(double seconds) { return QLocale::system().toString(seconds, 'f', 1); }

QString absolute_path(const QString& name) {
  return QDir::toNativeSeparators(QFileInfo(name).absoluteFilePath());
}

// The chosen file, or nothing when the dialog is cancelled.
QString ask_points_file(QWidget* parent, const char* name, QFileDialog::AcceptMode mode) {
  // The dialog lives on the stack and exec() blocks until it closes, so its choice must be read
  // before returning.
  QFileDialog dialog(parent);
  dialog.setObjectName(QString::fromLatin1(name));
  dialog.setAcceptMode(mode);
  dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                     : QFileDialog::AnyFile);
  dialog.setNameFilters(
      {QStringLiteral("Points (*.txt *.csv *.tsv *.dat)"), QStringLiteral("All Files (*)")});
  // A name typed without a suffix gets one: "data" is saved as "data.txt".
  if (mode == QFileDialog::AcceptSave) dialog.setDefaultSuffix(QStringLiteral("txt"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

}  // namespace

// What a build job hands back to FinishBuild. When failure is set, only seconds is filled besides
// it; summary and build are left empty.
struct TForm1::BuildOutcome {
  std::optional<FlowFailure> failure;
  double seconds = 0;
  // With correct digits: the summary of the certificate that came with them.
  std::string summary;
  // Otherwise, after a good write: what the certificate of the file needs.
  std::shared_ptr<const WrittenBuild> build;
};

struct TForm1::CertificateOutcome {
  std::optional<FlowFailure> failure;  // stage `cancelled` or `certificate`
  std::string summary;
};

// Has no failure of its own: a failed calculation says so in calculation.result.failure.
struct TForm1::CalculationOutcome {
  CachedCalculation calculation;
  double seconds = 0;
};

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      cache_(std::make_unique<CoefficientCache>()),
      jobs_(std::make_unique<JobQueue>()) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Nodalix"));
  // Set before the controls exist: children inherit it, and make_label measures its text in the
  // inherited font.
  QFont font(QStringLiteral("MS Sans Serif"), 8);
  font.setStyleHint(QFont::SansSerif);
  setFont(font);
  setAcceptDrops(true);

  // This order is needed, since FormCreate puts the headers on the grid that CreateControls makes.
  CreateControls();
  FormCreate();
  // Opens as drawn; the layouts let it grow from there.
  resize(kClientWidth, kClientHeight);
}

// Nothing may outlive the window on the job thread: the running job is told
// to stop, and waited for.
TForm1::~TForm1() {
  // The two views are children, deleted by the QWidget base after this class's own members are
  // gone. They are unhooked while the jobs that eventFilter cancels still exist.
  CoefficientsWindow->removeEventFilter(this);
  PlotWindow->removeEventFilter(this);
  // The flags are set before stop(), which joins the thread and would otherwise wait for the whole
  // computation. A calculation has no flag, and a coefficients read tests its flag only at the
  // start, so either runs to its end once begun.
  if (build_cancel_) build_cancel_->store(true);
  for (ViewJob* job : {&coefficients_job_, &plot_job_, &certificate_job_})
    if (job->cancel) job->cancel->store(true);
  jobs_->stop();
}

void TForm1::CreateControls() {
  auto* layout = new AnchorLayout(this, this, QSize(kClientWidth, kClientHeight));
  Label4 = make_label(layout, this, "Label4", 16, 16, QStringLiteral("Coefficients file name"));
  Edit2 = make_edit(layout, this, "Edit2", 16, 32, 193, QStringLiteral("coeff.nxc"),
                    A::Left | A::Top | A::Right);
  Button1 = make_button(layout, this, "Button1", 16, 56, QStringLiteral("&Browse"));
  CoefficientsButton =
      make_button(layout, this, "CoefficientsButton", 96, 56, QStringLiteral("Coe&fficients"));
  PlotButton = make_button(layout, this, "PlotButton", 176, 56, QStringLiteral("&Plot"));
  Label3 = make_label(layout, this, "Label3", 16, 88, QStringLiteral("Precision"));
  Edit1 = make_edit(layout, this, "Edit1", 16, 104, 121, QStringLiteral("1000"));
  // Beside the precision, as the other choice of how the file is written.
  CorrectDigitsBox = make<QCheckBox>(this, "CorrectDigitsBox");
  CorrectDigitsBox->setText(QStringLiteral("Correct &digits"));
  CorrectDigitsBox->setToolTip(QStringLiteral(
      "Approximate writes every coefficient correctly rounded: every digit right, proven"));
  layout->add(CorrectDigitsBox, QRect(144, 106, 113, 17), A::Left | A::Top);

  StatusLabel = make<QLabel>(this, "StatusLabel");
  StatusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Long paths must not widen the form: the line is cut, the tip shows it all.
  StatusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  layout->add(StatusLabel, QRect(16, 129, 238, 18), A::Left | A::Top | A::Right);
  // Over the end of the status line, whose progress text is short.
  CertificateCancelButton = make<QPushButton>(this, "CertificateCancelButton");
  CertificateCancelButton->setText(QStringLiteral("Ca&ncel"));
  CertificateCancelButton->setToolTip(
      QStringLiteral("Stops the certificate; the file stays as written"));
  // Both this button and StatusLabel end at 254 (194 + 60 and 16 + 238) and keep to the right
  // side, so the overlap stays the same when the form grows.
  layout->add(CertificateCancelButton, QRect(194, 126, 60, 23), A::Top | A::Right);
  CertificateCancelButton->hide();

  PageControl1 = make<QTabWidget>(this, "PageControl1");
  layout->add(PageControl1, QRect(16, 152, kPageWidth, kPageHeight),
              A::Left | A::Top | A::Right | A::Bottom);
  // Without scroll buttons the captions have to fit the tab bar's width, which is what
  // CompactTabStyle makes room for.
  PageControl1->setUsesScrollButtons(false);
  auto* tab_style = new CompactTabStyle;
  tab_style->setParent(PageControl1);  // outlives the tab bar, deleted with the tabs
  PageControl1->tabBar()->setStyle(tab_style);
  CreateApproximationTab();
  CreateCalculationTab();
  CreateAboutTab();
  PageControl1->setCurrentIndex(0);

  Button4 = make_button(layout, this, "Button4", 88, 568, QStringLiteral("C&lose"), A::Bottom);
  CreateSaveDialog();
  CreatePointsMenu();

  // The form is the parent, so both windows go with it. They are made once and only shown or
  // hidden afterwards, which is why the code uses their pointers without a null test.
  CoefficientsWindow = new CoefficientsView(this);
  PlotWindow = new PlotView(this);
  // The filter sees their Hide events, and eventFilter then cancels the work of the window that
  // went away.
  CoefficientsWindow->installEventFilter(this);
  PlotWindow->installEventFilter(this);

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(CertificateCancelButton, &QPushButton::clicked, this, &TForm1::CertificateCancelClick);
  connect(CoefficientsButton, &QPushButton::clicked, this, &TForm1::CoefficientsButtonClick);
  connect(PlotButton, &QPushButton::clicked, this, &TForm1::PlotButtonClick);
  connect(CoefficientsWindow, &CoefficientsView::RefreshRequested, this,
          &TForm1::RefreshCoefficients);
  connect(PlotWindow, &PlotView::RefreshRequested, this, &TForm1::RefreshPlot);
  // These two come last because they name widgets from the form and from its pages. The starting
  // texts are set by then too, so filling Edit1 and Edit2 does not count as a change of input.
  SetTabOrder();
  ConnectInputs();
}

void TForm1::CreateApproximationTab() {
  TabSheet1 = make<QWidget>(PageControl1, "TabSheet1");
  PageControl1->addTab(TabSheet1, QStringLiteral("Approximation"));
  auto* layout = new AnchorLayout(TabSheet1, PageControl1, QSize(kPageWidth, kPageHeight));

  Label1 = make_label(layout, TabSheet1, "Label1", 8, 16,
                      QStringLiteral("Values count (from 2 to 300)"));

  SpinEdit1 = make<QSpinBox>(TabSheet1, "SpinEdit1");
  layout->add(SpinEdit1, QRect(8, 32, 121, 22), A::Left | A::Top);
  // The range must come before the value, because a spin box clamps a value to the range it has at
  // that moment.
  SpinEdit1->setRange(kMinPoints, kMaxPoints);
  SpinEdit1->setValue(kInitialPoints);
  // The count reaches the grid when the typing is done (Enter, arrows, focus
  // leaving), not at every keystroke: typing "30" must not first cut the
  // grid to 3 rows and throw away the points typed below them.
  SpinEdit1->setKeyboardTracking(false);

  StringGrid1 = new PointGrid(TabSheet1, kMaxPoints);
  StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
  layout->add(StringGrid1, QRect(8, 60, 153, 277), A::Left | A::Top | A::Right | A::Bottom);
  StringGrid1->setColumnCount(2);
  // X is dragged wider or narrower; Y takes the rest.
  StringGrid1->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  // SpinEdit1 already holds this count, but its signal is connected only further down, so the grid
  // gets its first rows here.
  StringGrid1->setRowCount(kInitialPoints);
  StringGrid1->verticalHeader()->hide();
  StringGrid1->verticalHeader()->setDefaultSectionSize(22);
  StringGrid1->setColumnWidth(0, 75);
  StringGrid1->setShowGrid(true);
  StringGrid1->setSelectionMode(QAbstractItemView::ContiguousSelection);
  StringGrid1->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                               QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::SelectedClicked);
  // Tab goes on to Approximate; the arrows move between cells.
  StringGrid1->setTabKeyNavigation(false);

  Gauge1 = make<QProgressBar>(TabSheet1, "Gauge1");
  layout->add(Gauge1, QRect(176, 16, 49, 353), A::Top | A::Right | A::Bottom);
  Gauge1->setOrientation(Qt::Vertical);
  Gauge1->setRange(0, 100);
  Gauge1->setValue(0);
  QPalette bar = Gauge1->palette();
  bar.setColor(QPalette::Highlight, QColor(0, 0, 128));  // navy
  Gauge1->setPalette(bar);

  Button2 = make_button(layout, TabSheet1, "Button2", 8, 348, QStringLiteral("&Approximate"),
                        A::Left | A::Bottom);
  PointsButton = make_button(layout, TabSheet1, "PointsButton", 88, 348, QStringLiteral("P&oints"),
                             A::Left | A::Bottom);

  connect(SpinEdit1, &QSpinBox::valueChanged, this, &TForm1::SpinEdit1Change);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  // Goes through SpinEdit1 rather than setting the row count directly, so the number shown and the
  // grid's rows stay equal. A wish for 450 rows gives 300.
  connect(StringGrid1, &PointGrid::RowsWanted, this,
          [this](int rows) { SpinEdit1->setValue(std::min(rows, kMaxPoints)); });
  // dropped counts the rows that did not fit: 300 pasted and 150 dropped reads "Pasted 300 of 450
  // rows".
  connect(StringGrid1, &PointGrid::Pasted, this, [this](int rows, int dropped) {
    if (dropped > 0)
      SetStatus(QStringLiteral("Pasted %1 of %2 rows; the table holds %3 points at most")
                    .arg(rows)
                    .arg(rows + dropped)
                    .arg(kMaxPoints));
    else
      SetStatus(QStringLiteral("Pasted %1 rows").arg(rows));
  });
}

void TForm1::CreateCalculationTab() {
  TabSheet2 = make<QWidget>(PageControl1, "TabSheet2");
  PageControl1->addTab(TabSheet2, QStringLiteral("Calculation"));
  auto* layout = new AnchorLayout(TabSheet2, PageControl1, QSize(kPageWidth, kPageHeight));

  Label5 = make_label(layout, TabSheet2, "Label5", 16, 16, QStringLiteral("X"));
  Edit3 = make_edit(layout, TabSheet2, "Edit3", 16, 32, 121, QString());
  Label6 = make_label(layout, TabSheet2, "Label6", 16, 64, QStringLiteral("Y:"));
  Label7 = make<QLabel>(TabSheet2, "Label7");
  // Wide enough for the longest result, "-1.23456789012345E-4931".
  layout->add(Label7, QRect(32, 64, 200, Label6->height()), A::Left | A::Top | A::Right);
  Label7->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Button3 = make_button(layout, TabSheet2, "Button3", 16, 96, QStringLiteral("&Calculate"));
  CertifiedLabel = make<QLabel>(TabSheet2, "CertifiedLabel");
  layout->add(CertifiedLabel, QRect(16, 128, 209, 16), A::Left | A::Top | A::Right);
  CertaintyWarningLabel = make<QLabel>(TabSheet2, "CertaintyWarningLabel");
  CertaintyWarningLabel->setWordWrap(true);
  CertaintyWarningLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette warning = CertaintyWarningLabel->palette();
  warning.setColor(QPalette::WindowText, QColor(160, 0, 0));
  CertaintyWarningLabel->setPalette(warning);
  layout->add(CertaintyWarningLabel, QRect(16, 148, 209, 32), A::Left | A::Top | A::Right);

  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  // Enter in X is Calculate.
  connect(Edit3, &QLineEdit::returnPressed, this, [this] {
    // Button3 is disabled while a command runs, and Enter follows it.
    if (Button3->isEnabled()) Button3Click();
  });
}

void TForm1::CreateAboutTab() {
  TabSheet3 = make<QWidget>(PageControl1, "TabSheet3");
  PageControl1->addTab(TabSheet3, QStringLiteral("About"));
  auto* layout = new AnchorLayout(TabSheet3, PageControl1, QSize(kPageWidth, kPageHeight));

  Label8 = make_label(layout, TabSheet3, "Label8", 16, 16, QStringLiteral("Nodalix"));
  Label9 = make_label(layout, TabSheet3, "Label9", 16, 40, QStringLiteral("Version 1.00"));
  Label12 = make_label(layout, TabSheet3, "Label12", 16, 136, QStringLiteral("Contacts"));
  Edit4 = make_edit(layout, TabSheet3, "Edit4", 16, 152, 121, QString::fromLatin1(kContactText));
  Edit4->setCursorPosition(0);  // show the start of an address wider than the box
  Button5 = make_button(layout, TabSheet3, "Button5", 144, 152, QStringLiteral("C&opy"));

  connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
}

void TForm1::CreateSaveDialog() {
  SaveDialog1 = new QFileDialog(this);
  SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
  SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
  SaveDialog1->setFileMode(QFileDialog::AnyFile);
  SaveDialog1->setDefaultSuffix(QStringLiteral("nxc"));
  SaveDialog1->setNameFilters(
      {QStringLiteral("Coefficients file (*.nxc)"), QStringLiteral("All Files (*.*)")});
  // The name chosen here is the file Calculate reads as much as the one
  // Approximate writes: picking an existing file must not ask to replace it.
  SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite);
  SaveDialog1->setLabelText(QFileDialog::Accept, QStringLiteral("&Choose"));
  // Qt's own dialog looks the same everywhere and can be driven by the tests.
  SaveDialog1->setOption(QFileDialog::DontUseNativeDialog);
}

void TForm1::CreatePointsMenu() {
  OpenPointsAction = new QAction(QStringLiteral("&Open points\u2026"), this);
  OpenPointsAction->setObjectName(QStringLiteral("OpenPointsAction"));
  OpenPointsAction->setShortcut(QKeySequence::Open);
  SavePointsAction = new QAction(QStringLiteral("&Save points\u2026"), this);
  SavePointsAction->setObjectName(QStringLiteral("SavePointsAction"));
  SavePointsAction->setShortcut(QKeySequence::Save);
  // On the form too, so the shortcuts work wherever the focus is.
  addAction(OpenPointsAction);
  addAction(SavePointsAction);
  auto* menu = new QMenu(PointsButton);
  menu->addAction(OpenPointsAction);
  menu->addAction(SavePointsAction);
  PointsButton->setMenu(menu);
  connect(OpenPointsAction, &QAction::triggered, this, &TForm1::OpenPointsClick);
  connect(SavePointsAction, &QAction::triggered, this, &TForm1::SavePointsClick);
}

// In reading order; the grid lets Tab go on to Approximate.
void TForm1::SetTabOrder() {
  const QList<QWidget*> order{
      Edit2,       Button1,          CoefficientsButton,      PlotButton,   Edit1,
      CorrectDigitsBox, CertificateCancelButton, PageControl1, SpinEdit1, StringGrid1,
      Button2,     PointsButton,     Edit3,                   Button3,      Edit4,
      Button5,     Button4};
  // setTabOrder links just two widgets at a time, so the chain is built pair by pair: Edit2 to
  // Button1, then Button1 to CoefficientsButton, and so on. A new control has to be put into the
  // list at its place.
  for (int i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void TForm1::ConnectInputs() {
  // These three texts are what StartCalculation reads, so a change in one of them outdates the
  // shown Y.
  for (QLineEdit* edit : {Edit1, Edit2, Edit3})
    connect(edit, &QLineEdit::textChanged, this, &TForm1::InputChanged);
  // A certificate is of the file named: another name makes it stale.
  connect(Edit2, &QLineEdit::textChanged, this, &TForm1::CancelCertificate);
  // The points and their count do not enter a calculation, so here only the status is cleared: the
  // shown Y stays, and a running calculation still delivers its result.
  connect(StringGrid1, &QTableWidget::itemChanged, this, [this] { SetStatus({}); });
  connect(SpinEdit1, &QSpinBox::valueChanged, this, [this] { SetStatus({}); });
}

// The shown Y and the status belong to the inputs they came from.
void TForm1::InputChanged() {
  // A calculation notes this number when it starts, and FinishCalculation compares. Started at 5,
  // with one more digit typed into X meanwhile, it finds 6 and shows nothing.
  ++input_generation_;
  ClearResult();
  SetStatus({});
}

void TForm1::ClearResult() {
  Label7->clear();
  CertifiedLabel->clear();
  CertaintyWarningLabel->clear();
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

bool TForm1::CommandRunning() const { return command_ != Command::none; }

bool TForm1::Building() const { return command_ == Command::build; }

// The certificate is not a command: Approximate and Calculate stay enabled while it runs, and
// starting either one cancels it.
bool TForm1::Certifying() const { return certificate_job_.running; }

// ---- Approximate ---------------------------------------------------------

void TForm1::Button2Click() {
  // Button2 cancels from BeginCommand on, even before EnterBuildState has changed its caption to
  // Cancel.
  if (command_ == Command::build) {
    // Cancel: the build stops after the level it is in.
    if (build_cancel_) build_cancel_->store(true);
    return;
  }
  if (command_ == Command::none) StartBuild();
}

void TForm1::StartBuild() {
  ApproximateRequest request;
  // All texts are copied out here because the job thread may not touch widgets. What can throw at
  // this point is running out of memory, so the failure carries that message, and no command has
  // begun that would need ending.
  try {
    request.precision_text = Edit1->text().toStdString();
    request.points = grid_points(*StringGrid1);
    request.file_name = file_name_of(*Edit2);
    request.decimal_separator = locale_separator();
  } catch (const std::exception&) {
    ShowFailure(FlowFailure{FlowStage::conversion, kMsgMemoryApprox});
    return;
  }
  request.correct_digits = CorrectDigitsBox->isChecked();
  // The certificate of the plain file is made after the write, in a job of
  // its own; correct digits come with theirs.
  request.keep_build = !request.correct_digits;
  BeginCommand(Command::build);
  // Stays 0 until on_start reports that the points have been converted.
  build_points_ = 0;
  // Each build gets a new flag. Reusing the old one would start the build cancelled after an
  // earlier Cancel.
  build_cancel_ = std::make_shared<std::atomic<bool>>(false);
  request.cancel = build_cancel_.get();
  // Called on the job thread: they only post to this one.
  request.on_start = [this](int n) {
    QMetaObject::invokeMethod(
        this, [this, n] { EnterBuildState(n); }, Qt::QueuedConnection);
  };
  // The request, and these functions with it, is copied into the job. The shared pointer keeps one
  // count for all copies, and only the job thread changes it: the posted call carries its own
  // value.
  request.on_level = [this, levels = std::make_shared<int>(0)] {
    const int done = ++*levels;
    QMetaObject::invokeMethod(
        this, [this, done] { ShowBuildProgress(done); }, Qt::QueuedConnection);
  };
  // The enclosure of the correct digits, pass by pass; `done` starts again
  // at 1 on each pass.
  request.on_certify_step = [this, pass = std::make_shared<int>(0), last = std::make_shared<int>(0)](
                                int done, int total) {
    // A step number that does not rise marks a new pass. Steps 1, 2, 3, 1 give passes 1, 1, 1, 2:
    // the first step finds last at 0 and is counted by the next line, and the second 1 is not
    // above 3.
    if (done <= *last) ++*pass;
    if (*pass == 0) *pass = 1;
    *last = done;
    // The values are captured, not the pointers, since the job may have moved on by the time the
    // event loop gets to this call.
    QMetaObject::invokeMethod(
        this,
        [this, p = *pass, done, total] {
          if (command_ == Command::build)
            SetStatus(QStringLiteral("Rounding every digit: pass %1, %2 of %3").arg(p).arg(done).arg(total));
        },
        Qt::QueuedConnection);
  };
  emit BuildStarted();

  // Taken now, because Edit2 can still be edited until EnterBuildState locks it, and the final
  // message must name the file this build was given.
  const QString file = absolute_path(Edit2->text());
  CoefficientCache* cache = cache_.get();
  auto cancel = build_cancel_;  // kept alive as long as the job reads it
  run_job<BuildOutcome>(
      *jobs_, this,
      [request, cache, cancel] {
        QElapsedTimer timer;
        timer.start();
        ApproximateResult result = approximate_certified(request);
        BuildOutcome outcome;
        // Nanoseconds to seconds; the time covers the whole call, the file write included.
        outcome.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        outcome.failure = std::move(result.failure);
        if (!outcome.failure) {
          if (result.certificate) outcome.summary = build_summary(*result.certificate);
          outcome.build = std::move(result.build);
        }
        // Whatever was kept of the old file may no longer be its content.
        if (!outcome.failure || outcome.failure->stage == FlowStage::file_write)
          cache_clear(*cache);
        return outcome;
      },
      [this, file](std::optional<BuildOutcome> outcome) { FinishBuild(outcome, file); });
}

// The points are numbers and the build is under way.
void TForm1::EnterBuildState(int n) {
  if (command_ != Command::build) return;
  build_points_ = n;
  // The bar moves by work done: a level costs about the square of its points,
  // and the file write counts as one more.
  Gauge1->setRange(0, static_cast<int>(build_work(n)));
  Gauge1->setValue(0);
  Button2->setText(QStringLiteral("&Cancel"));
  // The inputs are locked here and not in BeginCommand, so they stay enabled until the job has
  // reported that the points are numbers.
  SetInputsEnabled(false);
  SetStatus(QStringLiteral("Building the polynomial through %1 points\u2026").arg(n));
}

void TForm1::ShowBuildProgress(int levels) {
  if (command_ != Command::build) return;
  // levels is a running total rather than a step, so setting the same value twice does no harm.
  Gauge1->setValue(static_cast<int>(build_work_done(levels, build_points_)));
}

void TForm1::SetInputsEnabled(bool enabled) {
  // Edit3 is not in the list, so an X can be typed during a build; Button3 is handled by
  // BeginCommand and EndCommand.
  for (QWidget* w :
       std::initializer_list<QWidget*>{Edit1, Edit2, Button1, CorrectDigitsBox, SpinEdit1, StringGrid1,
                                       PointsButton})
    w->setEnabled(enabled);
  OpenPointsAction->setEnabled(enabled);
  SavePointsAction->setEnabled(enabled);
}

void TForm1::FinishBuild(std::optional<BuildOutcome>& outcome, const QString& file) {
  // Done whatever the outcome, and also when EnterBuildState never ran; enabling what is already
  // enabled changes nothing.
  Button2->setText(QStringLiteral("&Approximate"));
  SetInputsEnabled(true);
  // A job that died on the way failed like a build out of memory.
  const std::optional<FlowFailure> failure =
      outcome ? outcome->failure : FlowFailure{FlowStage::build, kMsgMemoryApprox};
  const bool written = !failure;
  // A failed write comes after the levels are done, so the bar is filled then too. After a cancel
  // or an earlier failure it stays where it stopped.
  if (written || failure->stage == FlowStage::file_write) Gauge1->setValue(Gauge1->maximum());
  // Comes before any message box, whose event loop would otherwise run with the command still
  // marked as active. It also queues the refresh of open views, which therefore run ahead of the
  // certificate started below.
  EndCommand(written);

  if (written) {
    ClearResult();  // the Y shown came from the file just replaced
    // The path and the time go in by one arg() call, so a "%1" or "%3" inside the path is not
    // taken for a place to fill.
    const QString wrote = QStringLiteral("Wrote %1 coefficients to %2 in %3 s")
                              .arg(build_points_)
                              .arg(file, seconds_text(outcome->seconds));
    // A summary is here only when correct digits were asked for. The plain file arrives without
    // one and has its certificate made by a further job.
    if (!outcome->summary.empty()) {
      const QString summary = QString::fromStdString(outcome->summary);
      SetStatus(summary, wrote + QLatin1Char('\n') + summary);
    } else {
      SetStatus(wrote);
      // A window about to close starts no certificate. The build is moved on, so this outcome
      // keeps no share in it.
      if (outcome->build && !close_pending_) StartCertificate(std::move(outcome->build), file, wrote);
    }
  } else if (failure->stage == FlowStage::cancelled) {
    SetStatus(QStringLiteral("Cancelled; %1 was left as it was").arg(file));
  } else {
    SetStatus(QString::fromStdString(failure->message));
    ShowFailure(*failure);
  }
  emit CommandFinished();
  // The second attempt to close: closeEvent refused the first one while the command ran, and
  // command_ is none by now.
  if (close_pending_) close();
}

// ---- The certificate of the file written ---------------------------------

void TForm1::StartCertificate(std::shared_ptr<const WrittenBuild> build, const QString& file,
                              const QString& wrote) {
  CancelCertificate();
  // Read after the cancel, which raises the id when an earlier certificate was still running.
  const quint64 id = certificate_job_.id;
  // A new flag each time: the cancelled job may still be looking at its own, which has to stay
  // true.
  certificate_job_.cancel = std::make_shared<std::atomic<bool>>(false);
  certificate_job_.running = true;
  certificate_file_ = file;
  certificate_wrote_ = wrote;
  CertificateCancelButton->show();
  SetStatus(QStringLiteral("Certifying\u2026"), wrote);

  // Called on the job thread: it only posts to this one. A pass starts again at 1.
  auto on_step = [this, id, pass = std::make_shared<int>(0), last = std::make_shared<int>(0)](
                     int done, int total) {
    // Same rule as in a build: steps 1, 2, 1, 2 are passes 1, 1, 2, 2. The test for 0 makes the
    // first step open pass 1 whatever its number.
    if (done <= *last || *pass == 0) ++*pass;
    *last = done;
    QMetaObject::invokeMethod(
        this, [this, id, p = *pass, done, total] {
          // A progress call can still be waiting in the event loop when the certificate is
          // cancelled or replaced. Without this test it would write over the newer status.
          if (id == certificate_job_.id && certificate_job_.running)
            ShowCertificateProgress(p, done, total);
        },
        Qt::QueuedConnection);
  };
  auto cancel = certificate_job_.cancel;
  run_job<CertificateOutcome>(
      *jobs_, this,
      // The build goes with the job, so it is freed on the job thread.
      [build = std::move(build), cancel, on_step]() mutable {
        CertificateOutcome outcome;
        // The job may have been cancelled while it waited behind others in the queue, and then the
        // costly part is not begun.
        if (cancel->load()) {
          outcome.failure = FlowFailure{FlowStage::cancelled, ""};
        } else {
          CertificateResult result = certify_written_build(*build, on_step, cancel.get());
          outcome.failure = std::move(result.failure);
          if (result.certificate) outcome.summary = build_summary(*result.certificate);
        }
        // Dropped here rather than with the job object, so it is gone before run_job releases the
        // scratch memory and posts the outcome.
        build.reset();
        return outcome;
      },
      [this, id](const std::optional<CertificateOutcome>& outcome) {
        if (id != certificate_job_.id) return;  // cancelled, and said so then
        FinishCertificate(outcome, certificate_file_, certificate_wrote_);
      });
}

void TForm1::ShowCertificateProgress(int pass, int done, int total) {
  // The tip keeps the line about the written file, which the progress text has pushed out of the
  // status.
  SetStatus(QStringLiteral("Certifying: pass %1, %2 of %3").arg(pass).arg(done).arg(total),
            certificate_wrote_);
}

void TForm1::FinishCertificate(const std::optional<CertificateOutcome>& outcome,
                               const QString& file, const QString& wrote) {
  // Cleared before the signal, so that a listener asking Certifying() gets false.
  certificate_job_.running = false;
  CertificateCancelButton->hide();
  // Nothing here is worth a message box: the file is written whatever it says.
  const std::optional<FlowFailure> failure =
      outcome ? outcome->failure : FlowFailure{FlowStage::certificate, kMsgMemoryApprox};
  if (!failure) {
    const QString summary = QString::fromStdString(outcome->summary);
    SetStatus(summary, wrote + QLatin1Char('\n') + summary);
  } else if (failure->stage == FlowStage::cancelled) {
    SetStatus(QStringLiteral("Certificate cancelled; %1 is as written").arg(file), wrote);
  } else {
    SetStatus(QStringLiteral("%1 (the certificate; %2 is as written)")
                  .arg(QString::fromStdString(failure->message), file),
              wrote);
  }
  emit CertificateFinished();
}

// Stops the certificate at its next step; whatever it still hands back is
// dropped. The status is left to whoever stopped it.
void TForm1::CancelCertificate() {
  // A finished certificate has running false, so it is not announced again: CertificateFinished
  // comes once for each one started, from here or from FinishCertificate.
  if (!certificate_job_.running) return;
  CancelViewJob(certificate_job_);
  CertificateCancelButton->hide();
  emit CertificateFinished();
}

void TForm1::CertificateCancelClick() {
  if (!certificate_job_.running) return;
  CancelCertificate();
  // CancelCertificate leaves the stored file name and message alone, so they can still be used
  // here.
  SetStatus(QStringLiteral("Certificate cancelled; %1 is as written").arg(certificate_file_),
            certificate_wrote_);
}

// ---- Calculate -----------------------------------------------------------

void TForm1::Button3Click() {
  if (command_ == Command::none) StartCalculation();
}

void TForm1::ShowCertainDigits(const CalculateResult& result) {
  // No count is different from a count of 0: without one both labels are blank, while 0 says "No
  // digit certain". A count of 1 has its own singular text, and 12 gives "12 digits certain".
  if (!result.certain) {
    CertifiedLabel->clear();
    CertaintyWarningLabel->clear();
    return;
  }
  const int certain = *result.certain;
  CertifiedLabel->setText(certain == 0   ? QStringLiteral("No digit certain")
                          : certain == 1 ? QStringLiteral("1 digit certain")
                                         : QStringLiteral("%1 digits certain").arg(certain));
  CertaintyWarningLabel->setText(QString::fromStdString(certain_digits_warning(certain)));
}

void TForm1::StartCalculation() {
  CalculateRequest request;
  try {
    request.precision_text = Edit1->text().toStdString();
    request.file_name = file_name_of(*Edit2);
    request.x_text = Edit3->text().toStdString();
    request.decimal_separator = locale_separator();
  } catch (const std::exception&) {
    // Returns before BeginCommand, so the buttons and the cursor need no restoring.
    ShowFailure(FlowFailure{FlowStage::evaluation, kMsgMemoryCalc});
    return;
  }
  BeginCommand(Command::calculation);
  // The value the inputs have now; see InputChanged for what raises it.
  const quint64 generation = input_generation_;
  const QString file = absolute_path(Edit2->text());
  CoefficientCache* cache = cache_.get();
  run_job<CalculationOutcome>(
      *jobs_, this,
      [request, cache] {
        QElapsedTimer timer;
        timer.start();
        // The time includes reading the file when the cache has to do that.
        CalculationOutcome outcome{calculate_cached(*cache, request), 0};
        outcome.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        return outcome;
      },
      [this, generation, file](const std::optional<CalculationOutcome>& outcome) {
        FinishCalculation(outcome, generation, file);
      });
}

void TForm1::FinishCalculation(const std::optional<CalculationOutcome>& outcome, quint64 generation,
                               const QString& file) {
  // A calculation writes no file, so false: an open coefficients window is left alone, and the
  // plot is redrawn only if it was put off. This happens even when the result itself is dropped
  // below.
  EndCommand(false);
  // An input changed while it ran: its result answers a question no longer asked.
  if (generation == input_generation_) {
    CalculateResult result;
    // An empty outcome means the job threw. It is turned into an ordinary failure, so one path
    // below handles both kinds.
    if (outcome)
      result = outcome->calculation.result;
    else
      result.failure = FlowFailure{FlowStage::evaluation, kMsgMemoryCalc};
    if (result.failure) {
      ClearResult();
      SetStatus(QString::fromStdString(result.failure->message));
      ShowFailure(*result.failure);
    } else {
      Label7->setText(QString::fromStdString(result.text));
      ShowCertainDigits(result);
      // outcome may be read here: had it been empty, result.failure would be set and the other
      // branch taken.
      SetStatus(QStringLiteral("Evaluated %1 coefficients of %2 in %3 s")
                    .arg(outcome->calculation.coefficients)
                    .arg(file, seconds_text(outcome->seconds)));
      // With the old X selected, the next number typed replaces it. Selecting does not change the
      // text, so the Y just shown stays.
      Edit3->selectAll();
      Edit3->setFocus();
    }
  }
  emit CommandFinished();
  if (close_pending_) close();
}

// ---- Both commands -------------------------------------------------------

// A command goes first: a plot being drawn is stopped, and drawn again after.
void TForm1::BeginCommand(Command command) {
  // The certificate would hold the command up on the job thread.
  CancelCertificate();
  command_ = command;
  Button3->setEnabled(false);
  // During a build Button2 stays enabled, because it is the way to cancel.
  if (command != Command::build) Button2->setEnabled(false);
  setCursor(Qt::BusyCursor);
  // CancelViewJob clears resume, so it must be set after the call. A coefficients read is not
  // stopped here; the command waits behind it in the queue.
  if (plot_job_.running) {
    CancelViewJob(plot_job_);
    plot_job_.resume = true;
  }
}

void TForm1::EndCommand(bool file_written) {
  // Must come before the refreshes: RefreshPlot puts itself off again as long as a command is set.
  command_ = Command::none;
  Button2->setEnabled(true);
  Button3->setEnabled(true);
  unsetCursor();
  // The window closes next, so new view jobs would only hold it up.
  if (close_pending_) return;
  if (file_written && CoefficientsWindow->isVisible()) RefreshCoefficients();
  // A calculation redraws only a plot that was put off; a written file redraws any open plot,
  // since its curve came from the old content.
  if ((file_written || plot_job_.resume) && PlotWindow->isVisible()) RefreshPlot();
}

// ---- Views ---------------------------------------------------------------

void TForm1::CoefficientsButtonClick() {
  // On a window that is already open, show() changes nothing and the next two calls bring it to
  // the front; a click then also serves as a refresh.
  CoefficientsWindow->show();
  CoefficientsWindow->raise();
  CoefficientsWindow->activateWindow();
  RefreshCoefficients();
}

void TForm1::PlotButtonClick() {
  PlotWindow->show();
  PlotWindow->raise();
  PlotWindow->activateWindow();
  RefreshPlot();
}

void TForm1::CancelViewJob(ViewJob& job) {
  // The job is only asked to stop and may go on for a while on the job thread, yet for this window
  // it has ended at once. A job started with id 7 finds 8 when it reports, and its result is
  // ignored.
  if (job.cancel) job.cancel->store(true);
  job.running = false;
  job.resume = false;
  ++job.id;  // whatever it still hands back is dropped
}

void TForm1::RefreshCoefficients() {
  // Clicking Refresh several times leaves one valid job: each click cancels the one before it. The
  // id is read after that.
  CancelViewJob(coefficients_job_);
  const quint64 id = coefficients_job_.id;
  coefficients_job_.cancel = std::make_shared<std::atomic<bool>>(false);
  coefficients_job_.running = true;
  // file is the absolute path for display, while name below holds the bytes the reading code
  // opens.
  const QString file = absolute_path(Edit2->text());
  CoefficientsWindow->ShowReading(file);
  const std::string precision = Edit1->text().toStdString();
  const std::string name = file_name_of(*Edit2);
  CoefficientCache* cache = cache_.get();
  auto cancel = coefficients_job_.cancel;
  // Unlike the plot this does not look at command_: the job simply waits its turn behind a running
  // command.
  run_job<CoefficientTexts>(
      *jobs_, this,
      [cache, precision, name, cancel] {
        // The only place the flag is tested, so a read once begun goes on to its end. The empty
        // result is never shown, because cancelling also changed the id.
        if (cancel->load()) return CoefficientTexts{};
        return coefficient_texts_cached(*cache, precision, name);
      },
      [this, id, file](const std::optional<CoefficientTexts>& texts) {
        if (id != coefficients_job_.id) return;
        coefficients_job_.running = false;
        // Two ways to fail: no value when the job threw, and a failure inside the value when the
        // read reported one.
        if (!texts)
          CoefficientsWindow->ShowFailure(file, QString::fromLatin1(kMsgReadError));
        else if (texts->failure)
          CoefficientsWindow->ShowFailure(file, QString::fromStdString(texts->failure->message));
        else
          CoefficientsWindow->ShowCoefficients(file, texts->texts);
        emit ViewUpdated();
      });
}

void TForm1::RefreshPlot() {
  CancelViewJob(plot_job_);
  plot_job_.resume = false;
  const quint64 id = plot_job_.id;
  const QString file = absolute_path(Edit2->text());

  // The points as the table holds them now; rows that are not numbers are left out.
  std::vector<PlotView::Point> points;
  int skipped = 0;
  const std::string separator = locale_separator();
  // A row counts as skipped once, even if both of its cells fail: 5 rows with one bad cell give 4
  // points and skipped = 1.
  for (int row = 0; row < StringGrid1->rowCount(); ++row) {
    const auto x = parse_ext(cell_text(*StringGrid1, row, 0).toStdString(), separator);
    const auto y = parse_ext(cell_text(*StringGrid1, row, 1).toStdString(), separator);
    if (x && y)
      points.push_back({*x, *y});
    else
      ++skipped;
  }
  PlotRequest request;
  request.precision_text = Edit1->text().toStdString();
  request.file_name = file_name_of(*Edit2);
  request.samples = kPlotSamples;
  // Without a point the range is the one PlotRequest starts with.
  if (!points.empty()) {
    // The points may be in any order: X of 3, 1, 2 gives a range from 1 to 3.
    const auto [low, high] = std::minmax_element(
        points.begin(), points.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
    request.x_min = low->x;
    request.x_max = high->x;
  }
  // One point, or several with the same X, would leave a range of no width: X = 5 becomes 4 to 6.
  if (request.x_min == request.x_max) {
    request.x_min -= 1;
    request.x_max += 1;
  }

  plot_job_.cancel = std::make_shared<std::atomic<bool>>(false);
  plot_job_.running = true;
  PlotWindow->ShowComputing(file);
  // No job is posted in this case. EndCommand sees resume and calls RefreshPlot again, which then
  // reads the table and the edits anew, so the request built here is dropped.
  if (command_ != Command::none) {
    // Drawn after the command, which goes first.
    plot_job_.running = false;
    plot_job_.resume = true;
    return;
  }
  CoefficientCache* cache = cache_.get();
  auto cancel = plot_job_.cancel;
  run_job<PlotCurve>(
      *jobs_, this,
      [cache, request, cancel] { return sample_polynomial(*cache, request, *cancel); },
      [this, id, file, points, skipped](const std::optional<PlotCurve>& curve) {
        if (id != plot_job_.id) return;
        plot_job_.running = false;
        // The job stopped at its flag and has no curve to show, so the window is left as it is.
        if (curve && curve->cancelled) return;
        if (!curve || curve->failure) {
          const QString message = curve ? QString::fromStdString(curve->failure->message)
                                        : QString::fromLatin1(kMsgMemoryCalc);
          // The points come from the table and not from the file, so they are still shown when the
          // curve fails.
          PlotWindow->ShowFailure(file, message, points);
        } else {
          std::vector<PlotView::Point> samples;
          samples.reserve(curve->samples.size());
          for (const PlotSample& s : curve->samples) samples.push_back({s.x, s.y});
          PlotWindow->ShowCurve(file, points, std::move(samples), curve->coefficients, skipped);
        }
        emit ViewUpdated();
      });
}

// ---- Points files --------------------------------------------------------

bool TForm1::PointsFailure(const QString& message, const QString& detail) {
  // The status gets the details, such as the path and the system's reason, and the box only the
  // short message. The result is always false, so a caller can report and leave in one return.
  SetStatus(QStringLiteral("%1 %2").arg(message, detail));
  ShowMessage(message);
  return false;
}

bool TForm1::OpenPointsFile(const QString& path) {
  // A build has the grid locked, and this method can be reached without the disabled menu. Every
  // check below comes before the first change to the table, so a failed open leaves the points as
  // they were.
  if (command_ == Command::build) return false;
  const QString shown = absolute_path(path);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return PointsFailure(QString::fromLatin1(kMsgPointsRead),
                         QStringLiteral("(%1: %2)").arg(shown, file.errorString()));
  // Checked before readAll, which takes the whole file into memory.
  if (file.size() > kMaxPointsFileBytes)
    return PointsFailure(QString::fromLatin1(kMsgPointsRead),
                         QStringLiteral("(%1 is not a points file: too large)").arg(shown));
  const QByteArray bytes = file.readAll();
  // readAll returns what it got even after an error, so a partly read file shows only here.
  if (file.error() != QFileDevice::NoError)
    return PointsFailure(QString::fromLatin1(kMsgPointsRead),
                         QStringLiteral("(%1: %2)").arg(shown, file.errorString()));
  const std::vector<PointText> points = parse_points_file(
      std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  if (points.empty())
    return PointsFailure(QString::fromLatin1(kMsgPointsRead),
                         QStringLiteral("(no points in %1)").arg(shown));

  // The file has "." for the decimal separator, the table the user's.
  const std::string separator = locale_separator();
  // 450 points in the file give n = 300, and the rest are left out.
  const int n = static_cast<int>(std::min<std::size_t>(points.size(), kMaxPoints));
  // Setting the count resizes the grid at once through SpinEdit1Change, so the loop below sees the
  // new number of rows. One point in the file still gives 2 rows.
  SpinEdit1->setValue(std::max(n, kMinPoints));
  // Runs over all rows and not just n, so a row without a point gets empty cells instead of
  // keeping its old ones.
  for (int row = 0; row < StringGrid1->rowCount(); ++row) {
    for (int column = 0; column < 2; ++column) {
      QString text;
      if (row < n) {
        const PointText& p = points[static_cast<std::size_t>(row)];
        text = QString::fromStdString(replace_separator(column == 0 ? p.x : p.y, ".", separator));
      }
      // The grid takes ownership of the item and deletes the one it replaces.
      StringGrid1->setItem(row, column, new QTableWidgetItem(text));
    }
  }
  StringGrid1->setCurrentCell(0, 0);
  // The status is set last, because a change of the count or of a cell clears it through
  // ConnectInputs.
  if (points.size() > static_cast<std::size_t>(kMaxPoints))
    SetStatus(QStringLiteral("Opened %1 of %2 points from %3; the table holds %1 at most")
                  .arg(kMaxPoints)
                  .arg(points.size())
                  .arg(shown));
  else
    SetStatus(QStringLiteral("Opened %1 points from %2").arg(n).arg(shown));
  return true;
}

bool TForm1::SavePointsFile(const QString& path) {
  if (command_ == Command::build) return false;
  // A saved file must read back, here and on the command line.
  const std::string separator = locale_separator();
  std::vector<PointText> points = grid_points(*StringGrid1);
  // All cells are checked before the file is opened, so one bad number means nothing is written.
  // The search stops at the first bad cell, going row by row with X before Y.
  for (std::size_t i = 0; i < points.size(); ++i) {
    const int row = static_cast<int>(i);
    for (int column = 0; column < 2; ++column) {
      std::string& text = column == 0 ? points[i].x : points[i].y;
      if (!parse_ext(text, separator)) {
        const QString message = QString::fromLatin1(column == 0 ? kMsgXNumber : kMsgYNumber);
        SetStatus(message);
        ShowMessage(message);
        StringGrid1->setCurrentCell(row, column);
        return false;
      }
      // Changes only the copy in points; the table keeps the user's separator. With a decimal
      // comma, "1,5" is written as "1.5".
      text = replace_separator(text, separator, ".");
    }
  }
  const QString shown = absolute_path(path);
  const std::string text = format_points_file(points);
  // QSaveFile writes to a temporary file and puts it in place at commit(), so a failure on the way
  // leaves an existing file as it was. The steps below run in order and stop at the first that
  // fails, a short write included.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), static_cast<qint64>(text.size())) !=
          static_cast<qint64>(text.size()) ||
      !file.commit())
    return PointsFailure(QString::fromLatin1(kMsgPointsWrite),
                         QStringLiteral("(%1: %2)").arg(shown, file.errorString()));
  SetStatus(QStringLiteral("Saved %1 points to %2").arg(points.size()).arg(shown));
  return true;
}

void TForm1::OpenPointsClick() {
  if (command_ == Command::build) return;
  const QString path = ask_points_file(this, "OpenPointsDialog", QFileDialog::AcceptOpen);
  if (!path.isEmpty()) OpenPointsFile(path);
}

void TForm1::SavePointsClick() {
  if (command_ == Command::build) return;
  // Ctrl+S leaves the focus where it is: a count still being typed counts.
  SpinEdit1->interpretText();
  const QString path = ask_points_file(this, "SavePointsDialog", QFileDialog::AcceptSave);
  if (!path.isEmpty()) SavePointsFile(path);
}

// A coefficients file dropped on the window becomes the file name; any other
// file is opened as points.
void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* data = event->mimeData();
  // Accepting here is what lets a drop follow. Only the first of several files is looked at, and
  // dropEvent does the same.
  if (command_ != Command::build && data->hasUrls() && !data->urls().isEmpty() &&
      data->urls().first().isLocalFile())
    event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (command_ == Command::build || urls.isEmpty() || !urls.first().isLocalFile()) return;
  event->acceptProposedAction();
  const QString path = urls.first().toLocalFile();
  // Case does not matter and only the part after the last dot counts, so "a.b.NXC" is a
  // coefficients file. Setting Edit2 clears the shown Y and cancels a running certificate, just as
  // typing does.
  if (QFileInfo(path).suffix().compare(QStringLiteral("nxc"), Qt::CaseInsensitive) == 0)
    Edit2->setText(QDir::toNativeSeparators(path));
  else
    OpenPointsFile(path);
}

// ---- Closing, messages ---------------------------------------------------

void TForm1::Button4Click() { close(); }

void TForm1::closeEvent(QCloseEvent* event) {
  if (command_ != Command::none) {
    // Closes when the command has ended; a build is stopped first.
    close_pending_ = true;
    // A calculation has no flag to set, so closing waits for its end. The Finish method of either
    // command then calls close() again.
    if (command_ == Command::build && build_cancel_) {
      build_cancel_->store(true);
      SetStatus(QStringLiteral("Cancelling\u2026"));
    }
    event->ignore();
    return;
  }
  close_pending_ = false;
  // From here on no command runs, so only these three can have jobs left. Their results are made
  // stale before the views close, so nothing is shown in a closed window.
  CancelCertificate();
  CancelViewJob(coefficients_job_);
  CancelViewJob(plot_job_);
  CoefficientsWindow->close();
  PlotWindow->close();
  event->accept();
}

// A view closed by the user stops its work.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Hide) {
    if (watched == PlotWindow) CancelViewJob(plot_job_);
    if (watched == CoefficientsWindow) CancelViewJob(coefficients_job_);
  }
  // Passed on, so the views still get their Hide event; the filter only watches.
  return QWidget::eventFilter(watched, event);
}

void TForm1::Button5Click() {
  Edit4->selectAll();
  // Copies what the box holds at that moment; selecting it all first also shows the user what was
  // taken.
  QGuiApplication::clipboard()->setText(Edit4->selectedText());
}

// The message first, then the user is put where the faulty input is.
void TForm1::ShowFailure(const FlowFailure& failure) {
  ShowMessage(QString::fromStdString(failure.message));
  // With no default case, a compiler that checks switches over enums can point out a stage that
  // was added without a decision here.
  switch (failure.stage) {
    case FlowStage::precision:
      Edit1->setFocus();
      break;
    case FlowStage::x_cell:
    case FlowStage::y_cell:
      // failure.row counts from 1 and the grid from 0, so row 1 goes to grid row 0; the column is
      // used as it is.
      StringGrid1->setCurrentCell(failure.row - 1, failure.column);
      break;
    case FlowStage::file_write:
    case FlowStage::file_read:
      Button1->setFocus();
      break;
    case FlowStage::x_text:
      Edit3->setFocus();
      break;
    // These stages have no single input to go back to, so the focus stays where it is.
    case FlowStage::conversion:
    case FlowStage::build:
    case FlowStage::evaluation:
    case FlowStage::cancelled:
    case FlowStage::certificate:
      break;
  }
}

void TForm1::ShowMessage(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
  // exec() runs an event loop of its own, so results of jobs can arrive while the box is open.
  // Callers must have their state in order before they show a message.
  box.exec();
}

// The tip repeats the text because the label is cut at the width of the form. Callers with more to
// say use the other overload.
void TForm1::SetStatus(const QString& text) { SetStatus(text, text); }

void TForm1::SetStatus(const QString& text, const QString& tip) {
  StatusLabel->setText(text);
  StatusLabel->setToolTip(tip);
}
