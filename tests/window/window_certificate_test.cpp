// The certified digits in the window: the certificate of a file just written,
// made in the background (its summary, its Cancel, what stops it, the file
// left as written), "Correct digits", and the certain digits of a Calculate
// with the warning when they are few. What the window shows is checked
// against what the flows themselves give for the same input.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "flows.h"
#include "mainu.h"
#include "window_test_support.h"

namespace {

// Equally spaced points, whose power-basis coefficients lose most of their
// digits to cancellation at a low precision.
QList<PointPair> equally_spaced(int n) {
  QList<PointPair> points;
  for (int i = 0; i < n; ++i)
    points.append({QString::number(i / 8.0 + 1 / 8.0, 'g', 17), QString::number((i * 37) % 101)});
  return points;
}

// Enough work that the certificate can be caught running.
QList<PointPair> slow_to_certify() {
  QList<PointPair> points;
  for (int i = 0; i < 200; ++i) points.append({QString::number(i), QString::number((i * 37) % 101)});
  return points;
}

std::vector<PointText> point_texts(const QList<PointPair>& points) {
  std::vector<PointText> texts;
  for (const PointPair& p : points) texts.push_back({p.x.toStdString(), p.y.toStdString()});
  return texts;
}

// The flows' own answer for the same points, written to `file`; run while
// the window's job thread is idle (the precision is one process-wide value).
ApproximateResult approximate_directly(const QList<PointPair>& points, const QString& precision,
                                       const QString& file, bool correct_digits) {
  ApproximateRequest request;
  request.precision_text = precision.toStdString();
  request.points = point_texts(points);
  request.file_name = QFile::encodeName(file).toStdString();
  request.certify = !correct_digits;
  request.correct_digits = correct_digits;
  return approximate_certified(request);
}

QString summary_of(const ApproximateResult& result) {
  return result.certificate ? QString::fromStdString(build_summary(*result.certificate))
                            : QStringLiteral("<no certificate>");
}

// The certain digits of Y at X as the flows count them, at the precision given.
std::optional<int> certain_directly(const QString& file, const QString& precision, const QString& x) {
  LoadResult load = load_coefficients(precision.toStdString(), QFile::encodeName(file).toStdString(),
                                      KeepTexts::yes);
  if (load.failure) return std::nullopt;
  EvaluateOptions options;
  options.certify = true;
  return evaluate_loaded(*load.coefficients, x.toStdString(), options).certain;
}

QString certain_text(int certain) {
  return certain == 0   ? QStringLiteral("No digit certain")
         : certain == 1 ? QStringLiteral("1 digit certain")
                        : QStringLiteral("%1 digits certain").arg(certain);
}

const QRegularExpression kSummary(
    QStringLiteral("^certified: at least (\\d+) of (\\d+) digits in every coefficient "
                   "\\(weakest: coefficient (\\d+)\\)$"));

}  // namespace

class WindowCertificateTest : public WindowTest {
  Q_OBJECT

 private:
  void calculate_at(const QString& x) {
    form->Edit3->setText(local(x));
    QCOMPARE(click_answering(*form, form->Button3), QStringList{});
  }

  // Approximate over a slow set, returning once the certificate of the file
  // it wrote shows progress; `written` gets the file as written.
  void start_slow_certificate(QByteArray& written) {
    form->Edit2->setText(temp("coeff.nxc"));
    form->Edit1->setText("2000");
    set_points(*form, slow_to_certify());
    click(*form, form->Button2);
    QVERIFY(QTest::qWaitFor([&] { return form->Certifying(); }, 300000));
    QVERIFY(!form->CommandRunning());
    written = read_all(temp("coeff.nxc"));
    QVERIFY(written.startsWith("200\r\n"));
    QVERIFY(form->CertificateCancelButton->isVisible());
    QVERIFY(QTest::qWaitFor(
        [&] { return form->StatusLabel->text().startsWith(QStringLiteral("Certifying: pass ")); },
        60000));
    QVERIFY2(form->Certifying(), "the certificate ended before it could be stopped");
  }

 private slots:
  void init() { open_window(); }
  void cleanup() { close_window(); }

  void startsWithoutCorrectDigitsAndNothingCertified() {
    QCOMPARE(form->CorrectDigitsBox->text(), QStringLiteral("Correct &digits"));
    QVERIFY(!form->CorrectDigitsBox->isChecked());
    QVERIFY(!form->CertificateCancelButton->isVisible());
    QCOMPARE(form->CertifiedLabel->text(), QString());
    QCOMPARE(form->CertaintyWarningLabel->text(), QString());
    QVERIFY(!form->Certifying());
  }

  // 40 equally spaced points at 30 digits: few digits survive, the summary
  // says so, and a Calculate warns.
  void cancellationHeavySetReportsFewDigitsAndWarns() {
    const QList<PointPair> points = equally_spaced(40);
    form->Edit2->setText(temp("coeff.nxc"));
    form->Edit1->setText("30");
    set_points(*form, points);
    QCOMPARE(click_answering(*form, form->Button2), QStringList{});

    const ApproximateResult direct = approximate_directly(points, "30", temp("direct.nxc"), false);
    QVERIFY(!direct.failure);
    QCOMPARE(read_all(temp("coeff.nxc")), read_all(temp("direct.nxc")));
    const QString summary = form->StatusLabel->text();
    QCOMPARE(summary, summary_of(direct));
    const QRegularExpressionMatch m = kSummary.match(summary);
    QVERIFY2(m.hasMatch(), qPrintable(summary));
    QVERIFY2(m.captured(1).toInt() <= 15, qPrintable(summary));
    QCOMPARE(m.captured(2), QStringLiteral("30"));
    QVERIFY(form->StatusLabel->toolTip().startsWith(
        QStringLiteral("Wrote 40 coefficients to %1 in ").arg(shown_path("coeff.nxc"))));
    QVERIFY(!form->CertificateCancelButton->isVisible());

    // Between the points, where the cancellation of the terms is worst.
    calculate_at("3");
    const std::optional<int> certain = certain_directly(temp("coeff.nxc"), "30", "3");
    QVERIFY(certain.has_value());
    QVERIFY2(*certain < 6, qPrintable(QString::number(*certain)));
    QCOMPARE(form->CertifiedLabel->text(), certain_text(*certain));
    QCOMPARE(form->CertaintyWarningLabel->text(),
             QString::fromStdString(certain_digits_warning(*certain)));
    QVERIFY(form->CertaintyWarningLabel->text().endsWith(
        QStringLiteral("of Y are certain: raise the precision")) ||
            form->CertaintyWarningLabel->text().endsWith(
                QStringLiteral("of Y is certain: raise the precision")));
    QVERIFY(form->CertaintyWarningLabel->isVisible());

    // The window keeps the precision given: the Y is the one Calculate shows.
    CalculateRequest request;
    request.precision_text = "30";
    request.file_name = QFile::encodeName(temp("coeff.nxc")).toStdString();
    request.x_text = "3";
    QCOMPARE(form->Label7->text(), local(QString::fromStdString(calculate(request).text)));
  }

  // Every digit certain, no warning; a change of X takes the count away
  // with the Y, a failed Calculate too.
  void normalCaseShowsTheCertainDigits_data() {
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");
    QTest::newRow("between the points") << "0.5" << "1.75";
    QTest::newRow("at a point") << "2" << "7";
    QTest::newRow("far out") << "-1000.25" << "999500.8125";
  }

  void normalCaseShowsTheCertainDigits() {
    QFETCH(QString, x);
    QFETCH(QString, y);
    QCOMPARE(build_quadratic(), QStringList{});
    QCOMPARE(form->StatusLabel->text(),
             QStringLiteral("certified: at least 20 of 20 digits in every coefficient (weakest: coefficient 0)"));

    calculate_at(x);
    QCOMPARE(form->Label7->text(), local(y));
    QCOMPARE(form->CertifiedLabel->text(), QStringLiteral("15 digits certain"));
    QCOMPARE(form->CertaintyWarningLabel->text(), QString());

    form->Edit3->setText(local("1"));
    QCOMPARE(form->Label7->text(), QString());
    QCOMPARE(form->CertifiedLabel->text(), QString());

    calculate_at("2");
    form->Edit3->setText("abc");
    QCOMPARE(click_answering(*form, form->Button3), QStringList{"X must be number!"});
    QCOMPARE(form->CertifiedLabel->text(), QString());
    QCOMPARE(form->CertaintyWarningLabel->text(), QString());
  }

  // Whatever stops a running certificate leaves the file as written and
  // never shows a summary afterwards.
  void stoppingACertificateLeavesTheFileAsWritten_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("Calculate") << "calculate";
    QTest::newRow("another file name") << "file";
    QTest::newRow("closing the window") << "close";
    QTest::newRow("destroying the window") << "destroy";
  }

  void stoppingACertificateLeavesTheFileAsWritten() {
    QFETCH(QString, how);
    QByteArray written;
    start_slow_certificate(written);
    if (QTest::currentTestFailed()) return;
    QSignalSpy finished(form.get(), &TForm1::CertificateFinished);

    if (how == "cancel") {
      QCOMPARE(form->CertificateCancelButton->text(), QStringLiteral("Ca&ncel"));
      QTest::mouseClick(form->CertificateCancelButton, Qt::LeftButton);
      QVERIFY(!form->Certifying());
      QCOMPARE(form->StatusLabel->text(),
               QStringLiteral("Certificate cancelled; %1 is as written").arg(shown_path("coeff.nxc")));
      QVERIFY(form->StatusLabel->toolTip().startsWith(QStringLiteral("Wrote 200 coefficients to ")));
    } else if (how == "calculate") {
      form->Edit3->setText("1");
      click(*form, form->Button3);
      QVERIFY(!form->Certifying());
      QVERIFY(wait_idle(*form));
      QCOMPARE(form->Label7->text(), QStringLiteral("37"));
      QVERIFY(form->StatusLabel->text().startsWith(QStringLiteral("Evaluated 200 coefficients of ")));
    } else if (how == "file") {
      form->Edit2->setText(temp("other.nxc"));
      QVERIFY(!form->Certifying());
      QCOMPARE(form->StatusLabel->text(), QString());
    } else if (how == "close") {
      QVERIFY(form->close());
      QVERIFY(!form->Certifying());
    } else {
      form.reset();
      QCOMPARE(read_all(temp("coeff.nxc")), written);
      return;
    }
    QCOMPARE(finished.count(), 1);
    QVERIFY(!form->CertificateCancelButton->isVisible());
    const QString status = form->StatusLabel->text();
    // The job hands back nothing that is shown once it has stopped.
    QTest::qWait(300);
    QCOMPARE(form->StatusLabel->text(), status);
    QVERIFY(!status.startsWith(QStringLiteral("certified: ")));
    QCOMPARE(read_all(temp("coeff.nxc")), written);
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"coeff.nxc"});
  }

  // A new Approximate during a certificate stops it and runs at once; its own
  // certificate follows.
  void approximateDuringACertificateStartsTheNextBuild() {
    QByteArray written;
    start_slow_certificate(written);
    if (QTest::currentTestFailed()) return;
    QSignalSpy started(form.get(), &TForm1::BuildStarted);
    form->Edit1->setText("30");
    set_points(*form, {{"0", "1"}, {"1", "3"}, {"2", "7"}});
    click(*form, form->Button2);
    QCOMPARE(started.count(), 1);
    QVERIFY(wait_idle(*form));
    QCOMPARE(read_all(temp("coeff.nxc")).left(3), QByteArray("3\r\n"));
    QCOMPARE(form->StatusLabel->text(),
             QStringLiteral("certified: at least 30 of 30 digits in every coefficient (weakest: coefficient 0)"));
  }

  // The changes that do not make the certificate stale leave it running.
  void editingPointsOrXLeavesTheCertificateRunning() {
    QByteArray written;
    start_slow_certificate(written);
    if (QTest::currentTestFailed()) return;
    form->Edit3->setText("5");
    set_cell(*form, 0, 1, "2");
    form->CorrectDigitsBox->setChecked(true);
    QVERIFY(form->Certifying());
    QVERIFY(wait_idle(*form));
    QVERIFY2(kSummary.match(form->StatusLabel->text()).hasMatch(), qPrintable(form->StatusLabel->text()));
    QCOMPARE(read_all(temp("coeff.nxc")), written);
  }

  // "Correct digits" writes the correctly rounded lines, with their
  // certificate at once; unchecked, the file is the build's own.
  void correctDigitsWritesTheCorrectlyRoundedLines() {
    const QList<PointPair> points = equally_spaced(40);
    form->Edit2->setText(temp("coeff.nxc"));
    form->Edit1->setText("30");
    set_points(*form, points);
    form->CorrectDigitsBox->setChecked(true);
    QCOMPARE(click_answering(*form, form->Button2), QStringList{});
    const QByteArray correct = read_all(temp("coeff.nxc"));

    const ApproximateResult direct = approximate_directly(points, "30", temp("direct.nxc"), true);
    QVERIFY(!direct.failure);
    QVERIFY(direct.rounding_decided);
    QCOMPARE(correct, read_all(temp("direct.nxc")));
    QCOMPARE(form->StatusLabel->text(), summary_of(direct));
    QCOMPARE(form->StatusLabel->text(),
             QStringLiteral("certified: at least 30 of 30 digits in every coefficient (weakest: coefficient 0)"));

    form->CorrectDigitsBox->setChecked(false);
    QCOMPARE(click_answering(*form, form->Button2), QStringList{});
    const QByteArray plain = read_all(temp("coeff.nxc"));
    QVERIFY(plain != correct);  // these points lose digits in the build's own rounding
    QVERIFY(plain.startsWith("40\r\n") && correct.startsWith("40\r\n"));
    const ApproximateResult as_today = approximate_directly(points, "30", temp("plain.nxc"), false);
    QVERIFY(!as_today.failure);
    QCOMPARE(plain, read_all(temp("plain.nxc")));
  }

  // The box is an input of the build: locked while one runs.
  void correctDigitsIsLockedDuringABuild() {
    form->Edit2->setText(temp("coeff.nxc"));
    set_long_build(*form);
    click(*form, form->Button2);
    QVERIFY(QTest::qWaitFor([&] { return form->Gauge1->value() > 0; }, 120000));
    QVERIFY(!form->CorrectDigitsBox->isEnabled());
    QCOMPARE(click_answering(*form, form->Button2), QStringList{});
    QVERIFY(form->CorrectDigitsBox->isEnabled());
  }
};

QTEST_MAIN(WindowCertificateTest)
#include "window_certificate_test.moc"
