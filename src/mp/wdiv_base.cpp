// Truncating division of word spans: by one word, the schoolbook division
// with quotient words estimated from three words by two (through a
// reciprocal of the divisor's top words, so no hardware division is needed
// in the loop), and the divide-and-conquer division that does its work in
// products: each half of the quotient comes from a division by the
// divisor's top half, corrected by the product of that quotient and the
// divisor's low half. The divisor is shifted so that its top bit is set;
// the quotient estimates are then at most two too large, and every one is
// corrected before it is used, so the results are exact.
#include <algorithm>

#include "wmul_internal.h"

namespace mpw {

namespace {

struct wide {
  word hi, lo;
};

inline wide mul_wide(word a, word b) {
  const u128 p = static_cast<u128>(a) * b;
  return {static_cast<word>(p >> 64), static_cast<word>(p)};
}

// (u1 beta + u0) / d for u1 < d and d's top bit set, with v = reciprocal_word(d).
inline word div_2by1(word u1, word u0, word d, word v, word& r) {
  const u128 qq = static_cast<u128>(v) * u1 + ((static_cast<u128>(u1) << 64) | u0);
  word q1 = static_cast<word>(qq >> 64) + 1;
  const word q0 = static_cast<word>(qq);
  word rem = u0 - q1 * d;
  if (rem > q0) {
    --q1;
    rem += d;
  }
  if (rem >= d) {
    ++q1;
    rem -= d;
  }
  r = rem;
  return q1;
}

// (u2, u1, u0) / (d1, d0) for (u2, u1) < (d1, d0) and d1's top bit set, with
// v = reciprocal_3by2(d1, d0); the remainder is (r1, r0).
inline word div_3by2(word u2, word u1, word u0, word d1, word d0, word v, word& r1, word& r0) {
  const u128 qq = static_cast<u128>(v) * u2 + ((static_cast<u128>(u2) << 64) | u1);
  word q1 = static_cast<word>(qq >> 64);
  const word q0 = static_cast<word>(qq);
  const word t1 = u1 - q1 * d1;
  const u128 d = (static_cast<u128>(d1) << 64) | d0;
  u128 r = ((static_cast<u128>(t1) << 64) | u0) - static_cast<u128>(d0) * q1 - d;
  ++q1;
  if (static_cast<word>(r >> 64) >= q0) {
    --q1;
    r += d;
  }
  if (r >= d) {
    ++q1;
    r -= d;
  }
  r1 = static_cast<word>(r >> 64);
  r0 = static_cast<word>(r);
  return q1;
}

// Schoolbook: a[0..n+k) with a[k..n+k) < d, d of n >= 2 words with its top
// bit set; q[0..k) = the quotient, a[0..n) = the remainder.
void div_schoolbook(word* q, word* a, const word* d, int n, int k, word v) {
  const word d1 = d[n - 1], d0 = d[n - 2];
  for (int j = k - 1; j >= 0; --j) {
    word* w = a + j;  // the window w[0..n] being divided
    const word u2 = w[n], u1 = w[n - 1], u0 = w[n - 2];
    if (u2 == d1 && u1 == d0) {
      // The estimate would not fit a word; the quotient word is beta - 1.
      q[j] = ~word{0};
      submul_1(w, d, n, q[j]);
      continue;
    }
    word r1, r0;
    word qj = div_3by2(u2, u1, u0, d1, d0, v, r1, r0);
    const word cy = submul_1(w, d, n - 2, qj);
    const word b0 = static_cast<word>(r0 < cy);
    r0 -= cy;
    const word b1 = static_cast<word>(r1 < b0);
    r1 -= b0;
    w[n - 2] = r0;
    if (b1 != 0) {
      // one too large: add the divisor back
      --qj;
      r1 += d1 + add_n(w, w, d, n - 1);
    }
    w[n - 1] = r1;
    q[j] = qj;
  }
}

// a[0..2) / d[0] for a one-word divisor (top bit set) in the recursion's
// frame: q[0] = the quotient, a[0] = the remainder.
void div_one(word* q, word* a, word d, word v) {
  word r;
  q[0] = div_2by1(a[1], a[0], d, v, r);
  a[0] = r;
  a[1] = 0;
}

void div_qr(word* q, word* a, const word* d, int n, int k, word v3, word v1);

// One step of the divide-and-conquer division for k < n: the quotient of the
// top 2k words by the divisor's top k words, then corrected by the product
// of that quotient and the divisor's low n - k words.
void div_step(word* q, word* a, const word* d, int n, int k, word v3, word v1) {
  const word* d1 = d + (n - k);
  word* top = a + (n - k);  // 2k words
  word carry = 0;
  if (cmp(top + k, d1, k) < 0) {
    div_qr(q, top, d1, k, k, v3, v1);
  } else {
    // The top k words equal the divisor's: the quotient is beta^k - 1 and
    // the remainder top + d1.
    for (int i = 0; i < k; ++i) q[i] = ~word{0};
    carry = add_n(top, top, d1, k);
  }
  scratch s(static_cast<std::size_t>(n));
  word* p = s.get();
  mul_ordered(p, q, k, d, n - k);
  const word borrow = sub_n(a, a, p, n);
  std::int64_t sign = static_cast<std::int64_t>(carry) - static_cast<std::int64_t>(borrow);
  while (sign < 0) {
    sub_word(q, q, k, 1);
    sign += static_cast<std::int64_t>(add_n(a, a, d, n));
  }
  zero(a + n, k);
}

// a[0..n+k) with a[k..n+k) < d, d of n words with its top bit set; v3 and
// v1 are the reciprocals of its top words. q[0..k) = the quotient, a[0..n)
// = the remainder.
void div_qr(word* q, word* a, const word* d, int n, int k, word v3, word v1) {
  if (n == 1) {
    for (int j = k - 1; j >= 0; --j) div_one(q + j, a + j, d[0], v1);
    return;
  }
  if (n < tuning.div_dc || k < tuning.div_dc / 2) return div_schoolbook(q, a, d, n, k, v3);
  if (k > n) {
    // Blocks of n quotient words from the top, the first one shorter.
    int j = k - n * ((k - 1) / n);
    int at = k - j;
    div_qr(q + at, a + at, d, n, j, v3, v1);
    while (at > 0) {
      at -= n;
      div_qr(q + at, a + at, d, n, n, v3, v1);
    }
    return;
  }
  if (k == n) {
    const int lo = k / 2, hi = k - lo;
    div_step(q + lo, a + lo, d, n, hi, v3, v1);
    div_step(q, a, d, n, lo, v3, v1);
    return;
  }
  div_step(q, a, d, n, k, v3, v1);
}

// The common frame: the divisor and dividend shifted so that the divisor's
// top bit is set, the division, and the remainder shifted back.
template <bool DivideAndConquer>
void divrem_frame(word* q, word* r, const word* a, int an, const word* b, int bn) {
  if (bn == 1) {
    const word rem = divrem_1(q, a, an, b[0]);
    if (r != nullptr) r[0] = rem;
    return;
  }
  const int k = an - bn + 1;
  scratch s(static_cast<std::size_t>(an) + 1 + static_cast<std::size_t>(bn));
  word* u = s.get();
  word* d = u + an + 1;
  const int sh = __builtin_clzll(b[bn - 1]);
  if (sh == 0) {
    copy(d, b, bn);
    copy(u, a, an);
    u[an] = 0;
  } else {
    lshift(d, b, bn, sh);
    u[an] = lshift(u, a, an, sh);
  }
  const word v3 = reciprocal_3by2(d[bn - 1], d[bn - 2]);
  if (DivideAndConquer)
    div_qr(q, u, d, bn, k, v3, reciprocal_word(d[bn - 1]));
  else
    div_schoolbook(q, u, d, bn, k, v3);
  if (r == nullptr) return;
  if (sh == 0)
    copy(r, u, bn);
  else
    rshift(r, u, bn, sh);
}

}  // namespace

// q[0..n) = a[0..n) / d, returns the remainder; any d != 0. q may be a.
word divrem_1(word* q, const word* a, int n, word d) {
  const int s = __builtin_clzll(d);
  const word dn = d << s;
  const word v = reciprocal_word(dn);
  word r = 0;
  if (s == 0) {
    for (int i = n - 1; i >= 0; --i) q[i] = div_2by1(r, a[i], dn, v, r);
    return r;
  }
  r = a[n - 1] >> (64 - s);
  for (int i = n - 1; i >= 0; --i) {
    const word lo = (a[i] << s) | (i > 0 ? a[i - 1] >> (64 - s) : 0);
    q[i] = div_2by1(r, lo, dn, v, r);
  }
  return r >> s;
}

word reciprocal_word(word d) {
  const u128 num = (static_cast<u128>(~d) << 64) | ~word{0};
  return static_cast<word>(num / d);
}

word reciprocal_3by2(word d1, word d0) {
  word v = reciprocal_word(d1);
  word p = d1 * v + d0;
  if (p < d0) {
    --v;
    if (p >= d1) {
      --v;
      p -= d1;
    }
    p -= d1;
  }
  const wide t = mul_wide(v, d0);
  p += t.hi;
  if (p < t.hi) {
    --v;
    if (p > d1 || (p == d1 && t.lo >= d0)) --v;
  }
  return v;
}

void divrem(word* q, word* r, const word* a, int an, const word* b, int bn) {
  divrem_frame<true>(q, r, a, an, b, bn);
}

void divrem_schoolbook(word* q, word* r, const word* a, int an, const word* b, int bn) {
  divrem_frame<false>(q, r, a, an, b, bn);
}

}  // namespace mpw
