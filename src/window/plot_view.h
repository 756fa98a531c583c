// The "Plot" window: the table's points and the file's polynomial between the
// smallest and the largest X. The Y axis is linear or symmetric-logarithmic
// (sign(y) log10(1 + |y|), linear near zero), for polynomials that swing over
// many powers of ten between their points. Drag a rectangle to zoom in, turn
// the wheel to zoom around the centre, right-click or Reset zoom to go back.
// The window only draws what it is given; the main window computes it.
#pragma once

#include <QWidget>
#include <vector>

class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QLineSeries;
class QPushButton;
class QScatterSeries;

class PlotView : public QWidget {
  Q_OBJECT

 public:
  enum YScale { Linear = 0, SymmetricLog = 1 };
  struct Point {
    long double x, y;
  };

  explicit PlotView(QWidget* parent);

  void ShowComputing(const QString& file);
  // `skipped` table rows were left out because a cell is not a number.
  void ShowCurve(const QString& file, std::vector<Point> points, std::vector<Point> curve,
                 std::size_t coefficients, int skipped);
  void ShowFailure(const QString& file, const QString& message, std::vector<Point> points);
  void SetYScale(YScale scale);

  // The value drawn for y on the current Y scale (infinite when it cannot be drawn).
  double Shown(long double y) const;

  QLabel* Source;
  QChartView* ChartView;
  QChart* Chart;
  QScatterSeries* PointsSeries;
  QLineSeries* CurveSeries;
  QComboBox* ScaleBox;
  QPushButton* ResetZoomButton;
  QPushButton* RefreshButton;
  QPushButton* CloseButton;

 signals:
  void RefreshRequested();

 private:
  void Redraw();

  std::vector<Point> points_, curve_;
};
