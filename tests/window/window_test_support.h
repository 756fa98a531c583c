// What the window tests share: answering modal windows, number text in the
// user's locale, files, the golden points, and waiting for the job thread.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "mainu.h"
#include "point_grid.h"

// Answers whatever modal window comes up while a command runs: message boxes
// are recorded and closed with their OK button, a file dialog is handed to
// `on_dialog`. Polling keeps it independent of how the window opens them.
class ModalAnswerer {
 public:
  std::function<void(QFileDialog&)> on_dialog;
  QStringList messages;  // a box without exactly an OK button is marked
  int dialogs = 0;

  ModalAnswerer() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
    timer_.start();
  }

 private:
  void answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      const bool ok_only = box->standardButtons() == QMessageBox::Ok;
      messages << (ok_only ? box->text() : QStringLiteral("[not OK only] ") + box->text());
      if (ok_only)
        box->button(QMessageBox::Ok)->click();
      else
        box->reject();
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      // Answered once; a dialog that stays open after that is cancelled, so a
      // failing answer ends the test instead of hanging it.
      if (dialogs++ == 0 && on_dialog)
        on_dialog(*dialog);
      else
        dialog->reject();
    }
  }

  QTimer timer_;
};

// Number text as the user of this locale types it and sees it.
inline QString local(QString text) {
  return text.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
}

// The separator this locale does not use, which must be refused.
inline QString foreign(QString text) {
  const QString other = QLocale::system().decimalPoint() == QLatin1String(",")
                            ? QStringLiteral(".")
                            : QStringLiteral(",");
  return text.replace(QLatin1Char('.'), other);
}

inline QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline bool write_all(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

struct PointPair {
  QString x, y;
};

inline QList<PointPair> golden_points(const QString& dir) {
  QList<PointPair> points;
  QFile f(QStringLiteral(NODALIX_GOLDEN_DIR "/") + dir + QStringLiteral("/points.txt"));
  if (!f.open(QIODevice::ReadOnly)) return points;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> parts = line.trimmed().split(' ');
    if (parts.size() == 2)
      points.append({QString::fromLatin1(parts[0]), QString::fromLatin1(parts[1])});
  }
  return points;
}

inline QString cell(const TForm1& form, int row, int column) {
  const QTableWidgetItem* item = form.StringGrid1->item(row, column);
  return item ? item->text() : QString();
}

inline void set_cell(TForm1& form, int row, int column, const QString& text) {
  form.StringGrid1->setItem(row, column, new QTableWidgetItem(text));
}

// The points in the user's locale, the count first.
inline void set_points(TForm1& form, const QList<PointPair>& points) {
  form.SpinEdit1->setValue(static_cast<int>(points.size()));
  for (int row = 0; row < points.size(); ++row) {
    set_cell(form, row, 0, local(points[row].x));
    set_cell(form, row, 1, local(points[row].y));
  }
}

// Clicks like the user: the tab of the button is brought to front first.
inline void click(TForm1& form, QPushButton* button) {
  for (int i = 0; i < form.PageControl1->count(); ++i)
    if (form.PageControl1->widget(i)->isAncestorOf(button)) form.PageControl1->setCurrentIndex(i);
  QTest::mouseClick(button, Qt::LeftButton);
}

// Lets the job thread finish what the window gave it (and the window take
// the result), however slow the build under a sanitizer: the command, and
// the certificate of a file written, which follows it in the background.
inline bool wait_idle(const TForm1& form, int timeout_ms = 300000) {
  return QTest::qWaitFor([&] { return !form.CommandRunning() && !form.Certifying(); },
                         timeout_ms);
}

// Clicks, waits for the command to end, and returns the messages it showed.
inline QStringList click_answering(TForm1& form, QPushButton* button) {
  ModalAnswerer answerer;
  click(form, button);
  if (!wait_idle(form)) return {QStringLiteral("[still running]")};
  return answerer.messages;
}

inline QString focused(const TForm1& form) {
  QWidget* w = form.focusWidget();
  return w ? w->objectName() : QString();
}

// A build long enough to be caught running: many points at many digits.
inline void set_long_build(TForm1& form) {
  QList<PointPair> points;
  for (int i = 0; i < 300; ++i)
    points.append({QString::number(i), QString::number((i * 37) % 101)});
  set_points(form, points);
  form.Edit1->setText(QStringLiteral("20000"));
}

// The window each test function gets, shown and active, over a scratch
// folder of its own: test classes derive from this and open and close it in
// their init() and cleanup() slots.
class WindowTest : public QObject {
 protected:
  std::unique_ptr<TForm1> form;
  std::unique_ptr<QTemporaryDir> dir;

  QString temp(const QString& name) const { return dir->filePath(name); }
  QString shown_path(const QString& name) const {
    return QDir::toNativeSeparators(QFileInfo(temp(name)).absoluteFilePath());
  }

  // Builds 1 + X + X^2 (the points (0, 1), (1, 3), (2, 7)) at 20 digits
  // into the scratch folder's coeff.nxc; returns the messages it showed.
  QStringList build_quadratic() {
    form->Edit2->setText(temp(QStringLiteral("coeff.nxc")));
    form->Edit1->setText(QStringLiteral("20"));
    set_points(*form, {{"0", "1"}, {"1", "3"}, {"2", "7"}});
    return click_answering(*form, form->Button2);
  }

  // A failure here fails the test function before it runs.
  void open_window() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    form = std::make_unique<TForm1>();
    form->show();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
  }
  void close_window() {
    form.reset();
    dir.reset();
  }
};
