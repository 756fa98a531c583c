#include "cert_ball.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

// The value mpf_add, mpf_sub and mpf_div copy first into the destination is
// rounded there before the operation; the radius counts one rounding only,
// so that operand must fit.
void require_fits(const mp_float& first, const mp_float& dest) {
  if (first.bitprec > dest.bitprec) throw std::logic_error("ball operand more precise than its result");
}

// A sum or product of dyadic numbers is a multiple of 2^m, m the lowest set
// bit of the operands (their sum for a product). When the rounded result's
// last place is no coarser than 2^m, the exact value was representable and
// the result is exact; otherwise one unit in its last place bounds the error.

// r := a + b or a - b on midpoints, returning the rounding error; the low
// bits are read before r, which may be a or b, is overwritten.
mag signed_sum(const mp_float& a, const mp_float& b, bool subtract, mp_float& r) {
  std::int64_t m = std::numeric_limits<std::int64_t>::max();
  if (!mpf_is_zero(a)) m = float_low_bit(a);
  if (!mpf_is_zero(b)) m = std::min(m, float_low_bit(b));
  if (subtract) {
    require_fits(b, r);
    mpf_sub(a, b, r);
  } else {
    require_fits(a, r);
    mpf_add(a, b, r);
  }
  // A sum comes out zero only when it is exactly zero.
  if (mpf_is_zero(r) || r.exponent <= m) return mag_zero();
  return mag_ulp(r);
}

// r := a * b on midpoints, returning the rounding error, or the whole
// product when it fell below the exponent range and became zero.
mag product(const mp_float& a, const mp_float& b, mp_float& r) {
  if (mpf_is_zero(a) || mpf_is_zero(b)) {
    mpf_set_zero(r);
    return mag_zero();
  }
  const std::int64_t m = float_low_bit(a) + float_low_bit(b);
  if (&r == &a || &r == &b) {
    // r overwrites an operand: keep its size for the underflow case.
    const mag size = mag_mul(mag_abs(a), mag_abs(b));
    mpf_mul(a, b, r);
    if (mpf_is_zero(r)) return size;
  } else {
    mpf_mul(a, b, r);
    if (mpf_is_zero(r)) return mag_mul(mag_abs(a), mag_abs(b));
  }
  return r.exponent <= m ? mag_zero() : mag_ulp(r);
}

}  // namespace

std::int64_t float_order(const mp_float& a) {
  return std::int64_t{a.exponent} + mp_bit_length(a.mantissa);
}

std::int64_t float_low_bit(const mp_float& a) {
  return std::int64_t{a.exponent} + mp_low_zero_bits(a.mantissa);
}

ball_vec::ball_vec(std::size_t n, std::int32_t bits) {
  v_.reserve(n);
  try {
    for (std::size_t i = 0; i < n; ++i) {
      ball b{};
      mpf_init_prec(b.mid, bits);
      v_.push_back(b);
    }
  } catch (...) {
    for (ball& b : v_) mpf_clear(b.mid);
    throw;
  }
}

ball_vec::~ball_vec() {
  for (ball& b : v_) mpf_clear(b.mid);
}

void ball_set(const mp_float& x, ball& r) {
  mpf_copy(x, r.mid);
  r.rad = mpf_compare(r.mid, x) == 0 ? mag_zero() : mag_ulp(r.mid);
}

void ball_set_zero(ball& r) {
  mpf_set_zero(r.mid);
  r.rad = mag_zero();
}

void ball_set_one(ball& r) {
  mpf_set_one(r.mid);
  r.rad = mag_zero();
}

void ball_neg(const ball& a, ball& r) {
  require_fits(a.mid, r.mid);
  const mag rad = a.rad;
  mpf_negate(a.mid, r.mid);
  r.rad = rad;
}

void ball_add(const ball& a, const ball& b, ball& r) {
  const mag rad = mag_add(a.rad, b.rad);
  r.rad = mag_add(rad, signed_sum(a.mid, b.mid, false, r.mid));
}

void ball_sub(const ball& a, const ball& b, ball& r) {
  const mag rad = mag_add(a.rad, b.rad);
  r.rad = mag_add(rad, signed_sum(a.mid, b.mid, true, r.mid));
}

void ball_sub_exact(const ball& a, const mp_float& x, ball& r) {
  const mag rad = a.rad;
  r.rad = mag_add(rad, signed_sum(a.mid, x, true, r.mid));
}

void ball_exact_sub(const mp_float& x, const ball& a, ball& r) {
  const mag rad = a.rad;
  r.rad = mag_add(rad, signed_sum(x, a.mid, true, r.mid));
}

void ball_add_exact(const ball& a, const mp_float& x, ball& r) {
  const mag rad = a.rad;
  r.rad = mag_add(rad, signed_sum(a.mid, x, false, r.mid));
}

namespace {

// |a| rb + |b| ra + ra rb, skipping the sizes an exact operand does not need.
mag product_radius(const ball& a, const ball& b) {
  mag rad = mag_mul(a.rad, b.rad);
  if (!mag_is_zero(b.rad)) rad = mag_add(rad, mag_mul(mag_abs(a.mid), b.rad));
  if (!mag_is_zero(a.rad)) rad = mag_add(rad, mag_mul(mag_abs(b.mid), a.rad));
  return rad;
}

}  // namespace

void ball_mul(const ball& a, const ball& b, ball& r) {
  const mag rad = product_radius(a, b);
  r.rad = mag_add(rad, product(a.mid, b.mid, r.mid));
}

void ball_mul_exact(const ball& a, const mp_float& x, ball& r) {
  const mag rad = mag_is_zero(a.rad) ? mag_zero() : mag_mul(a.rad, mag_abs(x));
  r.rad = mag_add(rad, product(a.mid, x, r.mid));
}

void ball_div(const ball& a, const ball& b, ball& r) {
  require_fits(a.mid, r.mid);
  const mag ma = mag_abs(a.mid);
  const mag mb = mag_abs(b.mid);
  const mag mb_low = mag_abs_down(b.mid);
  const mag least = mag_sub_down(mb_low, b.rad);  // the least |b| in the ball
  if (mag_is_zero(least)) {
    // The ball of b holds zero: nothing can be said. The midpoint is set to
    // zero only so that it stays a finite number.
    mpf_set_zero(r.mid);
    r.rad = mag_inf();
    return;
  }
  // |a/b - a0/b0| <= (|b0| ra + |a0| rb) / (|b0| (|b0| - rb)).
  mag rad = mag_div(mag_add(mag_mul(mb, a.rad), mag_mul(ma, b.rad)), mag_mul_down(mb_low, least));
  const bool nonzero = !mpf_is_zero(a.mid);
  mpf_div(a.mid, b.mid, r.mid);
  // The quotient is truncated and then rounded: less than one unit in the
  // last place; after an underflow to zero, the whole quotient.
  if (nonzero && mpf_is_zero(r.mid)) rad = mag_add(rad, mag_div(ma, mb_low));
  r.rad = mag_add(rad, mag_ulp(r.mid));
}

mag ball_abs_upper(const ball& a) { return mag_add(mag_abs(a.mid), a.rad); }

void mpf_short_copy(const mp_float& x, mp_float& r) {
  std::int32_t bits = MPF_MIN_BITS;
  if (!mpf_is_zero(x)) {
    const std::int32_t len = mp_bit_length(x.mantissa);
    const std::int32_t low = mp_low_zero_bits(x.mantissa);
    bits = std::max(bits, len - low);
  }
  mpf_copy_exact(x, r);
  mpf_change_prec(r, bits);
}

void int_from_u64(std::uint64_t v, mp_int& a) {
  mp_set(a, static_cast<std::uint32_t>(v >> (2 * DIGIT_BIT)));
  for (int shift = DIGIT_BIT; shift >= 0; shift -= DIGIT_BIT) {
    mp_shl(a, DIGIT_BIT, a);
    mp_add_digit(a, static_cast<std::uint32_t>((v >> shift) & MP_DIGIT_MASK), a);
  }
}

bool mpf_set_mag(const mag& m, mp_float& r) {
  if (mag_is_zero(m)) {
    mpf_set_zero(r);
    return true;
  }
  // Far inside the exponent range, so that neither the shift to the
  // precision nor the scaling below can leave it.
  constexpr std::int64_t kLimit = std::int64_t{1} << 30;
  if (mag_is_inf(m) || m.e > kLimit || m.e < -kLimit) return false;
  mp_temp v;
  int_from_u64(m.m, v);
  mpf_set_mp(r, v);
  mpf_mul_pow2(r, static_cast<std::int32_t>(m.e), r);
  return true;
}
