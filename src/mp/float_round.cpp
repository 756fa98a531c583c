#include <cstdint>

#include "mp_real.h"

void s_mpf_incexp(mp_float& a, std::int32_t n) {
  if (mp_test_zero(a.mantissa)) return;
  std::int32_t sum;
  if (!add32_checked(a.exponent, n, sum)) {
    a.exponent = sum;
  } else if (a.exponent >= 0) {
    throw MPXOverflow("s_mpf_incexp");
  } else {
    // Below the smallest exponent a value is indistinguishable from zero.
    mpf_set_zero(a);
  }
}

std::int32_t s_mpf_order(const mp_float& a) {
  const mp_int& m = a.mantissa;
  if (m.used <= 0) return -2147483647;
  const std::int64_t order = std::int64_t{a.exponent} + std::int64_t{31} * (m.used - 1) +
                             bitlen32(m.pdigits[m.used - 1]);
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
  if (!round_bit) return;
  if ((m.pdigits[0] & 1u) != 0) {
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
  } else if (sticky) {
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
