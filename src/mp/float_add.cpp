#include <algorithm>
#include <cstdint>

#include "float_internal.h"

namespace {

bool fits32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The aligned operand of a sum is built in one record per thread, reused
// from sum to sum, so additions at a steady precision stop asking the heap
// for storage after the first.
struct shift_scratch {
  mp_int v{};
  shift_scratch() = default;
  shift_scratch(const shift_scratch&) = delete;
  shift_scratch& operator=(const shift_scratch&) = delete;
  ~shift_scratch() { mp_release(v); }
  mp_int& get() {
    if (v.pdigits == nullptr) mp_init_default(v);
    return v;
  }
};
thread_local shift_scratch t_shifted;

// acc = acc + b * 2^shift, exact; shift > 0.
void add_shifted_operand(mp_int& acc, const mp_int& b, std::int32_t shift) {
  mp_int& shifted = t_shifted.get();
  mp_shl(b, shift, shifted);
  mp_sum(acc, shifted, acc);
}

// The exact sum sign_x * |x| * 2^x.exponent + y, formed in a work area at
// the smaller of the two exponents and rounded straight into c.
void aligned_sum_into(const mp_float& x, std::uint16_t sx, const mp_float& y, mp_float& c) {
  const std::int32_t base = std::min(x.exponent, y.exponent);
  const bool x_high = x.exponent > base;
  const mp_int& hi = x_high ? x.mantissa : y.mantissa;  // the one shifted up
  const mp_int& lo = x_high ? y.mantissa : x.mantissa;
  const std::uint16_t shi = x_high ? sx : y.mantissa.sign, slo = x_high ? y.mantissa.sign : sx;
  const std::int64_t shift = std::int64_t{x_high ? x.exponent : y.exponent} - base;
  const std::int64_t hin64 = (mp_bit_length(hi) + shift + DIGIT_BIT - 1) / DIGIT_BIT;
  const int hin = static_cast<int>(hin64), lon = lo.used;
  const int n = std::max(hin, lon) + 1;
  mpk::scratch_frame frame;
  mp_digit* w = frame.take(n);
  mpk::shift_left_into(w, hin, hi.pdigits, hi.used, shift);
  std::uint16_t sign = shi;
  int sn;
  if (shi == slo) {
    sn = n;
    w[n - 1] = hin >= lon ? mpk::add(w, w, hin, lo.pdigits, lon) : mpk::add(w, lo.pdigits, lon, w, hin);
  } else if (mpk::cmp(w, mpk::norm(w, hin), lo.pdigits, lon) >= 0) {
    sn = hin;
    mpk::sub(w, w, hin, lo.pdigits, lon);
  } else {
    sn = lon;
    mpk::sub(w, lo.pdigits, lon, w, hin);
    sign = slo;
  }
  c.exponent = base;
  mpf_detail::round_span_into(c, w, sn, 0, sign);
}

// c = round((+-x rounded to c's precision) + y), the sum as the literal steps
// form it (x copied into a temporary at c's precision, then s_mpf_incf),
// without the temporary. Taken when that copy is exact and stays in the
// exponent range, which is every sum of the engine; false leaves the case to
// the literal steps.
bool fused_sum(const mp_float& x, bool negate_x, const mp_float& y, mp_float& c) {
  const std::int32_t prec = c.bitprec;
  if (x.bitprec > prec) return false;
  const std::int32_t lx = mp_bit_length(x.mantissa);
  const std::int64_t te = std::int64_t{x.exponent} - (prec - lx);  // the copy's exponent
  if (te < INT32_MIN) return false;
  const std::uint16_t sx = negate_x ? x.mantissa.sign ^ 1 : x.mantissa.sign;
  const std::int64_t d = std::min<std::int64_t>(std::int64_t{x.exponent} + lx, INT32_MAX) - s_mpf_order(y);
  const bool d_fits = fits32(d);
  if (d_fits && (d > std::int64_t{prec} + 1 || -d > std::int64_t{prec} + 1)) {
    // One operand lies wholly below the rounding position of the other.
    const mp_float& kept = d < 0 ? y : x;
    const std::uint16_t sign = d < 0 ? y.mantissa.sign : sx;
    if (&kept == &c) {
      if (sign != c.mantissa.sign) mpf_flip_sign(c);  // already at prec bits
      return true;
    }
    c.exponent = kept.exponent;
    mpf_detail::round_span_into(c, kept.mantissa.pdigits, kept.mantissa.used, 0, sign);
    return true;
  }
  if (!d_fits || !fits32(te - y.exponent)) throw MPXOverflow("s_mpf_incf");
  aligned_sum_into(x, sx, y, c);
  return true;
}

}  // namespace

void s_mpf_incf(mp_float& a, const mp_float& b) {
  if (mpf_is_zero(b)) return;
  if (mpf_is_zero(a)) {
    mpf_copy(b, a);
    return;
  }
  if (&a == &b) {
    s_mpf_incexp(a, 1);
    return;
  }
  const std::int64_t d = std::int64_t{s_mpf_order(a)} - s_mpf_order(b);
  const bool d_fits = fits32(d);
  if (d_fits && (d > std::int64_t{a.bitprec} + 1 || -d > std::int64_t{a.bitprec} + 1)) {
    // The smaller operand lies wholly below the rounding position: forming
    // the sum would only build a huge shifted mantissa to throw away.
    if (d < 0) mpf_copy(b, a);
    return;
  }
  const std::int64_t ediff = std::int64_t{a.exponent} - b.exponent;
  if (!d_fits || !fits32(ediff)) throw MPXOverflow("s_mpf_incf");
  // Alignment only ever shifts left, so the sum is exact before the one rounding.
  if (ediff > 0) {
    mp_shl(a.mantissa, static_cast<std::int32_t>(ediff), a.mantissa);
    mp_sum(a.mantissa, b.mantissa, a.mantissa);
    a.exponent = b.exponent;
  } else if (ediff < 0) {
    add_shifted_operand(a.mantissa, b.mantissa, static_cast<std::int32_t>(-ediff));
  } else {
    mp_sum(a.mantissa, b.mantissa, a.mantissa);
  }
  s_mpf_round(a);
}

// The first-copied operand (a, or -b for a difference) is rounded to c's
// precision before the sum is formed. When that copy is exact the sum is
// formed without a temporary; otherwise the literal steps run in one.
void mpf_add(const mp_float& a, const mp_float& b, mp_float& c) {
  if (mpf_is_zero(a)) return mpf_copy(b, c);
  if (mpf_is_zero(b)) return mpf_copy(a, c);
  if (&a == &b) return mpf_mul_pow2(a, 1, c);
  if (fused_sum(a, false, b, c)) return;
  mpf_temp t(c.bitprec);
  mpf_copy(a, t);
  s_mpf_incf(t, b);
  mpf_swap(t, c);
}

void mpf_sub(const mp_float& a, const mp_float& b, mp_float& c) {
  if (mpf_is_zero(b)) return mpf_copy(a, c);
  if (mpf_is_zero(a)) return mpf_negate(b, c);
  if (&a == &b) return mpf_set_zero(c);
  if (fused_sum(b, true, a, c)) return;
  mpf_temp t(c.bitprec);
  mpf_negate(b, t);
  s_mpf_incf(t, a);
  mpf_swap(t, c);
}

void mpf_add_mp(const mp_float& a, const mp_int& m, mp_float& c) {
  if (mpf_is_zero(a)) {
    mpf_set_mp(c, m);
  } else if (mp_test_zero(m)) {
    mpf_copy(a, c);
  } else {
    mpf_temp t(c.bitprec);
    mpf_set_mp(t, m);
    s_mpf_incf(t, a);
    mpf_swap(t, c);
  }
}

void mpf_negate(const mp_float& a, mp_float& b) {
  mp_negate(a.mantissa, b.mantissa);
  if (&a == &b) return;
  b.exponent = a.exponent;
  if (a.bitprec != b.bitprec) s_mpf_round(b);
}

void mpf_abs(const mp_float& a, mp_float& b) {
  mp_magnitude(a.mantissa, b.mantissa);
  if (&a == &b) return;
  b.exponent = a.exponent;
  if (a.bitprec != b.bitprec) s_mpf_round(b);
}
