// Toom-3 products and squares: the operands are cut into three pieces, seen
// as polynomials in R^h, evaluated at 0, 1, -1, 2 and infinity, multiplied
// pointwise (five products of a third of the size) and interpolated.
// The pieces are spans into the operands; a(-1) and r(-1) carry a sign.
#include <algorithm>

#include "int_internal.h"

namespace mpk {

namespace {

struct thirds {
  const mp_digit* p[3];
  int n[3];
};

thirds split3(const mp_digit* a, int an, int h) {
  thirds t{};
  for (int k = 0; k < 3; ++k) {
    int lo = k * h, hi = k == 2 ? an : std::min(an, lo + h);
    t.p[k] = a + lo;
    t.n[k] = hi > lo ? norm(a + lo, hi - lo) : 0;
  }
  return t;
}

// A signed value: magnitude in d[0..n) (normalised) and its sign.
struct sval {
  mp_digit* d;
  int n;
  bool neg;
};

// z = x + (ysign ? -y : y); z has room for max(x.n, y.n) + 1 digits and may be x.
void signed_add(sval& z, const sval& x, const mp_digit* y, int yn, bool yneg) {
  if (x.neg == yneg) {
    int n = std::max(x.n, yn);
    mp_digit carry = x.n >= yn ? add(z.d, x.d, x.n, y, yn) : add(z.d, y, yn, x.d, x.n);
    z.d[n] = carry;
    z.n = norm(z.d, n + 1);
    z.neg = x.neg;
    return;
  }
  if (cmp(x.d, x.n, y, yn) >= 0) {
    sub(z.d, x.d, x.n, y, yn);
    z.n = norm(z.d, x.n);
    z.neg = x.neg;
  } else {
    sub(z.d, y, yn, x.d, x.n);
    z.n = norm(z.d, yn);
    z.neg = yneg;
  }
  if (z.n == 0) z.neg = false;
}

// x = x - y for magnitudes with x >= y.
void sub_mag(sval& x, const sval& y) {
  sub(x.d, x.d, x.n, y.d, y.n);
  x.n = norm(x.d, x.n);
}

void halve(sval& x) {
  rshift(x.d, x.d, x.n, 1);
  x.n = norm(x.d, x.n);
}

struct evaluation {
  sval at1, atm1, at2;
};

// a(1), a(-1) and a(2) = a0 + 2 a1 + 4 a2, each with room for h + 3 digits.
evaluation evaluate(scratch_frame& frame, const thirds& a, int h) {
  evaluation e{};
  for (sval* v : {&e.at1, &e.atm1, &e.at2}) *v = {frame.take(h + 4), 0, false};
  sval a0{const_cast<mp_digit*>(a.p[0]), a.n[0], false};
  signed_add(e.at1, a0, a.p[2], a.n[2], false);  // a0 + a2
  signed_add(e.atm1, e.at1, a.p[1], a.n[1], true);
  signed_add(e.at1, e.at1, a.p[1], a.n[1], false);
  signed_add(e.at2, e.at1, a.p[2], a.n[2], false);
  e.at2.d[e.at2.n] = lshift(e.at2.d, e.at2.d, e.at2.n, 1);
  e.at2.n = norm(e.at2.d, e.at2.n + 1);
  signed_add(e.at2, e.at2, a.p[0], a.n[0], true);
  return e;
}

// Every pointwise value gets room for 2h + 8 digits, more than any of them or
// of the interpolation's intermediate values needs, so buffers can be reused.
sval product(scratch_frame& frame, int h, const mp_digit* x, int xn, const mp_digit* y, int yn,
             bool neg) {
  sval r{frame.take(2 * static_cast<std::size_t>(h) + 8), 0, false};
  if (xn == 0 || yn == 0) return r;
  mul_route(r.d, x, xn, y, yn);
  r.n = norm(r.d, xn + yn);
  r.neg = neg && r.n > 0;
  return r;
}

sval square(scratch_frame& frame, int h, const mp_digit* x, int xn) {
  sval r{frame.take(2 * static_cast<std::size_t>(h) + 8), 0, false};
  if (xn == 0) return r;
  sqr_route(r.d, x, xn);
  r.n = norm(r.d, 2 * xn);
  return r;
}

// From r(0), r(1), r(-1), r(2), r(inf) to the coefficients c0..c4, added
// into r at their places. Each intermediate reuses the buffer of a pointwise
// value that is no longer needed.
void interpolate(mp_digit* r, int total, int h, sval r0, sval r1, sval rm1, sval r2, sval rinf) {
  sval t3 = r2;
  signed_add(t3, r2, rm1.d, rm1.n, !rm1.neg);  // r(2) - r(-1) >= 0
  divide_by_3(t3.d, t3.d, t3.n);
  t3.n = norm(t3.d, t3.n);
  sval t1 = rm1;
  signed_add(t1, r1, rm1.d, rm1.n, !rm1.neg);  // r(1) - r(-1) = 2 (c1 + c3)
  halve(t1);
  sval t2 = r1;
  sub_mag(t2, r0);  // c1 + c2 + c3 + c4
  sub_mag(t3, t2);
  halve(t3);
  sub_mag(t3, rinf);
  sub_mag(t3, rinf);  // c3
  sub_mag(t2, rinf);
  sub_mag(t2, t1);  // c2
  sub_mag(t1, t3);  // c1
  zero(r, total);
  const sval* coef[5] = {&r0, &t1, &t2, &t3, &rinf};
  for (int k = 0; k < 5; ++k)
    if (coef[k]->n > 0) add_into(r + k * h, total - k * h, coef[k]->d, coef[k]->n);
}

}  // namespace

void mul_toom3(mp_digit* r, const mp_digit* a, int an, const mp_digit* b, int bn) {
  route_hit(MP_ROUTE_MUL_TOOM3);
  int total = an + bn;
  if (an == 0 || bn == 0) return zero(r, total);
  int h = (std::max(an, bn) + 2) / 3;
  thirds x = split3(a, an, h), y = split3(b, bn, h);
  scratch_frame frame;
  evaluation ex = evaluate(frame, x, h), ey = evaluate(frame, y, h);
  sval rm1 = product(frame, h, ex.atm1.d, ex.atm1.n, ey.atm1.d, ey.atm1.n, ex.atm1.neg != ey.atm1.neg);
  sval r1 = product(frame, h, ex.at1.d, ex.at1.n, ey.at1.d, ey.at1.n, false);
  sval r2 = product(frame, h, ex.at2.d, ex.at2.n, ey.at2.d, ey.at2.n, false);
  sval r0 = product(frame, h, x.p[0], x.n[0], y.p[0], y.n[0], false);
  sval rinf = product(frame, h, x.p[2], x.n[2], y.p[2], y.n[2], false);
  interpolate(r, total, h, r0, r1, rm1, r2, rinf);
}

void sqr_toom3(mp_digit* r, const mp_digit* a, int n) {
  route_hit(MP_ROUTE_SQR_TOOM3);
  if (n == 0) return;
  int h = (n + 2) / 3;
  thirds x = split3(a, n, h);
  scratch_frame frame;
  evaluation ex = evaluate(frame, x, h);
  sval r1 = square(frame, h, ex.at1.d, ex.at1.n);
  sval rm1 = square(frame, h, ex.atm1.d, ex.atm1.n);
  sval r2 = square(frame, h, ex.at2.d, ex.at2.n);
  sval r0 = square(frame, h, x.p[0], x.n[0]);
  sval rinf = square(frame, h, x.p[2], x.n[2]);
  interpolate(r, 2 * n, h, r0, r1, rm1, r2, rinf);
}

}  // namespace mpk
