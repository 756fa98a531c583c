// Schoolbook long division in base 2^31 (Knuth's algorithm D): the divisor is
// normalised so that its top digit has bit 30 set, each quotient digit is
// estimated from the top three digits of the partial dividend, and an
// estimate one too large is corrected by one add-back.
#include "int_internal.h"

std::uint32_t s_mp_qdigit_estimate(mp_digit x2, mp_digit x1, mp_digit x0, mp_digit y1, mp_digit y0) {
  constexpr mp_word kBase = mp_word{1} << DIGIT_BIT;
  mp_word num = (mp_word{x2} << DIGIT_BIT) + x1;
  mp_word q = num / y1, r = num % y1;
  while (q >= kBase || q * y0 > (r << DIGIT_BIT) + x0) {
    --q;
    r += y1;
    if (r >= kBase - 1) break;
  }
  if (q > kBase - 1) q = kBase - 1;
  return static_cast<std::uint32_t>(q);
}

namespace {

// One-digit divisor: the one-word division, with the signs fixed afterwards.
void divide_by_digit(const mp_int& a, const mp_int& b, mp_int* q, mp_int* r) {
  std::uint16_t sa = a.sign, sb = b.sign;
  std::uint32_t d = b.used > 0 ? b.pdigits[0] : 0;
  s_mp_div_d(a, d, q, d);
  if (r != nullptr) {
    mp_set(*r, d);
    if (d != 0) r->sign = sa;
  }
  if (q != nullptr && q->used > 0) q->sign = sa != sb ? 1 : 0;
}

// Quotient digits of x (xn digits, normalised dividend with room for one more)
// by y (tn + 1 digits, top digit with bit 30 set) into qd; x keeps the remainder.
void knuth_divide(mp_digit* x, int xn, const mp_digit* y, int yn, mp_digit* qd) {
  int n = xn - 1, t = yn - 1;
  MP_ASSERT(n > 0 && t > 0, "(n>0) and (t>0) in s_mp_div");
  MP_ASSERT(y[t] >= (1u << (DIGIT_BIT - 1)), "y.pdigits^[t] >= 1 shl (DIGIT_BIT-1)");
  // The top quotient digit: while x >= y * R^(n-t), subtract it.
  while (mpk::cmp(x + (n - t), mpk::norm(x + (n - t), t + 1), y, yn) >= 0) {
    ++qd[n - t];
    mpk::sub(x + (n - t), x + (n - t), t + 1, y, yn);
  }
  for (int i = n; i >= t + 1; --i) {
    int j = i - t - 1;
    mp_digit q = s_mp_qdigit_estimate(x[i], x[i - 1], x[i - 2], y[t], y[t - 1]);
    if (q == 0) continue;
    std::int64_t top = std::int64_t{x[i]} - mpk::submul_1(x + j, y, yn, q);
    while (top < 0) {  // the estimate was one too large
      mpk::route_hit(MP_ROUTE_DIV_ADDBACK);
      top += mpk::add(x + j, x + j, yn, y, yn);
      --q;
    }
    x[i] = static_cast<mp_digit>(top);
    qd[j] = q;
  }
}

}  // namespace

void s_mp_div(const mp_int& a, const mp_int& b, mp_int* q, mp_int* r) {
  if (mp_compare_abs(a, b) < 0) {
    if (r != nullptr) mp_assign(a, *r);
    if (q != nullptr) mp_make_zero(*q);
    return;
  }
  if (b.used < 2) return divide_by_digit(a, b, q, r);
  mpk::route_hit(MP_ROUTE_DIV_LONG);
  if (std::int64_t{a.used} + 2 > MP_DIGIT_LIMIT) throw MPXMaxDigits("mp_init_size");
  std::uint16_t sa = a.sign, sb = b.sign;
  int an = a.used, bn = b.used;
  mpk::scratch_frame frame;
  mp_digit* x = frame.take(an + 1);
  mp_digit* y = frame.take(bn);
  mp_digit* qd = frame.take_zero(an + 2);
  // Normalise: shift both so that the divisor's top digit has bit 30 set.
  int s = mp_bit_length(b) % DIGIT_BIT;
  s = s > 0 ? DIGIT_BIT - s : 0;
  if (s > 0) {
    x[an] = mpk::lshift(x, a.pdigits, an, s);
    mpk::lshift(y, b.pdigits, bn, s);
  } else {
    mpk::copy(x, a.pdigits, an);
    x[an] = 0;
    mpk::copy(y, b.pdigits, bn);
  }
  int xn = mpk::norm(x, an + 1);
  knuth_divide(x, xn, y, bn, qd);
  if (r != nullptr) {
    if (s > 0) mpk::rshift(x, x, bn, s);
    mpk::store(*r, x, bn, sa);
  }
  if (q != nullptr) mpk::store(*q, qd, an + 2, sa != sb ? 1 : 0);
}
