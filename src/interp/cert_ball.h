// Internal to the certificates: balls, a midpoint mp_float with a radius
// magnitude, and the few operations the certificates need. The true value
// always lies within the radius of the midpoint.
//
// Each operation rounds its midpoint once, at the destination's precision,
// and adds one unit in the last place of the result to the radius: that
// covers the rounding to nearest of sums and products and the quotient's
// truncation plus rounding. Sums and quotients round their first operand
// to the destination's precision before the operation proper, so such an
// operand must not be more precise than the destination (checked).
#pragma once

#include <cstddef>
#include <vector>

#include "bound.h"
#include "mp_real.h"

struct ball {
  mp_float mid;
  mag rad;
};

// A vector of balls at one precision that owns its midpoints.
class ball_vec {
 public:
  ball_vec(std::size_t n, std::int32_t bits);
  ~ball_vec();
  ball_vec(const ball_vec&) = delete;
  ball_vec& operator=(const ball_vec&) = delete;

  std::size_t size() const { return v_.size(); }
  ball& operator[](std::size_t i) { return v_[i]; }
  const ball& operator[](std::size_t i) const { return v_[i]; }

 private:
  std::vector<ball> v_;
};

// One ball for a scope.
struct ball_temp {
  ball b{};
  explicit ball_temp(std::int32_t bits) { mpf_init_prec(b.mid, bits); }
  ~ball_temp() { mpf_clear(b.mid); }
  ball_temp(const ball_temp&) = delete;
  ball_temp& operator=(const ball_temp&) = delete;
  operator ball&() { return b; }
  operator const ball&() const { return b; }
};

// r := x, an exact value, rounded to r's precision (radius 0 when it fits).
void ball_set(const mp_float& x, ball& r);
void ball_set_zero(ball& r);
void ball_set_one(ball& r);
void ball_neg(const ball& a, ball& r);  // exact
void ball_add(const ball& a, const ball& b, ball& r);
void ball_sub(const ball& a, const ball& b, ball& r);
// r := a - x and r := x - a for an exact x.
void ball_sub_exact(const ball& a, const mp_float& x, ball& r);
void ball_exact_sub(const mp_float& x, const ball& a, ball& r);
void ball_add_exact(const ball& a, const mp_float& x, ball& r);
void ball_mul(const ball& a, const ball& b, ball& r);
void ball_mul_exact(const ball& a, const mp_float& x, ball& r);
// r := a / b; the radius is infinite when b's ball holds zero.
void ball_div(const ball& a, const ball& b, ball& r);

// Facts of a non-zero float read from its record: the order (|a| lies in
// [2^(order-1), 2^order)) and the place of its lowest set bit; and its sign.
std::int64_t float_order(const mp_float& a);
std::int64_t float_low_bit(const mp_float& a);
inline bool float_negative(const mp_float& a) { return a.mantissa.sign != 0 && a.mantissa.used > 0; }

// An upper bound of every |value| in the ball.
mag ball_abs_upper(const ball& a);

// a := v, for a 64-bit v (an mp_int digit holds 31 bits).
void int_from_u64(std::uint64_t v, mp_int& a);

// r := m exactly (r's precision must be at least 64 bits); false when m's
// exponent lies beyond the float's range (r is then unchanged).
bool mpf_set_mag(const mag& m, mp_float& r);

// x held exactly at the fewest bits it needs (at least 8): products by it
// then cost one short multiplication.
void mpf_short_copy(const mp_float& x, mp_float& r);
