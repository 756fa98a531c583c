// Products by one digit and quotients by one machine word.
#include "int_internal.h"

void mp_mul_digit(const mp_int& a, mp_digit d, mp_int& c) {
  if (a.used == 0 || d == 0) return mp_make_zero(c);
  if (d == 1) return mp_assign(a, c);
  std::int32_t n = a.used;
  if (c.capacity < n + 1) mp_grow(c, n + 1);
  std::int32_t old_used = c.used;
  c.sign = a.sign;
  // digit i of a is read before digit i of c is written, so c may be a
  c.pdigits[n] = mpk::mul_1(c.pdigits, a.pdigits, n, d);
  c.used = n + 1;
  if (old_used > n + 1) mpk::zero(c.pdigits + n + 1, old_used - n - 1);
  mp_trim(c);
}

bool pow2_index32(std::uint32_t d, std::int32_t& i) {
  if (d == 0 || (d & (d - 1)) != 0) return false;
  for (std::int32_t k = 0; k <= 30; ++k) {
    if ((std::uint32_t{1} << k) == d) {
      i = k;
      return true;
    }
  }
  return false;
}

void s_mp_div_d(const mp_int& a, std::uint32_t d, mp_int* q, std::uint32_t& r) {
  if (d == 0) throw MPXRange("s_mp_div_d: b=0");
  if (d == 1 || a.used == 0) {
    r = 0;
    if (q != nullptr) mp_assign(a, *q);
    return;
  }
  std::int32_t shift;
  if (pow2_index32(d, shift)) {
    r = a.pdigits[0] & (d - 1);
    if (q != nullptr) mp_shr_bits(a, shift, *q);
    return;
  }
  if (q == nullptr) {
    // the quotient digits are not kept, only the running remainder matters
    mp_word w = 0;
    for (std::int32_t ix = a.used - 1; ix >= 0; --ix) w = ((w << DIGIT_BIT) | a.pdigits[ix]) % d;
    r = static_cast<std::uint32_t>(w);
    return;
  }
  mpk::scratch_frame frame;
  mp_digit* w = frame.take(a.used);
  r = mpk::divrem_1(w, a.pdigits, a.used, d);
  mpk::store(*q, w, a.used, a.sign);
}

void mp_div_digit(const mp_int& a, std::uint32_t d, mp_int* q, std::uint32_t& r) {
  s_mp_div_d(a, d, q, r);
}
