#include "bound.h"

#include <cmath>
#include <limits>

namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;
// Infinity sits above every finite exponent, with room left so that the sum
// of two exponents never leaves the 64-bit range.
constexpr std::int64_t kInfExp = std::int64_t{1} << 61;

int bitlen128(u128 v) {
  const std::uint64_t hi = static_cast<std::uint64_t>(v >> 64);
  if (hi != 0) return 128 - __builtin_clzll(hi);
  const std::uint64_t lo = static_cast<std::uint64_t>(v);
  return lo == 0 ? 0 : 64 - __builtin_clzll(lo);
}

// The value v * 2^e, plus something in (0, 2^e) when `sticky`, rounded to a
// 64-bit mantissa in the given direction and brought into range.
mag normalise(u128 v, std::int64_t e, bool sticky, bool up) {
  if (v == 0) {
    // Only a positive remainder below one unit: the smallest magnitude that
    // is still above it when rounding up, zero when rounding down.
    if (!sticky || !up) return mag_zero();
    v = 1;
  }
  int len = bitlen128(v);
  // A remainder below one unit of a short value: one more unit covers it
  // before the value is shifted up (after the shift it would be many units).
  if (sticky && len <= 64) {
    if (up) v += 1;
    sticky = false;
    len = bitlen128(v);
  }
  if (len > 64) {
    const int s = len - 64;
    if ((v & ((u128{1} << s) - 1)) != 0) sticky = true;
    v >>= s;
    e += s;
  } else {
    const int s = 64 - len;
    v <<= s;
    e -= s;
  }
  std::uint64_t m = static_cast<std::uint64_t>(v);
  if (up && sticky) {
    if (m == std::numeric_limits<std::uint64_t>::max()) {
      m = kTopBit;
      e += 1;
    } else {
      m += 1;
    }
  }
  if (e > kMagMaxExp) return up ? mag_inf() : mag{std::numeric_limits<std::uint64_t>::max(), kMagMaxExp};
  if (e < kMagMinExp) return up ? mag{kTopBit, kMagMinExp} : mag_zero();
  return {m, e};
}

// The 64 bits of |a| from bit `lo` up.
std::uint64_t bits_from(const mp_int& a, std::int32_t lo) {
  const std::int32_t dlo = lo / DIGIT_BIT;
  const std::int32_t off = lo % DIGIT_BIT;
  u128 acc = 0;
  const std::int32_t dhi = std::min<std::int32_t>(a.used - 1, dlo + 3);
  for (std::int32_t d = dhi; d >= dlo; --d) acc = (acc << DIGIT_BIT) | a.pdigits[d];
  return static_cast<std::uint64_t>(acc >> off);
}

// The bits below the top 64 are not looked at: rounding up then adds one
// unit whatever they are (2^-63 relative at most), which saves a scan of a
// long mantissa for every bound.
mag from_int(const mp_int& a, std::int64_t k, bool up) {
  if (a.used <= 0) return mag_zero();
  const std::int32_t len = mp_bit_length(a);
  const std::int32_t lo = len > 64 ? len - 64 : 0;
  return normalise(bits_from(a, lo), k + lo, lo > 0, up);
}

mag add(const mag& x, const mag& y, bool up) {
  if (mag_is_inf(x) || mag_is_inf(y)) return mag_inf();
  if (mag_is_zero(x)) return y;
  if (mag_is_zero(y)) return x;
  const mag& a = x.e >= y.e ? x : y;
  const mag& b = x.e >= y.e ? y : x;
  const std::int64_t d = a.e - b.e;
  if (d > 63) return normalise(u128{a.m} << 63, a.e - 63, true, up);
  const u128 s = (u128{a.m} << 63) + (u128{b.m} << (63 - d));
  return normalise(s, a.e - 63, false, up);
}

mag mul(const mag& a, const mag& b, bool up) {
  if (mag_is_inf(a) || mag_is_inf(b)) {
    if (mag_is_zero(a) || mag_is_zero(b)) return mag_zero();
    return mag_inf();
  }
  if (mag_is_zero(a) || mag_is_zero(b)) return mag_zero();
  return normalise(u128{a.m} * b.m, a.e + b.e, false, up);
}

mag divide(const mag& a, const mag& b, bool up) {
  if (mag_is_zero(a)) return mag_zero();
  if (mag_is_zero(b) || mag_is_inf(a)) return up ? mag_inf() : mag_zero();
  if (mag_is_inf(b)) return up ? mag{kTopBit, kMagMinExp} : mag_zero();
  const u128 n = u128{a.m} << 64;
  const u128 q = n / b.m;
  return normalise(q, a.e - 64 - b.e, n % b.m != 0, up);
}

mag pow10_nonneg(std::int64_t k, bool up) {
  mag result = mag_from_u64(1);
  mag base = mag_from_u64(10);
  while (k > 0) {
    if (k & 1) result = mul(result, base, up);
    k >>= 1;
    if (k > 0) base = mul(base, base, up);
  }
  return result;
}

}  // namespace

mag mag_inf() { return {std::numeric_limits<std::uint64_t>::max(), kInfExp}; }

bool mag_is_inf(const mag& a) { return a.e >= kInfExp; }

mag mag_from_u64(std::uint64_t v) { return normalise(v, 0, false, true); }

mag mag_pow2(std::int64_t k) { return normalise(1, k, false, true); }

mag mag_mul_pow2(const mag& a, std::int64_t k) {
  if (mag_is_zero(a) || mag_is_inf(a)) return a;
  // Exponents stay far inside the 64-bit range, so the sum cannot wrap.
  k = std::max(std::min(k, kInfExp), -kInfExp);
  return normalise(a.m, a.e + k, false, true);
}

mag mag_abs(const mp_float& a) { return from_int(a.mantissa, a.exponent, true); }
mag mag_abs_down(const mp_float& a) { return from_int(a.mantissa, a.exponent, false); }

mag mag_ulp(const mp_float& a) {
  if (a.mantissa.used <= 0) return mag_zero();
  return mag_pow2(a.exponent);
}

mag mag_from_int(const mp_int& m, std::int64_t k) { return from_int(m, k, true); }
mag mag_from_int_down(const mp_int& m, std::int64_t k) { return from_int(m, k, false); }

mag mag_add(const mag& a, const mag& b) { return add(a, b, true); }
mag mag_add_down(const mag& a, const mag& b) { return add(a, b, false); }
mag mag_mul(const mag& a, const mag& b) { return mul(a, b, true); }
mag mag_mul_down(const mag& a, const mag& b) { return mul(a, b, false); }
mag mag_div(const mag& a, const mag& b) { return divide(a, b, true); }
mag mag_div_down(const mag& a, const mag& b) { return divide(a, b, false); }

// Both differences are formed exactly on the grid of the smaller operand's
// last bit when the operands are close, and from one-sided estimates when
// they are far apart (then the smaller one is below one unit of the larger).
static mag subtract(const mag& a, const mag& b, bool up) {
  if (mag_cmp(a, b) <= 0) return mag_zero();
  if (mag_is_inf(a)) return up ? mag_inf() : mag{std::numeric_limits<std::uint64_t>::max(), kMagMaxExp};
  if (mag_is_zero(b)) return a;
  const std::int64_t d = a.e - b.e;  // >= 0 since a > b and both are normalised
  if (d > 63) {
    // a - b lies in (a - 2^a.e, a): a.m - 1 units plus a positive remainder.
    return normalise(a.m - 1, a.e, true, up);
  }
  const u128 s = (u128{a.m} << 63) - (u128{b.m} << (63 - d));
  return normalise(s, a.e - 63, false, up);
}

mag mag_sub_down(const mag& a, const mag& b) { return subtract(a, b, false); }
mag mag_sub(const mag& a, const mag& b) { return subtract(a, b, true); }

mag mag_pow10(std::int64_t k) {
  if (k >= 0) return pow10_nonneg(k, true);
  return mag_div(mag_from_u64(1), pow10_nonneg(-k, false));
}

mag mag_pow10_down(std::int64_t k) {
  if (k >= 0) return pow10_nonneg(k, false);
  return mag_div_down(mag_from_u64(1), pow10_nonneg(-k, true));
}

int mag_cmp(const mag& a, const mag& b) {
  if (mag_is_zero(a) || mag_is_zero(b)) return mag_is_zero(a) ? (mag_is_zero(b) ? 0 : -1) : 1;
  if (a.e != b.e) return a.e < b.e ? -1 : 1;
  return a.m < b.m ? -1 : (a.m > b.m ? 1 : 0);
}

double mag_log2(const mag& a) {
  if (mag_is_zero(a)) return -std::numeric_limits<double>::infinity();
  if (mag_is_inf(a)) return std::numeric_limits<double>::infinity();
  return std::log2(static_cast<double>(a.m)) + static_cast<double>(a.e);
}
