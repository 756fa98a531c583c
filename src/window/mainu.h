// The main window: the file name, the precision, and three tabs (points and
// Approximate, X and Calculate, About). The commands themselves live in
// flows.h; the window gathers their input, runs them on its job thread (see
// job_queue.h) so that it keeps repainting and answering, shows their one
// message, and moves the focus or the grid's current cell where the failed
// input is.
//
// During a build the inputs that would change it are disabled and Approximate
// becomes Cancel; a cancelled build writes nothing. Closing the window during
// a build cancels it and closes once it has stopped. A status line under the
// precision says what the last command did; a change of any input clears it,
// and a change of the file, the precision or X clears the shown Y.
#pragma once

#include <QWidget>
#include <atomic>
#include <memory>
#include <optional>

#include "flows.h"

class QAction;
class QCheckBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class CoefficientsView;
class JobQueue;
class PlotView;
class PointGrid;
struct CoefficientCache;

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The controls keep the form's names, as fields and as object names, so the
  // tests (and anyone reading a widget dump) find them by those names.
  QLabel* Label4;
  QLineEdit* Edit2;  // coefficients file name
  QPushButton* Button1;
  QLabel* Label3;
  QLineEdit* Edit1;  // precision in decimal digits
  QCheckBox* CorrectDigitsBox;  // Approximate writes every digit right
  QTabWidget* PageControl1;
  QPushButton* Button4;
  QFileDialog* SaveDialog1;

  QWidget* TabSheet1;
  QLabel* Label1;
  QSpinBox* SpinEdit1;
  // Qt draws the "X" / "Y" header outside the rows, so point r (1-based, as
  // in the messages) is table row r - 1 and the point count is rowCount().
  PointGrid* StringGrid1;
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

  // Beyond the form as first drawn.
  QPushButton* CoefficientsButton;  // opens CoefficientsWindow
  QPushButton* PlotButton;          // opens PlotWindow
  QLabel* StatusLabel;              // what the last command did
  QPushButton* CertificateCancelButton;  // shown while a certificate runs
  QPushButton* PointsButton;        // a menu of the two actions below
  QAction* OpenPointsAction;
  QAction* SavePointsAction;
  // The certain digits of the shown Y ("15 digits certain"), and below it
  // the warning when fewer than 6 are.
  QLabel* CertifiedLabel;
  QLabel* CertaintyWarningLabel;
  CoefficientsView* CoefficientsWindow;
  PlotView* PlotWindow;

  // A command (Approximate or Calculate) is on the job thread.
  bool CommandRunning() const;
  bool Building() const;
  // The certificate of the file just written is being made.
  bool Certifying() const;

  // Replaces the table with the points of a file in the command line's
  // format; false, with a message, when it cannot be read or has no points.
  bool OpenPointsFile(const QString& path);
  // Writes the table in that format; every cell must be a number.
  bool SavePointsFile(const QString& path);

 public slots:
  void FormCreate();
  void SpinEdit1Change(int value);
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void CoefficientsButtonClick();
  void PlotButtonClick();
  void OpenPointsClick();
  void SavePointsClick();

 signals:
  void BuildStarted();
  void CommandFinished();
  void CertificateFinished();  // done, failed or cancelled
  void ViewUpdated();  // a view got what it was waiting for

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Command { none, build, calculation };
  struct BuildOutcome;
  struct CalculationOutcome;
  struct CertificateOutcome;
  struct ViewJob {
    std::shared_ptr<std::atomic<bool>> cancel;
    quint64 id = 0;
    bool running = false;
    bool resume = false;  // stopped for a command; runs again after it
  };

  void CreateControls();
  void CreateApproximationTab();
  void CreateCalculationTab();
  void CreateAboutTab();
  void CreateSaveDialog();
  void CreatePointsMenu();
  void SetTabOrder();
  void ConnectInputs();

  void StartBuild();
  void EnterBuildState(int n);
  void ShowBuildProgress(int levels);
  void FinishBuild(std::optional<BuildOutcome>& outcome, const QString& file);
  void SetInputsEnabled(bool enabled);
  void StartCertificate(std::shared_ptr<const WrittenBuild> build, const QString& file,
                        const QString& wrote);
  void ShowCertificateProgress(int pass, int done, int total);
  void FinishCertificate(const std::optional<CertificateOutcome>& outcome, const QString& file,
                         const QString& wrote);
  void CancelCertificate();
  void CertificateCancelClick();
  void ShowCertainDigits(const CalculateResult& result);
  void ClearResult();
  void StartCalculation();
  void FinishCalculation(const std::optional<CalculationOutcome>& outcome, quint64 generation,
                         const QString& file);
  void BeginCommand(Command command);
  void EndCommand(bool file_written);
  void RefreshCoefficients();
  void RefreshPlot();
  void CancelViewJob(ViewJob& job);
  void InputChanged();

  void ShowFailure(const FlowFailure& failure);
  void ShowMessage(const QString& text);
  void SetStatus(const QString& text);
  void SetStatus(const QString& text, const QString& tip);
  bool PointsFailure(const QString& message, const QString& detail);

  Command command_ = Command::none;
  std::shared_ptr<std::atomic<bool>> build_cancel_;
  int build_points_ = 0;
  bool close_pending_ = false;
  quint64 input_generation_ = 0;
  ViewJob coefficients_job_, plot_job_;
  ViewJob certificate_job_;  // `resume` unused: a stopped certificate stays stopped
  QString certificate_file_, certificate_wrote_;  // what the status says of it
  std::unique_ptr<CoefficientCache> cache_;  // used on the job thread only
  std::unique_ptr<JobQueue> jobs_;           // after the cache: stopped before it goes
};
