// Products: the entry point that chooses the algorithm by the operands' digit
// counts, the schoolbook product, the one-digit product and the unbalanced
// product that cuts the longer operand into pieces of the shorter one's size.
// Work areas come from the scratch stack; the result is built apart from the
// operands and then stored, so any destination may be an operand.
#include <algorithm>

#include "int_internal.h"

namespace {

enum class mul_algo { digit, schoolbook, karatsuba, toom3, unbalanced };

// The choice of mp_product for two non-empty operands.
mul_algo choose(int an, int bn) {
  int min = std::min(an, bn), max = std::max(an, bn);
  if (min >= mp_karatsuba_mul_min && max >= 2 * min) return mul_algo::unbalanced;
  if (min >= mp_toom3_mul_min) return mul_algo::toom3;
  if (min >= mp_karatsuba_mul_min) return mul_algo::karatsuba;
  if (an == 1 || bn == 1) return mul_algo::digit;
  return mul_algo::schoolbook;
}

// The digit limit, met where the literal algorithm would first meet it.
void check_limits(mul_algo algo, std::int64_t an, std::int64_t bn) {
  std::int64_t total = an + bn;
  switch (algo) {
    case mul_algo::schoolbook:
      if (total + 1 > MP_DIGIT_LIMIT) throw MPXMaxDigits("mp_init_size");
      break;
    case mul_algo::digit:
      if (std::max(an, bn) + 1 > MP_DIGIT_LIMIT) throw MPXMaxDigits("mp_grow");
      break;
    case mul_algo::karatsuba:
      if (2 * ((std::max(an, bn) + 1) / 2) + 4 > MP_DIGIT_LIMIT) throw MPXMaxDigits("mp_init_size2");
      if (total > MP_DIGIT_LIMIT) throw MPXMaxDigits("mp_grow");
      break;
    case mul_algo::toom3:
      if (total > MP_DIGIT_LIMIT) throw MPXMaxDigits("mp_grow");
      break;
    case mul_algo::unbalanced:
      if (total > MP_DIGIT_LIMIT) throw MPXMaxDigits("mp_lshd");
      break;
  }
}

using span_product = void (*)(mp_digit*, const mp_digit*, int, const mp_digit*, int);

// c = |a| * |b| computed by `kernel`, with the given sign for a non-zero result.
void product_into(const mp_int& a, const mp_int& b, mp_int& c, span_product kernel,
                  std::uint16_t sign) {
  int an = a.used, bn = b.used, total = an + bn;
  if (!mpk::overlaps(c, a) && !mpk::overlaps(c, b)) {
    if (c.capacity < total) mp_grow(c, total);
    int old_used = c.used;
    kernel(c.pdigits, a.pdigits, an, b.pdigits, bn);
    if (old_used > total) mpk::zero(c.pdigits + total, old_used - total);
    c.used = total;
    mp_trim(c);
    c.sign = c.used > 0 ? sign : 0;
    return;
  }
  mpk::scratch_frame frame;
  mp_digit* r = frame.take(total);
  kernel(r, a.pdigits, an, b.pdigits, bn);
  mpk::store(c, r, total, sign);
}

}  // namespace

namespace mpk {

void mul_route(mp_digit* r, const mp_digit* a, int an, const mp_digit* b, int bn) {
  if (an == 0 || bn == 0) return zero(r, an + bn);
  switch (choose(an, bn)) {
    case mul_algo::unbalanced:
      return an > bn ? mul_unbalanced(r, a, an, b, bn) : mul_unbalanced(r, b, bn, a, an);
    case mul_algo::toom3:
      return mul_toom3(r, a, an, b, bn);
    case mul_algo::karatsuba:
      return mul_karatsuba(r, a, an, b, bn);
    case mul_algo::digit:
      route_hit(MP_ROUTE_MUL_DIGIT);
      if (an == 1) {
        r[bn] = mul_1(r, b, bn, a[0]);
      } else {
        r[an] = mul_1(r, a, an, b[0]);
      }
      return;
    case mul_algo::schoolbook:
      return mul_schoolbook(r, a, an, b, bn);
  }
}

// Pieces of L of S's size, each a balanced product, added in at their place.
void mul_unbalanced(mp_digit* r, const mp_digit* L, int ln, const mp_digit* S, int sn) {
  route_hit(MP_ROUTE_MUL_UNBALANCED);
  int total = ln + sn;
  zero(r, total);
  scratch_frame frame;
  mp_digit* part = frame.take(2 * static_cast<std::size_t>(sn));
  for (int j = ln / sn; j >= 0; --j) {
    int lo = j * sn;
    int pn = norm(L + lo, std::min(sn, ln - lo));
    if (pn == 0) continue;
    mul_route(part, L + lo, pn, S, sn);
    add_into(r + lo, total - lo, part, pn + sn);
  }
}

}  // namespace mpk

void mp_product(const mp_int& a, const mp_int& b, mp_int& c) {
  if (&a == &b) return mp_square(a, c);
  std::uint16_t sign = a.sign != b.sign ? 1 : 0;
  if (a.used == 0 || b.used == 0) return mp_make_zero(c);
  check_limits(choose(a.used, b.used), a.used, b.used);
  product_into(a, b, c, mpk::mul_route, sign);
}

void s_mp_schoolbook_product(const mp_int& a, const mp_int& b, mp_int& c, std::int32_t digs) {
  if (a.used == 0 || b.used == 0 || digs <= 0) return mp_make_zero(c);
  if (digs > MP_DIGIT_LIMIT) throw MPXMaxDigits("mp_init_size");
  int total = a.used + b.used;
  mpk::scratch_frame frame;
  mp_digit* r = frame.take(total);
  mpk::mul_schoolbook(r, a.pdigits, a.used, b.pdigits, b.used);
  mpk::store(c, r, std::min(total, digs), 0);
}

void s_mp_karatsuba_product(const mp_int& a, const mp_int& b, mp_int& c) {
  if (a.used == 0 || b.used == 0) return mp_make_zero(c);
  product_into(a, b, c, mpk::mul_karatsuba, 0);
}

void s_mp_toom3_product(const mp_int& a, const mp_int& b, mp_int& c) {
  if (a.used == 0 || b.used == 0) return mp_make_zero(c);
  product_into(a, b, c, mpk::mul_toom3, 0);
}
