#include <cstdint>
#include <cstring>

#include "float_internal.h"
#include "word_arith.h"

namespace {

// From these sizes (the shorter operand's digits) the products on 64-bit
// words, converted there and back, beat the digit routes; the integer is the
// same either way.
constexpr int kWordProductDigits = 16;
constexpr int kWordSquareDigits = 32;

std::int32_t low_zero_digits(const mp_int& m) {
  std::int32_t i = 0;
  // Four digits a test: a padded operand has about a hundred zero digits.
  for (std::uint64_t w[2]; i + 4 <= m.used; i += 4) {
    std::memcpy(w, m.pdigits + i, sizeof w);
    if ((w[0] | w[1]) != 0) break;
  }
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

// c = sign * x * y * 2^exponent(sum of the operands'), rounded once. The
// product of the trimmed mantissas is formed in a work area and rounded
// straight into c's mantissa; the dropped zero digits are counted back in by
// the rounding, so every exponent step and check is the one the full product
// would take.
void product_into(const trimmed& x, const trimmed* y, std::int32_t ea, std::int32_t eb,
                  std::uint16_t sign, mp_float& c) {
  // The operands' digits are in the views already, so c may be one of them.
  if (!mpf_detail::set_exponent(c, std::int64_t{ea} + eb)) return;
  const int xn = x.view.used, yn = y ? y->view.used : xn;
  mpk::scratch_frame frame;
  mp_digit* r = frame.take(xn + yn);
  if (y == nullptr) {
    if (xn >= kWordSquareDigits) {
      mpw::sqr_digits(r, x.view.pdigits, xn);
    } else {
      mpk::sqr_route(r, x.view.pdigits, xn);
    }
  } else if (xn >= kWordProductDigits && yn >= kWordProductDigits) {
    mpw::mul_digits(r, x.view.pdigits, xn, y->view.pdigits, yn);
  } else {
    mpk::mul_route(r, x.view.pdigits, xn, y->view.pdigits, yn);
  }
  mpf_detail::round_span_into(c, r, xn + yn, x.zeros + (y ? y->zeros : x.zeros), sign);
}

}  // namespace

void mpf_mul(const mp_float& a, const mp_float& b, mp_float& c) {
  if (mpf_is_zero(a) || mpf_is_zero(b)) {
    mpf_set_zero(c);
    return;
  }
  const std::uint16_t sign = a.mantissa.sign != b.mantissa.sign ? 1 : 0;
  const trimmed ta(a.mantissa);
  if (&a == &b) return product_into(ta, nullptr, a.exponent, a.exponent, 0, c);
  const trimmed tb(b.mantissa);
  product_into(ta, &tb, a.exponent, b.exponent, sign, c);
}

void mpf_sqr(const mp_float& a, mp_float& c) {
  if (a.mantissa.used == 0) return mpf_set_zero(c);
  const trimmed ta(a.mantissa);
  product_into(ta, nullptr, a.exponent, a.exponent, 0, c);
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
  if (mpf_is_zero(a) || mp_test_zero(m)) {
    mpf_set_zero(c);
    return;
  }
  // The exact product rounded once, as mp_product and s_mpf_round would give.
  const trimmed ta(a.mantissa), tm(m);
  product_into(ta, &tm, a.exponent, 0, a.mantissa.sign != m.sign ? 1 : 0, c);
}
