// The Approximate and Calculate commands, free of any toolkit: the window and
// the command line both sit on them and only display what they return.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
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
  cancelled,   // the user stopped the build; nothing was written
};

struct FlowFailure {
  FlowStage stage;
  std::string message;  // the stage's fixed message
  int row = 0;          // 1-based point row for x_cell / y_cell
  int column = 0;       // 0 for X, 1 for Y
  // What and where, for a front end that can say more than the message:
  // for the file stages "NAME: reason" ("coeff.nxc: No such file or
  // directory"), for the others the failure's own text when there is one.
  std::string detail{};
};

struct PointText {
  std::string x, y;
};

struct ApproximateRequest {
  std::string precision_text;
  std::vector<PointText> points;
  std::string file_name;
  std::string decimal_separator = ".";
  // Reads X and Y as the coefficients file's number text ("." always)
  // straight into the working precision, instead of through the 80-bit
  // extended type.
  bool exact_input = false;
  // When set, the file's text goes to this open stream instead of to
  // file_name, and messages call it stream_name.
  std::FILE* stream = nullptr;
  std::string stream_name;
  // Called with N once the points are converted, before the build starts.
  std::function<void(int n)> on_start;
  // Called after each level of the build (N times in all).
  std::function<void()> on_level;
  // Read after each level; once it is set the build stops, nothing is
  // written and the failure's stage is `cancelled` (with an empty message).
  const std::atomic<bool>* cancel = nullptr;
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
// The precision check approximate() makes first: its failure, or nothing.
std::optional<FlowFailure> check_approximate_precision(const std::string& precision_text);
CalculateResult calculate(const CalculateRequest& request);

// A Newton term of k points costs about k^2 element steps, so a bar that
// moves once per level is far ahead of the work early on. The work of the
// first `levels` levels of an n-point build, in the same units as
// build_work(n); the file write counts as one level's worth more.
std::int64_t build_work_done(int levels, int n);
std::int64_t build_work(int n);

// The coefficients of a file read once at one precision, for evaluating at
// many X: the values are exactly those calculate() reads, so every text is
// the same as calling calculate() once for each X.
struct LoadedCoefficients;
struct LoadedCoefficientsDeleter {
  void operator()(LoadedCoefficients* p) const;
};
using LoadedCoefficientsPtr = std::unique_ptr<LoadedCoefficients, LoadedCoefficientsDeleter>;

struct LoadResult {
  std::optional<FlowFailure> failure;  // precision text or file read
  LoadedCoefficientsPtr coefficients;  // set when there is no failure
};
LoadResult load_coefficients(const std::string& precision_text, const std::string& file_name);
// Without a precision text: the file is read at the larger of `at_least`
// digits and the digits its first coefficient line holds. For a file written
// at no more than `at_least` digits this is load_coefficients at `at_least`.
LoadResult load_coefficients_at_file_precision(const std::string& file_name, std::uint16_t at_least = 1000);
std::size_t coefficient_count(const LoadedCoefficients& loaded);
// The precision P, in decimal digits, the coefficients were read at and are
// evaluated at.
std::uint16_t loaded_precision(const LoadedCoefficients& loaded);
// Calculate's steps after the read: the X text, the evaluation, the shown text.
CalculateResult evaluate_loaded(const LoadedCoefficients& loaded, const std::string& x_text,
                                const std::string& decimal_separator = ".");

struct EvaluateOptions {
  std::string decimal_separator = ".";
  // X read as the coefficients file's number text straight into the
  // working precision ("." always), instead of through the extended type.
  bool exact_input = false;
  // 0: the result as shown (15 significant digits at most). Otherwise Y
  // with this many significant digits in the coefficients file's number
  // syntax, straight from the multi-precision value (as the file writer
  // rounds: on the first dropped digit).
  std::uint16_t digits = 0;
};
CalculateResult evaluate_loaded(const LoadedCoefficients& loaded, const std::string& x_text,
                                const EvaluateOptions& options);
