#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <clocale>
#include <csignal>

#include "coeff_file.h"
#include "mainu.h"

int main(int argc, char* argv[]) {
  // Past a file size limit a write must fail with an error the command
  // reports, not kill the program halfway through the file.
  std::signal(SIGXFSZ, SIG_IGN);
  // An interrupt during a write removes the write's new file; set up before
  // any thread exists, so every thread inherits the blocked-signal handling.
  install_write_interrupt_cleanup();
  QApplication app(argc, argv);
  // QApplication adopts the user's locale for the C library too; the number
  // code below the window formats and reads the file with "." and must not
  // see a decimal comma. The window takes its separator from QLocale instead.
  std::setlocale(LC_NUMERIC, "C");

  TForm1 Form1;
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    Form1.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, Form1.size(),
                                          screen->availableGeometry()));
  Form1.show();
  return app.exec();
}
