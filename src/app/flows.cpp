#include "flows.h"

#include <cstdint>
#include <cstring>
#include <memory>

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

FlowFailure failure_with(FlowStage stage, const char* message, std::string detail) {
  FlowFailure f{stage, message};
  f.detail = std::move(detail);
  return f;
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
bool runs_through(Step&& step, std::string* detail = nullptr) {
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    if (detail != nullptr) *detail = e.what();
    return false;
  } catch (...) {
    return false;
  }
}

// Number text as the coefficients file has it, read at the default
// precision: false for text that is no number. Running out of memory is no
// verdict on the text and goes on.
bool read_exact(const std::string& text, mp_float& a) {
  // The reader stops at a NUL, which would let "1", NUL, "junk" pass.
  if (text.find('\0') != std::string::npos) return false;
  try {
    mpf_read_decimal(a, text.c_str());
    return true;
  } catch (const MPXMemory&) {
    throw;
  } catch (const MPXError&) {
    return false;
  }
}

// The points read straight into xs and ys at the default precision, row by
// row, X before Y: the first bad text is the failure.
std::optional<FlowFailure> read_exact_points(const std::vector<PointText>& points, tarr& xs, tarr& ys) {
  if (points.empty()) return failure(FlowStage::x_cell, kMsgXNumber, 1, 0);
  tarr_resize(xs, points.size());
  tarr_resize(ys, points.size());
  for (std::size_t j = 0; j < points.size(); ++j) {
    const int row = static_cast<int>(j) + 1;
    if (!read_exact(points[j].x, xs[j])) return failure(FlowStage::x_cell, kMsgXNumber, row, 0);
    if (!read_exact(points[j].y, ys[j])) return failure(FlowStage::y_cell, kMsgYNumber, row, 1);
  }
  return std::nullopt;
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

namespace {

// The coefficients, to the named file or to the request's stream.
void write_result(const ApproximateRequest& request, const tarr& cs, std::uint16_t digits) {
  if (request.stream != nullptr) {
    write_coeff_stream(request.stream, request.stream_name, cs, digits);
  } else {
    write_coeff_file(request.file_name, cs, digits);
  }
}

// The points as multi-precision values: through the extended type, or as
// exact text. A failure of the text names its cell; any other is memory.
std::optional<FlowFailure> convert_points(const ApproximateRequest& request, std::uint16_t digits, tarr& xs,
                                          tarr& ys) {
  if (!request.exact_input) {
    ParsedPoints points;
    if (auto bad = parse_points(request, points)) return bad;
    mpf_set_default_digits(digits);
    if (!runs_through([&] {
          to_floats(points.xs, xs);
          to_floats(points.ys, ys);
        }))
      return failure(FlowStage::conversion, kMsgMemoryApprox);
    return std::nullopt;
  }
  mpf_set_default_digits(digits);
  std::optional<FlowFailure> bad;
  if (!runs_through([&] { bad = read_exact_points(request.points, xs, ys); }))
    return failure(FlowStage::conversion, kMsgMemoryApprox);
  return bad;
}

}  // namespace

std::optional<FlowFailure> check_approximate_precision(const std::string& precision_text) {
  const auto digits = parse_precision(precision_text);
  if (!digits) return failure(FlowStage::precision, kMsgPrecisionInteger);
  if (*digits == 0 || *digits > kMaxWritableDigits) return failure(FlowStage::precision, kMsgPrecisionRange);
  return std::nullopt;
}

std::optional<FlowFailure> approximate(const ApproximateRequest& request) {
  if (auto bad = check_approximate_precision(request.precision_text)) return bad;
  const auto digits = parse_precision(request.precision_text);

  tarr cs;
  {
    tarr xs, ys;
    if (auto bad = convert_points(request, *digits, xs, ys)) return bad;
    const int n = static_cast<int>(xs.size());
    if (request.on_start) request.on_start(n);
    ProgressStep step;
    if (request.on_level || request.cancel) {
      step = [&request] {
        if (request.on_level) request.on_level();
        if (request.cancel && request.cancel->load()) throw build_cancelled{};
      };
    }
    bool cancelled = false;
    std::string detail;
    if (!runs_through(
            [&] {
              try {
                Interpolate(cs, xs, ys, n - 1, step);
              } catch (const build_cancelled&) {
                cancelled = true;
              }
            },
            &detail))
      return failure_with(FlowStage::build, kMsgMemoryApprox, detail);
    if (cancelled) return failure(FlowStage::cancelled, "");
  }
  std::string detail;
  if (!runs_through([&] { write_result(request, cs, *digits); }, &detail))
    return failure_with(FlowStage::file_write, kMsgWriteError, detail);
  return std::nullopt;
}

namespace {

// Reads the file with `read` (which sets the default precision and returns
// it), as one stage: any failure is the read's.
template <typename Read>
LoadResult load_with(const std::string& file_name, Read&& read) {
  LoadResult result;
  LoadedCoefficientsPtr loaded;
  std::string detail;
  if (!runs_through(
          [&] {
            loaded.reset(new LoadedCoefficients);
            loaded->digits = read(file_name, loaded->cs);
          },
          &detail)) {
    result.failure = failure_with(FlowStage::file_read, kMsgReadError, detail);
    return result;
  }
  result.coefficients = std::move(loaded);
  return result;
}

// The result in the coefficients file's number syntax with `digits`
// significant digits, in a buffer of the number writer's size.
std::string file_number_text(const mp_float& y, std::uint16_t digits) {
  const std::int32_t size = digits + 20;
  const std::unique_ptr<char[]> text(new char[static_cast<std::size_t>(size)]);
  std::int32_t room = size;
  char* str = text.get();
  mpf_toradix_n(y, 10, digits, room, str);
  return text.get();
}

}  // namespace

LoadResult load_coefficients(const std::string& precision_text, const std::string& file_name) {
  const auto digits = parse_precision(precision_text);
  if (!digits) {
    LoadResult result;
    result.failure = failure(FlowStage::precision, kMsgPrecisionInteger);
    return result;
  }
  return load_with(file_name, [&](const std::string& name, tarr& cs) {
    mpf_set_default_digits(*digits);
    read_coeff_file(name, cs);
    return *digits;
  });
}

LoadResult load_coefficients_at_file_precision(const std::string& file_name, std::uint16_t at_least) {
  return load_with(file_name, [&](const std::string& name, tarr& cs) {
    return read_coeff_file_at_own_precision(name, cs, at_least);
  });
}

std::size_t coefficient_count(const LoadedCoefficients& loaded) { return loaded.cs.size(); }

std::uint16_t loaded_precision(const LoadedCoefficients& loaded) { return loaded.digits; }

CalculateResult evaluate_loaded(const LoadedCoefficients& loaded, const std::string& x_text,
                                const std::string& decimal_separator) {
  EvaluateOptions options;
  options.decimal_separator = decimal_separator;
  return evaluate_loaded(loaded, x_text, options);
}

CalculateResult evaluate_loaded(const LoadedCoefficients& loaded, const std::string& x_text,
                                const EvaluateOptions& options) {
  CalculateResult result;
  std::optional<long double> x_value;
  if (!options.exact_input) {
    x_value = parse_ext(x_text, options.decimal_separator);
    if (!x_value) {
      result.failure = failure(FlowStage::x_text, kMsgXNumber);
      return result;
    }
  }
  bool bad_x = false;
  std::string detail;
  if (!runs_through(
          [&] {
            // The values were read at this precision; the evaluation works at it too.
            mpf_set_default_digits(loaded.digits);
            mpf_temp x, y;
            if (x_value) {
              mpf_set_ext(x, *x_value);
            } else if (!read_exact(x_text, x)) {
              bad_x = true;
              return;
            }
            PolyValue(loaded.cs, x, y);
            result.text = options.digits == 0 ? format_ext(mpf_get_ext(y), options.decimal_separator)
                                              : file_number_text(y, options.digits);
          },
          &detail)) {
    result.text.clear();
    result.failure = failure_with(FlowStage::evaluation, kMsgMemoryCalc, detail);
    return result;
  }
  if (bad_x) result.failure = failure(FlowStage::x_text, kMsgXNumber);
  return result;
}

CalculateResult calculate(const CalculateRequest& request) {
  LoadResult loaded = load_coefficients(request.precision_text, request.file_name);
  if (loaded.failure) return CalculateResult{loaded.failure, {}};
  return evaluate_loaded(*loaded.coefficients, request.x_text, request.decimal_separator);
}
