// Karatsuba products and squares: three half-size products instead of four.
// The halves are spans into the operands (no digits copied to split them);
// every half-size product goes back through the algorithm choice.
#include <algorithm>

#include "int_internal.h"

namespace mpk {

namespace {

struct halves {
  const mp_digit* lo;
  int lon;
  const mp_digit* hi;
  int hin;
};

halves split(const mp_digit* a, int an, int h) {
  return {a, norm(a, std::min(an, h)), a + h, an > h ? norm(a + h, an - h) : 0};
}

// t = lo + hi; returns its normalised length (t has room for max + 1 digits).
int add_halves(mp_digit* t, const halves& x) {
  int n;
  if (x.lon >= x.hin) {
    n = x.lon;
    t[n] = add(t, x.lo, x.lon, x.hi, x.hin);
  } else {
    n = x.hin;
    t[n] = add(t, x.hi, x.hin, x.lo, x.lon);
  }
  return norm(t, n + 1);
}

// r = p0 + (p1 - p0 - p2) * R^h + p2 * R^2h, where p0 and p2 already stand
// in r at their places (p1n >= p0n, p2n) and p1 is in scratch.
void recombine(mp_digit* r, int total, int h, mp_digit* p1, int p1n, int p0n, int p2n) {
  sub_into(p1, p1n, r, p0n);
  sub_into(p1, p1n, r + 2 * h, p2n);
  add_into(r + h, total - h, p1, norm(p1, p1n));
}

// A product of two halves written at r; an empty half gives nothing.
int half_product(mp_digit* r, const mp_digit* a, int an, const mp_digit* b, int bn) {
  if (an == 0 || bn == 0) return 0;
  mul_route(r, a, an, b, bn);
  return an + bn;
}

}  // namespace

void mul_karatsuba(mp_digit* r, const mp_digit* a, int an, const mp_digit* b, int bn) {
  route_hit(MP_ROUTE_MUL_KARATSUBA);
  int n = std::max(an, bn), total = an + bn;
  if (an == 0 || bn == 0) return zero(r, total);
  int h = (n + 1) / 2;
  halves x = split(a, an, h), y = split(b, bn, h);
  scratch_frame frame;
  mp_digit* t1 = frame.take(h + 2);
  mp_digit* t2 = frame.take(h + 2);
  int t1n = add_halves(t1, x), t2n = add_halves(t2, y);
  mp_digit* p1 = frame.take(t1n + t2n + 1);
  mul_route(p1, t1, t1n, t2, t2n);
  zero(r, total);
  int p0n = half_product(r, x.lo, x.lon, y.lo, y.lon);
  int p2n = half_product(r + 2 * h, x.hi, x.hin, y.hi, y.hin);
  recombine(r, total, h, p1, t1n + t2n, p0n, p2n);
}

void sqr_karatsuba(mp_digit* r, const mp_digit* a, int n) {
  route_hit(MP_ROUTE_SQR_KARATSUBA);
  int total = 2 * n;
  if (n == 0) return;
  int h = (n + 1) / 2;
  halves x = split(a, n, h);
  scratch_frame frame;
  mp_digit* t = frame.take(h + 2);
  int tn = add_halves(t, x);
  mp_digit* p1 = frame.take(2 * tn + 1);
  sqr_route(p1, t, tn);
  zero(r, total);
  if (x.lon > 0) sqr_route(r, x.lo, x.lon);
  if (x.hin > 0) sqr_route(r + 2 * h, x.hi, x.hin);
  recombine(r, total, h, p1, 2 * tn, 2 * x.lon, 2 * x.hin);
}

}  // namespace mpk
