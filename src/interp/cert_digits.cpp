// From a bound to what the user reads: the certified digits of a decimal
// text, and a bound written with 6 significant digits, rounded up.

#include <cmath>

#include "cert_internal.h"

namespace cert_detail {

int digits_within(const decimal& t, const mag& r, int max_digits) {
  if (mag_is_zero(r)) return max_digits;
  if (mp_test_zero(t.M) || mag_is_inf(r)) return 0;
  // k digits hold when r < 0.5 * 10^(lead - k + 1); the threshold falls as k
  // grows, so the largest k is found from an estimate by steps of one, each
  // step decided with a threshold rounded down.
  const mag half = mag_pow2(-1);
  auto holds = [&](int k) { return mag_lt(r, mag_mul_down(mag_pow10_down(t.lead - k + 1), half)); };
  const double estimate =
      static_cast<double>(t.lead) + 1 - std::log10(2.0) - mag_log2(r) * std::log10(2.0);
  int k = static_cast<int>(std::max(0.0, std::min<double>(max_digits, std::floor(estimate))));
  while (k > 0 && !holds(k)) --k;
  while (k < max_digits && holds(k + 1)) ++k;
  return k;
}

}  // namespace cert_detail

namespace {

// ceil(a / b) for positive integers.
void ceil_quotient(const mp_int& a, const mp_int& b, mp_int& q) {
  mp_temp r;
  mp_divrem(a, b, q, &r.v);
  if (!mp_test_zero(r)) mp_add_digit(q, 1, q);
}

// ceil(r / 10^s) for r = m 2^e exactly: m 2^(e-s) 5^(-s) as a fraction.
void scaled_ceiling(const mag& r, std::int64_t s, mp_int& q) {
  mp_temp a, b, t;
  int_from_u64(r.m, a);
  mp_set1(b);
  if (s >= 0) {
    mp_set_power(t, 5, static_cast<std::int32_t>(s));
    mp_product(b, t, b);
  } else {
    mp_set_power(t, 5, static_cast<std::int32_t>(-s));
    mp_product(a, t, a);
  }
  const std::int64_t shift = r.e - s;
  if (shift >= 0) mp_shl(a, static_cast<std::int32_t>(shift), a);
  else mp_shl(b, static_cast<std::int32_t>(-shift), b);
  ceil_quotient(a, b, q);
}

// Beyond these, exact scaling would need integers of millions of bits; the
// bound's own 64-bit arithmetic, rounded up, gives a significand at most one
// unit too large there.
constexpr std::int64_t kExactScaleLimit = 100000;

std::uint64_t mag_ceiling(const mag& q) {
  if (q.e >= 0) return q.m << q.e;  // callers keep q below 2^21
  const int s = static_cast<int>(std::min<std::int64_t>(-q.e, 64));
  if (s == 64) return 1;
  const std::uint64_t whole = q.m >> s;
  return whole + ((q.m & ((std::uint64_t{1} << s) - 1)) != 0 ? 1 : 0);
}

// ceil(r / 10^s) as a machine integer, for s with r / 10^s below 10^7.
std::uint64_t significand_up(const mag& r, std::int64_t s) {
  if (std::llabs(s) <= kExactScaleLimit && std::llabs(r.e) <= 64 * kExactScaleLimit) {
    mp_temp q;
    scaled_ceiling(r, s, q);
    std::uint64_t v = 0;
    for (std::int32_t i = q.v.used; i-- > 0;) v = (v << DIGIT_BIT) | q.v.pdigits[i];
    return v;
  }
  return mag_ceiling(mag_div(r, mag_pow10_down(s)));
}

}  // namespace

std::string radius_text(const mag& r) {
  if (mag_is_zero(r)) return "0.00000";
  if (mag_is_inf(r)) return "INF";
  // The decimal exponent from an estimate, then corrected until the rounded
  // up significand has exactly six digits.
  std::int64_t E = static_cast<std::int64_t>(std::floor(mag_log2(r) * std::log10(2.0)));
  std::uint64_t D = 0;
  for (;;) {
    D = significand_up(r, E - 5);
    if (D < 100000) {
      --E;
    } else if (D > 1000000) {
      ++E;
    } else {
      break;
    }
  }
  if (D == 1000000) {
    D = 100000;
    ++E;
  }
  std::string digits = std::to_string(D);
  std::string out = digits.substr(0, 1) + "." + digits.substr(1);
  if (E != 0) out += (E > 0 ? "E+" : "E") + std::to_string(E);
  return out;
}
