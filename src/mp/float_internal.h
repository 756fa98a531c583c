// Internal to the float code: the rounding rule and the exponent rule that
// every representation shares, and the rounding step applied to a mantissa
// that is still in a work area, so that a product or a sum is formed once
// and written into its destination in the same pass that rounds it.
#pragma once

#include <cstdint>

#include "int_internal.h"
#include "mp_real.h"

// ---- Workers ------------------------------------------------------------------

// Rounds a's mantissa to a's precision, to nearest, ties to even, and
// normalises a shorter one; a zero mantissa gets exponent 0.
void s_mpf_round(mp_float& a);
// a's exponent plus n under the exponent rule below; nothing for zero.
void s_mpf_incexp(mp_float& a, std::int32_t n);
// exponent + bit length of the mantissa (capped at INT32_MAX); -2147483647 for zero.
std::int32_t s_mpf_order(const mp_float& a);
// a := a + b at a's precision, one rounding.
void s_mpf_incf(mp_float& a, const mp_float& b);

// ---- Small steps of the text conversion ------------------------------------------

void mpf_init_pair_prec(mp_float& a, mp_float& b, std::int32_t bits);
void mpf_clear_pair(mp_float& a, mp_float& b);
bool mpf_is_one(const mp_float& a);
bool mpf_is_ge(const mp_float& a, const mp_float& b);
bool mpf_is_negative(const mp_float& a);
void mpf_clear_sign(mp_float& a);
// The integer part of a: its mantissa shifted by its exponent.
void mpf_trunc_mp(const mp_float& a, mp_int& m);

namespace mpf_detail {

// The rounding rule, decided here and nowhere else: to nearest, ties to
// even. Given the first dropped bit, whether any later dropped bit is set,
// and the lowest kept bit, says whether the magnitude goes up by one unit.
// Written with & and | so that callers in hot loops get no branch.
inline bool rounds_up(bool round_bit, bool sticky, bool lowest_kept) {
  return round_bit & (sticky | lowest_kept);
}

// The same rule as a sum, for word loops that round by adding: with D the
// dropped bits below a unit 2^p, D + 2^(p-1) - 1 + carry_in reaches 2^p
// exactly when rounds_up holds (the first dropped bit is D's bit p-1; D's
// lower bits or the sticky part, else the lowest kept bit, then carry a
// tie or more into bit p), so the sum's carry into bit p is the increment.
inline bool rounding_carry_in(bool sticky, bool lowest_kept) { return sticky | lowest_kept; }

// The exponent rule, applied here and nowhere else: the value's exponent
// becomes e when e fits 32 bits; above them MPXOverflow "s_mpf_incexp" is
// raised with the value untouched; below them the value is indistinguishable
// from zero and becomes 0 (returns false).
bool set_exponent(mp_float& a, std::int64_t e);

// Makes room in m for a rounded mantissa of `digits` digits (plus one for a
// carry) and clears what a longer old value left above them.
mp_digit* prepare_mantissa(mp_int& m, int digits);

// c := s_mpf_round of the value sign * src[0..n) * 2^(DIGIT_BIT * zeros) with
// the exponent already in c.exponent, exactly as if that mantissa had been
// stored in c first: the same exponent steps, checks and rounding. src may
// not overlap c's digits.
void round_span_into(mp_float& c, const mp_digit* src, int n, int zeros, std::uint16_t sign);

}  // namespace mpf_detail
