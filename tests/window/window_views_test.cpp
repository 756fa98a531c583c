// The Coefficients and Plot windows: what they show of the current file and
// of the table, and how they follow a new build.
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>
#include <clocale>
#include <cmath>
#include <memory>

#include "coeff_view.h"
#include "mainu.h"
#include "plot_view.h"
#include "point_grid.h"
#include "window_test_support.h"

namespace {

// The coefficient lines of a file as written: after the count, CR LF removed.
QStringList file_values(const QString& path) {
  QStringList lines = QString::fromLatin1(read_all(path)).split(QStringLiteral("\r\n"));
  lines.removeFirst();
  while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

QString golden(const char* file) {
  return QStringLiteral(NODALIX_GOLDEN_DIR "/") + QLatin1String(file);
}

}  // namespace

class WindowViewsTest : public WindowTest {
  Q_OBJECT

 private:
  // Opens (or refreshes) a view and waits for what it shows.
  bool open_view(QPushButton* button) {
    QSignalSpy updated(form.get(), &TForm1::ViewUpdated);
    button->click();
    return QTest::qWaitFor([&] { return updated.count() > 0; }, 300000);
  }

 private slots:
  void init() { open_window(); }
  void cleanup() { close_window(); }

  void coefficientViewShowsTheFilesValues_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("precision");
    QTest::newRow("cubic at 30 digits") << golden("b_cubic_10pts/P30.nxc") << "30";
    QTest::newRow("1000 digits read at 20") << golden("a_two_points/P1000.nxc") << "20";
  }

  void coefficientViewShowsTheFilesValues() {
    QFETCH(QString, file);
    QFETCH(QString, precision);
    form->Edit2->setText(file);
    form->Edit1->setText(precision);
    QVERIFY(open_view(form->CoefficientsButton));
    CoefficientsView* view = form->CoefficientsWindow;
    QVERIFY(view->isVisible());

    const QStringList values = file_values(file);
    QCOMPARE(view->Count(), values.size());
    QCOMPARE(view->Table->model()->rowCount(), values.size());
    for (int i = 0; i < values.size(); ++i) {
      QCOMPARE(view->Value(i), values[i]);
      QCOMPARE(view->Table->model()->index(i, 0).data().toInt(), i);
      // The list shows the start of the value, all of it when it is short.
      const QString shown = view->Table->model()->index(i, 1).data().toString();
      QVERIFY(values[i].startsWith(shown.left(shown.size() - 1)));
    }
    QCOMPARE(view->Detail->toPlainText(), values[0]);

    // Copied in full, "index<TAB>value" a line: the selection, then all.
    // (Not selectRow(): it reads the keyboard's modifiers, which an earlier
    // Ctrl+C in this process may leave looking pressed.)
    view->Table->selectionModel()->setCurrentIndex(
        view->Table->model()->index(1, 1),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->Table->setFocus();
    QTest::keySequence(view->Table, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("1\t%1\n").arg(values[1]));
    QCOMPARE(view->Detail->toPlainText(), values[1]);
    view->CopyAllButton->click();
    QString all;
    for (int i = 0; i < values.size(); ++i) all += QStringLiteral("%1\t%2\n").arg(i).arg(values[i]);
    QCOMPARE(QGuiApplication::clipboard()->text(), all);
  }

  void coefficientViewReportsAFileItCannotRead() {
    form->Edit2->setText(temp("missing.nxc"));
    QVERIFY(open_view(form->CoefficientsButton));
    QCOMPARE(form->CoefficientsWindow->Count(), 0);
    QVERIFY(form->CoefficientsWindow->Source->text().startsWith("Coefficients file read error!"));
  }

  void coefficientViewFollowsANewBuild() {
    form->Edit2->setText(temp("c.nxc"));
    form->Edit1->setText("20");
    set_points(*form, {{"0", "1"}, {"1", "3"}});
    QCOMPARE(click_answering(*form, form->Button2), QStringList{});
    QVERIFY(open_view(form->CoefficientsButton));
    QCOMPARE(form->CoefficientsWindow->Count(), 2);

    QSignalSpy updated(form.get(), &TForm1::ViewUpdated);
    set_points(*form, {{"0", "1"}, {"1", "3"}, {"2", "7"}});
    QCOMPARE(click_answering(*form, form->Button2), QStringList{});
    QVERIFY(QTest::qWaitFor([&] { return updated.count() > 0; }, 60000));
    QCOMPARE(form->CoefficientsWindow->Count(), 3);
    QCOMPARE(form->CoefficientsWindow->Value(2), file_values(temp("c.nxc"))[2]);
  }

  // One series with the N points of the table, one with the polynomial
  // between the smallest and the largest X; on either Y scale.
  void plotHasThePointsAndThePolynomial() {
    const QList<PointPair> points = golden_points("b_cubic_10pts");
    QCOMPARE(points.size(), 10);
    set_points(*form, points);
    form->Edit2->setText(golden("b_cubic_10pts/P30.nxc"));
    form->Edit1->setText("30");
    QVERIFY(open_view(form->PlotButton));
    PlotView* plot = form->PlotWindow;
    QVERIFY(plot->isVisible());

    const QList<QAbstractSeries*> series = plot->Chart->series();
    QCOMPARE(series.size(), 2);
    auto* dots = qobject_cast<QScatterSeries*>(
        series.contains(plot->PointsSeries) ? plot->PointsSeries : nullptr);
    auto* curve = qobject_cast<QLineSeries*>(series.contains(plot->CurveSeries) ? plot->CurveSeries
                                                                                : nullptr);
    QVERIFY(dots && curve);
    QCOMPARE(dots->count(), 10);
    for (int i = 0; i < 10; ++i) {
      QCOMPARE(dots->at(i).x(), points[i].x.toDouble());
      QCOMPARE(dots->at(i).y(), points[i].y.toDouble());
    }
    QVERIFY(curve->count() > 100);
    QCOMPARE(curve->at(0).x(), 0.0);
    QCOMPARE(curve->at(curve->count() - 1).x(), 9.0);
    // The file holds 1 - 2X + X^3.
    for (const QPointF& p : curve->points()) {
      const double want = 1 - 2 * p.x() + p.x() * p.x() * p.x();
      QVERIFY2(std::fabs(p.y() - want) <= 1e-12 * std::max(1.0, std::fabs(want)),
               qPrintable(QString::number(p.x())));
    }

    const QPointF last = curve->at(curve->count() - 1);
    plot->SetYScale(PlotView::SymmetricLog);
    QCOMPARE(plot->Chart->series().size(), 2);
    QCOMPARE(dots->count(), 10);
    const double y = points[9].y.toDouble();
    QVERIFY(std::fabs(dots->at(9).y() - std::copysign(std::log10(1 + std::fabs(y)), y)) < 1e-12);
    QVERIFY(std::fabs(curve->at(curve->count() - 1).y() -
                      std::copysign(std::log10(1 + std::fabs(last.y())), last.y())) < 1e-9);

    // Zooming narrows the X axis; Reset zoom brings it back.
    auto* x_axis = qobject_cast<QValueAxis*>(plot->Chart->axes(Qt::Horizontal).value(0));
    QVERIFY(x_axis);
    const double width = x_axis->max() - x_axis->min();
    plot->Chart->zoom(2);
    QVERIFY(x_axis->max() - x_axis->min() < 0.75 * width);
    plot->ResetZoomButton->click();
    QVERIFY(std::fabs(x_axis->max() - x_axis->min() - width) < 1e-9 * width);
  }

  void plotLeavesOutRowsThatAreNotNumbers() {
    set_points(*form, {{"0", "1"}, {"1", "x"}, {"2", "5"}});
    QVERIFY(write_all(temp("c.nxc"), "2\r\n1.0\r\n2.0\r\n"));
    form->Edit2->setText(temp("c.nxc"));
    form->Edit1->setText("20");
    QVERIFY(open_view(form->PlotButton));
    QCOMPARE(form->PlotWindow->PointsSeries->count(), 2);
    QCOMPARE(form->PlotWindow->CurveSeries->at(0), QPointF(0, 1));
    QCOMPARE(form->PlotWindow->CurveSeries->at(form->PlotWindow->CurveSeries->count() - 1),
             QPointF(2, 5));
    QVERIFY(form->PlotWindow->Source->text().contains("1 rows left out"));
  }

  // A command asked for while the plot is being computed goes first; the
  // plot is computed again after it, and only that result is shown.
  void aCommandGoesBeforeThePlotAndThePlotFollows() {
    set_points(*form, {{"0", "1"}, {"2", "5"}});
    QVERIFY(write_all(temp("c.nxc"), "2\r\n1.0\r\n2.0\r\n"));  // 1 + 2X
    form->Edit2->setText(temp("c.nxc"));
    form->Edit1->setText("20");
    form->Edit3->setText("3");
    QSignalSpy updated(form.get(), &TForm1::ViewUpdated);
    form->PlotButton->click();  // neither click lets the job thread answer
    form->Button3->click();
    QVERIFY(wait_idle(*form));
    QCOMPARE(form->Label7->text(), QStringLiteral("7"));
    QVERIFY(QTest::qWaitFor([&] { return updated.count() > 0; }, 60000));
    QTest::qWait(50);
    QCOMPARE(updated.count(), 1);
    QCOMPARE(form->PlotWindow->CurveSeries->at(0), QPointF(0, 1));
    QCOMPARE(form->PlotWindow->PointsSeries->count(), 2);
  }

  void plotReportsAFileItCannotRead() {
    set_points(*form, {{"0", "1"}, {"1", "2"}});
    form->Edit2->setText(temp("missing.nxc"));
    QVERIFY(open_view(form->PlotButton));
    QCOMPARE(form->PlotWindow->PointsSeries->count(), 2);
    QCOMPARE(form->PlotWindow->CurveSeries->count(), 0);
    QVERIFY(form->PlotWindow->Source->text().startsWith("Coefficients file read error!"));
  }
};

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setQuitOnLastWindowClosed(false);
  WindowViewsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_views_test.moc"
