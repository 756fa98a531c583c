#include "flows.h"

#include <cstdint>

#include "approx.h"
#include "coeff_file.h"
#include "mp_real.h"
#include "numtext.h"

namespace {

// The largest precision whose coefficient lines the writer can produce: above
// it (and at 0) every line would be empty and the file unreadable.
constexpr std::uint16_t kMaxWritableDigits = 65260;

FlowFailure failure(FlowStage stage, const char* message, int row = 0, int column = 0) {
  return FlowFailure{stage, message, row, column};
}

struct ParsedPoints {
  std::vector<long double> xs, ys;
};

std::optional<FlowFailure> parse_points(const ApproximateRequest& request, ParsedPoints& out) {
  // With no points at all the first X is what is missing.
  if (request.points.empty()) return failure(FlowStage::x_cell, kMsgXNumber, 1, 0);
  int row = 0;
  for (const PointText& point : request.points) {
    ++row;
    const auto x = parse_ext(point.x, request.decimal_separator);
    if (!x) return failure(FlowStage::x_cell, kMsgXNumber, row, 0);
    const auto y = parse_ext(point.y, request.decimal_separator);
    if (!y) return failure(FlowStage::y_cell, kMsgYNumber, row, 1);
    out.xs.push_back(*x);
    out.ys.push_back(*y);
  }
  return std::nullopt;
}

void to_floats(const std::vector<long double>& values, tarr& t) {
  tarr_resize(t, values.size());
  for (std::size_t j = 0; j < values.size(); ++j) mpf_set_ext(t[j], values[j]);
}

// Every failure of the multi-precision code, of the heap, or an internal
// check, ends the stage; nothing may escape the command.
template <typename Step>
bool runs_through(Step&& step) {
  try {
    step();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::optional<FlowFailure> approximate(const ApproximateRequest& request) {
  const auto digits = parse_precision(request.precision_text);
  if (!digits) return failure(FlowStage::precision, kMsgPrecisionInteger);
  if (*digits == 0 || *digits > kMaxWritableDigits)
    return failure(FlowStage::precision, kMsgPrecisionRange);

  ParsedPoints points;
  if (auto bad = parse_points(request, points)) return bad;
  const int n = static_cast<int>(points.xs.size());

  mpf_set_default_digits(*digits);
  tarr cs;
  {
    tarr xs, ys;
    if (!runs_through([&] {
          to_floats(points.xs, xs);
          to_floats(points.ys, ys);
        }))
      return failure(FlowStage::conversion, kMsgMemoryApprox);
    if (request.on_start) request.on_start(n);
    const ProgressStep step = request.on_level ? ProgressStep(request.on_level) : ProgressStep();
    if (!runs_through([&] { Interpolate(cs, xs, ys, n - 1, step); }))
      return failure(FlowStage::build, kMsgMemoryApprox);
  }
  if (!runs_through([&] { write_coeff_file(request.file_name, cs, *digits); }))
    return failure(FlowStage::file_write, kMsgWriteError);
  return std::nullopt;
}

CalculateResult calculate(const CalculateRequest& request) {
  CalculateResult result;
  const auto digits = parse_precision(request.precision_text);
  if (!digits) {
    result.failure = failure(FlowStage::precision, kMsgPrecisionInteger);
    return result;
  }
  mpf_set_default_digits(*digits);

  tarr cs;
  if (!runs_through([&] { read_coeff_file(request.file_name, cs); })) {
    result.failure = failure(FlowStage::file_read, kMsgReadError);
    return result;
  }
  const auto x_value = parse_ext(request.x_text, request.decimal_separator);
  if (!x_value) {
    result.failure = failure(FlowStage::x_text, kMsgXNumber);
    return result;
  }
  long double y_value = 0;
  if (!runs_through([&] {
        mpf_temp x, y;
        mpf_set_ext(x, *x_value);
        PolyValue(cs, x, y);
        y_value = mpf_get_ext(y);
      })) {
    result.failure = failure(FlowStage::evaluation, kMsgMemoryCalc);
    return result;
  }
  result.text = format_ext(y_value, request.decimal_separator);
  return result;
}
