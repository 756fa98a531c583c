// Products by number-theoretic transforms: the convolution of the operands'
// words is taken modulo three primes below 2^62, each by a transform of a
// power-of-two length, and the three residues of each coefficient are joined
// by the Chinese remainder step into the exact coefficient (below 2^186),
// whose words are then carried into the product.
//
// Arithmetic modulo p is Montgomery's with R = 2^64. The transforms keep
// their values lazily reduced, below 2p or 4p (p < 2^62 leaves the room), and
// reduce fully only when a coefficient is taken out.
#include <algorithm>

#include "wmul_internal.h"

namespace mpw {

namespace {

// Every prime is 1 more than a multiple of 3 * 2^27, so transforms of length
// up to 2^27 have their roots of unity.
constexpr int kRootBits = 27;
constexpr word kRootOrder = word{3} << kRootBits;

struct modulus {
  word p;
  word pinv;  // p^-1 modulo 2^64
  word one;   // R mod p, 1 in Montgomery form
  word r2;    // R^2 mod p
  word root;  // a root of unity of order kRootOrder, in Montgomery form
};

constexpr word mulmod(word a, word b, word p) {
  return static_cast<word>(static_cast<u128>(a) * b % p);
}

constexpr word powmod(word a, word e, word p) {
  word r = 1;
  for (; e != 0; e >>= 1) {
    if ((e & 1) != 0) r = mulmod(r, a, p);
    a = mulmod(a, a, p);
  }
  return r;
}

constexpr modulus make_modulus(word p) {
  modulus m{};
  m.p = p;
  word x = p;
  for (int i = 0; i < 6; ++i) x *= 2 - p * x;
  m.pinv = x;
  m.one = static_cast<word>((static_cast<u128>(1) << 64) % p);
  m.r2 = mulmod(m.one, m.one, p);
  // g generates a subgroup whose order keeps the factors 2^27 and 3 of p - 1
  // when g is neither a square nor a cube; its power of order 3 * 2^27 then
  // has exactly that order.
  word g = 2;
  while (powmod(g, (p - 1) / 2, p) == 1 || powmod(g, (p - 1) / 3, p) == 1) ++g;
  m.root = mulmod(powmod(g, (p - 1) / kRootOrder, p), m.one, p);
  return m;
}

constexpr modulus kMod[3] = {
    make_modulus(4611686004066091009u),  // 11453246087 * 3 * 2^27 + 1
    make_modulus(4611686003260784641u),  // 11453246085 * 3 * 2^27 + 1
    make_modulus(4611685996013027329u),  // 11453246067 * 3 * 2^27 + 1
};
static_assert(kMod[0].p < (word{1} << 62) && kMod[1].p < (word{1} << 62) &&
              kMod[2].p < (word{1} << 62));
static_assert(kMod[0].p * kMod[0].pinv == 1 && kMod[1].p * kMod[1].pinv == 1 &&
              kMod[2].p * kMod[2].pinv == 1);

// t / R mod p for t < p R, in (0, 2p).
inline word redc(u128 t, const modulus& m) {
  const word q = static_cast<word>(t) * m.pinv;
  const word h = static_cast<word>((static_cast<u128>(q) * m.p) >> 64);
  return static_cast<word>(t >> 64) - h + m.p;
}

// a b / R mod p, in (0, 2p); needs a b < p R.
inline word mont(word a, word b, const modulus& m) { return redc(static_cast<u128>(a) * b, m); }

inline word reduce_once(word x, word bound) { return x >= bound ? x - bound : x; }

word mont_pow(word a, word e, const modulus& m) {
  word r = m.one;
  for (; e != 0; e >>= 1) {
    if ((e & 1) != 0) r = reduce_once(mont(r, a, m), m.p);
    a = reduce_once(mont(a, a, m), m.p);
  }
  return r;
}

// tw[h + i] = w^i for the primitive root w of order 2h, for every level
// h = 1, 2, 4, .., L/2, in Montgomery form and fully reduced.
void twiddles(word* tw, int L, const modulus& m) {
  const int top = L / 2;
  const word w = mont_pow(m.root, kRootOrder / static_cast<word>(L), m);
  word* t = tw + top;
  t[0] = m.one;
  // Four interleaved chains, so that each product does not wait for the last.
  const int lead = std::min(top, 4);
  for (int i = 1; i < lead; ++i) t[i] = reduce_once(mont(t[i - 1], w, m), m.p);
  if (top > 4) {
    const word w4 = reduce_once(mont(t[3], w, m), m.p);
    for (int i = 4; i < top; ++i) t[i] = reduce_once(mont(t[i - 4], w4, m), m.p);
  }
  for (int h = top / 2; h >= 1; h /= 2)
    for (int i = 0; i < h; ++i) tw[h + i] = tw[2 * h + 2 * i];
}

// x[0..L) = the words of a, below 2p, then zeros.
void load(word* x, int L, const word* a, int an, const modulus& m) {
  const word p2 = 2 * m.p;
  for (int i = 0; i < an; ++i) x[i] = reduce_once(reduce_once(a[i], p2), p2);
  zero(x + an, L - an);
}

// Decimation in frequency: natural order in, bit-reversed order out; values
// below 2p in and out.
void forward(word* a, int L, const word* tw, const modulus& m) {
  const word p2 = 2 * m.p;
  for (int half = L / 2; half >= 1; half /= 2) {
    const word* w = tw + half;
    for (int k = 0; k < L; k += 2 * half) {
      word* x = a + k;
      word* y = x + half;
      const word X = x[0], Y = y[0];
      x[0] = reduce_once(X + Y, p2);
      y[0] = reduce_once(X - Y + p2, p2);
      for (int j = 1; j < half; ++j) {
        const word u = x[j], v = y[j];
        x[j] = reduce_once(u + v, p2);
        y[j] = mont(w[j], u - v + p2, m);
      }
    }
  }
}

// Decimation in time: bit-reversed order in, natural order out, times L;
// values below 4p in and out. w^-j is -w^(h-j) for the root w of order 2h.
void inverse(word* a, int L, const word* tw, const modulus& m) {
  const word p2 = 2 * m.p;
  for (int half = 1; half < L; half *= 2) {
    const word* w = tw + half;
    for (int k = 0; k < L; k += 2 * half) {
      word* x = a + k;
      word* y = x + half;
      const word X = reduce_once(x[0], p2), T = reduce_once(y[0], p2);
      x[0] = X + T;
      y[0] = X - T + p2;
      for (int j = 1; j < half; ++j) {
        const word u = reduce_once(x[j], p2);
        const word t = mont(w[half - j], y[j], m);
        x[j] = u - t + p2;
        y[j] = u + t;
      }
    }
  }
}

// The residues modulo the three primes, joined and carried into r.
struct joiner {
  word scale[3];  // R^2 / L mod p: takes out the factor L / R a product carries
  word c12;       // p1^-1 mod p2, Montgomery form
  word p1_mod3;   // p1 mod p3, Montgomery form
  word c123;      // (p1 p2)^-1 mod p3, Montgomery form
  word p12_lo, p12_hi;

  explicit joiner(int L) {
    for (int i = 0; i < 3; ++i) {
      const modulus& m = kMod[i];
      const word inv_l = powmod(static_cast<word>(L) % m.p, m.p - 2, m.p);
      scale[i] = mulmod(m.r2, inv_l, m.p);
    }
    const word p1 = kMod[0].p, p2 = kMod[1].p, p3 = kMod[2].p;
    c12 = mulmod(powmod(p1 % p2, p2 - 2, p2), kMod[1].one, p2);
    p1_mod3 = mulmod(p1 % p3, kMod[2].one, p3);
    const word p12_mod3 = mulmod(p1 % p3, p2 % p3, p3);
    c123 = mulmod(powmod(p12_mod3, p3 - 2, p3), kMod[2].one, p3);
    const u128 p12 = static_cast<u128>(p1) * p2;
    p12_lo = static_cast<word>(p12);
    p12_hi = static_cast<word>(p12 >> 64);
  }

  // Residue i of a coefficient, fully reduced, from the inverse transform's y.
  word residue(int i, word y) const {
    const modulus& m = kMod[i];
    return reduce_once(mont(scale[i], y, m), m.p);
  }

  void join(word* r, int rn, int n, const word* y1, const word* y2, const word* y3) const {
    const modulus& m2 = kMod[1];
    const modulus& m3 = kMod[2];
    const word p1 = kMod[0].p, p2 = m2.p, p3 = m3.p;
    word k0 = 0, k1 = 0;  // carry into the next word, below 2^123
    for (int i = 0; i < n; ++i) {
      const word x1 = residue(0, y1[i]);
      const word x2 = residue(1, y2[i]);
      const word x3 = residue(2, y3[i]);
      // v2 = (x2 - x1) / p1 mod p2
      const word x1m2 = reduce_once(x1, p2);
      const word d2 = x2 >= x1m2 ? x2 - x1m2 : x2 + p2 - x1m2;
      const word v2 = reduce_once(mont(c12, d2, m2), p2);
      // v3 = (x3 - x1 - v2 p1) / (p1 p2) mod p3
      const word u = reduce_once(reduce_once(mont(p1_mod3, v2, m3), p3) + reduce_once(x1, p3), p3);
      const word d3 = x3 >= u ? x3 - u : x3 + p3 - u;
      const word v3 = reduce_once(mont(c123, d3, m3), p3);
      // x1 + v2 p1 + v3 p1 p2, three words, plus the carry
      const u128 a = static_cast<u128>(v2) * p1 + x1;
      const u128 b = static_cast<u128>(v3) * p12_lo;
      const u128 c = static_cast<u128>(v3) * p12_hi;
      const u128 lo = static_cast<u128>(static_cast<word>(a)) + static_cast<word>(b) + k0;
      const u128 mid = static_cast<u128>(static_cast<word>(a >> 64)) + static_cast<word>(b >> 64) +
                       static_cast<word>(c) + k1 + static_cast<word>(lo >> 64);
      r[i] = static_cast<word>(lo);
      k0 = static_cast<word>(mid);
      k1 = static_cast<word>(c >> 64) + static_cast<word>(mid >> 64);
    }
    if (n < rn) r[n] = k0;
    if (n + 1 < rn) r[n + 1] = k1;
    zero(r + n + 2, rn - n - 2);
  }
};

int transform_length(std::int64_t coefficients) {
  int L = 2;
  while (L < coefficients) L *= 2;
  return L;
}

}  // namespace

void mul_ntt(word* r, const word* a, int an, const word* b, int bn) {
  if (a == b && an == bn) return sqr_ntt(r, a, an);
  const int n = an + bn - 1;
  const int L = transform_length(n);
  const std::size_t l = static_cast<std::size_t>(L);
  scratch s(5 * l);
  word* y = s.get();     // three transforms, one per prime
  word* t = y + 3 * l;   // the other operand's transform
  word* tw = t + l;
  for (int i = 0; i < 3; ++i) {
    const modulus& m = kMod[i];
    word* x = y + i * l;
    twiddles(tw, L, m);
    load(x, L, a, an, m);
    forward(x, L, tw, m);
    load(t, L, b, bn, m);
    forward(t, L, tw, m);
    for (int j = 0; j < L; ++j) x[j] = mont(x[j], t[j], m);
    inverse(x, L, tw, m);
  }
  joiner(L).join(r, an + bn, n, y, y + l, y + 2 * l);
}

void sqr_ntt(word* r, const word* a, int an) {
  const int n = 2 * an - 1;
  const int L = transform_length(n);
  const std::size_t l = static_cast<std::size_t>(L);
  scratch s(4 * l);
  word* y = s.get();
  word* tw = y + 3 * l;
  for (int i = 0; i < 3; ++i) {
    const modulus& m = kMod[i];
    word* x = y + i * l;
    twiddles(tw, L, m);
    load(x, L, a, an, m);
    forward(x, L, tw, m);
    for (int j = 0; j < L; ++j) x[j] = mont(x[j], x[j], m);
    inverse(x, L, tw, m);
  }
  joiner(L).join(r, 2 * an, n, y, y + l, y + 2 * l);
}

}  // namespace mpw
