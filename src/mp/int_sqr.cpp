// Squares: the entry point that chooses the method by the operand's digit
// count.
#include <algorithm>

#include "int_internal.h"

namespace {

enum class sqr_algo { schoolbook, karatsuba, toom3 };

// Tests the Toom-3 threshold first, so an operand that passes both goes to Toom-3.
sqr_algo choose(int n) {
  if (n >= mp_toom3_sqr_min) return sqr_algo::toom3;
  if (n >= mp_karatsuba_sqr_min) return sqr_algo::karatsuba;
  return sqr_algo::schoolbook;
}

// Takes n in 64 bits so that doubling cannot overflow. Karatsuba must pass its own bound, 1006
// digits for n = 1001, and then the plain 2n bound by falling through.
void check_limits(sqr_algo algo, std::int64_t n) {
  switch (algo) {
    case sqr_algo::schoolbook:
      if (2 * n + 1 > MP_DIGIT_LIMIT) throw MPXMaxDigits("mp_init_size");
      break;
    case sqr_algo::karatsuba:
      if (2 * ((n + 1) / 2) + 4 > MP_DIGIT_LIMIT) throw MPXMaxDigits("mp_init_size2");
      [[fallthrough]];
    case sqr_algo::toom3:
      if (2 * n > MP_DIGIT_LIMIT) throw MPXMaxDigits("mp_grow");
      break;
  }
}

using span_square = void (*)(mp_digit*, const mp_digit*, int);

void square_into(const mp_int& a, mp_int& b, span_square kernel) {
  int n = a.used, total = 2 * n;
  if (n == 0) return mp_make_zero(b);
  if (!mpk::overlaps(b, a)) {
    if (b.capacity < total) mp_grow(b, total);
    // Digits left from a longer old value are cleared below: with 20 used before and a 12-digit
    // square, digits 12 to 19.
    int old_used = b.used;
    kernel(b.pdigits, a.pdigits, n);
    if (old_used > total) mpk::zero(b.pdigits + total, old_used - total);
    b.used = total;
    mp_trim(b);
    b.sign = 0;
    return;
  }
  // b shares storage with a here, and the kernel reads a while it writes the result, so the square
  // is formed apart and stored afterwards.
  mpk::scratch_frame frame;
  mp_digit* r = frame.take(total);
  kernel(r, a.pdigits, n);
  mpk::store(b, r, total, 0);
}

}  // namespace

namespace mpk {

void sqr_route(mp_digit* r, const mp_digit* a, int n) {
  if (n == 0) return;
  switch (choose(n)) {
    case sqr_algo::toom3:
      return sqr_toom3(r, a, n);
    case sqr_algo::karatsuba:
      return sqr_karatsuba(r, a, n);
    case sqr_algo::schoolbook:
      return sqr_schoolbook(r, a, n);
  }
}

}  // namespace mpk

// The limits are checked before b is touched; sqr_route then makes the same choice again from the
// same digit count.
void mp_square(const mp_int& a, mp_int& b) {
  sqr_algo algo = choose(a.used);
  check_limits(algo, a.used);
  square_into(a, b, mpk::sqr_route);
}

void s_mp_schoolbook_square(const mp_int& a, mp_int& b) {
  check_limits(sqr_algo::schoolbook, a.used);
  square_into(a, b, mpk::sqr_schoolbook);
}

void s_mp_karatsuba_square(const mp_int& a, mp_int& b) { square_into(a, b, mpk::sqr_karatsuba); }

void s_mp_toom3_square(const mp_int& a, mp_int& b) { square_into(a, b, mpk::sqr_toom3); }
