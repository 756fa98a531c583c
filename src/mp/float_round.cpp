#include <cstdint>

#include "float_internal.h"

namespace mpf_detail {

bool set_exponent(mp_float& a, std::int64_t e) {
  if (e > INT32_MAX) throw MPXOverflow("s_mpf_incexp");
  if (e < INT32_MIN) {
    // Below the smallest exponent a value is indistinguishable from zero.
    mpf_set_zero(a);
    return false;
  }
  a.exponent = static_cast<std::int32_t>(e);
  return true;
}

}  // namespace mpf_detail

void s_mpf_incexp(mp_float& a, std::int32_t n) {
  if (mp_test_zero(a.mantissa)) return;
  mpf_detail::set_exponent(a, std::int64_t{a.exponent} + n);
}

std::int32_t s_mpf_order(const mp_float& a) {
  if (a.mantissa.used <= 0) return -2147483647;
  const std::int64_t order = std::int64_t{a.exponent} + mp_bit_length(a.mantissa);
  return order > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(order);
}

namespace {

// Drops d > 0 low bits of the mantissa, rounding the magnitude to nearest,
// ties to even. Only the round bit and the lowest set bit are read, so no
// remainder is ever formed.
void round_off_bits(mp_float& a, std::int32_t d) {
  mp_int& m = a.mantissa;
  s_mpf_incexp(a, d);  // before the mantissa changes, so an overflow leaves it intact
  const bool round_bit = mp_test_bit(m, d - 1);
  const bool sticky = round_bit && mp_low_zero_bits(m) < d - 1;
  mp_shr_bits(m, d, m);
  const bool lowest_kept = (m.pdigits[0] & 1u) != 0;
  if (!mpf_detail::rounds_up(round_bit, sticky, lowest_kept)) return;
  if (lowest_kept) {
    const std::int32_t used = m.used;
    const mp_digit top = m.pdigits[used - 1];
    if (m.sign == 0)
      mp_increment(m);
    else
      mp_decrement(m);
    if (m.used == used && m.pdigits[used - 1] == top) return;
    // The carry ran through every kept bit: 2^P, renormalised to P bits.
    if (mp_bit_length(m) > a.bitprec) {
      mp_shr_bits(m, 1, m);
      s_mpf_incexp(a, 1);
    }
  } else {
    m.pdigits[0] += 1;  // the lowest bit is 0, so no carry leaves the digit
  }
}

}  // namespace

void s_mpf_round(mp_float& a) {
  const std::int32_t length = mp_bit_length(a.mantissa);
  const std::int32_t prec = a.bitprec;
  if (length > prec) {
    round_off_bits(a, length - prec);
  } else if (length < prec) {
    if (length == 0) {
      mpf_set_zero(a);
      return;
    }
    const std::int32_t d = prec - length;
    s_mpf_incexp(a, -d);
    mp_shl(a.mantissa, d, a.mantissa);
  }
}

namespace mpf_detail {

namespace {

bool step_exponent(mp_float& c, std::int64_t n) { return set_exponent(c, std::int64_t{c.exponent} + n); }


bool bit_of(const mp_digit* src, int n, std::int64_t j) {
  std::int64_t q = j / DIGIT_BIT;
  return q < n && ((src[q] >> (j % DIGIT_BIT)) & 1) != 0;
}

bool any_bit_below(const mp_digit* src, int n, std::int64_t j) {
  std::int64_t q = j / DIGIT_BIT;
  for (std::int64_t i = 0; i < q && i < n; ++i)
    if (src[i] != 0) return true;
  return q < n && (src[q] & ((mp_digit{1} << (j % DIGIT_BIT)) - 1)) != 0;
}

}  // namespace

mp_digit* prepare_mantissa(mp_int& m, int digits) {
  if (m.capacity < digits + 1) mp_grow(m, digits + 1);
  if (m.used > digits) mpk::zero(m.pdigits + digits, m.used - digits);
  return m.pdigits;
}

void round_span_into(mp_float& c, const mp_digit* src, int n, int zeros, std::uint16_t sign) {
  n = mpk::norm(src, n);
  if (n == 0) return mpf_set_zero(c);
  const std::int64_t len = std::int64_t{bitlen32(src[n - 1])} + DIGIT_BIT * (std::int64_t{n - 1} + zeros);
  const std::int32_t prec = c.bitprec;
  const int digits = (prec + DIGIT_BIT - 1) / DIGIT_BIT;
  mp_int& m = c.mantissa;
  if (len <= prec) {
    if (len < prec && !step_exponent(c, -(prec - len))) return;
    // exact: the whole value moves up to the top of prec bits
    mp_digit* out = prepare_mantissa(m, digits);
    mpk::shift_left_into(out, digits, src, n, (prec - len) + std::int64_t{DIGIT_BIT} * zeros);
    m.used = digits;
    m.sign = sign;
    return;
  }
  const std::int64_t d = len - prec;
  if (!step_exponent(c, d)) return;
  const std::int64_t shift = d - std::int64_t{DIGIT_BIT} * zeros;  // on src itself
  bool round_bit = false, sticky = false;
  if (shift >= 1) {
    round_bit = bit_of(src, n, shift - 1);
    sticky = round_bit && any_bit_below(src, n, shift - 1);
  }
  mp_digit* out = prepare_mantissa(m, digits);
  if (shift >= 0) {
    mpk::shift_right_into(out, digits, src, n, shift);
  } else {
    mpk::shift_left_into(out, digits, src, n, -shift);
  }
  m.used = digits;
  m.sign = sign;
  if (!rounds_up(round_bit, sticky, (out[0] & 1) != 0)) return;
  // Round the magnitude up; a carry through every kept bit gives 2^prec.
  mp_digit carry = 1;
  for (int i = 0; i < digits && carry != 0; ++i) {
    mp_digit t = out[i] + carry;
    out[i] = t & MP_DIGIT_MASK;
    carry = t >> DIGIT_BIT;
  }
  if (carry != 0 || bitlen32(out[digits - 1]) + DIGIT_BIT * (digits - 1) > prec) {
    // all ones became 2^prec: keep prec bits, one more exponent step
    mpk::zero(out, digits);
    out[(prec - 1) / DIGIT_BIT] = mp_digit{1} << ((prec - 1) % DIGIT_BIT);
    step_exponent(c, 1);
  }
}

}  // namespace mpf_detail
