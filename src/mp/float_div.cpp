#include <cstdint>

#include "float_internal.h"
#include "word_arith.h"

namespace {

// From this divisor length (in digits) the division on 64-bit words beats the
// digit routes; the truncated quotient is the same either way.
constexpr int kWordDivisionDigits = 8;

// q := a / b truncated toward zero, negative when the signs differ; q may be a.
// A divisor of few bits at a long precision (a product of short differences,
// say) is mostly low zero digits: dividing both by that power of the base
// first leaves the same quotient, floor(floor(a / B^z) / (b / B^z)), for a
// division by the short part alone.
void truncated_quotient(const mp_int& a, const mp_int& b, mp_int& q) {
  if (b.used < kWordDivisionDigits || a.used < b.used) return mp_quotient(a, b, q);
  const int n = a.used - b.used + 1;
  int z = 0;
  while (b.pdigits[z] == 0) ++z;
  mpk::scratch_frame frame;
  mp_digit* digits = frame.take(static_cast<std::size_t>(n));
  mpw::divrem_digits(digits, nullptr, a.pdigits + z, a.used - z, b.pdigits + z, b.used - z);
  mpk::store(q, digits, n, a.sign != b.sign ? 1 : 0);
}

// t's exponent lowered by b's exponent. The negation of b's exponent does not
// fit 32 bits when that is -2^31, so the step is taken in 64 bits.
void lower_exponent_by(mp_float& t, std::int32_t e) {
  if (!mp_test_zero(t.mantissa)) mpf_detail::set_exponent(t, std::int64_t{t.exponent} - e);
}

}  // namespace

// The quotient keeps one or two bits beyond c's precision and the remainder
// is dropped: a quotient whose single extra bit is 1 rounds as an exact tie.
// This is the division's defined result, not a correctly rounded one.
void mpf_div(const mp_float& a, const mp_float& b, mp_float& c) {
  if (mpf_is_zero(b)) throw MPXRange("mpf_div: b=0");
  if (mpf_is_zero(a)) {
    mpf_set_zero(c);
    return;
  }
  if (&a == &b) {
    mpf_set_one(c);
    return;
  }
  mpf_temp t(c.bitprec);
  mpf_copy(a, t);
  const std::int32_t s =
      mp_bit_length(b.mantissa) - mp_bit_length(t.v.mantissa) + 1 + t.v.bitprec;
  lower_exponent_by(t, b.exponent);
  if (s > 0) {
    s_mpf_incexp(t, -s);
    mp_shl(t.v.mantissa, s, t.v.mantissa);
  }
  truncated_quotient(t.v.mantissa, b.mantissa, t.v.mantissa);
  s_mpf_round(t);
  mpf_swap(t, c);
}

void mpf_recip(const mp_float& a, mp_float& c) {
  mpf_temp one;
  mpf_set_one(one);
  mpf_div(one, a, c);
}

void mpf_expt_int(const mp_float& a, std::int32_t n, mp_float& c) {
  if (n < 0) {
    // -2^31 has no positive counterpart to raise the reciprocal to; it is
    // refused like its neighbour rather than wrapped.
    if (n == -2147483647 || n == INT32_MIN) throw MPXBadArg("mpf_expt_int: b = -MaxLongint");
    mpf_recip(a, c);
    mpf_expt_int(c, -n, c);
    return;
  }
  if (mpf_is_zero(a)) {
    mpf_set_zero(c);
    return;
  }
  if (n == 0) {
    mpf_set_one(c);
    return;
  }
  if (n == 1) {
    mpf_copy(a, c);
    return;
  }
  mpf_temp t(c.bitprec);
  mpf_copy(a, t);
  mpf_set_one(c);
  auto k = static_cast<std::uint32_t>(n);
  for (;;) {
    if ((k & 1u) != 0) mpf_mul(c, t, c);
    k >>= 1;
    if (k == 0) break;
    mpf_sqr(t, t);
  }
}
