// Takes the docs/ pictures of the window: run under an X server (xvfb-run -a)
// with the output directory as the argument. Each tab is shown after a real
// Approximate and Calculate, grabbed from the screen as the user would see it.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <clocale>
#include <cstdio>

#include "mainu.h"

namespace {

bool shoot(TForm1& form, int tab, const QString& path) {
  form.PageControl1->setCurrentIndex(tab);
  QTest::qWait(200);
  const QPixmap picture = form.screen()->grabWindow(form.winId());
  return picture.save(path, "PNG");
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_screenshots <output directory>\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  QTemporaryDir work;
  QDir::setCurrent(work.path());  // where "coeff.nxc" goes

  TForm1 form;
  form.move(0, 0);
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;

  const char* points[][2] = {{"0", "1"}, {"1", "3"}, {"2", "7"}, {"3", "13"}, {"4", "21"}};
  form.SpinEdit1->setValue(5);
  const QString sep = QLocale::system().decimalPoint();
  for (int row = 0; row < 5; ++row)
    for (int column = 0; column < 2; ++column)
      form.StringGrid1->setItem(row, column,
                                new QTableWidgetItem(QString::fromLatin1(points[row][column])));
  form.Button2->click();
  form.Edit3->setText(QStringLiteral("2") + sep + QStringLiteral("5"));
  form.Button3->click();

  const bool ok = shoot(form, 0, out.filePath(QStringLiteral("window-approximation.png"))) &&
                  shoot(form, 1, out.filePath(QStringLiteral("window-calculation.png"))) &&
                  shoot(form, 2, out.filePath(QStringLiteral("window-about.png")));
  return ok ? 0 : 1;
}
