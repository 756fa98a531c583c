// A Calculate's certificate. The exact value is S = sum t_i x^i, with t_i
// the coefficient texts taken exactly and x the 80-bit X. S is enclosed on
// balls: each text read again well beyond y's precision, its distance from
// that reading taken exactly as its radius, and the sum formed by Horner's
// scheme with every rounding counted. The shown text T of the computed y is
// then off by at most |T - y| (exact) + |y - S|. The readings' own errors
// enter through S's midpoint, so they cancel in the bound as they cancel in
// y; only the enclosure's radius is a sum of magnitudes.

#include <algorithm>
#include <memory>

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

struct value_certifier::state {
  std::vector<std::string> texts;
  std::vector<decimal_temp> t;
  std::vector<mag> size;  // |t_i|, rounded up
  std::int64_t text_bits = 0;
  bool readable = true;
  // The texts as balls at `bits`, kept for later X while precise enough.
  std::unique_ptr<ball_vec> balls;
  std::int32_t bits = 0;

  explicit state(const std::vector<std::string>& lines) : texts(lines), t(lines.size()), size(lines.size()) {
    for (std::size_t i = 0; i < texts.size() && readable; ++i) {
      readable = parse_decimal(texts[i], ".", t[i].v);
      if (!readable) break;
      text_bits = std::max<std::int64_t>(text_bits, mp_bit_length(t[i].v.M));
      size[i] = mag_mul(mag_from_int(t[i].v.M, 0), mag_pow10(t[i].v.E));
    }
  }

  // The precision that resolves the sum at x beside y: beyond y's own, by
  // as many bits as the terms outgrow the result.
  std::int32_t bits_for(const mp_float& x, const mp_float& y) const {
    const mag ax = mag_abs(x);
    mag terms = mag_zero();
    for (std::size_t i = size.size(); i-- > 0;) terms = mag_add(mag_mul(terms, ax), size[i]);
    double cancel = 64;
    if (!mpf_is_zero(y) && !mag_is_zero(terms))
      cancel = std::max(0.0, mag_log2(terms) - mag_log2(mag_abs(y)));
    const std::int64_t want = std::max<std::int64_t>({y.bitprec, x.bitprec, text_bits, 64}) + 64 +
                              static_cast<std::int64_t>(std::min(cancel, 1e6));
    return static_cast<std::int32_t>(std::min<std::int64_t>(want, MPF_MAX_BITS));
  }

  // Each text read again at `b` bits, with its exact distance as radius.
  void read_texts(std::int32_t b) {
    auto out = std::make_unique<ball_vec>(texts.size(), b);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      ball& ti = (*out)[i];
      mpf_read_decimal(ti.mid, texts[i].c_str());
      ti.rad = decimal_distance(t[i].v, ti.mid);
    }
    balls = std::move(out);
    bits = b;
  }
};

value_certifier::value_certifier(const std::vector<std::string>& texts)
    : s_(std::make_unique<state>(texts)) {}

value_certifier::~value_certifier() = default;

mag value_certifier::bound(const mp_float& x, const mp_float& y) {
  if (!s_->readable) return mag_inf();
  const std::int32_t b = s_->bits_for(x, y);
  if (!s_->balls || s_->bits < b) s_->read_texts(b);
  ball_temp acc(b);
  ball_set_zero(acc);
  for (std::size_t i = s_->texts.size(); i-- > 0;) {
    ball_mul_exact(acc, x, acc);
    ball_add(acc, (*s_->balls)[i], acc);
  }
  ball_exact_sub(y, acc, acc);
  return ball_abs_upper(acc);
}

mag bound_value(const std::vector<std::string>& texts, const mp_float& x, const mp_float& y) {
  return value_certifier(texts).bound(x, y);
}

int certain_digits(const std::string& shown, std::string_view separator, const mp_float& y, const mag& radius,
                   int max_digits) {
  decimal_temp t;
  if (max_digits <= 0 || !parse_decimal(shown, separator, t.v)) return 0;
  return digits_within(t.v, mag_add(decimal_distance(t.v, y), radius), max_digits);
}

std::string certain_digits_warning(int certain) {
  if (certain >= kFewCertainDigits) return "";
  if (certain <= 0) return "No digit of Y is certain: raise the precision";
  if (certain == 1) return "Only 1 digit of Y is certain: raise the precision";
  return "Only " + std::to_string(certain) + " digits of Y are certain: raise the precision";
}

calc_precision choose_calc_precision(const std::vector<std::string>& texts, long double x,
                                     const std::function<std::string(const mp_float& y)>& shown,
                                     int shown_digits, std::string_view separator, std::uint16_t start) {
  default_bits_guard guard;
  value_certifier certifier(texts);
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
    out.certain = certain_digits(out.text, separator, y, certifier.bound(xv, y), shown_digits);
    out.all_certain = out.certain >= shown_digits;
    if (out.all_certain || digits >= kLargestDigits) return out;
    digits = static_cast<std::uint16_t>(std::min<int>(2 * digits, kLargestDigits));
  }
}
