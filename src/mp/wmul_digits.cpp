// The word kernels on mp_int's 31-bit digit spans: the digits are packed into
// words, the words multiplied or divided, and the result unpacked, each way
// in one linear pass.
#include "wmul_internal.h"

namespace mpw {

static_assert(DIGIT_BIT == 31 && sizeof(mp_digit) == sizeof(std::uint32_t), "the word loops pack 31-bit digits");

void digits_to_words(word* w, const mp_digit* d, int dn) { pack_digits31(w, d, dn); }

void words_to_digits(mp_digit* d, int dn, const word* w, int wn) { unpack_digits31(d, dn, w, wn); }

void mul_digits(mp_digit* r, const mp_digit* a, int an, const mp_digit* b, int bn) {
  const int wa = words_for_digits(an), wb = words_for_digits(bn);
  scratch s(2 * (static_cast<std::size_t>(wa) + wb));
  word* x = s.get();
  word* y = x + wa;
  word* z = y + wb;
  digits_to_words(x, a, an);
  digits_to_words(y, b, bn);
  const int xn = norm(x, wa), yn = norm(y, wb);
  if (xn == 0 || yn == 0) {
    for (int i = 0; i < an + bn; ++i) r[i] = 0;
    return;
  }
  mul(z, x, xn, y, yn);
  words_to_digits(r, an + bn, z, xn + yn);
}

void sqr_digits(mp_digit* r, const mp_digit* a, int n) {
  const int wa = words_for_digits(n);
  scratch s(3 * static_cast<std::size_t>(wa));
  word* x = s.get();
  word* z = x + wa;
  digits_to_words(x, a, n);
  const int xn = norm(x, wa);
  if (xn == 0) {
    for (int i = 0; i < 2 * n; ++i) r[i] = 0;
    return;
  }
  sqr(z, x, xn);
  words_to_digits(r, 2 * n, z, 2 * xn);
}

void divrem_digits(mp_digit* q, mp_digit* r, const mp_digit* a, int an, const mp_digit* b,
                   int bn) {
  const int wa = words_for_digits(an), wb = words_for_digits(bn);
  scratch s(2 * (static_cast<std::size_t>(wa) + wb) + 1);
  word* x = s.get();
  word* y = x + wa;
  word* wq = y + wb;
  word* wr = wq + wa + 1;
  digits_to_words(x, a, an);
  digits_to_words(y, b, bn);
  const int xn = norm(x, wa), yn = norm(y, wb);
  if (xn < yn) {
    // a < b: the quotient is 0 and the remainder a
    if (r != nullptr) words_to_digits(r, bn, x, xn);
    for (int i = 0; i <= an - bn; ++i) q[i] = 0;
    return;
  }
  divrem(wq, r != nullptr ? wr : nullptr, x, xn, y, yn);
  words_to_digits(q, an - bn + 1, wq, xn - yn + 1);
  if (r != nullptr) words_to_digits(r, bn, wr, yn);
}

}  // namespace mpw
