// Takes the docs/ pictures of the window, each after real commands: the
// Approximation tab during a build, the Calculation and About tabs (and the
// Calculation tab warning of uncertain digits), the Coefficients window and
// the Plot window. Renders offscreen, so no display
// is needed: QT_QPA_PLATFORM=offscreen window_screenshots <output directory>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <clocale>
#include <cmath>
#include <cstdio>

#include "coeff_view.h"
#include "mainu.h"
#include "plot_view.h"
#include "point_grid.h"

namespace {

bool save(QWidget& widget, const QDir& out, const char* name) {
  QTest::qWait(100);
  return widget.grab().save(out.filePath(QString::fromLatin1(name)), "PNG");
}

QString local(double value) { return QLocale::system().toString(value, 'g', 6); }

void set_points(TForm1& form, const std::vector<std::pair<double, double>>& points) {
  form.SpinEdit1->setValue(static_cast<int>(points.size()));
  for (int row = 0; row < static_cast<int>(points.size()); ++row) {
    const auto [x, y] = points[static_cast<std::size_t>(row)];
    form.StringGrid1->setItem(row, 0, new QTableWidgetItem(local(x)));
    form.StringGrid1->setItem(row, 1, new QTableWidgetItem(local(y)));
  }
}

bool wait_idle(TForm1& form) {
  return QTest::qWaitFor([&] { return !form.CommandRunning() && !form.Certifying(); }, 600000);
}

bool wait_view(TForm1& form, QPushButton* button) {
  QSignalSpy updated(&form, &TForm1::ViewUpdated);
  button->click();
  return QTest::qWaitFor([&] { return updated.count() > 0; }, 600000);
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_screenshots <output directory>\n");
    return 2;
  }
  // Made absolute before the working directory moves to the scratch one.
  const QDir out(QDir(QString::fromLocal8Bit(argv[1])).absolutePath());
  QTemporaryDir work;
  QDir::setCurrent(work.path());  // where "coeff.nxc" goes

  TForm1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;

  // A long build, caught a third of the way.
  std::vector<std::pair<double, double>> many;
  for (int i = 0; i < 300; ++i) many.push_back({i / 10.0, std::sin(i / 10.0)});
  set_points(form, many);
  form.Edit1->setText(QStringLiteral("5000"));
  form.Button2->click();
  if (!QTest::qWaitFor([&] { return form.Gauge1->value() > form.Gauge1->maximum() / 3; }, 600000))
    return 1;
  bool ok = save(form, out, "window-approximation.png");
  form.Button2->click();  // Cancel
  if (!wait_idle(form)) return 1;

  // Fifteen points of 1 / (1 + 25 x^2): the polynomial swings between the outer ones.
  std::vector<std::pair<double, double>> runge;
  for (int i = 0; i < 15; ++i) {
    const double x = -1 + i / 7.0;
    runge.push_back({x, 1 / (1 + 25 * x * x)});
  }
  set_points(form, runge);
  form.Edit1->setText(QStringLiteral("40"));
  form.Button2->click();
  if (!wait_idle(form)) return 1;
  form.PageControl1->setCurrentIndex(1);
  form.Edit3->setText(QLocale::system().toString(0.95));
  form.Button3->click();
  if (!wait_idle(form)) return 1;
  ok = ok && save(form, out, "window-calculation.png");
  form.PageControl1->setCurrentIndex(2);
  ok = ok && save(form, out, "window-about.png");

  // Forty equally spaced points at 30 digits: the terms cancel between them.
  std::vector<std::pair<double, double>> spaced;
  for (int i = 0; i < 40; ++i) spaced.push_back({i / 8.0 + 1 / 8.0, (i * 37) % 101});
  set_points(form, spaced);
  form.Edit2->setText(QStringLiteral("spaced.nxc"));
  form.Edit1->setText(QStringLiteral("30"));
  form.Button2->click();
  if (!wait_idle(form)) return 1;
  form.PageControl1->setCurrentIndex(1);
  form.Edit3->setText(QStringLiteral("3"));
  form.Button3->click();
  if (!wait_idle(form)) return 1;
  ok = ok && save(form, out, "window-uncertain.png");

  // The views follow the file of the Runge points again.
  set_points(form, runge);
  form.Edit2->setText(QStringLiteral("coeff.nxc"));
  form.Edit1->setText(QStringLiteral("40"));
  form.PageControl1->setCurrentIndex(0);

  if (!wait_view(form, form.CoefficientsButton)) return 1;
  form.CoefficientsWindow->resize(620, 420);
  ok = ok && save(*form.CoefficientsWindow, out, "window-coefficients.png");
  if (!wait_view(form, form.PlotButton)) return 1;
  form.PlotWindow->resize(640, 460);
  ok = ok && save(*form.PlotWindow, out, "window-plot.png");
  form.PlotWindow->SetYScale(PlotView::SymmetricLog);
  ok = ok && save(*form.PlotWindow, out, "window-plot-symlog.png");
  return ok ? 0 : 1;
}
