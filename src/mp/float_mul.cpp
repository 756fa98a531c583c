#include <cstdint>

#include "mp_real.h"

namespace {

bool is_zero_value(const mp_float& a) { return a.exponent == 0 && mp_test_zero(a.mantissa); }

std::int32_t low_zero_digits(const mp_int& m) {
  std::int32_t i = 0;
  while (i < m.used && m.pdigits[i] == 0) ++i;
  return i;
}

// A mantissa without its low zero digits. Values read from machine numbers
// carry two or three significant digits padded with a hundred zero digits at
// the engine's precision, so multiplying and rounding only the significant
// part is most of the speed of a product.
struct trimmed {
  mp_int view{};
  std::int32_t zeros = 0;
  explicit trimmed(const mp_int& m) : zeros(low_zero_digits(m)) {
    mp_digit_view(m, zeros, m.used - 1, view);
  }
};

// c holds the product of trimmed mantissas with its exponent already set to
// the checked sum of the operands' exponents; `zeros` low zero digits of the
// full product were left off. Ends as s_mpf_round on the full product would:
// every exponent step is the same sum through s_mpf_incexp, or one positive
// step split in two positive parts, which overflows exactly when the whole
// step does. The dropped digits are zero, so they never decide a rounding.
void round_untrimmed(mp_float& c, std::int32_t zeros) {
  const std::int32_t len = mp_bit_length(c.mantissa);
  if (len == 0) {
    mpf_set_zero(c);
    return;
  }
  const std::int32_t extra = 31 * zeros;
  if (len > c.bitprec) {
    s_mpf_incexp(c, extra);
    s_mpf_round(c);
  } else {
    s_mpf_incexp(c, len + extra - c.bitprec);
    mp_shl(c.mantissa, c.bitprec - len, c.mantissa);
  }
}

}  // namespace

void mpf_mul(const mp_float& a, const mp_float& b, mp_float& c) {
  if (is_zero_value(a) || is_zero_value(b)) {
    mpf_set_zero(c);
    return;
  }
  const std::int32_t ea = a.exponent, eb = b.exponent;
  const bool negative = a.mantissa.sign != b.mantissa.sign;
  const trimmed ta(a.mantissa);
  std::int32_t zeros = 0;
  if (&a == &b) {
    mp_square(ta.view, c.mantissa);
    zeros = 2 * ta.zeros;
  } else {
    const trimmed tb(b.mantissa);
    mp_product(ta.view, tb.view, c.mantissa);
    zeros = ta.zeros + tb.zeros;
  }
  c.mantissa.sign = negative ? 1 : 0;
  c.exponent = ea;
  s_mpf_incexp(c, eb);
  round_untrimmed(c, zeros);
}

void mpf_sqr(const mp_float& a, mp_float& c) {
  const std::int32_t ea = a.exponent;
  const trimmed ta(a.mantissa);
  mp_square(ta.view, c.mantissa);
  c.exponent = ea;
  s_mpf_incexp(c, ea);
  round_untrimmed(c, 2 * ta.zeros);
}

void mpf_mul_pow2(const mp_float& a, std::int32_t k, mp_float& c) {
  mpf_copy(a, c);
  s_mpf_incexp(c, k);
}

void mpf_mul_int(const mp_float& a, mp_digit n, mp_float& c) {
  if (n == 0 || mpf_is_zero(a)) {
    mpf_set_zero(c);
  } else if (n == 1) {
    mpf_copy(a, c);
  } else {
    mp_mul_digit(a.mantissa, n, c.mantissa);
    c.exponent = a.exponent;
    s_mpf_round(c);
  }
}

void mpf_mul_mp(const mp_float& a, const mp_int& m, mp_float& c) {
  if (is_zero_value(a) || mp_test_zero(m)) {
    mpf_set_zero(c);
    return;
  }
  mp_product(a.mantissa, m, c.mantissa);
  c.exponent = a.exponent;
  s_mpf_round(c);
}
