// The window while its commands run on the job thread: a build that is
// cancelled, interrupted by a second click, by closing or by destroying the
// window; what stays alive meanwhile; the status line and the stale results;
// the keyboard; and a window that grows from the form as drawn.
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <clocale>
#include <memory>

#include "mainu.h"
#include "point_grid.h"
#include "window_test_support.h"

namespace {

// A valid file of two coefficients. The long build would write a different one, so equal bytes
// afterwards show that nothing replaced it.
const QByteArray kOldFile = "2\r\n1.0000\r\n2.0000\r\n";

// Calls a function for each event of one type that reaches the watched widget. It acts as an event
// filter and so sees the event before the widget does.
struct EventCounter : QObject {
  QEvent::Type type;
  std::function<void()> seen;
  EventCounter(QEvent::Type t, std::function<void()> f) : type(t), seen(std::move(f)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == type) seen();
    // False passes the event on; true would swallow it, and the watched widget would no longer
    // paint.
    return false;
  }
};

// Takes a copy because remove() changes the string in place. The tests that use it care about the
// caption and not about which letter is marked.
QString without_mnemonic(QString text) { return text.remove(QLatin1Char('&')); }

}  // namespace

// Each test function, and each row of its data, gets a newly opened window, since QtTest calls
// init() and cleanup() around every one of them.
class WindowJobsTest : public WindowTest {
  Q_OBJECT

 private:
  // A long build on top of a file that must survive it, caught running.
  void start_long_build_over_old_file() {
    QVERIFY(write_all(temp("old.nxc"), kOldFile));
    form->Edit2->setText(temp("old.nxc"));
    set_long_build(*form);
    click(*form, form->Button2);
    // Progress above 0 means the job is at work and not just queued, so what the test does next
    // really interrupts a build.
    QVERIFY(QTest::qWaitFor([&] { return form->Gauge1->value() > 0; }, 120000));
    QVERIFY(form->Building());
  }

  void expect_old_file_kept() {
    // The directory listing includes hidden files, so a temporary file left by the stopped build
    // would fail the comparison too.
    QCOMPARE(read_all(temp("old.nxc")), kOldFile);
    // Nothing half-written lies beside it either.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.nxc"});
  }

 private slots:
  void init() { open_window(); }
  void cleanup() { close_window(); }

  void cancelLeavesThePreviousFileByteForByte() {
    start_long_build_over_old_file();
    // The build's face: Cancel, the inputs of the job locked, a busy cursor.
    QCOMPARE(without_mnemonic(form->Button2->text()), QStringLiteral("Cancel"));
    // The same button starts and cancels the build, so it must stay enabled while the inputs
    // around it are locked.
    QVERIFY(form->Button2->isEnabled());
    for (QWidget* w :
         std::initializer_list<QWidget*>{form->Edit1, form->Edit2, form->Button1, form->SpinEdit1,
                                         form->StringGrid1, form->PointsButton, form->Button3})
      QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    // Button4 isn't an input of the job and stays usable during the build.
    QVERIFY(form->Button4->isEnabled());
    QCOMPARE(form->cursor().shape(), Qt::BusyCursor);

    // This click cancels, because a build is running. The empty list means that no message box
    // came up: a cancel the user asked for is reported in the status line only.
    QCOMPARE(click_answering(*form, form->Button2), QStringList{});
    expect_old_file_kept();
    QCOMPARE(form->StatusLabel->text(),
             QStringLiteral("Cancelled; %1 was left as it was").arg(shown_path("old.nxc")));
    QCOMPARE(without_mnemonic(form->Button2->text()), QStringLiteral("Approximate"));
    for (QWidget* w :
         std::initializer_list<QWidget*>{form->Edit1, form->Edit2, form->Button1, form->SpinEdit1,
                                         form->StringGrid1, form->PointsButton, form->Button3})
      QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QCOMPARE(form->cursor().shape(), Qt::ArrowCursor);
    // The bar shows how far it got, and the next build starts afresh.
    QVERIFY(form->Gauge1->value() < form->Gauge1->maximum());
  }

  void windowKeepsProcessingEventsDuringABuild() {
    bool timer_fired_while_building = false;
    int paints_while_building = 0;
    // Counts only paints that arrive while the build runs; those from opening the window or from
    // after the end would prove nothing.
    EventCounter paints(QEvent::Paint, [&] { paints_while_building += form->Building() ? 1 : 0; });
    form->Gauge1->installEventFilter(&paints);

    start_long_build_over_old_file();
    // A timer fires only when the window's thread returns to its event loop, so a build blocking
    // that thread would hold it back until the end. Building() would then be false and the wait
    // below would time out.
    QTimer::singleShot(20, form.get(), [&] { timer_fired_while_building = form->Building(); });
    QVERIFY(QTest::qWaitFor([&] { return timer_fired_while_building; }, 60000));
    QVERIFY(QTest::qWaitFor([&] { return paints_while_building > 0; }, 60000));
    // Covered and uncovered: it paints again at once.
    const int before = paints_while_building;
    // repaint() paints before it returns, with no help from the event loop, and painting the form
    // includes the bar that is being watched. The count must therefore have grown by the next
    // line.
    form->repaint();
    QVERIFY(paints_while_building > before);

    // The filter writes to local variables of this function, so it is taken off once they have
    // been checked.
    form->Gauge1->removeEventFilter(&paints);
    click(*form, form->Button2);
    QVERIFY(wait_idle(*form));
    expect_old_file_kept();
  }

  void secondClickDoesNotStartASecondBuild_data() {
    // The two rows click the second time at different moments: right after the first click, when
    // the job may not have begun, and after progress has been seen.
    QTest::addColumn<bool>("before_it_runs");
    QTest::newRow("at once") << true;
    QTest::newRow("once it runs") << false;
  }

  void secondClickDoesNotStartASecondBuild() {
    QFETCH(bool, before_it_runs);
    // The spy must exist before the first click, or it would miss the signal it is there to count.
    QSignalSpy started(form.get(), &TForm1::BuildStarted);
    QVERIFY(write_all(temp("old.nxc"), kOldFile));
    form->Edit2->setText(temp("old.nxc"));
    set_long_build(*form);
    click(*form, form->Button2);
    if (!before_it_runs)
      QVERIFY(QTest::qWaitFor([&] { return form->Gauge1->value() > 0; }, 120000));
    // By now the button means Cancel, so this click has to stop the first build, even one that has
    // not yet made progress.
    click(*form, form->Button2);
    QVERIFY(wait_idle(*form));
    // Leaves time for a second build that might have been queued by mistake to announce itself
    // before the signals are counted.
    QTest::qWait(100);
    QCOMPARE(started.count(), 1);
    QVERIFY(!form->CommandRunning());
    expect_old_file_kept();
  }

  void closingDuringABuildCancelsItAndWaits() {
    start_long_build_over_old_file();
    // close() returns false when the window refuses the close event. The window stays visible
    // until the job has stopped, then closes on its own: the test doesn't call close() again.
    QVERIFY(!form->close());  // not yet: the build is stopping
    QVERIFY(form->isVisible());
    QCOMPARE(form->StatusLabel->text(), QStringLiteral("Cancelling\u2026"));
    QVERIFY(wait_idle(*form));
    QVERIFY(QTest::qWaitFor([&] { return !form->isVisible(); }, 10000));
    expect_old_file_kept();
  }

  void destroyingDuringABuildStopsIt() {
    start_long_build_over_old_file();
    // No event loop runs between this and the check, so the destructor itself has to end the build
    // before it returns; otherwise the job could still be touching the file.
    form.reset();
    expect_old_file_kept();
  }

  void statusLineSaysWhatHappened() {
    QCOMPARE(build_quadratic(), QStringList{});
    // Matches a time with one decimal, such as 0.3 or 0,3. The decimal separator comes from the
    // system's locale and is escaped, since a bare point would match any character in the pattern.
    const QString seconds = QStringLiteral("\\d+") +
                            QRegularExpression::escape(QLocale::system().decimalPoint()) +
                            QStringLiteral("\\d");
    // The certificate that follows the write has the line; the tip keeps both.
    const QString summary =
        QStringLiteral("certified: at least 20 of 20 digits in every coefficient (weakest: coefficient 0)");
    QCOMPARE(form->StatusLabel->text(), summary);
    // The tip has two lines: what was written, then the summary. Passing all three texts to one
    // arg() call fills the places in a single pass, so a percent sign in the path isn't taken for
    // another place.
    const QRegularExpression wrote(
        QStringLiteral("^Wrote 3 coefficients to %1 in %2 s\n%3$")
            .arg(QRegularExpression::escape(shown_path("coeff.nxc")), seconds,
                 QRegularExpression::escape(summary)));
    QVERIFY2(wrote.match(form->StatusLabel->toolTip()).hasMatch(),
             qPrintable(form->StatusLabel->toolTip()));

    form->Edit3->setText("2");
    QCOMPARE(click_answering(*form, form->Button3), QStringList{});
    const QRegularExpression evaluated(
        QStringLiteral("^Evaluated 3 coefficients of %1 in %2 s$")
            .arg(QRegularExpression::escape(shown_path("coeff.nxc")), seconds));
    QVERIFY2(evaluated.match(form->StatusLabel->text()).hasMatch(),
             qPrintable(form->StatusLabel->text()));

    form->Edit1->setText("x");
    // A refused input shows the same text twice, in the message box collected here and in the
    // status line, where it remains after the box is gone.
    QCOMPARE(click_answering(*form, form->Button2), QStringList{"Precision must be integer!"});
    QCOMPARE(form->StatusLabel->text(), QStringLiteral("Precision must be integer!"));
  }

  // After a good Calculate, which change clears the Y and the status line.
  void staleResultsAreCleared_data() {
    // Y depends on the precision, the file and X, so a change to any of them clears it. The points
    // and their count matter only to the next build: they clear the status line but leave Y, which
    // is still right for the file on disk.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("y_cleared");
    QTest::newRow("precision") << "precision" << true;
    QTest::newRow("file name") << "file" << true;
    QTest::newRow("X") << "x" << true;
    QTest::newRow("a cell") << "cell" << false;
    QTest::newRow("the count") << "count" << false;
    QTest::newRow("a new file written") << "build" << true;
    QTest::newRow("the file gone") << "gone" << true;
  }

  void staleResultsAreCleared() {
    QFETCH(QString, change);
    QFETCH(bool, y_cleared);
    QCOMPARE(build_quadratic(), QStringList{});
    form->Edit3->setText("2");
    QCOMPARE(click_answering(*form, form->Button3), QStringList{});
    QCOMPARE(form->Label7->text(), QStringLiteral("7"));
    QVERIFY(!form->StatusLabel->text().isEmpty());

    // Stays empty for the plain edits, which must clear the status line. The two cases that run a
    // command set it below, because that command leaves its own text.
    QString status;
    if (change == "precision") form->Edit1->setText("21");
    if (change == "file") form->Edit2->setText(temp("other.nxc"));
    if (change == "x") form->Edit3->setText("3");
    if (change == "cell") set_cell(*form, 0, 1, "2");
    if (change == "count") form->SpinEdit1->setValue(4);
    if (change == "build") {
      // Writes the same points to the same file again. Y would still be the same number, yet it is
      // cleared, as it was calculated from the file that has been replaced.
      QCOMPARE(click_answering(*form, form->Button2), QStringList{});
      status = form->StatusLabel->text();
      QVERIFY2(status.startsWith("certified: "), qPrintable(status));
    }
    if (change == "gone") {
      // Y is shown from the earlier Calculate when the file disappears; the failed one must take
      // it away and not leave it beside the error.
      QVERIFY(QFile::remove(temp("coeff.nxc")));
      QCOMPARE(click_answering(*form, form->Button3), QStringList{"Coefficients file read error!"});
      status = QStringLiteral("Coefficients file read error!");
    }
    QCOMPARE(form->Label7->text(), y_cleared ? QString() : QStringLiteral("7"));
    QCOMPARE(form->StatusLabel->text(), status);
  }

  // The result of a Calculate whose input changed while it ran is not shown.
  void resultOfAnOutdatedCalculationIsDropped() {
    QVERIFY(write_all(temp("c.nxc"), "2\r\n1.0000\r\n2.0000\r\n"));
    form->Edit2->setText(temp("c.nxc"));
    form->Edit1->setText("20");
    form->Edit3->setText("abc");  // would fail, with a message
    // Collects any message box that comes up while it is alive. It is created before the click so
    // that an error from the outdated job can't slip past it.
    ModalAnswerer answerer;
    click(*form, form->Button3);
    form->Edit3->setText("3");  // before the job's answer can come back
    // The job still ends normally, but its answer belongs to "abc" while the box now says "3", so
    // neither its error nor a Y may appear.
    QVERIFY(wait_idle(*form));
    QCOMPARE(answerer.messages, QStringList{});
    QCOMPARE(form->Label7->text(), QString());
    // A new Calculate takes the current X, and 1 + 2 * 3 gives 7: dropping the old answer has not
    // blocked the next one.
    QCOMPARE(click_answering(*form, form->Button3), QStringList{});
    QCOMPARE(form->Label7->text(), QStringLiteral("7"));
  }

  void tabOrderLeavesTheGrid_data() {
    // Widgets are given by object name, and the last row ends on the tab bar that Qt creates
    // inside the tab widget, which is why its name has Qt's form.
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("back");
    QTest::addColumn<QString>("to");
    QTest::newRow("grid, Tab") << "StringGrid1" << false << "Button2";
    QTest::newRow("grid, Shift+Tab") << "StringGrid1" << true << "SpinEdit1";
    QTest::newRow("Approximate, Tab") << "Button2" << false << "PointsButton";
    QTest::newRow("spin box, Tab") << "SpinEdit1" << false << "StringGrid1";
    QTest::newRow("file name, Tab") << "Edit2" << false << "Button1";
    QTest::newRow("precision, Tab") << "Edit1" << false << "CorrectDigitsBox";
    // The certificate's Cancel is skipped while hidden.
    QTest::newRow("correct digits, Tab") << "CorrectDigitsBox" << false << "qt_tabwidget_tabbar";
  }

  void tabOrderLeavesTheGrid() {
    QFETCH(QString, from);
    QFETCH(bool, back);
    QFETCH(QString, to);
    form->SpinEdit1->setValue(5);
    // A cell in the middle, with cells before and after it. A table normally uses Tab to step
    // through its cells, so from here both directions show that the key leaves the grid instead.
    form->StringGrid1->setCurrentCell(2, 0);
    auto* start = form->findChild<QWidget*>(from);
    QVERIFY(start);
    start->setFocus();
    // Makes sure the starting widget really took the focus; otherwise the key would go elsewhere
    // and the result would say nothing about this step.
    QCOMPARE(focused(*form), from);
    // Qt reports Shift+Tab as a key of its own, Key_Backtab with the Shift modifier, so the
    // backward case sends that and not Key_Tab.
    QTest::keyClick(QApplication::focusWidget(), back ? Qt::Key_Backtab : Qt::Key_Tab,
                    back ? Qt::ShiftModifier : Qt::NoModifier);
    QCOMPARE(focused(*form), to);
  }

  void enterInXRunsCalculate() {
    QVERIFY(write_all(temp("c.nxc"), "2\r\n1.0000\r\n2.0000\r\n"));  // 1 + 2X
    form->Edit2->setText(temp("c.nxc"));
    form->Edit1->setText("20");
    // Edit3 is on the second page, and a widget on a hidden page can't receive the focus.
    form->PageControl1->setCurrentIndex(1);
    form->Edit3->setFocus();
    // Typed with the user's decimal separator, so the test also holds in a locale that writes 0,5.
    // The result, 1 + 2 * 0.5 = 2, has no separator and needs no conversion.
    QTest::keyClicks(form->Edit3, local("0.5"));
    QTest::keyClick(form->Edit3, Qt::Key_Return);
    QVERIFY(wait_idle(*form));
    QCOMPARE(form->Label7->text(), QStringLiteral("2"));
    // X is left selected after the calculation, so typing the next value replaces it.
    QCOMPARE(form->Edit3->selectedText(), form->Edit3->text());
  }

  // One letter each, none shared by two buttons that can be seen together.
  void everyButtonHasAMnemonic() {
    QMap<QWidget*, QSet<QChar>> taken;  // by the page (or the form) the button sits on
    for (QPushButton* button : form->findChildren<QPushButton*>()) {
      // Skips buttons that belong to another window, such as a dialog owned by the form: their
      // letters can't clash with those of this one.
      if (button->window() != form.get()) continue;
      const QString text = button->text();
      const int at = text.indexOf(QLatin1Char('&'));
      QVERIFY2(at >= 0 && at + 1 < text.size(), qPrintable(button->objectName()));
      // The form's own buttons go under the null key, since they are visible with every page.
      // Buttons on a page go under that page, and two pages may use the same letter because only
      // one of them is shown.
      QWidget* page = button->parentWidget() == form.get() ? nullptr : button->parentWidget();
      const QChar letter = text[at + 1].toLower();
      // Checks the letters taken so far on the form and on the button's page. For a button on the
      // form both keys are null, and the same set is looked at twice.
      for (QWidget* other : {static_cast<QWidget*>(nullptr), page})
        QVERIFY2(!taken[other].contains(letter), qPrintable(button->objectName()));
      taken[page].insert(letter);
    }
    // And the letter works: Alt+C on the Calculation tab calculates.
    QVERIFY(write_all(temp("c.nxc"), "2\r\n1.0000\r\n2.0000\r\n"));
    form->Edit2->setText(temp("c.nxc"));
    form->Edit1->setText("20");
    form->Edit3->setText("1");
    form->PageControl1->setCurrentIndex(1);
    QTest::keyClick(form.get(), Qt::Key_C, Qt::AltModifier);
    // Waits for the value itself, 1 + 2 * 1 = 3, so the test fails if the shortcut starts nothing.
    QVERIFY(QTest::qWaitFor([&] { return form->Label7->text() == QStringLiteral("3"); }, 60000));
  }

  void browseChoosesAnExistingFileWithoutAsking() {
    QVERIFY(write_all(temp("existing.nxc"), kOldFile));
    ModalAnswerer answerer;
    // Runs while the modal dialog is open, from inside its event loop; click() below doesn't
    // return until the dialog has been closed.
    answerer.on_dialog = [&](QFileDialog& dialog) {
      // As the user types it: selectFile() leaves a focused name box alone.
      if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(temp("existing.nxc"));
      // accept() is protected in QFileDialog, so it is called by name. It is the step the dialog's
      // own button takes, and the one at which a question about replacing the file would come up.
      QMetaObject::invokeMethod(&dialog, "accept");
    };
    click(*form, form->Button1);
    QCOMPARE(answerer.dialogs, 1);
    QCOMPARE(answerer.messages, QStringList{});  // no "replace it?"
    // The box may show the path with the platform's separators, so it is brought to forward
    // slashes before comparing.
    QCOMPARE(QDir::fromNativeSeparators(form->Edit2->text()), temp("existing.nxc"));
    QCOMPARE(read_all(temp("existing.nxc")), kOldFile);
  }

  void opensAsDrawnAndGrowsWithTheWindow() {
    // Positions are relative to each widget's parent, so widgets on different pages can have the
    // same one. Growth is given per direction: Button2 moves down with the height but not to the
    // right, and StringGrid1 keeps its corner and grows both ways.
    const struct {
      const char* name;
      QRect drawn;
      QSize moves;    // per pixel of growth: 0 or 1 (2 for half)
      QSize stretch;  // likewise for the size
    } places[] = {
        {"Edit2", {16, 32, 193, 21}, {0, 0}, {1, 0}},
        {"Button1", {16, 56, 75, 25}, {0, 0}, {0, 0}},
        {"Edit1", {16, 104, 121, 21}, {0, 0}, {0, 0}},
        {"PageControl1", {16, 152, 241, 409}, {0, 0}, {1, 1}},
        {"Button4", {88, 568, 75, 25}, {2, 1}, {0, 0}},
        {"SpinEdit1", {8, 32, 121, 22}, {0, 0}, {0, 0}},
        {"StringGrid1", {8, 60, 153, 277}, {0, 0}, {1, 1}},
        {"Gauge1", {176, 16, 49, 353}, {1, 0}, {0, 1}},
        {"Button2", {8, 348, 75, 25}, {0, 1}, {0, 0}},
        {"Edit3", {16, 32, 121, 21}, {0, 0}, {0, 0}},
        {"Button3", {16, 96, 75, 25}, {0, 0}, {0, 0}},
        {"Edit4", {16, 152, 121, 21}, {0, 0}, {0, 0}},
        {"Button5", {144, 152, 75, 25}, {0, 0}, {0, 0}},
    };
    const auto check = [&](int grow) {
      for (const auto& p : places) {
        auto* w = form->findChild<QWidget*>(QString::fromLatin1(p.name));
        QVERIFY2(w, p.name);
        // Turns a code into pixels: 0 stays, 1 follows the growth, 2 follows half of it. With a
        // growth of 200 Button4 goes from x 88 to 188, which keeps it in the middle, and from y
        // 568 to 768.
        const auto by = [grow](int f) { return f == 2 ? grow / 2 : f * grow; };
        const QRect want(p.drawn.x() + by(p.moves.width()), p.drawn.y() + by(p.moves.height()),
                         p.drawn.width() + by(p.stretch.width()),
                         p.drawn.height() + by(p.stretch.height()));
        QCOMPARE(w->geometry(), want);
      }
    };
    check(0);
    // Taken before the resize, as the later check compares against it. Interactive mode on the
    // next line means the user can drag the columns, so their growth has to come from the window
    // and not from a stretching header.
    const int x_width = form->StringGrid1->columnWidth(0);
    QCOMPARE(form->StringGrid1->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);

    form->resize(270 + 200, 599 + 200);
    // The layout follows the resize through events, so the test waits until the drawn width of 241
    // has become 441 before it measures the rest.
    QVERIFY(QTest::qWaitFor([&] { return form->PageControl1->width() == 441; }, 5000));
    QTest::qWait(0);
    check(200);
    QVERIFY(form->StringGrid1->columnWidth(0) > x_width);  // the columns grew with the grid

    // The window must clamp this request to its size as drawn, 270 by 599, below which the widgets
    // would overlap or be cut off.
    form->resize(100, 100);  // never smaller than drawn
    QTest::qWait(0);
    QCOMPARE(form->size(), QSize(270, 599));
  }
};

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // On Unix, QApplication sets the C locale from the environment, so this has to come after it.
  // With LC_NUMERIC back at "C", the C library reads and prints numbers with a point whatever the
  // user's settings.
  std::setlocale(LC_NUMERIC, "C");
  // The tests close their only window again and again; by default Qt would take the last one
  // closing as the end of the application and quit the event loop.
  QApplication::setQuitOnLastWindowClosed(false);
  WindowJobsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_jobs_test.moc"
