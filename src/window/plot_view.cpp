/*
 * Draws a set of points and a curve in a window of its own, on a linear or a symmetric-log Y axis.
 * ShowCurve and ShowFailure store the data and call Redraw, which converts each value with Shown,
 * collects the ranges, and builds new axes to fit them. Changing the scale box runs Redraw again
 * over the stored data, so nothing has to be computed anew. ShowComputing changes only the text
 * and the cursor, and one of the other two must follow to restore the cursor.
 */
#include "plot_view.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

class ZoomingChartView : public QChartView {
 public:
  using QChartView::QChartView;

 protected:
  // A notch of a common wheel is 120 units, and each notch scales by 1.25: two forward give
  // 1.5625, one back gives 0.8. Smaller deltas truncate to zero steps and leave the zoom alone.
  void wheelEvent(QWheelEvent* event) override {
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0) chart()->zoom(std::pow(1.25, steps));
    event->accept();
  }
};

QPushButton* make_button(QWidget* parent, const char* name, const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

// Adding 1 keeps the logarithm from going negative, so the sign is free to carry that of y: 99
// gives 2, -99 gives -2 and 0 stays 0.
long double symmetric_log(long double y) { return std::copysign(std::log10(1 + std::fabs(y)), y); }

// Plain numbers for k from -3 to 3, so 5 and 2 give "500"; beyond that the exponent form, so 2 and
// 5 give "2E5".
QString tick_label(double mantissa, int k, bool negative) {
  const QString text = k >= -3 && k <= 3 ? QString::number(mantissa * std::pow(10.0, k), 'g', 6)
                                         : QStringLiteral("%1E%2").arg(mantissa).arg(k);
  return negative ? QStringLiteral("-") + text : text;
}

// Ticks at 0 and at m 10^k on either side (m = 1, 2, 5 while few decades
// show; powers of ten only, every few, when many do); going out from 0, a
// tick too close to the last one kept is left out.
QCategoryAxis* symmetric_log_axis(double low, double high) {
  auto* axis = new QCategoryAxis;
  axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  axis->setRange(low, high);
  axis->setStartValue(low);
  const double reach = std::max(std::fabs(low), std::fabs(high));
  // symmetric_log(10^k) is about k for k >= 1, and linear below 1.
  const int top = static_cast<int>(std::ceil(reach));
  // `reach` is on the log scale, so below 0.5 means |y| under about 2.2, where ticks from 0.001 up
  // are tried; below 2 means |y| under 99, with ticks from 0.1.
  const int bottom = reach < 0.5 ? -3 : reach < 2 ? -1 : 0;
  const bool fine = top - bottom <= 3;
  // Rounds up so that about eight powers remain on a side: with top 30 and bottom 0 the step is 37
  // / 8 = 4.
  const int step = fine ? 1 : std::max(1, (top - bottom + 7) / 8);
  const double gap = (high - low) / 14;
  struct Tick {
    double at;
    QString label;
  };
  std::vector<Tick> ticks;
  for (const bool negative : {true, false}) {
    // Starts at the place of the 0 tick, so ticks crowding zero are dropped too.
    double last = 0;
    for (int k = bottom; k <= top; k += step) {
      for (const double m : fine ? std::vector<double>{1, 2, 5} : std::vector<double>{1}) {
        const double at = static_cast<double>(symmetric_log(m * std::pow(10.0L, k)));
        if (at - last < gap) continue;
        last = at;
        ticks.push_back({negative ? -at : at, tick_label(m, k, negative)});
      }
    }
  }
  ticks.push_back({0, QStringLiteral("0")});
  // QCategoryAxis takes a category only when its value lies above the one before, so the ticks
  // must go in ascending order, and above the start value `low`.
  std::sort(ticks.begin(), ticks.end(), [](const Tick& a, const Tick& b) { return a.at < b.at; });
  for (const Tick& t : ticks)
    if (t.at > low && t.at <= high) axis->append(t.label, t.at);
  return axis;
}

// Ticks at round steps inside the exact range, which stays as it is.
QValueAxis* value_axis(double low, double high) {
  auto* axis = new QValueAxis;
  axis->setRange(low, high);
  axis->setLabelFormat(QStringLiteral("%.6g"));
  const double span = high - low;
  // An empty or infinite span has no usable logarithm; such an axis keeps its default ticks.
  if (span > 0 && std::isfinite(span)) {
    // Starts from the power of ten at or below an eighth of the span and takes the first multiple
    // that leaves at most 8 steps. A span of 2.2 starts at 0.1; 22 and 11 steps are too many, so
    // 0.5 is chosen, with 4.4.
    double step = std::pow(10.0, std::floor(std::log10(span / 8)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
      if (span / (step * m) <= 8) {
        step *= m;
        break;
      }
    }
    axis->setTickType(QValueAxis::TicksDynamic);
    // Anchoring at 0 puts the ticks on multiples of the step, not on offsets from the lower end.
    axis->setTickAnchor(0);
    axis->setTickInterval(step);
  }
  return axis;
}

void pad(double& low, double& high) {
  // Written as a negation so that it also catches NaN. Redraw passes +infinity and -infinity when
  // nothing could be drawn, and gets -1 to 1.
  if (!(low <= high)) {
    low = -1;
    high = 1;
  } else if (low == high) {
    low -= 1;
    high += 1;
  } else {
    const double margin = (high - low) * 0.05;
    low -= margin;
    high += margin;
  }
}

}  // namespace

// The Window flag gives it a frame of its own although it has a parent, which still deletes it.
// The series and the scale box must exist before the first Redraw.
PlotView::PlotView(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("PlotView"));
  setWindowTitle(QStringLiteral("Plot"));
  resize(640, 480);

  Source = new QLabel(this);
  Source->setObjectName(QStringLiteral("Source"));
  Source->setWordWrap(true);
  Source->setTextInteractionFlags(Qt::TextSelectableByMouse);

  Chart = new QChart;
  PointsSeries = new QScatterSeries(Chart);
  PointsSeries->setName(QStringLiteral("Points"));
  PointsSeries->setMarkerSize(7);
  CurveSeries = new QLineSeries(Chart);
  CurveSeries->setName(QStringLiteral("Polynomial"));
  Chart->addSeries(CurveSeries);
  Chart->addSeries(PointsSeries);
  Chart->legend()->setAlignment(Qt::AlignBottom);

  ChartView = new ZoomingChartView(Chart, this);
  ChartView->setObjectName(QStringLiteral("ChartView"));
  ChartView->setRenderHint(QPainter::Antialiasing);
  ChartView->setRubberBand(QChartView::RectangleRubberBand);

  auto* scale_label = new QLabel(QStringLiteral("&Y axis:"), this);
  ScaleBox = new QComboBox(this);
  ScaleBox->setObjectName(QStringLiteral("ScaleBox"));
  ScaleBox->addItems({QStringLiteral("Linear"), QStringLiteral("Symmetric log")});
  scale_label->setBuddy(ScaleBox);
  ResetZoomButton = make_button(this, "ResetZoomButton", QStringLiteral("Reset &zoom"));
  RefreshButton = make_button(this, "RefreshButton", QStringLiteral("&Refresh"));
  CloseButton = make_button(this, "CloseButton", QStringLiteral("C&lose"));

  auto* controls = new QHBoxLayout;
  controls->addWidget(scale_label);
  controls->addWidget(ScaleBox);
  controls->addWidget(ResetZoomButton);
  controls->addStretch();
  controls->addWidget(RefreshButton);
  controls->addWidget(CloseButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Source);
  layout->addWidget(ChartView, 1);
  layout->addLayout(controls);

  // Connected after the items are added, since filling the empty box already changes its index;
  // the explicit Redraw at the end draws the first axes.
  connect(ScaleBox, &QComboBox::currentIndexChanged, this, &PlotView::Redraw);
  connect(ResetZoomButton, &QPushButton::clicked, this, [this] { Chart->zoomReset(); });
  connect(RefreshButton, &QPushButton::clicked, this, &PlotView::RefreshRequested);
  connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);
  Redraw();
}

void PlotView::ShowComputing(const QString& file) {
  Source->setText(QStringLiteral("Computing the polynomial of %1\u2026").arg(file));
  setCursor(Qt::BusyCursor);
}

// The file name is the last argument filled in, so a "%1" inside it is not taken for a
// placeholder.
void PlotView::ShowCurve(const QString& file, std::vector<Point> points, std::vector<Point> curve,
                         std::size_t coefficients, int skipped) {
  points_ = std::move(points);
  curve_ = std::move(curve);
  QString text = QStringLiteral("%1 points; the polynomial of %2 coefficients in %3")
                     .arg(points_.size())
                     .arg(coefficients)
                     .arg(file);
  if (skipped > 0) text += QStringLiteral(" (%1 rows left out: not numbers)").arg(skipped);
  Source->setText(text);
  unsetCursor();
  Redraw();
}

// Keeps the table's points visible and removes the curve, so that a curve from an earlier call
// does not stay beside the message.
void PlotView::ShowFailure(const QString& file, const QString& message, std::vector<Point> points) {
  points_ = std::move(points);
  curve_.clear();
  Source->setText(QStringLiteral("%1 (%2)").arg(message, file));
  unsetCursor();
  Redraw();
}

// Redraws through the box's signal; choosing the scale already set does nothing.
void PlotView::SetYScale(YScale scale) { ScaleBox->setCurrentIndex(scale); }

// The logarithm is taken before narrowing to double: 10^1000 has no double, but its symmetric log
// is 1000 and can be drawn. NaN and both infinities come out as +infinity, which Redraw skips.
double PlotView::Shown(long double y) const {
  const long double v = ScaleBox->currentIndex() == SymmetricLog ? symmetric_log(y) : y;
  const auto d = static_cast<double>(v);
  return std::isfinite(d) ? d : kInfinity;
}

void PlotView::Redraw() {
  double x_low = kInfinity, x_high = -kInfinity, y_low = kInfinity, y_high = -kInfinity;
  const auto fill = [&](QXYSeries* series, const std::vector<Point>& from) {
    QList<QPointF> shown;
    shown.reserve(static_cast<qsizetype>(from.size()));
    for (const Point& p : from) {
      const double x = static_cast<double>(p.x);
      const double y = Shown(p.y);
      // Values left out do not widen the ranges either; the line joins the neighbours on both
      // sides.
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      shown.append(QPointF(x, y));
      x_low = std::min(x_low, x);
      x_high = std::max(x_high, x);
      y_low = std::min(y_low, y);
      y_high = std::max(y_high, y);
    }
    series->replace(shown);
  };
  fill(PointsSeries, points_);
  fill(CurveSeries, curve_);
  pad(x_low, x_high);
  pad(y_low, y_high);

  // removeAxis hands the axis back to the caller, so it must be deleted here or each redraw would
  // leak two.
  for (QAbstractAxis* axis : Chart->axes()) {
    Chart->removeAxis(axis);
    delete axis;
  }
  QValueAxis* x_axis = value_axis(x_low, x_high);
  x_axis->setTitleText(QStringLiteral("X"));
  QAbstractAxis* y_axis = ScaleBox->currentIndex() == SymmetricLog
                              ? static_cast<QAbstractAxis*>(symmetric_log_axis(y_low, y_high))
                              : value_axis(y_low, y_high);
  y_axis->setTitleText(QStringLiteral("Y"));
  // An axis has to belong to the chart before a series can be attached to it, and without
  // attaching, the series would not follow its range.
  Chart->addAxis(x_axis, Qt::AlignBottom);
  Chart->addAxis(y_axis, Qt::AlignLeft);
  for (QAbstractSeries* series :
       {static_cast<QAbstractSeries*>(CurveSeries), static_cast<QAbstractSeries*>(PointsSeries)}) {
    series->attachAxis(x_axis);
    series->attachAxis(y_axis);
  }
}
