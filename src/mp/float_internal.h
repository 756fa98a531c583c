// Internal to the float code: the rounding step applied to a mantissa that
// is still in a work area, so that a product or a sum is formed once and
// written into its destination in the same pass that rounds it.
#pragma once

#include "int_internal.h"
#include "mp_real.h"

namespace mpf_detail {

// c := s_mpf_round of the value sign * src[0..n) * 2^(31 * zeros) with the
// exponent already in c.exponent, exactly as if that mantissa had been stored
// in c first: the same exponent steps, checks and rounding. src may not
// overlap c's digits.
void round_span_into(mp_float& c, const mp_digit* src, int n, int zeros, std::uint16_t sign);

// The exponent step of s_mpf_incexp for a value known to be non-zero:
// false when the value underflows to zero (c is then set to zero).
bool step_exponent(mp_float& c, std::int64_t n);

}  // namespace mpf_detail
