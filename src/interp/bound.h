// A small magnitude type for error bounds: a non-negative number m * 2^e with
// a 64-bit mantissa and a 64-bit exponent. Each operation states its
// direction: the plain names round up (the result is never below the exact
// value), the `_down` names round down. Exponents far beyond anything an
// mp_float can reach are clamped so that nothing overflows or wraps: a value
// rounded up that grows past the range becomes infinite, one that shrinks
// below it stays at the smallest positive magnitude (never zero); a value
// rounded down that shrinks below the range becomes zero. So a bound computed
// with these operations is never smaller than the quantity it bounds.
#pragma once

#include <cstdint>

#include "mp_real.h"

struct mag {
  std::uint64_t m = 0;  // 0 for zero, otherwise bit 63 is set
  std::int64_t e = 0;   // value = m * 2^e
};

// The exponent range of finite magnitudes; mag_inf() lies above it.
inline constexpr std::int64_t kMagMaxExp = std::int64_t{1} << 60;
inline constexpr std::int64_t kMagMinExp = -(std::int64_t{1} << 60);

inline mag mag_zero() { return {}; }
mag mag_inf();
inline bool mag_is_zero(const mag& a) { return a.m == 0; }
bool mag_is_inf(const mag& a);

// Exact constructions.
mag mag_from_u64(std::uint64_t v);
mag mag_pow2(std::int64_t k);
mag mag_mul_pow2(const mag& a, std::int64_t k);  // a * 2^k, clamped as above

// |a| rounded up or down; the unit in the last place of a at its own
// precision (2^exponent; 0 for zero), which bounds every rounding of a result
// a by the float operations.
mag mag_abs(const mp_float& a);
mag mag_abs_down(const mp_float& a);
mag mag_ulp(const mp_float& a);
// |m| * 2^k for an integer m, rounded up or down.
mag mag_from_int(const mp_int& m, std::int64_t k);
mag mag_from_int_down(const mp_int& m, std::int64_t k);

mag mag_add(const mag& a, const mag& b);
mag mag_add_down(const mag& a, const mag& b);
mag mag_mul(const mag& a, const mag& b);
mag mag_mul_down(const mag& a, const mag& b);
mag mag_div(const mag& a, const mag& b);       // b > 0; a / 0 is infinite
mag mag_div_down(const mag& a, const mag& b);  // b > 0
// max(a - b, 0) rounded down, and a - b rounded up (0 when b >= a).
mag mag_sub_down(const mag& a, const mag& b);
mag mag_sub(const mag& a, const mag& b);
// 10^k for any k, rounded up or down.
mag mag_pow10(std::int64_t k);
mag mag_pow10_down(std::int64_t k);

// Exact comparison: -1, 0 or 1.
int mag_cmp(const mag& a, const mag& b);
inline bool mag_lt(const mag& a, const mag& b) { return mag_cmp(a, b) < 0; }
inline bool mag_le(const mag& a, const mag& b) { return mag_cmp(a, b) <= 0; }
inline mag mag_max(const mag& a, const mag& b) { return mag_lt(a, b) ? b : a; }

// log2 of the value, approximately (for estimates only, never for a bound);
// -inf for zero, +inf for an infinite magnitude.
double mag_log2(const mag& a);
