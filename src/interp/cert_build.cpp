// A build's certificate: the written text of each coefficient, a proven
// bound on its distance from the exact coefficient, and its certified digits.
//
// The bound is |text - c| (exact) + |e - c| (enclosed), c the computed
// coefficient. The enclosure's working precision starts low and rises
// (Ziv's strategy) until every coefficient is settled: its enclosure radius
// is small beside the bound it belongs to, or the bound already certifies
// every digit. How high it must go depends on the points, hardly on P.

#include <algorithm>
#include <limits>

#include "cert_internal.h"

using namespace cert_detail;

namespace {

// A radius below 1/16 of the rest of its bound changes the bound by less than
// a tenth of a digit; more precision would not show.
constexpr double kSettledBits = 4;

struct coefficient_state {
  decimal_temp text;
  mag text_distance;  // |text - c|
  mag last_digit;     // half a unit of the last written digit (rounded down)
};

// Bits the radius must lose: settled when every digit is certified already,
// or when the radius is small beside the rest of the bound. While the radius
// still swamps the midpoint, the midpoint says nothing about the size of the
// error, and the aim is then the text's own rounding (as if every digit
// were right): that may ask for more precision than needed, never for less.
shortfall bits_short(const coefficient_state& s, const ball& d) {
  const mag mid = mag_abs(d.mid);
  const mag bound = mag_add(mag_add(s.text_distance, mid), d.rad);
  if (!mag_is_zero(s.last_digit) && mag_lt(bound, s.last_digit)) return {};
  if (mag_is_zero(d.rad)) return {};
  if (mag_is_inf(d.rad)) return {std::numeric_limits<double>::infinity(), false};
  const bool mid_known = mag_lt(mag_mul_pow2(d.rad, 1), mid);
  const mag aim = mid_known ? mag_add(s.text_distance, mid) : mag_max(s.text_distance, s.last_digit);
  // A coefficient written as zero certifies no digit unless its radius is
  // exactly zero, which precision alone does not bring.
  if (mag_is_zero(aim)) return {};
  return {mag_log2(d.rad) + kSettledBits - mag_log2(aim), mid_known};
}

}  // namespace

std::vector<std::string> coefficient_texts(const tarr& cs, std::uint16_t digits) {
  std::vector<std::string> texts;
  texts.reserve(cs.size());
  for (std::size_t i = 0; i < cs.size(); ++i) texts.push_back(written_text(cs[i], digits));
  return texts;
}

build_certificate certify_build(const tarr& xs, const tarr& ys, const tarr& cs,
                                std::uint16_t digits, const cert_control& control) {
  return certify_build(xs, ys, cs, coefficient_texts(cs, digits), digits, control);
}

build_certificate certify_build(const tarr& xs, const tarr& ys, const tarr& cs,
                                const std::vector<std::string>& texts, std::uint16_t digits,
                                const cert_control& control) {
  const std::size_t n = cs.size();
  if (texts.size() != n || xs.size() < n || ys.size() < n)
    throw MPXBadArg("certificate: the texts or points do not match the coefficients");
  build_certificate out;
  out.digits = digits;
  out.coefficients.resize(n);
  std::vector<coefficient_state> state(n);
  for (std::size_t i = 0; i < n; ++i) {
    coefficient_certificate& c = out.coefficients[i];
    c.text = texts[i];
    if (!parse_decimal(c.text, ".", state[i].text.v)) throw MPXBadArg("certificate: unreadable coefficient text");
    state[i].text_distance = decimal_distance(state[i].text.v, cs[i]);
    if (!mp_test_zero(state[i].text.v.M))
      state[i].last_digit = mag_mul_down(mag_pow10_down(state[i].text.v.lead - digits + 1), mag_pow2(-1));
  }

  error_enclosure enclosure(xs, ys, cs, control);
  const auto d = enclose_until(
      enclosure, n, [&](std::size_t i, const ball& di) { return bits_short(state[i], di); },
      out.working_bits);
  std::vector<mag> bound(n);
  for (std::size_t i = 0; i < n; ++i)
    bound[i] = mag_add(mag_add(state[i].text_distance, mag_abs((*d)[i].mid)), (*d)[i].rad);

  out.weakest_digits = digits;
  for (std::size_t i = 0; i < n; ++i) {
    coefficient_certificate& c = out.coefficients[i];
    c.radius = bound[i];
    c.digits = digits_within(state[i].text.v, bound[i], digits);
    if (c.digits < out.weakest_digits || i == 0) {
      out.weakest_digits = c.digits;
      out.weakest_index = i;
    }
  }
  return out;
}

std::string build_summary(const build_certificate& c) {
  return "certified: at least " + std::to_string(c.weakest_digits) + " of " + std::to_string(c.digits) +
         " digits in every coefficient (weakest: coefficient " + std::to_string(c.weakest_index) + ")";
}

std::vector<std::string> certificate_file_lines(const build_certificate& c) {
  std::vector<std::string> lines;
  lines.reserve(c.coefficients.size());
  for (std::size_t i = 0; i < c.coefficients.size(); ++i)
    lines.push_back(std::to_string(i) + "\t" + radius_text(c.coefficients[i].radius));
  return lines;
}
