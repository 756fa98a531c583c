// Drives the real main window: buttons are clicked, every message box and the
// save dialog are answered from a timer, and what the window shows afterwards
// (texts, focus, the grid's current cell, the bar, the file) is checked.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <clocale>
#include <functional>
#include <memory>

#include "mainu.h"
#include "point_grid.h"
#include "window_test_support.h"


// Qt Test runs each private slot as a test on the form that init prepares. A slot whose name ends
// in _data only fills a table, and the slot of the same name without the ending runs once per row,
// fetching the columns by name. Most checks follow one path: texts are put into the form's
// controls, a button is clicked through click_answering, and the returned list of messages is
// compared before the state of the window and the files. An empty list means that the click must
// succeed without a message.
class MainWindowTest : public WindowTest {
  Q_OBJECT

 private:
  // These wrappers bind the shared helpers to the current form. The leading :: is required: inside
  // the class the member's name hides the helper of the same name, so an unqualified call would
  // find only the member, which takes no form.
  void set_cell(int row, int column, const QString& text) { ::set_cell(*form, row, column, text); }
  QString cell(int row, int column) const { return ::cell(*form, row, column); }
  void set_points(const QList<PointPair>& points) { ::set_points(*form, points); }
  void click(QPushButton* button) { ::click(*form, button); }
  QStringList click_answering(QPushButton* button) { return ::click_answering(*form, button); }
  QString focused() const { return ::focused(*form); }

 private slots:
  // Qt Test calls init and cleanup around each data row too, not just around each slot. The tests
  // of the initial state rely on this, as others change the texts, the row count and the current
  // cell.
  void init() { open_window(); }
  void cleanup() { close_window(); }

  // The controls are looked up by object name instead of through the form's members, so renaming
  // an object fails here even if its member keeps its name.
  void startsWithTheFormsControlsAndDefaults() {
    QCOMPARE(form->windowTitle(), QStringLiteral("Nodalix"));
    QCOMPARE(form->size(), QSize(270, 599));
    QCOMPARE(form->minimumSize(), QSize(270, 599));
    QVERIFY(form->maximumSize().width() > 270 && form->maximumSize().height() > 599);

    const struct {
      const char* name;
      QString text;
    } texts[] = {
        {"Label4", "Coefficients file name"}, {"Edit2", "coeff.nxc"},
        {"Button1", "Browse"},                {"Label3", "Precision"},
        {"Edit1", "1000"},                    {"Button4", "Close"},
        {"Label1", "Values count (from 2 to 300)"}, {"Button2", "Approximate"},
        {"Label5", "X"},                      {"Edit3", ""},
        {"Label6", "Y:"},                     {"Label7", ""},
        {"Button3", "Calculate"},             {"Label8", "Nodalix"},
        {"Label9", "Version 1.00"},           {"Label12", "Contacts"},
        {"Edit4", "nodalix@example.org"},     {"Button5", "Copy"},
    };
    for (const auto& t : texts) {
      QObject* w = form->findChild<QObject*>(QString::fromLatin1(t.name));
      // On failure the macro reports the name and leaves the test, so the property call below
      // never sees a null pointer.
      QVERIFY2(w, t.name);
      // Buttons carry a mnemonic; the caption shown is the form's.
      QString shown = w->property("text").toString();
      if (qobject_cast<QPushButton*>(w)) {
        // Exactly one & is demanded before it is removed, so a lost mnemonic fails as well as a
        // changed caption. A button text of "&Close", for instance, counts 1 and is then compared
        // as "Close".
        QCOMPARE(shown.count(QLatin1Char('&')), 1);
        shown.remove(QLatin1Char('&'));
      }
      QCOMPARE(shown, t.text);
    }

    auto* tabs = form->findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    QVERIFY(tabs);
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->currentIndex(), 0);
    const char* sheets[] = {"TabSheet1", "TabSheet2", "TabSheet3"};
    const char* captions[] = {"Approximation", "Calculation", "About"};
    // Object name and caption are both checked by index, which fixes the order of the tabs and not
    // just their presence.
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(tabs->widget(i)->objectName(), QString::fromLatin1(sheets[i]));
      QCOMPARE(tabs->tabText(i), QString::fromLatin1(captions[i]));
    }

    auto* spin = form->findChild<QSpinBox*>(QStringLiteral("SpinEdit1"));
    QVERIFY(spin);
    QCOMPARE(spin->minimum(), 2);
    QCOMPARE(spin->maximum(), 300);
    QCOMPARE(spin->value(), 2);

    auto* grid = form->findChild<QTableWidget*>(QStringLiteral("StringGrid1"));
    QVERIFY(grid);
    QCOMPARE(grid->columnCount(), 2);
    QCOMPARE(grid->rowCount(), 2);
    QCOMPARE(grid->horizontalHeaderItem(0)->text(), QStringLiteral("X"));
    QCOMPARE(grid->horizontalHeaderItem(1)->text(), QStringLiteral("Y"));
    // Typing straight into a selected cell must open its editor;
    // spinBoxResizesTheGridKeepingTypedValues enters its first value this way.
    QVERIFY(grid->editTriggers() & QAbstractItemView::AnyKeyPressed);

    auto* gauge = form->findChild<QProgressBar*>(QStringLiteral("Gauge1"));
    QVERIFY(gauge);
    QCOMPARE(gauge->orientation(), Qt::Vertical);
    QCOMPARE(gauge->minimum(), 0);
    QCOMPARE(gauge->maximum(), 100);
    QCOMPARE(gauge->value(), 0);

    QVERIFY(form->findChild<QFileDialog*>(QStringLiteral("SaveDialog1")));
  }

  // All cells are still empty here, so the expected message shows that X of the first row is
  // checked before its Y. The current cell starts at the opposite corner, which makes its arrival
  // at 0, 0 proof of a move.
  void freshStartReportsTheFirstXCell() {
    form->StringGrid1->setCurrentCell(1, 1);
    QCOMPARE(click_answering(form->Button2), QStringList{"X must be number!"});
    QCOMPARE(form->StringGrid1->currentRow(), 0);
    QCOMPARE(form->StringGrid1->currentColumn(), 0);
  }

  // The row and column are where the current cell must be after the refusal. The test starts it at
  // 1, 1, so the precision rows, which expect 1, 1, demand that it stays put, while the cell rows
  // expect it on the bad cell. An empty focus means that the focused control is not checked.
  void approximateRefusesBadInput_data() {
    QTest::addColumn<QString>("precision");
    QTest::addColumn<QStringList>("cells");  // x1, y1, x2, y2
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");

    const QStringList good{"1", "2", "3", "7"};
    const QString precision_int = "Precision must be integer!";
    const QString precision_range = "Precision must be from 1 to 65260!";
    QTest::newRow("precision letters") << "abc" << good << precision_int << "Edit1" << 1 << 1;
    QTest::newRow("precision empty") << "" << good << precision_int << "Edit1" << 1 << 1;
    QTest::newRow("precision fraction") << local("2.5") << good << precision_int << "Edit1" << 1 << 1;
    QTest::newRow("precision 0") << "0" << good << precision_range << "Edit1" << 1 << 1;
    // Precision is expected to be taken modulo 65536: 65536 becomes 0, below the range, and must
    // give the range message instead of the integer one. 65535 is unchanged by this and lies above
    // 65260. The golden case 65566 shows the accepted side, as it becomes 30.
    QTest::newRow("precision 65536 is 0") << "65536" << good << precision_range << "Edit1" << 1 << 1;
    QTest::newRow("precision 65535") << "65535" << good << precision_range << "Edit1" << 1 << 1;
    QTest::newRow("precision -1") << "-1" << good << precision_range << "Edit1" << 1 << 1;
    QTest::newRow("X of row 2") << "20" << QStringList{"1", "2", "abc", "7"}
                                << "X must be number!" << "" << 1 << 0;
    // The largest value of the 80-bit extended type is about 1.19E+4932, so 1e5000 is well formed
    // but must still be refused as X.
    QTest::newRow("X beyond extended") << "20" << QStringList{"1e5000", "2", "3", "7"}
                                       << "X must be number!" << "" << 0 << 0;
    QTest::newRow("X with the other separator")
        << "20" << QStringList{"1", "2", foreign("1.5"), "7"} << "X must be number!" << "" << 1 << 0;
    QTest::newRow("Y of row 1 empty") << "20" << QStringList{"1", "", "3", "7"}
                                      << "Y must be number!" << "" << 0 << 1;
    QTest::newRow("Y of row 2") << "20" << QStringList{"1", "2", "3", "7x"}
                                << "Y must be number!" << "" << 1 << 1;
  }

  void approximateRefusesBadInput() {
    QFETCH(QString, precision);
    QFETCH(QStringList, cells);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    QFETCH(int, row);
    QFETCH(int, column);

    // The target file exists before the click, so comparing its bytes afterwards shows that
    // refused input neither truncates nor rewrites it.
    const QString file = temp("kept.nxc");
    const QByteArray before = "2\r\n1.0000\r\n2.0000\r\n";
    QVERIFY(write_all(file, before));
    form->Edit2->setText(file);
    form->Edit1->setText(precision);
    // The list is in row order: i / 2 gives the row and i % 2 the column, so i = 2 fills row 1,
    // column 0, which is x2.
    for (int i = 0; i < 4; ++i) set_cell(i / 2, i % 2, cells[i]);
    form->StringGrid1->setCurrentCell(1, 1);

    QCOMPARE(click_answering(form->Button2), QStringList{message});
    if (!focus.isEmpty()) QCOMPARE(focused(), focus);
    QCOMPARE(form->StringGrid1->currentRow(), row);
    QCOMPARE(form->StringGrid1->currentColumn(), column);
    // The maximum of 100 and the value 0 are those of a new window: a refusal must come before the
    // bar is scaled to the work.
    QCOMPARE(form->Gauge1->maximum(), 100);
    QCOMPARE(form->Gauge1->value(), 0);
    QCOMPARE(read_all(file), before);
    // The rejected texts must stay as typed, so that the user can correct them.
    for (int i = 0; i < 4; ++i) QCOMPARE(cell(i / 2, i % 2), cells[i]);
  }

  void approximateReportsAFileThatCannotBeWritten_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("missing directory") << "no such dir/coeff.nxc";
    QTest::newRow("empty name") << "";
    QTest::newRow("a directory") << ".";
  }

  void approximateReportsAFileThatCannotBeWritten() {
    QFETCH(QString, name);
    // The empty name goes to the form as it is; passing it through temp as well would no longer
    // test an empty name.
    form->Edit2->setText(name.isEmpty() ? name : temp(name));
    form->Edit1->setText("20");
    // The points and the precision are valid, so the write is the only step left that can fail.
    set_points({{"1", "2"}, {"3", "7"}, {"4", "1"}});

    QCOMPARE(click_answering(form->Button2), QStringList{"Coefficients file write error!"});
    QCOMPARE(focused(), QStringLiteral("Button1"));
    // The bar is expected to be scaled to the work of three points and to end full even though the
    // write failed.
    QCOMPARE(form->Gauge1->maximum(), build_work(3));
    QCOMPARE(form->Gauge1->value(), form->Gauge1->maximum());
  }

  // The window must write exactly the bytes of the independently computed
  // coefficients files, whatever separator the user types with.
  void approximateWritesTheGoldenFile_data() {
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("precision");
    QTest::newRow("two points P5") << "a_two_points" << "5";
    QTest::newRow("two points P20") << "a_two_points" << "20";
    QTest::newRow("two points P1000") << "a_two_points" << "1000";
    QTest::newRow("cubic P30") << "b_cubic_10pts" << "30";
    QTest::newRow("repeated X P50") << "c_dup_x_5pts" << "50";
    QTest::newRow("65536 + 30 is 30") << "b_cubic_10pts" << "65566";
  }

  void approximateWritesTheGoldenFile() {
    QFETCH(QString, dir);
    QFETCH(QString, precision);
    const QList<PointPair> points = golden_points(dir);
    QVERIFY(points.size() >= 2);
    // The golden files are named by the precision after the modulo: 65566 % 65536 = 30, so that
    // row is compared with P30.nxc. The smaller precisions stay as they are.
    const QString digits = QString::number(precision.toInt() % 65536);
    const QString golden = QStringLiteral(NODALIX_GOLDEN_DIR "/%1/P%2.nxc").arg(dir, digits);

    form->Edit2->setText(temp("out.nxc"));
    form->Edit1->setText(precision);
    set_points(points);
    QCOMPARE(click_answering(form->Button2), QStringList{});
    QCOMPARE(read_all(temp("out.nxc")), read_all(golden));
  }

  // The bar moves by work done (a level of k points costs about k^2, the
  // file write as much as one level of n), once per level, and ends full.
  void progressBarAdvancesByWorkAndEndsFull() {
    const int n = 150;
    QList<PointPair> points;
    // The X values are all distinct, while Y just cycles through 0 to 6.
    for (int i = 0; i < n; ++i) points.append({QString::number(i), QString::number(i % 7)});
    form->Edit2->setText(temp("out.nxc"));
    form->Edit1->setText("5");
    set_points(points);

    QList<int> values;
    // valueChanged is emitted only when the value really changes, so the list holds the distinct
    // steps in order. Comparing all of it with the 151 expected entries, 150 levels and the final
    // write, catches a missing step, an additional one and a wrong size, where checking the end
    // value alone would not.
    connect(form->Gauge1, &QProgressBar::valueChanged, form.get(), [&](int v) { values << v; });
    QCOMPARE(click_answering(form->Button2), QStringList{});
    QCOMPARE(form->Gauge1->minimum(), 0);
    QCOMPARE(form->Gauge1->maximum(), build_work(n));
    QCOMPARE(form->Gauge1->value(), form->Gauge1->maximum());
    QList<int> expected;
    for (int level = 1; level <= n; ++level) expected << static_cast<int>(build_work_done(level, n));
    expected << static_cast<int>(build_work(n));
    QCOMPARE(values, expected);
  }

  void roundTripThroughAFile() {
    form->Edit2->setText(temp("round trip.nxc"));
    form->Edit1->setText("30");
    set_points({{"0", "1"}, {"1", "3"}, {"2", "7"}});  // 1 + X + X^2
    QCOMPARE(click_answering(form->Button2), QStringList{});

    // 1 + 0.5 + 0.25 = 1.75. The coefficients come from the file just written, since Edit2 still
    // names it.
    form->Edit3->setText(local("0.5"));
    QCOMPARE(click_answering(form->Button3), QStringList{});
    QCOMPARE(form->Label7->text(), local("1.75"));
    QCOMPARE(focused(), QStringLiteral("Edit3"));
    // After a result the whole X must be selected, so that typing the next one replaces it.
    QCOMPARE(form->Edit3->selectedText(), form->Edit3->text());

    form->Edit3->setText("-10");
    QCOMPARE(click_answering(form->Button3), QStringList{});
    // 1 - 10 + 100 = 91, which also checks a negative X and a result shown without a fraction.
    QCOMPARE(form->Label7->text(), QStringLiteral("91"));
  }

  // Every result the independent computation lists, read from its files.
  void calculateShowsTheGoldenResults_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("precision");
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("shown");
    for (const char* dir : {"a_two_points", "b_cubic_10pts", "c_dup_x_5pts"}) {
      QFile f(QStringLiteral(NODALIX_GOLDEN_DIR "/%1/calculate_results.txt").arg(QLatin1String(dir)));
      QVERIFY(f.open(QIODevice::ReadOnly));
      // Splitting at the line feed leaves a carriage return on files with CRLF ends; trimmed()
      // removes it. Blank lines and those starting with # are no cases.
      for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw.trimmed());
        if (line.isEmpty() || line.startsWith('#')) continue;
        // file=P5.nxc read_P=5 X=1 -> 2
        const QStringList w = line.split(' ', Qt::SkipEmptyParts);
        QCOMPARE(w.size(), 5);
        // The sample line splits into five words. Cutting the prefixes "file=", "read_P=" and "X="
        // (5, 7 and 2 characters) leaves P5.nxc, 5 and 1; word 3 is the arrow and word 4 the
        // result, 2. The row name includes the folder because the same line may occur in several
        // of them.
        QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(dir), line)))
            << QStringLiteral(NODALIX_GOLDEN_DIR "/%1/%2").arg(QLatin1String(dir), w[0].mid(5))
            << w[1].mid(7) << w[2].mid(2) << w[4];
      }
    }
  }

  void calculateShowsTheGoldenResults() {
    QFETCH(QString, file);
    QFETCH(QString, precision);
    QFETCH(QString, x);
    QFETCH(QString, shown);
    form->Edit2->setText(file);
    form->Edit1->setText(precision);
    // The result files use a point, so both X and the expected result go through local to match
    // what the window accepts and shows.
    form->Edit3->setText(local(x));
    QCOMPARE(click_answering(form->Button3), QStringList{});
    QCOMPARE(form->Label7->text(), local(shown));
  }

  void calculateShowsSpecialResults_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("shown");
    // A blank count line is expected to mean no coefficients, giving 0 for any X, and not a read
    // error.
    QTest::newRow("no coefficients") << QByteArray(" \r\n\r\n") << "3" << "0";
    QTest::newRow("beyond the extended range") << QByteArray("1\r\n1.0E+5000\r\n") << "1" << "INF";
    // Coefficients stand in ascending powers after the count, so this is 0 + (-1.0E+5000) * 2. A
    // coefficient in a file may exceed the extended range, unlike a typed X; only the shown result
    // turns into INF or -INF.
    QTest::newRow("below the extended range") << QByteArray("2\r\n0\r\n-1.0E+5000\r\n") << "2" << "-INF";
  }

  void calculateShowsSpecialResults() {
    QFETCH(QByteArray, content);
    QFETCH(QString, x);
    QFETCH(QString, shown);
    QVERIFY(write_all(temp("special.nxc"), content));
    form->Edit2->setText(temp("special.nxc"));
    form->Edit1->setText("20");
    form->Edit3->setText(x);
    QCOMPARE(click_answering(form->Button3), QStringList{});
    QCOMPARE(form->Label7->text(), shown);
  }

  // An empty file name selects a file that is never written, and an empty focus means that focus
  // is not checked. Each row has a single fault, so the expected message can come from one cause
  // only.
  void calculateRefusesBadInput_data() {
    QTest::addColumn<QString>("precision");
    QTest::addColumn<QString>("file");  // relative to the temporary directory
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");

    const QByteArray good = "2\r\n1.0000\r\n2.0000\r\n";
    const QString read_error = "Coefficients file read error!";
    // 1e3 is a whole number in value, but its notation must be refused for the precision.
    QTest::newRow("precision") << "1e3" << "c.nxc" << good << "1" << "Precision must be integer!" << "Edit1";
    QTest::newRow("missing file") << "20" << "" << QByteArray() << "1" << read_error << "Button1";
    QTest::newRow("bad count") << "20" << "c.nxc" << QByteArray("two\r\n1\r\n2\r\n") << "1" << read_error
                               << "Button1";
    QTest::newRow("negative count") << "20" << "c.nxc" << QByteArray("-1\r\n") << "1" << read_error
                                    << "Button1";
    // The count promises three coefficients and two lines follow.
    QTest::newRow("missing line") << "20" << "c.nxc" << QByteArray("3\r\n1.0\r\n2.0\r\n") << "1"
                                  << read_error << "Button1";
    // The comma is refused in every locale: files use the point, whatever separator the window
    // takes.
    QTest::newRow("bad coefficient") << "20" << "c.nxc" << QByteArray("2\r\n1.0\r\n2,0\r\n") << "1"
                                     << read_error << "Button1";
    QTest::newRow("X letters") << "20" << "c.nxc" << good << "abc" << "X must be number!" << "Edit3";
    QTest::newRow("X empty") << "20" << "c.nxc" << good << "" << "X must be number!" << "Edit3";
    QTest::newRow("X beyond extended") << "20" << "c.nxc" << good << "1e5000" << "X must be number!"
                                       << "Edit3";
    QTest::newRow("X with the other separator") << "20" << "c.nxc" << good << foreign("0.5")
                                                << "X must be number!" << "Edit3";
    // X^299 times the last coefficient overflows the binary exponent.
    QByteArray huge = "300\r\n";
    // The 299 zeros put the last coefficient at X^299. X = 1e4900 is within the extended range and
    // passes the input check. 1E+646000000 has a binary exponent of about 2,146.0 million, just
    // under 2^31 (2,147.5 million). X^299 is 10^1465100 and adds about 4.9 million, which takes
    // the product past 2^31, so the failure arises in the evaluation and not in reading.
    for (int i = 0; i < 299; ++i) huge += "0\r\n";
    huge += "1E+646000000\r\n";
    QTest::newRow("evaluation") << "20" << "c.nxc" << huge << "1e4900"
                                << "Not enought memory to calculation!" << "";
  }

  // Each row first calculates successfully: 1 + 2 * 3 puts 7 into Label7. Without that, the empty
  // label demanded after the failure would prove nothing, as a new window starts with it empty.
  void calculateRefusesBadInput() {
    QFETCH(QString, precision);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, x);
    QFETCH(QString, message);
    QFETCH(QString, focus);

    // A first result that every failure must leave in place.
    QVERIFY(write_all(temp("good.nxc"), "2\r\n1.0000\r\n2.0000\r\n"));
    form->Edit2->setText(temp("good.nxc"));
    form->Edit1->setText("20");
    form->Edit3->setText("3");
    QCOMPARE(click_answering(form->Button3), QStringList{});
    QCOMPARE(form->Label7->text(), QStringLiteral("7"));

    if (!file.isEmpty()) QVERIFY(write_all(temp(file), content));
    // missing.nxc is not created by this test, so the read has to fail on opening it.
    form->Edit2->setText(temp(file.isEmpty() ? QStringLiteral("missing.nxc") : file));
    form->Edit1->setText(precision);
    form->Edit3->setText(x);
    QCOMPARE(click_answering(form->Button3), QStringList{message});
    if (!focus.isEmpty()) QCOMPARE(focused(), focus);
    // The Y of the earlier X must not stand beside the one that failed.
    QCOMPARE(form->Label7->text(), QString());
    QCOMPARE(form->StatusLabel->text(), message);
  }

  void spinBoxResizesTheGridKeepingTypedValues() {
    form->StringGrid1->setFocus();
    form->StringGrid1->setCurrentCell(0, 0);
    QTest::keyClick(form->StringGrid1, '4');  // typing starts the editor
    // The first key has moved the focus into the cell's editor, so the other keys must go to the
    // focused widget and not to the grid. The 4 is kept as the first character, which makes the
    // cell 42.5.
    QTest::keyClicks(QApplication::focusWidget(), local("2.5"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(cell(0, 0), local("42.5"));  // the editor commits from the event queue
    set_cell(1, 1, "7");

    form->SpinEdit1->setFocus();
    // Selecting all makes the typed digit replace the old count instead of being added to it.
    form->SpinEdit1->selectAll();
    QTest::keyClicks(form->SpinEdit1, "5");
    QTest::keyClick(form->SpinEdit1, Qt::Key_Return);
    QCOMPARE(form->SpinEdit1->value(), 5);
    QCOMPARE(form->StringGrid1->rowCount(), 5);
    QCOMPARE(cell(0, 0), local("42.5"));
    QCOMPARE(cell(1, 1), QStringLiteral("7"));
    QCOMPARE(cell(4, 1), QString());

    // A count outside 2..300 never reaches the grid.
    form->SpinEdit1->selectAll();
    // 1 may be the start of 10 or 100, so the box lets it be typed, and only leaving the box
    // settles the value. The test does not fix which valid count results, just that box and grid
    // agree.
    QTest::keyClicks(form->SpinEdit1, "1");
    QTest::keyClick(form->SpinEdit1, Qt::Key_Tab);
    QVERIFY(form->SpinEdit1->value() >= 2);
    QCOMPARE(form->StringGrid1->rowCount(), form->SpinEdit1->value());

    form->SpinEdit1->setValue(2);
    QCOMPARE(form->StringGrid1->rowCount(), 2);
    QCOMPARE(cell(0, 0), local("42.5"));

    // Typing a new count over a long table: the intermediate "3" of "30"
    // must not cut the grid and lose the points typed below row 3.
    form->SpinEdit1->setValue(25);
    // Row 20 exists with 25 rows but not with 3. If the grid followed the intermediate "3", the 9
    // would be dropped, and growing to 30 afterwards would show an empty cell.
    set_cell(20, 0, "9");
    form->SpinEdit1->setFocus();
    form->SpinEdit1->selectAll();
    QTest::keyClicks(form->SpinEdit1, "30");
    // The typed 30 must not take effect until Return commits it, although setValue above resizes
    // the grid at once.
    QCOMPARE(form->StringGrid1->rowCount(), 25);
    QTest::keyClick(form->SpinEdit1, Qt::Key_Return);
    QCOMPARE(form->StringGrid1->rowCount(), 30);
    QCOMPARE(cell(20, 0), QStringLiteral("9"));
    form->SpinEdit1->setValue(2);
  }

  void copyPutsTheContactTextOnTheClipboardSelected() {
    // Other text is put on the clipboard first, so a button that does nothing cannot pass. Edit4
    // is changed too, to show that its current text is copied and not the default one.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    form->Edit4->setText(QStringLiteral("mail: nodalix@example.org"));
    QCOMPARE(click_answering(form->Button5), QStringList{});
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("mail: nodalix@example.org"));
    QCOMPARE(form->Edit4->selectedText(), form->Edit4->text());
  }

  void browseAcceptPutsTheChosenFullName() {
    QFileDialog* seen = nullptr;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    QString suffix;
    QStringList filters;
    bool native = true;
    bool no_replace_prompt = false;
    ModalAnswerer answerer;
    // The callback runs while click is still waiting for the modal dialog. It only records what it
    // sees, because a failing QCOMPARE inside it would leave just the callback and not the test.
    // The variables start with values the later checks reject, so a callback that never ran cannot
    // pass.
    answerer.on_dialog = [&](QFileDialog& dialog) {
      seen = &dialog;
      mode = dialog.acceptMode();
      suffix = dialog.defaultSuffix();
      filters = dialog.nameFilters();
      native = !dialog.testOption(QFileDialog::DontUseNativeDialog);
      no_replace_prompt = dialog.testOption(QFileDialog::DontConfirmOverwrite);
      // As the user types it: selectFile() leaves a focused name box alone.
      if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(temp(QStringLiteral("chosen")));
      // accept() is protected in QFileDialog, so it is called by name through the meta-object
      // system.
      QMetaObject::invokeMethod(&dialog, "accept");  // what the Save button does
    };
    click(form->Button1);
    QCOMPARE(answerer.dialogs, 1);
    // This comparison comes before seen is dereferenced: a null pointer fails here and ends the
    // test.
    QCOMPARE(seen, form->SaveDialog1);
    QCOMPARE(seen->objectName(), QStringLiteral("SaveDialog1"));
    QCOMPARE(mode, QFileDialog::AcceptSave);
    QCOMPARE(suffix, QStringLiteral("nxc"));
    QCOMPARE(filters, (QStringList{"Coefficients file (*.nxc)", "All Files (*.*)"}));
    // The callback types into a child widget of the dialog, which only Qt's own dialog offers; a
    // native one would have no such box.
    QVERIFY(!native);
    // The name may be of a file to read: choosing one must not ask to replace it.
    QVERIFY(no_replace_prompt);
    // "chosen" was typed without an extension, so the default suffix must complete it. The
    // separators are normalised because the form may show them in the platform's style.
    QCOMPARE(QDir::fromNativeSeparators(form->Edit2->text()), temp("chosen.nxc"));
  }

  void browseCancelChangesNothing() {
    form->Edit2->setText(QStringLiteral("kept.nxc"));
    ModalAnswerer answerer;
    answerer.on_dialog = [](QFileDialog& dialog) {
      // A name is picked before the dialog is rejected, so the check catches a form that takes the
      // selection without looking at how the dialog ended.
      dialog.selectFile(QStringLiteral("other"));
      dialog.reject();
    };
    click(form->Button1);
    QCOMPARE(answerer.dialogs, 1);
    QCOMPARE(form->Edit2->text(), QStringLiteral("kept.nxc"));
  }

  // With its only window closed, the program's event loop ends.
  void closeClosesTheWindow() {
    click(form->Button4);
    QVERIFY(!form->isVisible());
    // Every top-level widget is checked, since another window left visible would keep the
    // program's event loop running.
    for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(!w->isVisible());
  }
};

// The order matters here. On Unix, constructing QApplication sets the C locale from the
// environment, so a setlocale made before it would be undone. The test object is created after the
// application and destroyed before it, as widgets need a living QApplication. The exit code is
// nonzero if a test failed.
int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // As the program itself does: the number code underneath must keep "."
  // whatever locale the window shows.
  std::setlocale(LC_NUMERIC, "C");
  // Closing the window would otherwise end the test run itself.
  QApplication::setQuitOnLastWindowClosed(false);
  MainWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "mainu_test.moc"
