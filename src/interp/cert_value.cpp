// A Calculate's certificate. The exact value is sum t_i x^i with t_i the
// coefficient texts taken exactly and x the 80-bit X; the shown text T of
// the computed y is off by at most
//   |T - y| (exact) + |y - sum c_i x^i| + sum |c_i - t_i| |x|^i,
// c_i the values the reader made of the texts. The middle term is enclosed
// by evaluating sum c_i x^i on balls well beyond y's precision, so it
// counts every rounding of the evaluation whatever its order of steps; the
// last term takes each reading's error exactly.

#include <algorithm>

#include "cert_internal.h"

using namespace cert_detail;

namespace {

// Puts the default precision back on every exit.
struct default_bits_guard {
  std::int32_t saved = mpf_default_bits;
  ~default_bits_guard() { mpf_set_default_bits(saved); }
};

constexpr std::uint16_t kLargestDigits = 65260;

}  // namespace

mag bound_value(const std::vector<std::string>& texts, const tarr& cs, const mp_float& x,
                const mp_float& y) {
  const std::size_t n = cs.size();
  if (texts.size() != n) return mag_inf();
  // sum |c_i - t_i| |x|^i by Horner's scheme on magnitudes.
  const mag ax = mag_abs(x);
  mag reading = mag_zero();
  for (std::size_t i = n; i-- > 0;) {
    decimal_temp t;
    if (!parse_decimal(texts[i], '.', t.v)) return mag_inf();
    reading = mag_add(mag_mul(reading, ax), decimal_distance(t.v, cs[i]));
  }
  // y - sum c_i x^i on balls.
  std::int32_t bits = std::max(y.bitprec, x.bitprec);
  for (std::size_t i = 0; i < n; ++i) bits = std::max(bits, cs[i].bitprec);
  bits = std::min<std::int32_t>(bits + 64, MPF_MAX_BITS);
  ball_temp acc(bits);
  ball_set_zero(acc);
  for (std::size_t i = n; i-- > 0;) {
    ball_mul_exact(acc, x, acc);
    ball_add_exact(acc, cs[i], acc);
  }
  ball_exact_sub(y, acc, acc);
  return mag_add(ball_abs_upper(acc), reading);
}

int certain_digits(const std::string& shown, char separator, const mp_float& y, const mag& radius,
                   int max_digits) {
  decimal_temp t;
  if (max_digits <= 0 || !parse_decimal(shown, separator, t.v)) return 0;
  return digits_within(t.v, mag_add(decimal_distance(t.v, y), radius), max_digits);
}

calc_precision choose_calc_precision(const std::vector<std::string>& texts, long double x,
                                     const std::function<std::string(const mp_float& y)>& shown,
                                     int shown_digits, char separator, std::uint16_t start) {
  default_bits_guard guard;
  calc_precision out;
  out.shown_digits = shown_digits;
  std::uint16_t digits = std::max<std::uint16_t>(start, 1);
  for (;;) {
    // The Calculate command's own steps at this precision.
    mpf_set_default_digits(digits);
    tarr cs;
    tarr_resize(cs, texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) mpf_read_decimal(cs[i], texts[i].c_str());
    mpf_temp xv, y;
    mpf_set_ext(xv, x);
    PolyValue(cs, xv, y);
    out.digits = digits;
    out.text = shown(y);
    out.certain = certain_digits(out.text, separator, y, bound_value(texts, cs, xv, y), shown_digits);
    out.all_certain = out.certain >= shown_digits;
    if (out.all_certain || digits >= kLargestDigits) return out;
    digits = static_cast<std::uint16_t>(std::min<int>(2 * digits, kLargestDigits));
  }
}
