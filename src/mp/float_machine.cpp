#include <cstdint>
#include <cstring>
#include <limits>

#include "float_internal.h"

namespace {

// The 80-bit extended value as stored: bytes 0-7 the significand with its
// explicit integer bit, bytes 8-9 the sign (bit 15) and the biased exponent.
struct ext_fields {
  std::uint64_t significand;
  std::uint16_t sign_exp;
};

constexpr std::uint16_t kExtExpMask = 0x7FFF;
constexpr std::int32_t kExtBias64 = 16446;  // bias 16383 plus the 63 fraction bits

ext_fields ext_unpack(long double x) {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &x, sizeof bytes);
  ext_fields f{};
  std::memcpy(&f.significand, bytes, 8);
  std::memcpy(&f.sign_exp, bytes + 8, 2);
  return f;
}

long double ext_pack(ext_fields f) {
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &f.significand, 8);
  std::memcpy(bytes + 8, &f.sign_exp, 2);
  long double x;
  std::memcpy(&x, bytes, sizeof bytes);
  return x;
}

long double ext_infinity(bool negative) {
  return negative ? -std::numeric_limits<long double>::infinity()
                  : std::numeric_limits<long double>::infinity();
}

// m = v for a value of up to 64 bits (three digits).
void mp_set_u64(mp_int& m, std::uint64_t v) {
  mp_set(m, static_cast<mp_digit>(v >> (2 * DIGIT_BIT)));
  mp_shl(m, DIGIT_BIT, m);
  mp_add_digit(m, static_cast<mp_digit>(v >> DIGIT_BIT) & MP_DIGIT_MASK, m);
  mp_shl(m, DIGIT_BIT, m);
  mp_add_digit(m, static_cast<mp_digit>(v) & MP_DIGIT_MASK, m);
}

void set_scaled_u64(mp_float& a, std::uint64_t significand, bool negative, std::int32_t exponent) {
  mp_set_u64(a.mantissa, significand);
  if (negative) mpf_flip_sign(a);
  a.exponent = exponent;
  s_mpf_round(a);
}

// Counts beyond the 32-bit range can reach here from a denormal's rescaling;
// 64 bits keep the exponent sums from wrapping.
long double ext_scale(std::int64_t n, long double x) {
  const ext_fields f = ext_unpack(x);
  const std::int32_t field = f.sign_exp & kExtExpMask;
  if (field == kExtExpMask || n == 0 || x == 0.0L) return x;
  if (field == 0) return ext_scale(n - 64, x * 0x1p64L);
  const std::int64_t scaled = field + n;
  if (scaled > 32766) return ext_infinity(x < 0.0L);
  const std::uint16_t sign = f.sign_exp & 0x8000;
  if (scaled >= 1)
    return ext_pack({f.significand, static_cast<std::uint16_t>(sign | scaled)});
  if (scaled < -63) return 0.0L;
  // One rounding into the denormal range, by the unit's own division.
  return ext_pack({f.significand, static_cast<std::uint16_t>(sign | (scaled + 64))}) / 0x1p64L;
}

}  // namespace

void mpf_set_dbl(mp_float& a, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const auto field = static_cast<std::int32_t>((bits >> 52) & 0x7FF);
  if (field == 0x7FF) throw MPXBadArg("mpf_set_dbl: NAN or INF");
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (field != 0)
    set_scaled_u64(a, fraction | (std::uint64_t{1} << 52), (bits >> 63) != 0, field - 1075);
  else
    set_scaled_u64(a, fraction, (bits >> 63) != 0, -1074);
}

// Encodings whose integer bit disagrees with the exponent field are taken at
// face value: the stored significand times the field's power of two.
void mpf_set_ext(mp_float& a, long double x) {
  const ext_fields f = ext_unpack(x);
  const std::int32_t field = f.sign_exp & kExtExpMask;
  if (field == kExtExpMask) throw MPXBadArg("mpf_set_ext: NAN or INF");
  set_scaled_u64(a, f.significand, (f.sign_exp & 0x8000) != 0,
                 field != 0 ? field - kExtBias64 : 1 - kExtBias64);
}

// Rounded to 64 bits first and scaled after, so a result in the denormal
// range is rounded twice.
long double mpf_get_ext(const mp_float& a) {
  mpf_temp t(a.bitprec > 64 ? a.bitprec : 64);
  mpf_set_ext(t, std::numeric_limits<long double>::max());
  if (mpf_compare_abs(a, t) == 1) return ext_infinity(a.mantissa.sign != 0);
  mpf_copy_exact(a, t);
  mpf_change_prec(t, 64);
  return mp_get_ext_scaled(t.v.mantissa, t.v.exponent);
}

std::int32_t mpf_compare_ext(const mp_float& a, long double x) {
  mpf_temp t(a.bitprec);
  mpf_set_ext(t, x);
  return mpf_compare(a, t);
}

long double mp_get_ext_scaled(const mp_int& m, std::int32_t e) {
  if (mp_test_zero(m)) return 0.0L;
  const std::int64_t order = std::int64_t{mp_bit_length(m)} + e;
  if (order > 16384) return ext_infinity(m.sign != 0);
  if (order < -16445) return 0.0L;
  // At most the top four digits: 124 bits, rounded to 64 as they are added.
  const std::int32_t lo = m.used > 4 ? m.used - 4 : 0;
  long double sum = 0.0L;
  for (std::int32_t i = m.used - 1; i >= lo; --i)
    sum = ext_scale(DIGIT_BIT, sum) + static_cast<long double>(m.pdigits[i]);
  const long double r = ext_scale(std::int64_t{e} + std::int64_t{DIGIT_BIT} * lo, sum);
  return m.sign != 0 ? -r : r;
}

long double ext_mul_pow2(std::int32_t n, long double x) { return ext_scale(n, x); }
