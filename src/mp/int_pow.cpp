// Powers of a machine integer by left-to-right square-and-multiply.
#include <cstdlib>

#include "int_internal.h"

void s_mp_set_power(std::int32_t c, std::int32_t e, mp_int& a) {
  if (c == 1 || e == 0) return mp_set1(a);
  if (c == 0 || e < 0) return mp_make_zero(a);
  if (c == 2) return mp_power_of_two(a, e);
  mp_set(a, static_cast<std::uint32_t>(c));
  if (e == 1) return;
  int top = 30;
  while (((e >> top) & 1) == 0) --top;
  for (int bit = top - 1; bit >= 0; --bit) {
    mp_square(a, a);
    if ((e >> bit) & 1) mp_mul_digit(a, static_cast<mp_digit>(c), a);
  }
}

namespace {

// The bit index of (2^s)^e. A product beyond 32 bits is far beyond the
// largest settable bit: it is passed on as such an index so that the bit
// setter refuses it, instead of wrapping around to a small, wrong power.
std::int32_t power_bit_index(std::int32_t e, std::int32_t s) {
  std::int64_t k = std::int64_t{e} * s;
  return k > MP_MAXBIT ? MP_MAXBIT + 1 : static_cast<std::int32_t>(k);
}

}  // namespace

void mp_set_power(mp_int& a, std::int32_t base, std::int32_t e) {
  std::uint32_t mag = base < 0 ? 0u - static_cast<std::uint32_t>(base) : static_cast<std::uint32_t>(base);
  std::int32_t s;
  if (mag == 1 || e == 0) {
    mp_set1(a);
  } else if (base == 0 || e < 0) {
    return mp_make_zero(a);
  } else if (mag == 0x80000000u) {
    // |-2^31| is the one power of two a digit cannot hold.
    mp_power_of_two(a, power_bit_index(e, DIGIT_BIT));
  } else if (pow2_index32(mag, s)) {
    mp_power_of_two(a, power_bit_index(e, s));
  } else {
    s_mp_set_power(static_cast<std::int32_t>(mag), e, a);
  }
  if (base < 0 && (e & 1)) mp_flip_sign(a);
}
