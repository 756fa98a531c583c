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

// Raised from the level step when the user cancels; caught by approximate().
struct build_cancelled {};

}  // namespace

struct LoadedCoefficients {
  std::uint16_t digits = 0;
  tarr cs;
};

void LoadedCoefficientsDeleter::operator()(LoadedCoefficients* p) const { delete p; }

std::int64_t build_work_done(int levels, int n) {
  std::int64_t work = 0;
  for (int k = 1; k <= levels && k <= n; ++k) work += std::int64_t{k} * k;
  return work;
}

std::int64_t build_work(int n) {
  return build_work_done(n, n) + std::int64_t{n} * n;
}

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
    ProgressStep step;
    if (request.on_level || request.cancel) {
      step = [&request] {
        if (request.on_level) request.on_level();
        if (request.cancel && request.cancel->load()) throw build_cancelled{};
      };
    }
    bool cancelled = false;
    if (!runs_through([&] {
          try {
            Interpolate(cs, xs, ys, n - 1, step);
          } catch (const build_cancelled&) {
            cancelled = true;
          }
        }))
      return failure(FlowStage::build, kMsgMemoryApprox);
    if (cancelled) return failure(FlowStage::cancelled, "");
  }
  if (!runs_through([&] { write_coeff_file(request.file_name, cs, *digits); }))
    return failure(FlowStage::file_write, kMsgWriteError);
  return std::nullopt;
}

LoadResult load_coefficients(const std::string& precision_text, const std::string& file_name) {
  LoadResult result;
  const auto digits = parse_precision(precision_text);
  if (!digits) {
    result.failure = failure(FlowStage::precision, kMsgPrecisionInteger);
    return result;
  }
  mpf_set_default_digits(*digits);
  LoadedCoefficientsPtr loaded;
  if (!runs_through([&] {
        loaded.reset(new LoadedCoefficients);
        loaded->digits = *digits;
        read_coeff_file(file_name, loaded->cs);
      })) {
    result.failure = failure(FlowStage::file_read, kMsgReadError);
    return result;
  }
  result.coefficients = std::move(loaded);
  return result;
}

std::size_t coefficient_count(const LoadedCoefficients& loaded) { return loaded.cs.size(); }

CalculateResult evaluate_loaded(const LoadedCoefficients& loaded, const std::string& x_text,
                                const std::string& decimal_separator) {
  CalculateResult result;
  const auto x_value = parse_ext(x_text, decimal_separator);
  if (!x_value) {
    result.failure = failure(FlowStage::x_text, kMsgXNumber);
    return result;
  }
  long double y_value = 0;
  if (!runs_through([&] {
        // The values were read at this precision; the evaluation works at it too.
        mpf_set_default_digits(loaded.digits);
        mpf_temp x, y;
        mpf_set_ext(x, *x_value);
        PolyValue(loaded.cs, x, y);
        y_value = mpf_get_ext(y);
      })) {
    result.failure = failure(FlowStage::evaluation, kMsgMemoryCalc);
    return result;
  }
  result.text = format_ext(y_value, decimal_separator);
  return result;
}

CalculateResult calculate(const CalculateRequest& request) {
  LoadResult loaded = load_coefficients(request.precision_text, request.file_name);
  if (loaded.failure) return CalculateResult{loaded.failure, {}};
  return evaluate_loaded(*loaded.coefficients, request.x_text, request.decimal_separator);
}
