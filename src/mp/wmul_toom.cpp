// Products and squares by splitting: Karatsuba, Toom-3 and Toom-4 over the
// schoolbook base, pieces for lopsided operands, and the choice among them
// and the transform.
//
// Toom-k cuts both operands into k pieces of h words, evaluates them at
// 2k - 1 points, multiplies the values and recovers the 2k - 1 coefficients
// of the product. Every intermediate of the recovery sequences below is a
// non-negative integer, so they run on plain unsigned spans; only the values
// at negative points carry a sign of their own.
#include <algorithm>

#include "wmul_internal.h"

namespace mpw {

// Two sets, by the schoolbook loops the processor runs: the multiply-adds
// are about five times the mulx rows, so every split pays only on operands
// some five times longer.
tuning_table default_tuning() {
  tuning_table t{};
  if (product_loops_in_use() == product_loops::ifma) {
    t.mul_karatsuba = 160;
    t.mul_toom3 = 700;
    t.mul_toom4 = 6000;
    t.mul_ntt = 60000;
    t.sqr_karatsuba = 250;
    t.sqr_toom3 = 1000;
    t.sqr_toom4 = 8000;
    t.sqr_ntt = 50000;
  } else {
    t.mul_karatsuba = 28;
    t.mul_toom3 = 110;
    t.mul_toom4 = 700;
    t.mul_ntt = 4000;
    t.sqr_karatsuba = 56;
    t.sqr_toom3 = 130;
    t.sqr_toom4 = 800;
    t.sqr_ntt = 4000;
  }
  t.div_dc = 24;
  t.text_read = 64;
  t.text_write = 8;
  return t;
}

tuning_table tuning = default_tuning();

namespace {

// ---- Span steps ------------------------------------------------------------------

// r[0..n) = |a - b| for a of n words and b of bn <= n words; true when a < b.
bool diff_abs(word* r, const word* a, int n, const word* b, int bn) {
  if (norm(a + bn, n - bn) == 0 && cmp(a, b, bn) < 0) {
    sub_n(r, b, a, bn);
    zero(r + bn, n - bn);
    return true;
  }
  sub(r, a, n, b, bn);
  return false;
}

// r[0..n) = |a - b| of two n-word spans; true when a < b.
bool diff_abs_n(word* r, const word* a, const word* b, int n) {
  if (cmp(a, b, n) < 0) {
    sub_n(r, b, a, n);
    return true;
  }
  sub_n(r, a, b, n);
  return false;
}

// r[0..n) = a / D for a D that divides 2^64 - 1 and divides a exactly. With
// m = (2^64 - 1) / D, a m = q (2^64 - 1), so q = q 2^64 - a m: each word of q
// is the word below it less a word of a m, a chain of subtractions (the
// products themselves do not wait on it). r may be a.
template <word D>
void divexact(word* r, const word* a, int n) {
  static_assert(~word{0} % D == 0);
  constexpr word m = ~word{0} / D;
  word carry = 0, prev = 0, borrow = 0;
  for (int i = 0; i < n; ++i) {
    const u128 p = static_cast<u128>(a[i]) * m + carry;
    const word y = static_cast<word>(p);
    carry = static_cast<word>(p >> 64);
    const word t = prev - y;
    const word q = t - borrow;
    borrow = static_cast<word>(prev < y) | static_cast<word>(t < borrow);
    r[i] = q;
    prev = q;
  }
}

// r[at..rn) += c[0..cn). The caller's product fits rn words, so the high
// words of c beyond it are zero and the carry stays inside.
void add_at(word* r, int rn, int at, const word* c, int cn) {
  cn = std::min(norm(c, cn), rn - at);
  if (cn > 0) add(r + at, r + at, rn - at, c, cn);
}

// ---- Evaluation ------------------------------------------------------------------

// Toom-3: the pieces p0, p1 (h words) and p2 (n2 words) at 1, -1 and 2, each
// in h + 1 words; m1 holds the magnitude at -1. True when that value is negative.
bool evaluate3(const word* p, int h, int n2, word* v1, word* m1, word* v2) {
  const word* p0 = p;
  const word* p1 = p + h;
  const word* p2 = p + 2 * h;
  v1[h] = add(v1, p0, h, p2, n2);  // p0 + p2
  const bool neg = diff_abs(m1, v1, h + 1, p1, h);
  add(v1, v1, h + 1, p1, h);
  v2[h] = addlsh(v2, p1, h, p2, n2, 1);  // p0 + 2 (p1 + 2 p2)
  v2[h] = (v2[h] << 1) + addlsh_n(v2, p0, v2, h, 1);
  return neg;
}

// Toom-4: the pieces p0..p2 (h words) and p3 (n3 words) at 1, -1, 2, -2 and 8
// times the value at 1/2, each in h + 1 words; t is h + 1 words of work.
// Bit 0 of the result is the sign at -1, bit 1 the sign at -2.
int evaluate4(const word* p, int h, int n3, word* v1, word* m1, word* v2, word* m2, word* vh,
              word* t) {
  const word* p0 = p;
  const word* p1 = p + h;
  const word* p2 = p + 2 * h;
  const word* p3 = p + 3 * h;
  int signs = 0;
  // at +-1: even part p0 + p2, odd part p1 + p3
  v1[h] = add_n(v1, p0, p2, h);
  t[h] = add(t, p1, h, p3, n3);
  if (diff_abs_n(m1, v1, t, h + 1)) signs |= 1;
  add_n(v1, v1, t, h + 1);
  // at +-2: even part p0 + 4 p2 (in vh for now), odd part 2 (p1 + 4 p3)
  vh[h] = addlsh_n(vh, p0, p2, h, 2);
  t[h] = addlsh(t, p1, h, p3, n3, 2);
  lshift(t, t, h + 1, 1);
  if (diff_abs_n(m2, vh, t, h + 1)) signs |= 2;
  add_n(v2, vh, t, h + 1);
  // 8 p(1/2) = 2 (2 (2 p0 + p1) + p2) + p3
  vh[h] = addlsh_n(vh, p1, p0, h, 1);
  vh[h] = (vh[h] << 1) + addlsh_n(vh, p2, vh, h, 1);
  lshift(vh, vh, h + 1, 1);
  add(vh, vh, h + 1, p3, n3);
  return signs;
}

// ---- Recovery --------------------------------------------------------------------
// With c(x) = c0 + c1 x + ... the product, v0 = c0 and vinf = the top
// coefficient already stand in r; the other values are m words each
// (m = 2h + 1), and the coefficients are added into r at their places.

// The coefficients at even places between c0 and the top one, c2 (and c4
// when given), 2h + 1 words each, written into the gap r[2h..) that they
// tile: copied, with each one's top word added where the next begins.
void place_even(word* r, int rn, int h, const word* c2, const word* c4) {
  const int m = 2 * h + 1;
  copy(r + 2 * h, c2, 2 * h);
  if (c4 == nullptr) {
    add_at(r, rn, 4 * h, c2 + 2 * h, 1);
    return;
  }
  copy(r + 4 * h, c4, 2 * h);
  add_at(r, rn, 4 * h, c2 + 2 * h, 1);
  add_at(r, rn, 6 * h, c4 + 2 * h, m - 2 * h);
}

void recover3(word* r, int rn, int h, word* v1, word* vm1, bool neg, word* v2) {
  const int m = 2 * h + 1;
  const word* v0 = r;
  const word* vinf = r + 4 * h;
  const int ninf = rn - 4 * h;
  // v2 - vm1 = 3 (c1 + c2 + 3 c3 + 5 c4)
  if (neg)
    add_n(v2, v2, vm1, m);
  else
    sub_n(v2, v2, vm1, m);
  divexact<3>(v2, v2, m);
  // c1 + c3 = (v1 - vm1) / 2
  if (neg)
    add_n(vm1, v1, vm1, m);
  else
    sub_n(vm1, v1, vm1, m);
  rshift(vm1, vm1, m, 1);
  // c1 + c2 + c3 + c4 = v1 - v0
  sub(v1, v1, m, v0, 2 * h);
  // c3 + 2 c4, then c3
  sub_n(v2, v2, v1, m);
  rshift(v2, v2, m, 1);
  sub(v2, v2, m, vinf, ninf);
  sub(v2, v2, m, vinf, ninf);
  // c2, then c1
  sub(v1, v1, m, vinf, ninf);
  sub_n(v1, v1, vm1, m);
  sub_n(vm1, vm1, v2, m);
  place_even(r, rn, h, v1, nullptr);
  add_at(r, rn, h, vm1, m);
  add_at(r, rn, 3 * h, v2, m);
}

// t is m + 1 words of work.
void recover4(word* r, int rn, int h, word* v1, word* vm1, word* v2, word* vm2, word* vh,
              int signs, word* t) {
  const int m = 2 * h + 1;
  const word* c0 = r;
  const word* c6 = r + 6 * h;
  const int n6 = rn - 6 * h;
  // S = v + |vm|, D = v - |vm|; the even half is (v + vm) / 2, the odd one (v - vm) / 2.
  word* e1 = v1;
  word* o1 = vm1;
  add_n(t, v1, vm1, m);  // S1
  sub_n(vm1, v1, vm1, m);  // D1
  if ((signs & 1) != 0) {
    copy(e1, o1, m);
    copy(o1, t, m);
  } else {
    copy(e1, t, m);
  }
  rshift(e1, e1, m, 1);
  rshift(o1, o1, m, 1);
  word* e2 = v2;
  word* o2 = vm2;
  add_n(t, v2, vm2, m);
  sub_n(vm2, v2, vm2, m);
  if ((signs & 2) != 0) {
    copy(e2, o2, m);
    copy(o2, t, m);
  } else {
    copy(e2, t, m);
  }
  rshift(e2, e2, m, 1);  // c0 + 4 c2 + 16 c4 + 64 c6
  rshift(o2, o2, m, 2);  // c1 + 4 c3 + 16 c5
  // even coefficients: e1 = c2 + c4, e2 = c2 + 4 c4
  sub(e1, e1, m, c0, 2 * h);
  sub(e1, e1, m, c6, n6);
  sub(e2, e2, m, c0, 2 * h);
  sublsh(e2, e2, m, c6, n6, 6);
  rshift(e2, e2, m, 2);
  sub_n(e2, e2, e1, m);
  divexact<3>(e2, e2, m);  // c4
  sub_n(e1, e1, e2, m);    // c2
  word* c2 = e1;
  word* c4 = e2;
  // vh = 64 c0 + 32 c1 + 16 c2 + 8 c3 + 4 c4 + 2 c5 + c6
  sublsh(vh, vh, m, c0, 2 * h, 6);
  sublsh_n(vh, vh, c2, m, 4);
  sublsh_n(vh, vh, c4, m, 2);
  sub(vh, vh, m, c6, n6);
  rshift(vh, vh, m, 1);   // 16 c1 + 4 c3 + c5
  sub_n(vh, vh, o1, m);
  divexact<3>(vh, vh, m);  // P = 5 c1 + c3
  sub_n(o2, o2, o1, m);
  divexact<3>(o2, o2, m);  // Q = c3 + 5 c5
  // c1 = (4 P + Q - 5 O1) / 15
  addlsh_n(t, o2, vh, m, 2);
  submul_1(t, o1, m, 5);
  divexact<15>(t, t, m);
  word* c1 = t;
  submul_1(vh, c1, m, 5);  // c3 = P - 5 c1
  word* c3 = vh;
  sub_n(o1, o1, c1, m);    // c5 = O1 - c1 - c3
  sub_n(o1, o1, c3, m);
  word* c5 = o1;
  place_even(r, rn, h, c2, c4);
  add_at(r, rn, h, c1, m);
  add_at(r, rn, 3 * h, c3, m);
  add_at(r, rn, 5 * h, c5, m);
}

// ---- Karatsuba's middle term ---------------------------------------------------

// r[0..rn) holds z0 (2h words) and above it z2 (rn - 2h words, h to 2h of
// them); adds (z0 + z2 - s zm) beta^h, where s zm = (a0 - a1)(b0 - b1) is zm
// (2h words) with its sign (`zm_negative`). With z0 = L0 + H0 beta^h and
// z2 = L2 + H2 beta^h the sum's halves share u = H0 + L2:
//   r = L0 + (u + L0) beta^h + (u + H2) beta^2h + H2 beta^3h - s zm beta^h,
// three passes of h words and one of 2h. The carries and borrows out of the
// passes are added at their places; the result fits rn words, so what would
// leave the top cancels.
void add_middle(word* r, int rn, int h, const word* zm, bool zm_negative) {
  const int m = rn - 3 * h;  // words of H2, 0..h
  word* mid = r + h;
  word* high = r + 2 * h;
  const word cu = add_n(high, mid, high, h);  // u = H0 + L2, over L2
  const word c1 = add_n(mid, high, r, h);     // u + L0, over H0
  const word c2 = m > 0 ? add(high, high, h, r + 3 * h, m) : 0;  // u + H2
  add_word(high, high, rn - 2 * h, cu + c1);
  add_word(r + 3 * h, r + 3 * h, m, cu + c2);
  if (zm_negative)
    add_word(r + 3 * h, r + 3 * h, m, add_n(mid, mid, zm, 2 * h));
  else
    sub_word(r + 3 * h, r + 3 * h, m, sub_n(mid, mid, zm, 2 * h));
}

// ---- Pieces ------------------------------------------------------------------------

// a cut into pieces of bn words, each multiplied by b and added at its place.
void mul_pieces(word* r, const word* a, int an, const word* b, int bn) {
  mul(r, a, bn, b, bn);
  scratch s(2 * static_cast<std::size_t>(bn));
  word* t = s.get();
  for (int at = bn; at < an; at += bn) {
    const int len = std::min(bn, an - at);
    mul_ordered(t, a + at, len, b, bn);
    const word c = add_n(r + at, r + at, t, bn);
    add_word(r + at + bn, t + bn, len, c);
  }
}

}  // namespace

// ---- The methods -------------------------------------------------------------------

void mul_karatsuba(word* r, const word* a, int an, const word* b, int bn) {
  const int h = (an + 1) / 2;
  const int a1n = an - h, b1n = bn - h;
  scratch s(4 * static_cast<std::size_t>(h));
  word* da = s.get();
  word* db = da + h;
  word* zm = db + h;
  // (a0 - a1)(b0 - b1) = sigma |a0 - a1| |b0 - b1|
  const bool sigma_neg = diff_abs(da, a, h, a + h, a1n) != diff_abs(db, b, h, b + h, b1n);
  mul(zm, da, h, db, h);
  mul(r, a, h, b, h);
  mul(r + 2 * h, a + h, a1n, b + h, b1n);
  add_middle(r, an + bn, h, zm, sigma_neg);
}

void sqr_karatsuba(word* r, const word* a, int n) {
  const int h = (n + 1) / 2;
  scratch s(3 * static_cast<std::size_t>(h));
  word* da = s.get();
  word* zm = da + h;
  diff_abs(da, a, h, a + h, n - h);
  sqr(zm, da, h);
  sqr(r, a, h);
  sqr(r + 2 * h, a + h, n - h);
  add_middle(r, 2 * n, h, zm, false);
}

void mul_toom3(word* r, const word* a, int an, const word* b, int bn) {
  const int h = (an + 2) / 3;
  const int rn = an + bn;
  const std::size_t e = static_cast<std::size_t>(h) + 1, p = 2 * e;
  scratch s(6 * e + 3 * p);
  word* ea = s.get();
  word* eb = ea + 3 * e;
  word* v1 = eb + 3 * e;
  word* vm1 = v1 + p;
  word* v2 = vm1 + p;
  const bool na = evaluate3(a, h, an - 2 * h, ea, ea + e, ea + 2 * e);
  const bool nb = evaluate3(b, h, bn - 2 * h, eb, eb + e, eb + 2 * e);
  mul(v1, ea, h + 1, eb, h + 1);
  mul(vm1, ea + e, h + 1, eb + e, h + 1);
  mul(v2, ea + 2 * e, h + 1, eb + 2 * e, h + 1);
  mul(r, a, h, b, h);
  mul(r + 4 * h, a + 2 * h, an - 2 * h, b + 2 * h, bn - 2 * h);
  recover3(r, rn, h, v1, vm1, na != nb, v2);
}

void sqr_toom3(word* r, const word* a, int n) {
  const int h = (n + 2) / 3;
  const std::size_t e = static_cast<std::size_t>(h) + 1, p = 2 * e;
  scratch s(3 * e + 3 * p);
  word* ea = s.get();
  word* v1 = ea + 3 * e;
  word* vm1 = v1 + p;
  word* v2 = vm1 + p;
  evaluate3(a, h, n - 2 * h, ea, ea + e, ea + 2 * e);
  sqr(v1, ea, h + 1);
  sqr(vm1, ea + e, h + 1);
  sqr(v2, ea + 2 * e, h + 1);
  sqr(r, a, h);
  sqr(r + 4 * h, a + 2 * h, n - 2 * h);
  recover3(r, 2 * n, h, v1, vm1, false, v2);
}

void mul_toom4(word* r, const word* a, int an, const word* b, int bn) {
  const int h = (an + 3) / 4;
  const int rn = an + bn;
  const std::size_t e = static_cast<std::size_t>(h) + 1, p = 2 * e;
  scratch s(11 * e + 6 * p);
  word* ea = s.get();
  word* eb = ea + 5 * e;
  word* et = eb + 5 * e;
  word* v = et + e;  // five products, then p words of work
  const int sa = evaluate4(a, h, an - 3 * h, ea, ea + e, ea + 2 * e, ea + 3 * e, ea + 4 * e, et);
  const int sb = evaluate4(b, h, bn - 3 * h, eb, eb + e, eb + 2 * e, eb + 3 * e, eb + 4 * e, et);
  for (int i = 0; i < 5; ++i) mul(v + i * p, ea + i * e, h + 1, eb + i * e, h + 1);
  mul(r, a, h, b, h);
  mul(r + 6 * h, a + 3 * h, an - 3 * h, b + 3 * h, bn - 3 * h);
  recover4(r, rn, h, v, v + p, v + 2 * p, v + 3 * p, v + 4 * p, sa ^ sb, v + 5 * p);
}

void sqr_toom4(word* r, const word* a, int n) {
  const int h = (n + 3) / 4;
  const std::size_t e = static_cast<std::size_t>(h) + 1, p = 2 * e;
  scratch s(6 * e + 6 * p);
  word* ea = s.get();
  word* et = ea + 5 * e;
  word* v = et + e;
  evaluate4(a, h, n - 3 * h, ea, ea + e, ea + 2 * e, ea + 3 * e, ea + 4 * e, et);
  for (int i = 0; i < 5; ++i) sqr(v + i * p, ea + i * e, h + 1);
  sqr(r, a, h);
  sqr(r + 6 * h, a + 3 * h, n - 3 * h);
  recover4(r, 2 * n, h, v, v + p, v + 2 * p, v + 3 * p, v + 4 * p, 0, v + 5 * p);
}

// ---- The choice ----------------------------------------------------------------------

// Transform lengths come in steps (2^k and 3 2^k); just above a step the
// chunks are narrow and the transform is a third empty. Up to twice the
// crossover Toom-4 keeps those sizes.
namespace {
bool transform_pays(int an, int bn, int crossover) {
  return bn >= 2 * crossover || ntt_chunk_bits(an, bn) >= 76;
}
}  // namespace

void mul(word* r, const word* a, int an, const word* b, int bn) {
  if (an < bn) {
    std::swap(a, b);
    std::swap(an, bn);
  }
  if (a == b && an == bn) return sqr(r, a, an);
  const tuning_table& t = tuning;
  if (bn < t.mul_karatsuba) return mul_schoolbook(r, a, an, b, bn);
  if (bn >= t.mul_ntt && std::int64_t{an} + bn <= kNttMaxWords && transform_pays(an, bn, t.mul_ntt))
    return mul_ntt(r, a, an, b, bn);
  if (an >= 2 * bn) return mul_pieces(r, a, an, b, bn);
  if (bn >= t.mul_toom4 && bn > 3 * ((an + 3) / 4)) return mul_toom4(r, a, an, b, bn);
  if (bn >= t.mul_toom3 && bn > 2 * ((an + 2) / 3)) return mul_toom3(r, a, an, b, bn);
  if (bn > (an + 1) / 2) return mul_karatsuba(r, a, an, b, bn);
  mul_pieces(r, a, an, b, bn);
}

void sqr(word* r, const word* a, int n) {
  const tuning_table& t = tuning;
  // The shortest operands each method can cut in its pieces: 2, 5 and 10.
  if (n < std::max(t.sqr_karatsuba, 2)) return sqr_schoolbook(r, a, n);
  if (n < std::max(t.sqr_toom3, 5)) return sqr_karatsuba(r, a, n);
  if (n < std::max(t.sqr_toom4, 10)) return sqr_toom3(r, a, n);
  if (n < t.sqr_ntt || 2 * std::int64_t{n} > kNttMaxWords || !transform_pays(n, n, t.sqr_ntt))
    return sqr_toom4(r, a, n);
  sqr_ntt(r, a, n);
}

}  // namespace mpw
