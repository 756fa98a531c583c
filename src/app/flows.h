// The Approximate and Calculate commands, free of any toolkit: the window and
// the command line both sit on them and only display what they return.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kMsgPrecisionInteger = "Precision must be integer!";
inline constexpr const char* kMsgPrecisionRange = "Precision must be from 1 to 65260!";
inline constexpr const char* kMsgXNumber = "X must be number!";
inline constexpr const char* kMsgYNumber = "Y must be number!";
inline constexpr const char* kMsgMemoryApprox = "Not enought memory to approximation!";
inline constexpr const char* kMsgWriteError = "Coefficients file write error!";
inline constexpr const char* kMsgReadError = "Coefficients file read error!";
inline constexpr const char* kMsgMemoryCalc = "Not enought memory to calculation!";

enum class FlowStage {
  precision,   // the precision text (focus to the precision box)
  x_cell,      // the X of point `row` (grid cell row, column 0)
  y_cell,      // the Y of point `row` (grid cell row, column 1)
  conversion,  // points to multi-precision values
  build,       // the interpolation
  file_write,  // (focus to Browse)
  file_read,   // (focus to Browse)
  x_text,      // the X to evaluate at (focus to the X box)
  evaluation,
};

struct FlowFailure {
  FlowStage stage;
  std::string message;  // the stage's fixed message
  int row = 0;          // 1-based point row for x_cell / y_cell
  int column = 0;       // 0 for X, 1 for Y
};

struct PointText {
  std::string x, y;
};

struct ApproximateRequest {
  std::string precision_text;
  std::vector<PointText> points;
  std::string file_name;
  std::string decimal_separator = ".";
  // Called with N once the points are converted, before the build starts.
  std::function<void(int n)> on_start;
  // Called after each level of the build (N times in all).
  std::function<void()> on_level;
};

struct CalculateRequest {
  std::string precision_text;
  std::string file_name;
  std::string x_text;
  std::string decimal_separator = ".";
};

struct CalculateResult {
  std::optional<FlowFailure> failure;
  std::string text;  // the result as shown, when there is no failure
};

// Returns the failure, or nothing when the file was written.
std::optional<FlowFailure> approximate(const ApproximateRequest& request);
CalculateResult calculate(const CalculateRequest& request);
