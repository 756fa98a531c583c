// Decimal text taken exactly: a file's coefficient line or a shown result
// becomes sign * M * 10^E, and its distance from a binary value is formed in
// integers, so the rounding of the writer, of the reader and of the shown
// form is counted exactly, whatever those routines do inside.

#include <cmath>
#include <memory>
#include <vector>

#include "cert_internal.h"

namespace cert_detail {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exponents beyond this are refused: such text cannot come from a value the
// library can hold, and refusing keeps every power below within reach.
constexpr std::int64_t kExponentLimit = 1000000000;

// a := the value of a short run of decimal digits, nine at a time.
void read_short(const char* digits, std::size_t len, mp_int& a) {
  mp_make_zero(a);
  std::size_t i = 0;
  while (i < len) {
    std::uint32_t chunk = 0, scale = 1;
    for (int n = 0; n < 9 && i < len; ++n, ++i) {
      chunk = chunk * 10 + static_cast<std::uint32_t>(digits[i] - '0');
      scale *= 10;
    }
    mp_mul_digit(a, scale, a);
    mp_add_digit(a, chunk, a);
  }
}

constexpr std::size_t kShortRun = 9 * 32;

// a := the value of a run of decimal digits. A long run is split so that
// its low part has 9 * 2^j digits and the halves are joined by one product
// with 10^(9 * 2^j), which powers[j] holds (made by squaring as needed):
// the work follows the products, not the square of the length.
void read_run(const char* digits, std::size_t len, std::vector<std::unique_ptr<mp_temp>>& powers,
              mp_int& a) {
  if (len <= kShortRun) return read_short(digits, len, a);
  std::size_t j = 0;
  while ((kShortRun << (j + 1)) < len) ++j;
  const std::size_t low_len = kShortRun << j;
  while (powers.size() <= j + 5) {  // 10^(9 * 32 * 2^k) at index k + 5
    auto p = std::make_unique<mp_temp>();
    if (powers.empty()) mp_set_power(*p, 10, 9);
    else mp_square(*powers.back(), *p);
    powers.push_back(std::move(p));
  }
  mp_temp high;
  read_run(digits, len - low_len, powers, high);
  read_run(digits + (len - low_len), low_len, powers, a);
  mp_product(high, *powers[j + 5], high);
  mp_sum(high, a, a);
}

// |a * 2^s - b * 2^t| * 2^g for g = min(s, t), as an integer in `out`.
void aligned_difference(const mp_int& a, std::int64_t s, const mp_int& b, std::int64_t t,
                        mp_int& out, std::int64_t& g) {
  g = std::min(s, t);
  mp_temp x, y;
  mp_shl(a, static_cast<std::int32_t>(s - g), x);
  mp_shl(b, static_cast<std::int32_t>(t - g), y);
  mp_diff(x, y, out);
}

// log2 of |t|, approximately.
double decimal_log2(const decimal& t) {
  return static_cast<double>(mp_bit_length(t.M)) + static_cast<double>(t.E) * 3.321928094887362;
}

// N := |v| * 10^k rounded to an integer, to nearest with ties to even,
// exactly: |v| = m 2^f, so |v| 10^k = m 5^k 2^(f+k) for k >= 0 and
// m 2^(f-q) / 5^q for k = -q < 0. `off` receives how far |v| 10^k lies from
// the nearest rounding boundary, in units (approximately; for estimates).
void scaled_round(const mp_float& v, std::int64_t k, mp_int& N, mag& off) {
  mp_temp a, b, r, five;
  mp_magnitude(v.mantissa, a);
  mp_set1(b);
  mp_set_power(five, 5, static_cast<std::int32_t>(k >= 0 ? k : -k));
  if (k >= 0) mp_product(a, five, a);
  else mp_product(b, five, b);
  const std::int64_t s = std::int64_t{v.exponent} + k;
  if (s >= 0) mp_shl(a, static_cast<std::int32_t>(s), a);
  else mp_shl(b, static_cast<std::int32_t>(-s), b);
  mp_divrem(a, b, N, &r.v);
  // Compare 2r with b: above half rounds up, exactly half rounds to even.
  mp_shl(r, 1, r);
  const std::int32_t c = mp_compare(r, b);
  if (c > 0 || (c == 0 && mp_test_odd(N))) mp_add_digit(N, 1, N);
  mp_diff(r, b, r);
  off = mag_div(mag_from_int(r, 0), mag_from_int_down(b, 1));
}

// The decimal digits of N > 0. A long N is split by one division by
// 10^(9 * 2^j) (powers[j], made by squaring as needed) into halves whose
// digits are written in place, the low half padded with zeros: the work
// follows the divisions, not the square of the length.
void write_digits(const mp_int& N, std::vector<std::unique_ptr<mp_temp>>& powers, std::string& out,
                  std::size_t width) {
  constexpr std::int32_t kShortWords = 32;
  if (N.used <= kShortWords) {
    std::string digits;
    mp_temp q;
    mp_assign(N, q);
    while (!mp_test_zero(q)) {
      std::uint32_t r = 0;
      mp_div_digit(q, 1000000000u, &q.v, r);
      for (int k = 0; k < 9; ++k, r /= 10) digits.push_back(static_cast<char>('0' + r % 10));
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (digits.size() < width) digits.append(width - digits.size(), '0');
    out.append(digits.rbegin(), digits.rend());
    return;
  }
  // The largest 10^(9 * 2^j) with about as many digits as half of N.
  const std::size_t half_digits = static_cast<std::size_t>(mp_bit_length(N)) * 30103 / 200000;
  std::size_t j = 0;
  while ((std::size_t{9} << (j + 1)) <= half_digits) ++j;
  while (powers.size() <= j) {
    auto p = std::make_unique<mp_temp>();
    if (powers.empty()) mp_set_power(*p, 10, 9);
    else mp_square(*powers.back(), *p);
    powers.push_back(std::move(p));
  }
  const std::size_t low_width = std::size_t{9} << j;
  mp_temp high, low;
  mp_divrem(N, *powers[j], high, &low.v);
  write_digits(high, powers, out, width > low_width ? width - low_width : 0);
  write_digits(low, powers, out, low_width);
}

std::string decimal_digits(const mp_int& N) {
  if (mp_test_zero(N)) return "0";
  std::vector<std::unique_ptr<mp_temp>> powers;
  std::string out;
  write_digits(N, powers, out, 0);
  return out;
}

}  // namespace

bool parse_decimal(const std::string& text, std::string_view separator, decimal& out) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  out.negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) out.negative = text[i++] == '-';
  const std::size_t int_from = i;
  while (i < n && is_digit(text[i])) ++i;
  const std::size_t int_to = i;
  std::size_t frac_from = i, frac_to = i;
  if (!separator.empty() && text.compare(i, separator.size(), separator) == 0) {
    i += separator.size();
    frac_from = i;
    while (i < n && is_digit(text[i])) ++i;
    frac_to = i;
  }
  if (int_from == int_to && frac_from == frac_to) return false;
  std::int64_t exponent = 0;
  if (i < n && (text[i] == 'E' || text[i] == 'e' || text[i] == '@')) {
    ++i;
    while (i < n && text[i] == ' ') ++i;
    bool neg = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
    if (i == n) return false;
    for (; i < n && is_digit(text[i]); ++i) {
      exponent = exponent * 10 + (text[i] - '0');
      if (exponent > kExponentLimit) return false;
    }
    if (neg) exponent = -exponent;
  }
  if (i != n) return false;
  std::string digits = text.substr(int_from, int_to - int_from);
  digits.append(text, frac_from, frac_to - frac_from);
  std::vector<std::unique_ptr<mp_temp>> powers;
  read_run(digits.data(), digits.size(), powers, out.M);
  out.E = exponent - static_cast<std::int64_t>(frac_to - frac_from);
  if (mp_test_zero(out.M)) {
    out.negative = false;
    out.lead = 0;
    return true;
  }
  // The leading digit's place: the digits of M after its leading zeros.
  std::size_t zeros = 0;
  auto skip_zeros = [&](std::size_t from, std::size_t to) {
    for (; from < to && text[from] == '0'; ++from) ++zeros;
    return from == to;
  };
  if (skip_zeros(int_from, int_to)) skip_zeros(frac_from, frac_to);
  const auto count = static_cast<std::int64_t>((int_to - int_from) + (frac_to - frac_from) - zeros);
  out.lead = out.E + count - 1;
  return true;
}

mag decimal_distance(const decimal& t, const mp_float& v) {
  if (mp_test_zero(t.M)) return mag_abs(v);
  const mag t_size = mag_mul(mag_from_int(t.M, 0), mag_pow10(t.E));
  if (mpf_is_zero(v)) return t_size;
  // Far apart, the larger one is the difference to within 2^-64; their sum
  // bounds it without the huge integers of the exact form.
  const double lv = static_cast<double>(float_order(v));
  if (std::fabs(decimal_log2(t) - lv) > 200) return mag_add(t_size, mag_abs(v));

  mp_temp Ms, mv, z;
  mp_assign(t.M, Ms);
  if (t.negative) mp_flip_sign(Ms);
  mp_assign(v.mantissa, mv);
  std::int64_t g = 0;
  if (t.E >= 0) {
    // t = M 5^E 2^E.
    mp_temp five;
    mp_set_power(five, 5, static_cast<std::int32_t>(t.E));
    mp_product(Ms, five, Ms);
    aligned_difference(Ms, t.E, mv, v.exponent, z, g);
    return mag_from_int(z, g);
  }
  // t = M / 10^q: |t - v| = |M - v 10^q| / 10^q, and v 10^q = m 5^q 2^(f + q).
  const std::int64_t q = -t.E;
  mp_temp five;
  mp_set_power(five, 5, static_cast<std::int32_t>(q));
  mp_product(mv, five, mv);
  aligned_difference(Ms, 0, mv, std::int64_t{v.exponent} + q, z, g);
  return mag_div(mag_from_int(z, g - q), mag_from_int_down(five, 0));
}

std::string rounded_text(const mp_float& v, std::uint16_t digits, mag* boundary_distance) {
  if (mpf_is_zero(v)) {
    if (boundary_distance) *boundary_distance = mag_zero();
    return "0." + std::string(digits > 0 ? digits - 1 : 0, '0');
  }
  // The place of the leading digit from an estimate, corrected until the
  // rounded significand has exactly `digits` digits.
  std::int64_t E = static_cast<std::int64_t>(
      std::floor(static_cast<double>(float_order(v) - 1) * 0.30102999566398120));
  mp_temp N, low, high;
  mp_set_power(low, 10, digits - 1);
  mp_set_power(high, 10, digits);
  mag off;
  for (;;) {
    scaled_round(v, digits - 1 - E, N, off);
    if (mp_compare(N, high) >= 0) {
      ++E;
    } else if (mp_compare(N, low) < 0) {
      --E;
    } else {
      break;
    }
  }
  if (boundary_distance) *boundary_distance = mag_mul(off, mag_pow10(E - digits + 1));
  const std::string d = decimal_digits(N);
  std::string out = float_negative(v) ? "-" : "";
  out += d.substr(0, 1) + "." + d.substr(1);
  if (E != 0) out += (E > 0 ? "E+" : "E") + std::to_string(E);
  return out;
}

std::string written_text(const mp_float& a, std::uint16_t digits) {
  std::vector<char> buf(static_cast<std::size_t>(digits) + 20);
  std::int32_t room = static_cast<std::int32_t>(buf.size());
  char* p = buf.data();
  mpf_toradix_n(a, 10, digits, room, p);
  return std::string(buf.data(), p);
}

}  // namespace cert_detail
