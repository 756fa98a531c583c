/*
 * Manages the lifetime, precision and plain assignment of mp_float values, each an integer
 * mantissa times a power of two. Setters store an exact integer at exponent 0 and let s_mpf_round
 * fit it to the target's precision. Copies keep the target's precision, except the exact copy,
 * which takes the source's.
 */
#include <utility>

#include "float_internal.h"

std::int32_t mpf_default_bits = 240;

namespace {

std::int32_t clamp_bits(std::int32_t bits) {
  if (bits < MPF_MIN_BITS) return MPF_MIN_BITS;
  if (bits > MPF_MAX_BITS) return MPF_MAX_BITS;
  return bits;
}

}  // namespace

void mpf_set_default_bits(std::int32_t bits) { mpf_default_bits = clamp_bits(bits); }

// The factor is the short decimal 3.321928095 held as an 80-bit value, not
// log2(10): the bit counts that users have always got depend on it.
void mpf_set_default_digits(std::uint16_t digits) {
  // The cast below drops the fraction: 50 digits give 167.09..., so 167 bits.
  const long double bits = static_cast<long double>(digits) * 3.321928095L + 1.0L;
  mpf_set_default_bits(static_cast<std::int32_t>(bits));
}

void mpf_init(mp_float& a) { mpf_init_prec(a, mpf_default_bits); }

void mpf_init_prec(mp_float& a, std::int32_t bits) {
  bits = clamp_bits(bits);
  a.bitprec = bits;
  a.exponent = 0;
  // A failed allocation must still leave a record that mpf_clear accepts.
  a.mantissa = mp_int{};
  mp_init_size(a.mantissa, (bits + DIGIT_BIT - 1) / DIGIT_BIT);
}

void mpf_clear(mp_float& a) {
  a.bitprec = 0;
  a.exponent = 0;
  mp_release(a.mantissa);
}

void mpf_copy(const mp_float& a, mp_float& b) {
  if (&a == &b) return;
  // Saved first, because mpf_copy_exact overwrites b's precision with a's.
  const std::int32_t bits = b.bitprec;
  mpf_copy_exact(a, b);
  if (bits != a.bitprec) mpf_change_prec(b, bits);
}

void mpf_copy_exact(const mp_float& a, mp_float& b) {
  if (&a == &b) return;
  b.exponent = a.exponent;
  b.bitprec = a.bitprec;
  mp_assign(a.mantissa, b.mantissa);
}

// Precisions change hands too, so mpf_add builds its temporary at c's precision before swapping.
void mpf_swap(mp_float& a, mp_float& b) { std::swap(a, b); }

void mpf_change_prec(mp_float& a, std::int32_t bits) {
  // An out-of-range request leaves the value untouched, where mpf_init_prec would clamp it.
  if (bits < MPF_MIN_BITS || bits > MPF_MAX_BITS) return;
  a.bitprec = bits;
  s_mpf_round(a);
}

// Both fields are tested, so whatever empties a mantissa must also reset the exponent to 0.
bool mpf_is_zero(const mp_float& a) { return a.exponent == 0 && a.mantissa.used == 0; }

void mpf_set_zero(mp_float& a) {
  mp_make_zero(a.mantissa);
  a.exponent = 0;
}

void mpf_set_int(mp_float& a, std::int32_t n) {
  mp_set_long(a.mantissa, n);
  a.exponent = 0;
  s_mpf_round(a);
}

void mpf_set_mp(mp_float& a, const mp_int& m) {
  mp_assign(m, a.mantissa);
  a.exponent = 0;
  s_mpf_round(a);
}

void mpf_set_one(mp_float& a) {
  mp_set(a.mantissa, 1);
  a.exponent = 0;
  // Normalises: at 240 bits the mantissa becomes 2^239 and the exponent -239.
  s_mpf_round(a);
}

void mpf_flip_sign(mp_float& a) { mp_flip_sign(a.mantissa); }
