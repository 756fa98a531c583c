// Points into and out of the grid: pasted blocks, copied cells, points files
// opened, saved and dropped on the window.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <clocale>
#include <filesystem>
#include <memory>

#include "golden_dirs.h"
#include "mainu.h"
#include "point_grid.h"
#include "window_test_support.h"

namespace {

// Drives a real form through Qt Test: points enter by clipboard, file, dialog or drop event, and
// the grid's text, the status label and written files are compared with expected values. Expected
// rows are spelled with "." and pass through local() where they hold fractions, so one table
// serves users of either decimal separator. The init and cleanup slots give each run its own
// window, and the helpers below turn the grid into plain strings for comparing.
bool comma_locale() { return QLocale::system().decimalPoint() == QLatin1String(","); }

// The grid's rows as "X|Y" texts.
QStringList rows_of(const TForm1& form) {
  // A row with both cells empty reads as "|", so the expected lists can tell an empty row from a
  // row that isn't there.
  QStringList rows;
  for (int row = 0; row < form.StringGrid1->rowCount(); ++row)
    rows << cell(form, row, 0) + QLatin1Char('|') + cell(form, row, 1);
  return rows;
}

QStringList local_rows(const QStringList& rows) {
  QStringList out;
  for (const QString& r : rows) out << local(r);
  return out;
}

// Drags a file over the window and drops it; false when the window refuses it.
bool drop_file(QWidget* target, const QString& path) {
  // The events keep only a pointer to this object, so it has to outlive both sendEvent calls.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(path)});
  const QPoint at = target->rect().center();
  // Drag events start out ignored, so acceptance means a handler took the file. Qt delivers a drop
  // to the widget that accepted the drag enter, so this event must be sent first.
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

}  // namespace

class WindowPointsTest : public WindowTest {
  Q_OBJECT

 private:
  void paste_at(int row, int column, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    form->StringGrid1->setFocus();
    // The current cell anchors the block's top left corner, so it is set before the paste key is
    // sent.
    form->StringGrid1->setCurrentCell(row, column);
    QTest::keySequence(form->StringGrid1, QKeySequence::Paste);
  }

 private slots:
  // Qt Test runs this before each test function and, in data-driven tests, before each data row,
  // so one row's paste can't lean on points left by another.
  void init() { open_window(); }
  void cleanup() { close_window(); }

  void pasteOfABlock_data() {
    QTest::addColumn<QString>("text");  // "." stands for the user's separator
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("status");

    // The newline at the end closes the second row and doesn't start a third.
    QTest::newRow("tabs") << "1.5\t2\n3\t4.25\n"
                          << 0 << 0 << QStringList{"1.5|2", "3|4.25"} << "Pasted 2 rows";
    // The line of column names is dropped and "\r\n" counts as one line end, so four lines give
    // three points.
    QTest::newRow("header") << "X\tY\r\n1\t2\r\n3\t4\r\n5\t6\r\n"
                            << 0 << 0 << QStringList{"1|2", "3|4", "5|6"} << "Pasted 3 rows";
    // The mark in front of "x" must not keep the header line from being recognised.
    QTest::newRow("byte-order mark") << "\uFEFF"
                                        "x;y\n1.5;2\n7;8\n"
                                     << 0 << 0 << QStringList{"1.5|2", "7|8"} << "Pasted 2 rows";
    // With a decimal comma "3,4" is itself a number, so this row is added only where the comma
    // can't be part of one.
    if (!comma_locale())
      QTest::newRow("commas") << "1.5, 2\n3,4\n"
                              << 0 << 0 << QStringList{"1.5|2", "3|4"} << "Pasted 2 rows";
    // Leading blanks are skipped and a run of blanks separates just once, so "  1.5   2" is still
    // two cells.
    QTest::newRow("blanks") << "  1.5   2\n3 4\n"
                            << 0 << 0 << QStringList{"1.5|2", "3|4"} << "Pasted 2 rows";
    // The untouched row 0 stays in the grid as "|", while the status counts the one pasted row.
    QTest::newRow("below the first row") << "7\t8\n"
                                         << 1 << 0 << QStringList{"|", "7|8"} << "Pasted 1 rows";
    QTest::newRow("a column of Y") << "5\n6\n7\n"
                                   << 0 << 1 << QStringList{"|5", "|6", "|7"} << "Pasted 3 rows";
    QString many;
    // Makes 305 rows, from "0\t0" to "304\t92416". The last one the table keeps is "299|89401".
    for (int i = 0; i < 305; ++i) many += QStringLiteral("%1\t%2\n").arg(i).arg(i * i);
    QStringList first300;
    for (int i = 0; i < 300; ++i) first300 << QStringLiteral("%1|%2").arg(i).arg(i * i);
    QTest::newRow("more than the table holds")
        << many << 0 << 0 << first300
        << "Pasted 300 of 305 rows; the table holds 300 points at most";
  }

  void pasteOfABlock() {
    QFETCH(QString, text);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QStringList, rows);
    QFETCH(QString, status);
    paste_at(row, column, local(text));
    QCOMPARE(rows_of(*form), local_rows(rows));
    // The spin box has to follow the grid's row count, empty rows included: pasting one row at row
    // 1 gives 2.
    QCOMPARE(form->SpinEdit1->value(), static_cast<int>(rows.size()));
    QCOMPARE(form->StatusLabel->text(), status);
  }

  void pasteWhileEditingSpreadsTheBlock() {
    form->StringGrid1->setFocus();
    form->StringGrid1->setCurrentCell(0, 0);
    QTest::keyClick(form->StringGrid1, '9');  // typing opens the editor
    QWidget* editor = QApplication::focusWidget();
    // The paste key must go to the open cell editor and not to the grid, otherwise this would only
    // repeat the plain paste test.
    QVERIFY(qobject_cast<QLineEdit*>(editor));

    QGuiApplication::clipboard()->setText(local("1.5\t2\n3\t4\n5\t6\n"));
    QTest::keySequence(editor, QKeySequence::Paste);
    // Polls, since the spreading needn't be finished when the key call returns. The typed 9 must
    // be gone, replaced by the block's first value.
    QTRY_COMPARE(rows_of(*form), local_rows({"1.5|2", "3|4", "5|6"}));
    QVERIFY(!qobject_cast<QLineEdit*>(QApplication::focusWidget()));

    // One value is the editor's own paste.
    form->StringGrid1->setCurrentCell(2, 1);
    // Typing replaces the cell's 6 with 1, and the editor then appends the pasted 25, which is why
    // 125 is expected below.
    QTest::keyClick(form->StringGrid1, '1');
    editor = QApplication::focusWidget();
    QVERIFY(qobject_cast<QLineEdit*>(editor));
    QGuiApplication::clipboard()->setText(QStringLiteral("25"));
    QTest::keySequence(editor, QKeySequence::Paste);
    // Return commits the editor's text to the cell.
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(cell(*form, 2, 1), QStringLiteral("125"));
    QCOMPARE(form->StringGrid1->rowCount(), 3);
  }

  void copyGivesTheSelectedCellsAndPastesBack() {
    set_points(*form, {{"1.5", "2"}, {"3", ""}, {"5", "6"}});
    form->StringGrid1->setFocus();
    form->StringGrid1->setRangeSelected(QTableWidgetSelectionRange(0, 0, 2, 1), true);
    QTest::keySequence(form->StringGrid1, QKeySequence::Copy);
    // The empty Y cell keeps its tab, as "3\t", so the columns still line up when the text is
    // pasted back.
    QCOMPARE(QGuiApplication::clipboard()->text(), local("1.5\t2\n3\t\n5\t6\n"));

    form->StringGrid1->clearSelection();
    // Only the Y cells of rows 1 and 2 are selected. The first is empty, so the copied text starts
    // with an empty line and has no tabs.
    form->StringGrid1->setRangeSelected(QTableWidgetSelectionRange(1, 1, 2, 1), true);
    QTest::keySequence(form->StringGrid1, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("\n6\n"));

    form->StringGrid1->clearSelection();
    form->StringGrid1->setRangeSelected(QTableWidgetSelectionRange(0, 0, 2, 1), true);
    QTest::keySequence(form->StringGrid1, QKeySequence::Copy);
    form->StringGrid1->clearSelection();
    paste_at(2, 0, QGuiApplication::clipboard()->text());  // over the last row, and below
    // Three rows pasted at row 2 of a three-row grid overwrite "5|6" and add two rows, giving
    // five.
    QCOMPARE(rows_of(*form), local_rows({"1.5|2", "3|", "1.5|2", "3|", "5|6"}));

    form->StringGrid1->clearSelection();
    form->StringGrid1->setRangeSelected(QTableWidgetSelectionRange(0, 0, 3, 0), true);
    QTest::keyClick(form->StringGrid1, Qt::Key_Delete);
    // Delete empties the selected X cells but keeps the rows and their Y values. Row 4 lay outside
    // the selection and is unchanged.
    QCOMPARE(rows_of(*form), local_rows({"|2", "|", "|2", "|", "5|6"}));
  }

  void openPoints_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("status");  // %1 is the file
    QTest::newRow("the command line's forms")
        << QByteArray("\xEF\xBB\xBF# X Y\r\n1.5 2\r\n\r\n3,4\n5 ; 6.25\n7\t8\n")
        << QStringList{"1.5|2", "3|4", "5|6.25", "7|8"} << "Opened 4 points from %1";
    // The grid shows a second, empty row even for one point, while the status counts only the
    // point read.
    QTest::newRow("one point") << QByteArray("-2.5E3 1\n") << QStringList{"-2.5E3|1", "|"}
                               << "Opened 1 points from %1";
    QByteArray many;
    QStringList first300;
    for (int i = 0; i < 301; ++i)
      many += QByteArray::number(i) + " 0." + QByteArray::number(i) + "\n";
    // arg() replaces both %1 markers, so i = 12 gives "12|0.12".
    for (int i = 0; i < 300; ++i) first300 << QStringLiteral("%1|0.%1").arg(i);
    QTest::newRow("more than the table holds")
        << many << first300 << "Opened 300 of 301 points from %1; the table holds 300 at most";
  }

  void openPoints() {
    QFETCH(QByteArray, content);
    QFETCH(QStringList, rows);
    QFETCH(QString, status);
    // Five filled rows come first, so any old row that outlived the opening would show up in the
    // comparison.
    set_points(*form, {{"9", "9"}, {"9", "9"}, {"9", "9"}, {"9", "9"}, {"9", "9"}});
    QVERIFY(write_all(temp("points.txt"), content));
    QVERIFY(form->OpenPointsFile(temp("points.txt")));
    QCOMPARE(rows_of(*form), local_rows(rows));
    QCOMPARE(form->StatusLabel->text(), status.arg(shown_path("points.txt")));
  }

  void openPointsRefusesAFileWithoutPoints_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("comments only") << "c.txt" << QByteArray("# nothing\n\n");
    QTest::newRow("empty") << "e.txt" << QByteArray();
    // An empty name stands for a path that is never written, and "." for the temporary directory
    // itself. The test skips writing a file for both.
    QTest::newRow("missing") << "" << QByteArray();
    QTest::newRow("a directory") << "." << QByteArray();
  }

  void openPointsRefusesAFileWithoutPoints() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    set_points(*form, {{"1", "2"}, {"3", "4"}});
    if (!name.isEmpty() && name != ".") QVERIFY(write_all(temp(name), content));
    const QString path = name.isEmpty() ? temp("missing.txt") : temp(name);
    ModalAnswerer answerer;
    QVERIFY(!form->OpenPointsFile(path));
    QCOMPARE(answerer.messages, QStringList{"Points file read error!"});
    // A failed open must leave the points already in the grid as they were.
    QCOMPARE(rows_of(*form), local_rows({"1|2", "3|4"}));
    // Only the start is compared, since the text in the parentheses isn't fixed here.
    QVERIFY(form->StatusLabel->text().startsWith("Points file read error! ("));
  }

  void openAndSaveThroughTheirDialogs() {
    QVERIFY(write_all(temp("in.txt"), "1 2\n3.5 4\n"));
    {
      ModalAnswerer answerer;
      QString accept_mode;
      // The handler has to be in place before the action is triggered, because the dialog is
      // answered before trigger() returns.
      answerer.on_dialog = [&](QFileDialog& dialog) {
        accept_mode = dialog.acceptMode() == QFileDialog::AcceptOpen ? "open" : "save";
        if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
          name->setText(temp("in.txt"));
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(&dialog, "accept");
      };
      form->OpenPointsAction->trigger();
      QCOMPARE(answerer.dialogs, 1);
      QCOMPARE(accept_mode, QStringLiteral("open"));
    }
    QCOMPARE(rows_of(*form), local_rows({"1|2", "3.5|4"}));
    {
      ModalAnswerer answerer;
      answerer.on_dialog = [&](QFileDialog& dialog) {
        if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
          name->setText(temp("out"));
        QMetaObject::invokeMethod(&dialog, "accept");
      };
      form->SavePointsAction->trigger();
      QCOMPARE(answerer.dialogs, 1);
      QCOMPARE(answerer.messages, QStringList{});
    }
    // The name typed was "out", so the save has to add ".txt" by itself.
    QCOMPARE(read_all(temp("out.txt")), QByteArray("1 2\n3.5 4\n"));
    QCOMPARE(form->StatusLabel->text(),
             QStringLiteral("Saved 2 points to %1").arg(shown_path("out.txt")));
  }

  // What is saved is the command line's format, and opens as it was.
  void savedPointsOpenAsTheyWere() {
    set_points(*form, {{"1.5", "-2"}, {" 3", "4.125E-3 "}, {"0.1", "1E300"}});
    QVERIFY(form->SavePointsFile(temp("p.txt")));
    // Blanks around a cell's text are trimmed, but the number keeps its spelling: "4.125E-3 " is
    // saved as "4.125E-3".
    QCOMPARE(read_all(temp("p.txt")), QByteArray("1.5 -2\n3 4.125E-3\n0.1 1E300\n"));
    set_points(*form, {{"0", "0"}, {"0", "0"}});
    QVERIFY(form->OpenPointsFile(temp("p.txt")));
    QCOMPARE(rows_of(*form), local_rows({"1.5|-2", "3|4.125E-3", "0.1|1E300"}));
  }

  void saveRefusesCellsThatAreNotNumbers() {
    set_points(*form, {{"1", "2"}, {"3", "x"}});
    ModalAnswerer answerer;
    QVERIFY(!form->SavePointsFile(temp("p.txt")));
    QCOMPARE(answerer.messages, QStringList{"Y must be number!"});
    // The refusal moves the current cell to the offending one, here the "x" in row 1, column 1,
    // and no file is created.
    QCOMPARE(form->StringGrid1->currentRow(), 1);
    QCOMPARE(form->StringGrid1->currentColumn(), 1);
    QVERIFY(!QFile::exists(temp("p.txt")));
  }

  void droppedFileOpens() {
    QVERIFY(write_all(temp("dropped.csv"), "1,2\n3,4\n5,6\n"));
    QVERIFY(drop_file(form.get(), temp("dropped.csv")));
    QCOMPARE(rows_of(*form), QStringList({"1|2", "3|4", "5|6"}));
    // Dropped on the grid, it reaches the window just the same.
    QVERIFY(write_all(temp("again.txt"), "7 8\n9 10\n"));
    QVERIFY(drop_file(form->StringGrid1->viewport(), temp("again.txt")));
    QCOMPARE(rows_of(*form), QStringList({"7|8", "9|10"}));
    // A coefficients file becomes the file name instead.
    QVERIFY(write_all(temp("c.nxc"), "1\r\n1\r\n"));
    QVERIFY(drop_file(form.get(), temp("c.nxc")));
    QCOMPARE(QDir::fromNativeSeparators(form->Edit2->text()), temp("c.nxc"));
    // The points opened by the previous drop must survive this one.
    QCOMPARE(rows_of(*form), QStringList({"7|8", "9|10"}));
  }

  // Opened from a file as the user would, every golden case's points build
  // its coefficients files byte for byte.
  void openedGoldenPointsWriteTheGoldenFiles_data() {
    QTest::addColumn<QString>("points");
    QTest::addColumn<QString>("digits");
    QTest::addColumn<QString>("golden");
    for (const std::filesystem::path& dir : nxtest::golden_case_dirs()) {
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Six characters are the least that "P", one digit and ".nxc" can take.
        if (name.size() < 6 || name[0] != 'P' || entry.path().extension() != ".nxc") continue;
        // Cuts the leading "P" and the four characters of ".nxc": "P40.nxc" has 7 characters, so 2
        // are taken from position 1, giving "40".
        const QString digits = QString::fromStdString(name.substr(1, name.size() - 5));
        QTest::newRow(qPrintable(QString::fromStdString(dir.string() + "/" + name)))
            << QString::fromStdString((dir / "points.txt").string()) << digits
            << QString::fromStdString(entry.path().string());
      }
    }
  }

  void openedGoldenPointsWriteTheGoldenFiles() {
    QFETCH(QString, points);
    QFETCH(QString, digits);
    QFETCH(QString, golden);
    QVERIFY(form->OpenPointsFile(points));
    form->Edit2->setText(temp("out.nxc"));
    form->Edit1->setText(digits);
    QCOMPARE(click_answering(*form, form->Button2), QStringList{});
    QCOMPARE(read_all(temp("out.nxc")), read_all(golden));
  }
};

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // On Unix, QApplication's constructor sets the C library's locale from the environment, so this
  // has to come after it to keep "." as the C functions' decimal point.
  std::setlocale(LC_NUMERIC, "C");
  // Windows are closed after each test, and closing the last one must not ask the application to
  // quit while tests remain.
  QApplication::setQuitOnLastWindowClosed(false);
  WindowPointsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_points_test.moc"
