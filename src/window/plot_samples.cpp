/*
 * Samples a polynomial for drawing and spends no more digits at each X than its rounding bound
 * calls for. sample_polynomial reads the coefficient texts, estimates in log10 how large the terms
 * get at each X, and picks a starting precision from the largest estimate. It then loops: load the
 * coefficients at that precision, evaluate the X still pending, keep those whose bound is small
 * enough, and raise the precision for the rest, up to the user's own. Magnitudes travel as
 * logarithms, with -infinity for zero, because the terms themselves could leave the range of a
 * long double.
 */
#include "plot_samples.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "numtext.h"

namespace {

constexpr long double kLog10Of2 = 0.301029995663981195L;
// bits_for_digits and digits_for_error must share this constant, as one converts back what the
// other converted.
constexpr long double kBitsPerDigit = 3.321928095L;  // as the default precision is set
constexpr int kMinBits = 8, kMaxBits = 120000;
// Plotting accuracy: a value is good when its error bound is below a
// billionth of it, or of the curve's scale (at most 1) near a zero.
constexpr long double kLog10Accuracy = -9;
// The first try aims at this absolute error where the terms are largest.
constexpr long double kLog10FirstError = -12;
constexpr int kMinDigits = 20;

constexpr long double kMinusInfinity = -std::numeric_limits<long double>::infinity();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// std::to_chars writes a point in every locale, which matches the "." that evaluate_pending names
// as separator.
std::string x_text(long double x) {
  // 21 significant digits carry an extended value through decimal exactly.
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general, 21);
  return std::string(buffer, end.ptr);
}

std::vector<long double> sample_xs(const PlotRequest& request) {
  // Two samples at least, so that the division by n - 1 below is never by zero.
  const int n = std::max(request.samples, 2);
  std::vector<long double> xs(static_cast<std::size_t>(n));
  const long double step = (request.x_max - request.x_min) / (n - 1);
  // Each X comes from its index, not from adding up steps, so rounding does not accumulate; the
  // last one is then set to x_max exactly.
  for (int j = 0; j < n; ++j) xs[static_cast<std::size_t>(j)] = request.x_min + step * j;
  xs.back() = request.x_max;
  return xs;
}

long double log10_abs(long double y) { return y == 0 ? kMinusInfinity : std::log10(std::fabs(y)); }

// An X still to be settled. `sample` indexes both xs and ys, log10_sum stays the same through all
// passes, and y is replaced on each pass.
struct Pending {
  std::size_t sample;
  long double log10_sum;
  std::optional<long double> y;
};

// One pass at one precision over the X not yet settled.
bool evaluate_pending(const LoadedCoefficients& loaded, const std::vector<long double>& xs,
                      std::vector<Pending>& pending, const std::atomic<bool>& cancel) {
  for (Pending& p : pending) {
    if (cancel.load()) return false;
    const CalculateResult r = evaluate_loaded(loaded, x_text(xs[p.sample]), ".");
    // Clears the value of the pass before, so a failed evaluation leaves y empty; the caller then
    // settles that X as a gap and does not retry it.
    p.y.reset();
    if (r.failure) continue;
    if (r.text == "INF" || r.text == "-INF")
      p.y = (r.text[0] == '-' ? -1 : 1) * std::numeric_limits<long double>::infinity();
    else
      p.y = parse_ext(r.text, ".");
  }
  return true;
}

// log10 of (2n + 3) 2^(1-bits) S(x). With n = 10, 67 bits and log10_sum = 0 it is 1.36 - 19.87 =
// -18.51.
long double error_bound(const Pending& p, int bits, std::size_t n) {
  return std::log10(static_cast<long double>(2 * n + 3)) + (1 - bits) * kLog10Of2 + p.log10_sum;
}

}  // namespace

// Adds up logarithms and never forms the value, so huge exponents do no harm. "-2.5000E-1" gives
// mantissa 25000 with 5 digits used, hence 4.398 - 4 + 0 - 1 = -0.602.
std::optional<long double> log10_magnitude(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  // The first significant digits make the mantissa; where the first of them
  // stands gives the power of ten.
  long double mantissa = 0;
  int used = 0;
  long double int_length = 0, first_in_int = -1, zeros_after_point = 0;
  bool any_digit = false, seen_point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !seen_point) {
      seen_point = true;
      continue;
    }
    if (!is_digit(c)) break;
    any_digit = true;
    const bool significant = used > 0 || c != '0';
    if (!seen_point) {
      if (significant && used == 0) first_in_int = int_length;
      ++int_length;
    } else if (!significant) {
      ++zeros_after_point;
    }
    // An extended mantissa holds 19 digits exactly. Later digits are dropped here, but those
    // before the point still count in int_length and so in the power of ten.
    if (significant && used < 19) {
      mantissa = mantissa * 10 + (c - '0');
      ++used;
    }
  }
  if (!any_digit) return std::nullopt;
  long double exponent = 0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == '@')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size() || !is_digit(text[i])) return std::nullopt;
    for (; i < text.size() && is_digit(text[i]); ++i) exponent = exponent * 10 + (text[i] - '0');
    if (negative) exponent = -exponent;
  }
  while (i < text.size() && text[i] == ' ') ++i;
  if (i != text.size()) return std::nullopt;
  if (used == 0) return kMinusInfinity;
  // The power of ten of the first significant digit: 3 for "1234" (4 - 1 - 0), and -3 for
  // "0.0025", with two zeros after the point.
  const long double position =
      first_in_int >= 0 ? int_length - 1 - first_in_int : -(zeros_after_point + 1);
  return std::log10(mantissa) - (used - 1) + position + exponent;
}

// Scales by the largest term so that no power overflows. Coefficients of magnitude 0 and 0 at x =
// 100 give terms 0 and 2, top 2, sum 1.01 and the result 2.0043.
long double log10_term_sum(const std::vector<long double>& magnitudes, long double x) {
  const long double log10_x = log10_abs(x);
  std::vector<long double> terms;
  terms.reserve(magnitudes.size());
  for (std::size_t i = 0; i < magnitudes.size(); ++i) {
    // Zero terms are skipped, since -infinity minus -infinity below would be NaN.
    if (magnitudes[i] == kMinusInfinity) continue;
    if (i > 0 && log10_x == kMinusInfinity) continue;
    terms.push_back(magnitudes[i] + (i > 0 ? static_cast<long double>(i) * log10_x : 0));
  }
  if (terms.empty()) return kMinusInfinity;
  const long double top = *std::max_element(terms.begin(), terms.end());
  long double sum = 0;
  for (long double t : terms) sum += std::pow(10.0L, t - top);
  return top + std::log10(sum);
}

// 20 digits give 67 bits and 1 digit is raised to 8. From 36124 digits up the result stays at
// 120000, so different digit counts can mean the same precision.
int bits_for_digits(int digits) {
  const auto bits = static_cast<std::int64_t>(static_cast<long double>(digits) * kBitsPerDigit + 1);
  return static_cast<int>(std::clamp<std::int64_t>(bits, kMinBits, kMaxBits));
}

// Solves the bound for the bits, then converts to digits with one to spare for the truncation in
// bits_for_digits. For n = 10, log10_sum = 0 and an error of -12 it needs 45.4 bits, which gives
// 15 digits.
int digits_for_error(long double log10_sum, long double log10_error, std::size_t n) {
  if (log10_sum == kMinusInfinity) return 1;
  const long double bits =
      1 + (std::log10(static_cast<long double>(2 * n + 3)) + log10_sum - log10_error) / kLog10Of2;
  const long double digits = std::ceil((bits - 1) / kBitsPerDigit) + 1;
  return static_cast<int>(std::clamp<long double>(digits, 1, 65535));
}

PlotCurve sample_polynomial(CoefficientCache& cache, const PlotRequest& request,
                            const std::atomic<bool>& cancel) {
  PlotCurve curve;
  if (cancel.load()) {
    curve.cancelled = true;
    return curve;
  }
  const auto top_digits = parse_precision(request.precision_text);
  if (!top_digits) {
    curve.failure = FlowFailure{FlowStage::precision, kMsgPrecisionInteger};
    return curve;
  }
  const auto texts = read_coefficient_texts(request.file_name);
  if (!texts) {
    curve.failure = FlowFailure{FlowStage::file_read, kMsgReadError};
    return curve;
  }
  const std::size_t n = texts->size();
  curve.coefficients = n;

  // Without every magnitude there is no bound: the user's precision only.
  std::vector<long double> magnitudes;
  bool bounded = true;
  for (const std::string& t : *texts) {
    const auto m = log10_magnitude(t);
    bounded = bounded && m.has_value();
    // The 0 only fills the place: once `bounded` is false the first pass runs at the user's
    // precision, which settles every X without asking the bound.
    magnitudes.push_back(m.value_or(0));
  }

  const std::vector<long double> xs = sample_xs(request);
  std::vector<Pending> pending;
  long double largest_sum = kMinusInfinity;
  for (std::size_t j = 0; j < xs.size(); ++j) {
    pending.push_back({j, log10_term_sum(magnitudes, xs[j]), std::nullopt});
    largest_sum = std::max(largest_sum, pending.back().log10_sum);
  }

  const int top_bits = bits_for_digits(*top_digits);
  int digits = bounded ? std::max(kMinDigits, digits_for_error(largest_sum, kLog10FirstError, n))
                       : *top_digits;
  long double scale = 0;  // the largest value known to plotting accuracy
  std::vector<std::optional<long double>> ys(xs.size());
  while (!pending.empty()) {
    if (cancel.load()) {
      curve.cancelled = true;
      return curve;
    }
    // Also true when fewer digits already reach the user's bits, as 36124 do when 40000 are asked
    // for.
    const bool at_top = digits >= *top_digits || bits_for_digits(digits) >= top_bits;
    // Owns the reduced-precision coefficients for one pass; `loaded` may point into it and must
    // not be kept beyond the loop body.
    LoadResult own;
    const LoadedCoefficients* loaded = nullptr;
    if (at_top) {
      const CachedLoad load = cached_load(cache, request.precision_text, request.file_name);
      if (load.failure) {
        curve.failure = load.failure;
        return curve;
      }
      loaded = load.loaded;
    } else {
      own = load_coefficients(std::to_string(digits), request.file_name);
      if (own.failure) {
        curve.failure = own.failure;
        return curve;
      }
      loaded = own.coefficients.get();
    }
    if (!evaluate_pending(*loaded, xs, pending, cancel)) {
      curve.cancelled = true;
      return curve;
    }

    const int bits = at_top ? top_bits : bits_for_digits(digits);
    // The scale is brought up to date over all pending X before any is judged, because the floor
    // taken from it applies to each of them.
    for (const Pending& p : pending)
      if (p.y && error_bound(p, bits, n) <= kLog10Accuracy + log10_abs(*p.y))
        scale = std::max(scale, std::fabs(*p.y));
    // An infinite y makes the scale infinite; the cap at 1 keeps the floor finite.
    const long double floor = std::min<long double>(scale, 1);
    std::vector<Pending> unsettled;
    int next = 2 * digits;
    for (Pending& p : pending) {
      const long double size = p.y ? std::fabs(*p.y) : 0.0L;
      // Near a zero of the curve the value is too small to be measured against itself, so the
      // floor takes over: with a floor of 0.5 the error may reach 10^-9.301.
      const long double wanted = kLog10Accuracy + log10_abs(std::max(size, floor));
      if (at_top || !p.y || error_bound(p, bits, n) <= wanted) {
        ys[p.sample] = p.y;
        continue;
      }
      if (floor > 0)
        next = std::max(next, digits_for_error(p.log10_sum, kLog10Accuracy + log10_abs(floor), n));
      unsettled.push_back(p);
    }
    pending.swap(unsettled);
    // At least doubling keeps the passes few, and the cap makes the loop end: a pass at the user's
    // digits settles all that is left.
    digits = std::min<int>(next, *top_digits);
  }
  for (std::size_t j = 0; j < xs.size(); ++j)
    if (ys[j]) curve.samples.push_back({xs[j], *ys[j]});
  return curve;
}
