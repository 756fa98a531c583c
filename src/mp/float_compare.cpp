#include <cstdint>

#include "float_internal.h"

std::int32_t mpf_compare(const mp_float& a, const mp_float& b) {
  if (a.mantissa.sign != b.mantissa.sign) return a.mantissa.sign != 0 ? -1 : 1;
  return a.mantissa.sign == 0 ? mpf_compare_abs(a, b) : mpf_compare_abs(b, a);
}

// Same order with different exponents happens only between precisions. The
// magnitudes are compared as integers aligned on the smaller exponent: a
// rounded difference of the two would end as zero when its exponent falls
// below the smallest one, calling unequal values equal.
std::int32_t mpf_compare_abs(const mp_float& a, const mp_float& b) {
  const bool a_zero = mpf_is_zero(a), b_zero = mpf_is_zero(b);
  if (a_zero || b_zero) return a_zero == b_zero ? 0 : (a_zero ? -1 : 1);
  if (a.exponent == b.exponent) return mp_compare_abs(a.mantissa, b.mantissa);
  const std::int32_t oa = s_mpf_order(a), ob = s_mpf_order(b);
  if (oa != ob) return oa > ob ? 1 : -1;
  // Equal orders keep the exponents within the larger precision of each other.
  mp_temp aligned;
  if (a.exponent > b.exponent) {
    mp_shl(a.mantissa, static_cast<std::int32_t>(std::int64_t{a.exponent} - b.exponent), aligned);
    return mp_compare_abs(aligned, b.mantissa);
  }
  mp_shl(b.mantissa, static_cast<std::int32_t>(std::int64_t{b.exponent} - a.exponent), aligned);
  return mp_compare_abs(a.mantissa, aligned);
}
