#include "flows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "approx.h"
#include "bound.h"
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
  std::optional<std::vector<std::string>> texts;  // the lines as read, when kept
  // Made on first use and kept for every later X. A loaded file serves one
  // thread at a time, so these change under a const reference too.
  mutable std::unique_ptr<value_certifier> certifier;
  // The lines read again at a higher precision by the raising, kept for
  // later X that need as much (0: none yet).
  std::uint16_t raised_digits = 0;
  tarr raised;
};

struct WrittenBuild {
  std::uint16_t digits = 0;
  tarr xs, ys, cs;
  std::vector<std::string> texts;  // as written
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

// The coefficients, to the named file or to the request's stream; the
// texts written go to `written` when asked.
void write_result(const ApproximateRequest& request, const tarr& cs, std::uint16_t digits,
                  std::vector<std::string>* written) {
  if (request.stream != nullptr) {
    write_coeff_stream(request.stream, request.stream_name, cs, digits, written);
  } else {
    write_coeff_file(request.file_name, cs, digits, written);
  }
}

// Ready-made lines, to the named file or to the request's stream.
void write_result_lines(const ApproximateRequest& request, const std::vector<std::string>& lines) {
  if (request.stream != nullptr) {
    write_coeff_lines_stream(request.stream, request.stream_name, lines);
  } else {
    write_coeff_lines(request.file_name, lines);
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

namespace {

// Runs a certificate step of the build (`certify`, which takes the control)
// as one stage: cert_cancelled is the cancelled stage, any other failure the
// given one.
template <typename Certify>
std::optional<FlowFailure> certificate_stage(const std::function<void(int, int)>& on_step,
                                             const std::atomic<bool>* cancel, FlowStage stage,
                                             Certify&& certify) {
  cert_control control;
  control.progress = on_step;
  control.cancel = cancel;
  bool cancelled = false;
  std::string detail;
  if (!runs_through(
          [&] {
            try {
              certify(control);
            } catch (const cert_cancelled&) {
              cancelled = true;
            }
          },
          &detail))
    return failure_with(stage, kMsgMemoryApprox, detail);
  if (cancelled) return failure(FlowStage::cancelled, "");
  return std::nullopt;
}

// Every written digit right: the lines come from the enclosure of the exact
// coefficients, not from the build's values; those only guide it.
void write_correct_digits(const ApproximateRequest& request, const WrittenBuild& build,
                          ApproximateResult& result) {
  correct_digits correct;
  if (auto bad = certificate_stage(request.on_certify_step, request.cancel, FlowStage::build,
                                   [&](const cert_control& control) {
                                     correct = correctly_rounded(build.xs, build.ys, build.cs, build.digits,
                                                                 control);
                                   })) {
    result.failure = bad;
    return;
  }
  std::string detail;
  if (!runs_through([&] { write_result_lines(request, correct.lines); }, &detail)) {
    result.failure = failure_with(FlowStage::file_write, kMsgWriteError, detail);
    return;
  }
  result.certificate = std::move(correct.certificate);
  result.rounding_decided = correct.decided;
  result.working_bits = correct.working_bits;
}

}  // namespace

std::optional<FlowFailure> approximate(const ApproximateRequest& request) {
  return approximate_certified(request).failure;
}

ApproximateResult approximate_certified(const ApproximateRequest& request) {
  ApproximateResult result;
  if (auto bad = check_approximate_precision(request.precision_text)) {
    result.failure = bad;
    return result;
  }
  const auto digits = parse_precision(request.precision_text);

  std::shared_ptr<WrittenBuild> build;
  if (!runs_through([&] { build = std::make_shared<WrittenBuild>(); })) {
    result.failure = failure(FlowStage::conversion, kMsgMemoryApprox);
    return result;
  }
  build->digits = *digits;
  if (auto bad = convert_points(request, *digits, build->xs, build->ys)) {
    result.failure = bad;
    return result;
  }
  const int n = static_cast<int>(build->xs.size());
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
              Interpolate(build->cs, build->xs, build->ys, n - 1, step);
            } catch (const build_cancelled&) {
              cancelled = true;
            }
          },
          &detail)) {
    result.failure = failure_with(FlowStage::build, kMsgMemoryApprox, detail);
    return result;
  }
  if (cancelled) {
    result.failure = failure(FlowStage::cancelled, "");
    return result;
  }

  if (request.correct_digits) {
    write_correct_digits(request, *build, result);
    return result;
  }
  const bool certificate_wanted = request.certify || request.keep_build;
  // Only a certificate needs the points after the build.
  if (!certificate_wanted) {
    tarr_clear(build->xs);
    tarr_clear(build->ys);
  }
  if (!runs_through([&] { write_result(request, build->cs, *digits, certificate_wanted ? &build->texts : nullptr); },
                    &detail)) {
    result.failure = failure_with(FlowStage::file_write, kMsgWriteError, detail);
    return result;
  }
  if (request.certify) {
    CertificateResult c = certify_written_build(*build, request.on_certify_step, request.cancel);
    result.certificate = std::move(c.certificate);
    result.certificate_failure = std::move(c.failure);
  }
  if (request.keep_build) result.build = std::move(build);
  return result;
}

CertificateResult certify_written_build(const WrittenBuild& build, const std::function<void(int, int)>& on_step,
                                        const std::atomic<bool>* cancel) {
  CertificateResult result;
  result.failure = certificate_stage(on_step, cancel, FlowStage::certificate, [&](const cert_control& control) {
    result.certificate = certify_build(build.xs, build.ys, build.cs, build.texts, build.digits, control);
  });
  if (result.failure) result.certificate.reset();
  return result;
}

namespace {

// Reads the file with `read` (which sets the default precision and returns
// it, keeping the lines in its second argument when given one), as one
// stage: any failure is the read's.
template <typename Read>
LoadResult load_with(const std::string& file_name, KeepTexts keep, Read&& read) {
  LoadResult result;
  LoadedCoefficientsPtr loaded;
  std::string detail;
  if (!runs_through(
          [&] {
            loaded.reset(new LoadedCoefficients);
            if (keep == KeepTexts::yes) loaded->texts.emplace();
            loaded->digits = read(file_name, loaded->cs, loaded->texts ? &*loaded->texts : nullptr);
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

// The digits of the shown form (format_ext): at most 15.
constexpr int kShownDigits = 15;

// One evaluation at X of values read at `digits`, with what the raising
// needs to know of its certificate.
struct evaluation {
  CalculateResult result;
  mag radius{};          // |y - exact|, when certified
  bool y_zero = false;   // y is exactly zero
  double y_log2 = 0;     // log2 |y|, an estimate
};

// Calculate's steps after the read, on the values cs (the loaded ones, or
// the lines read again at a higher precision): the X text, the evaluation,
// the shown text, and on request the certain digits of that text.
evaluation evaluate_values(const LoadedCoefficients& loaded, const tarr& cs, std::uint16_t digits,
                           const std::string& x_text, const EvaluateOptions& options) {
  evaluation e;
  CalculateResult& result = e.result;
  result.precision = digits;
  result.shown_digits = options.digits == 0 ? kShownDigits : options.digits;
  std::optional<long double> x_value;
  if (!options.exact_input) {
    x_value = parse_ext(x_text, options.decimal_separator);
    if (!x_value) {
      result.failure = failure(FlowStage::x_text, kMsgXNumber);
      return e;
    }
  }
  bool bad_x = false;
  std::string detail;
  if (!runs_through(
          [&] {
            // The values were read at this precision; the evaluation works at it too.
            mpf_set_default_digits(digits);
            mpf_temp x, y;
            if (x_value) {
              mpf_set_ext(x, *x_value);
            } else if (!read_exact(x_text, x)) {
              bad_x = true;
              return;
            }
            PolyValue(cs, x, y);
            result.text = options.digits == 0 ? format_ext(mpf_get_ext(y), options.decimal_separator)
                                              : file_number_text(y, options.digits);
            if (!options.certify || !loaded.texts) return;
            if (!loaded.certifier) loaded.certifier = std::make_unique<value_certifier>(*loaded.texts);
            e.radius = loaded.certifier->bound(x, y);
            // The file's syntax has "." whatever the shown form uses.
            const std::string_view separator =
                options.digits == 0 ? std::string_view(options.decimal_separator) : std::string_view(".");
            result.certain = certain_digits(result.text, separator, y, e.radius, result.shown_digits);
            e.y_zero = mpf_is_zero(y);
            e.y_log2 = mag_log2(mag_abs(y));
          },
          &detail)) {
    result.text.clear();
    result.certain.reset();
    result.failure = failure_with(FlowStage::evaluation, kMsgMemoryCalc, detail);
    return e;
  }
  if (bad_x) result.failure = failure(FlowStage::x_text, kMsgXNumber);
  return e;
}

// The kept lines read at `digits` or more, but not above `top`, into
// loaded.raised (values kept from an earlier X at a higher precision serve
// as they are). Raises the reader's errors.
void raise_precision(LoadedCoefficients& loaded, std::uint16_t digits, std::uint16_t top) {
  if (loaded.raised_digits >= digits && loaded.raised_digits <= top) return;
  const std::vector<std::string>& texts = *loaded.texts;
  mpf_set_default_digits(digits);
  tarr values;
  tarr_resize(values, texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) mpf_read_decimal(values[i], texts[i].c_str());
  loaded.raised.v.swap(values.v);
  loaded.raised_digits = digits;
}

// The bound lies so far below the last shown digit (2^-20 of its unit) that
// more precision cannot move the count: the text itself is what it is.
bool bound_far_below_last_digit(const evaluation& e) {
  if (e.y_zero) return false;
  if (mag_is_zero(e.radius)) return true;
  return mag_log2(e.radius) < e.y_log2 - e.result.shown_digits * 3.321928094887362 - 20;
}

}  // namespace

LoadResult load_coefficients(const std::string& precision_text, const std::string& file_name, KeepTexts keep) {
  const auto digits = parse_precision(precision_text);
  if (!digits) {
    LoadResult result;
    result.failure = failure(FlowStage::precision, kMsgPrecisionInteger);
    return result;
  }
  return load_with(file_name, keep, [&](const std::string& name, tarr& cs, std::vector<std::string>* lines) {
    mpf_set_default_digits(*digits);
    if (lines != nullptr) {
      read_coeff_file(name, cs, *lines);
    } else {
      read_coeff_file(name, cs);
    }
    return *digits;
  });
}

LoadResult load_coefficients_at_file_precision(const std::string& file_name, std::uint16_t at_least,
                                               KeepTexts keep) {
  return load_with(file_name, keep, [&](const std::string& name, tarr& cs, std::vector<std::string>* lines) {
    return lines != nullptr ? read_coeff_file_at_own_precision(name, cs, *lines, at_least)
                            : read_coeff_file_at_own_precision(name, cs, at_least);
  });
}

std::size_t coefficient_count(const LoadedCoefficients& loaded) { return loaded.cs.size(); }

std::uint16_t loaded_precision(const LoadedCoefficients& loaded) { return loaded.digits; }

const std::vector<std::string>* coefficient_lines(const LoadedCoefficients& loaded) {
  return loaded.texts ? &*loaded.texts : nullptr;
}

CalculateResult evaluate_loaded(const LoadedCoefficients& loaded, const std::string& x_text,
                                const std::string& decimal_separator) {
  EvaluateOptions options;
  options.decimal_separator = decimal_separator;
  return evaluate_loaded(loaded, x_text, options);
}

CalculateResult evaluate_loaded(const LoadedCoefficients& loaded, const std::string& x_text,
                                const EvaluateOptions& options) {
  return evaluate_values(loaded, loaded.cs, loaded.digits, x_text, options).result;
}

CertainResult evaluate_until_certain(LoadedCoefficients& loaded, const std::string& x_text,
                                     const EvaluateOptions& options, std::uint16_t top) {
  EvaluateOptions certified = options;
  certified.certify = true;
  CertainResult out;
  evaluation e = evaluate_values(loaded, loaded.cs, loaded.digits, x_text, certified);
  for (;;) {
    const CalculateResult& r = e.result;
    if (r.failure || !r.certain || mag_is_inf(e.radius)) break;
    if (*r.certain >= r.shown_digits) {
      out.certainty = Certainty::all;
      break;
    }
    if (bound_far_below_last_digit(e)) {
      out.certainty = Certainty::text;
      break;
    }
    if (r.precision >= top) {
      out.certainty = Certainty::top;
      break;
    }
    const auto next = static_cast<std::uint16_t>(std::min<int>(2 * r.precision, top));
    std::string detail;
    if (!runs_through([&] { raise_precision(loaded, next, top); }, &detail)) {
      e.result.text.clear();
      e.result.certain.reset();
      e.result.failure = failure_with(FlowStage::evaluation, kMsgMemoryCalc, detail);
      break;
    }
    evaluation raised = evaluate_values(loaded, loaded.raised, loaded.raised_digits, x_text, certified);
    // An exact zero stays zero, and its bound only shrinks: no bound reaches
    // exactly zero, so no precision certifies it.
    const bool zero_again = e.y_zero && raised.y_zero && !raised.result.failure &&
                            mag_log2(raised.radius) <
                                mag_log2(e.radius) - (raised.result.precision - r.precision) * 1.66;
    e = std::move(raised);
    if (zero_again && e.result.certain && *e.result.certain < e.result.shown_digits) {
      out.certainty = Certainty::text;
      break;
    }
  }
  out.result = std::move(e.result);
  return out;
}

CalculateResult calculate(const CalculateRequest& request) {
  LoadResult loaded = load_coefficients(request.precision_text, request.file_name);
  if (loaded.failure) {
    CalculateResult result;
    result.failure = loaded.failure;
    return result;
  }
  return evaluate_loaded(*loaded.coefficients, request.x_text, request.decimal_separator);
}
