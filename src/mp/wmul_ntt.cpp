// Products by number-theoretic transforms. The operands are cut into chunks
// of b bits; the convolution of the chunks is taken modulo three primes below
// 2^62, each by a transform of length L = 2^k or 3 * 2^k, and the three
// residues of each coefficient are joined by the Chinese remainder step into
// the exact coefficient, which is then added into the product at bit b times
// its index. A coefficient is a sum of at most min(chunks of a, chunks of b)
// products of two chunks, so it stays below the primes' product (above
// 2^185.99) when 2 b + log2 of that count is at most 185: b is about 80 to
// 90 bits, and L is the shortest length whose b passes that test.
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

// A transform length and chunk width for operands of abits and bbits bits.
struct shape {
  int L = 0;           // 2^k or 3 * 2^k
  int M = 0;           // L, or L / 3 when a step of three comes first
  int b = 0;           // bits a chunk
  int na = 0, nb = 0;  // chunks of each operand
};

int ceil_log2(std::int64_t x) {
  int k = 0;
  while ((std::int64_t{1} << k) < x) ++k;
  return k;
}

shape choose_shape(std::int64_t abits, std::int64_t bbits) {
  for (int k = 3;; ++k) {
    // 3 * 2^(k-2) comes before 2^k
    for (const std::int64_t L : {std::int64_t{3} << (k - 2), std::int64_t{1} << k}) {
      if ((abits + bbits) / (L + 1) > 92) continue;  // chunks too wide for any count
      std::int64_t b = std::max<std::int64_t>(1, (abits + bbits + L) / (L + 1));
      auto chunks = [&b](std::int64_t bits) { return (bits + b - 1) / b; };
      while (chunks(abits) + chunks(bbits) - 1 > L) ++b;
      const std::int64_t na = chunks(abits), nb = chunks(bbits);
      if (2 * b + ceil_log2(std::min(na, nb)) > 185) continue;
      shape s;
      s.L = static_cast<int>(L);
      s.M = (L & (L - 1)) != 0 ? s.L / 3 : s.L;
      s.b = static_cast<int>(b);
      s.na = static_cast<int>(na);
      s.nb = static_cast<int>(nb);
      return s;
    }
  }
}

std::int64_t bit_length_of(int an) { return 64 * std::int64_t{an}; }

std::int64_t bit_length(const word* a, int an) {
  an = norm(a, an);
  return an == 0 ? 1 : 64 * std::int64_t{an} - __builtin_clzll(a[an - 1]);
}

// Bits [pos, pos + b) of a[0..an), b <= 92.
u128 chunk_at(const word* a, int an, std::int64_t pos, int b) {
  const std::int64_t q = pos >> 6;
  const int r = static_cast<int>(pos & 63);
  const u128 mask = (static_cast<u128>(1) << b) - 1;
  if (q + 2 < an) {  // all three words are there
    u128 v = ((static_cast<u128>(a[q + 1]) << 64) | a[q]) >> r;
    if (r > 128 - b) v |= static_cast<u128>(a[q + 2]) << (128 - r);
    return v & mask;
  }
  auto at = [&](std::int64_t i) { return i < an ? a[i] : word{0}; };
  u128 v = ((static_cast<u128>(at(q + 1)) << 64) | at(q)) >> r;
  if (r > 128 - b) v |= static_cast<u128>(at(q + 2)) << (128 - r);
  return v & mask;
}

// x[0..L) = the n chunks of a, each taken as v / R mod p (below 2p; one
// Montgomery reduction, since v < 2^92 < p R), then zeros. The factor 1 / R
// of each operand is taken out with the others when the coefficients are
// joined.
void load(word* x, int L, const word* a, int an, int n, int b, const modulus& mod) {
  const modulus m = mod;  // a local copy: stores cannot alias it
  for (int i = 0; i < n; ++i) x[i] = redc(chunk_at(a, an, std::int64_t{b} * i, b), m);
  zero(x + n, L - n);
}

// One radix-2 level of the forward transform over a[0..2 half): the
// butterflies of distance half with the roots w of order 2 half.
inline void forward_level(word* x, int half, const word* w, const modulus& m) {
  const word p2 = 2 * m.p;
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

inline void inverse_level(word* x, int half, const word* w, const modulus& m) {
  const word p2 = 2 * m.p;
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

// Transforms up to this length run level by level; longer ones split into
// halves first, so that the short transforms run in the first-level cache.
constexpr int kFlatLength = 1024;

// Radix-2 decimation in frequency: natural order in, bit-reversed order out;
// values below 2p in and out. tw holds the roots of every level (twiddles()).
void forward2(word* a, int L, const word* tw, const modulus& mod) {
  const modulus m = mod;  // a local copy: stores cannot alias it
  if (L > kFlatLength) {
    forward_level(a, L / 2, tw + L / 2, m);
    forward2(a, L / 2, tw, m);
    forward2(a + L / 2, L / 2, tw, m);
    return;
  }
  for (int half = L / 2; half >= 1; half /= 2)
    for (int k = 0; k < L; k += 2 * half) forward_level(a + k, half, tw + half, m);
}

// Radix-2 decimation in time: bit-reversed order in, natural order out, times
// L; values below 4p in and out. w^-j is -w^(h-j) for the root w of order 2h.
void inverse2(word* a, int L, const word* tw, const modulus& mod) {
  const modulus m = mod;
  if (L > kFlatLength) {
    inverse2(a, L / 2, tw, m);
    inverse2(a + L / 2, L / 2, tw, m);
    inverse_level(a, L / 2, tw + L / 2, m);
    return;
  }
  for (int half = 1; half < L; half *= 2)
    for (int k = 0; k < L; k += 2 * half) inverse_level(a + k, half, tw + half, m);
}

// The roots of a transform of length L = 3M or L = M: the levels of the
// radix-2 transforms of length M, and for L = 3M every power of the root of
// order L.
struct roots {
  const word* tw = nullptr;      // M words, see twiddles()
  const word* powers = nullptr;  // L words when L = 3M: powers[i] = w_L^i
  word cube = 0;                 // w_L^M, a root of order 3
  word cube_inv = 0;             // its inverse, w_L^2M
};

roots make_roots(word* space, int L, int M, const modulus& m) {
  roots r;
  twiddles(space, M, m);
  r.tw = space;
  if (L != M) {
    word* pw = space + M;
    const word w = mont_pow(m.root, kRootOrder / static_cast<word>(L), m);
    pw[0] = m.one;
    for (int i = 1; i < 4; ++i) pw[i] = reduce_once(mont(pw[i - 1], w, m), m.p);
    const word w4 = reduce_once(mont(pw[3], w, m), m.p);
    for (int i = 4; i < L; ++i) pw[i] = reduce_once(mont(pw[i - 4], w4, m), m.p);
    r.powers = pw;
    r.cube = pw[M];
    r.cube_inv = pw[2 * M];
  }
  return r;
}

// The first step of a transform of length 3M, decimation in frequency:
// block k gets y_k[n] = (sum over t of x[n + tM] w3^(tk)) w_L^(nk). With
// w3^2 = -1 - w3 the sums are x0 + x1 + x2, x0 - x2 + w3 (x1 - x2) and
// x0 - x1 - w3 (x1 - x2). Values below 2p in and out.
void forward3(word* a, int M, const roots& r, const modulus& mod) {
  const modulus m = mod;  // a local copy: stores cannot alias it
  const word p2 = 2 * m.p;
  word* x0 = a;
  word* x1 = a + M;
  word* x2 = a + 2 * M;
  for (int n = 0; n < M; ++n) {
    const word u0 = x0[n], u1 = x1[n], u2 = x2[n];
    const word t = mont(r.cube, u1 - u2 + p2, m);
    x0[n] = reduce_once(reduce_once(u0 + u1, p2) + u2, p2);
    x1[n] = mont(r.powers[n], reduce_once(u0 + t, p2) + p2 - u2, m);
    x2[n] = mont(r.powers[2 * n], reduce_once(u0 + p2 - u1, p2) + p2 - t, m);
  }
}

// The last step of the inverse transform of length 3M (decimation in time),
// the same sums with the inverse roots; values below 4p in and out.
void inverse3(word* a, int M, const roots& r, const modulus& mod) {
  const modulus m = mod;  // a local copy: stores cannot alias it
  const word p2 = 2 * m.p;
  const int L = 3 * M;
  word* x0 = a;
  word* x1 = a + M;
  word* x2 = a + 2 * M;
  for (int n = 0; n < M; ++n) {
    const word z0 = reduce_once(x0[n], p2);
    const word z1 = mont(r.powers[n == 0 ? 0 : L - n], x1[n], m);
    const word z2 = mont(r.powers[n == 0 ? 0 : L - 2 * n], x2[n], m);
    const word t = mont(r.cube_inv, z1 - z2 + p2, m);
    x0[n] = reduce_once(z0 + z1, p2) + z2;
    x1[n] = reduce_once(z0 + t, p2) + p2 - z2;
    x2[n] = reduce_once(z0 + p2 - z1, p2) + p2 - t;
  }
}

void forward(word* a, int L, int M, const roots& r, const modulus& m) {
  if (L == M) return forward2(a, L, r.tw, m);
  forward3(a, M, r, m);
  for (int k = 0; k < 3; ++k) forward2(a + k * M, M, r.tw, m);
}

void inverse(word* a, int L, int M, const roots& r, const modulus& m) {
  if (L == M) return inverse2(a, L, r.tw, m);
  for (int k = 0; k < 3; ++k) inverse2(a + k * M, M, r.tw, m);
  inverse3(a, M, r, m);
}

// The residues modulo the three primes, joined and added into the product
// at bit b times their index.
struct joiner {
  word scale[3];  // R^4 / L mod p: takes out the factor L / R^3 a product
                  // carries (R^-1 from each operand, R^-1 from the pointwise
                  // product, L from the transforms)
  word c12;       // p1^-1 mod p2, Montgomery form
  word p1_mod3;   // p1 mod p3, Montgomery form
  word c123;      // (p1 p2)^-1 mod p3, Montgomery form
  word p12_lo, p12_hi;

  explicit joiner(int L) {
    for (int i = 0; i < 3; ++i) {
      const modulus& m = kMod[i];
      const word inv_l = powmod(static_cast<word>(L) % m.p, m.p - 2, m.p);
      scale[i] = mulmod(mulmod(m.r2, m.r2, m.p), inv_l, m.p);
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

  // The coefficient from its three residues, in three words.
  void coefficient(word y1, word y2, word y3, word* c) const {
    const modulus& m2 = kMod[1];
    const modulus& m3 = kMod[2];
    const word p1 = kMod[0].p, p2 = m2.p, p3 = m3.p;
    const word x1 = residue(0, y1);
    const word x2 = residue(1, y2);
    const word x3 = residue(2, y3);
    // v2 = (x2 - x1) / p1 mod p2
    const word x1m2 = reduce_once(x1, p2);
    const word d2 = x2 >= x1m2 ? x2 - x1m2 : x2 + p2 - x1m2;
    const word v2 = reduce_once(mont(c12, d2, m2), p2);
    // v3 = (x3 - x1 - v2 p1) / (p1 p2) mod p3
    const word u = reduce_once(reduce_once(mont(p1_mod3, v2, m3), p3) + reduce_once(x1, p3), p3);
    const word d3 = x3 >= u ? x3 - u : x3 + p3 - u;
    const word v3 = reduce_once(mont(c123, d3, m3), p3);
    // x1 + v2 p1 + v3 p1 p2
    const u128 a = static_cast<u128>(v2) * p1 + x1;
    const u128 b = static_cast<u128>(v3) * p12_lo;
    const u128 hi = static_cast<u128>(v3) * p12_hi;
    const u128 lo = static_cast<u128>(static_cast<word>(a)) + static_cast<word>(b);
    const u128 mid = static_cast<u128>(static_cast<word>(a >> 64)) + static_cast<word>(b >> 64) +
                     static_cast<word>(hi) + static_cast<word>(lo >> 64);
    c[0] = static_cast<word>(lo);
    c[1] = static_cast<word>(mid);
    c[2] = static_cast<word>(hi >> 64) + static_cast<word>(mid >> 64);
  }

  // r[0..rn) = the sum of coefficient k times 2^(b k), k < n. The words
  // below bit b (k + 1) are final once coefficient k is in, so a window of
  // four words carries the rest.
  void join(word* r, int rn, int n, int b, const word* y1, const word* y2, const word* y3) const {
    word acc[4] = {0, 0, 0, 0};
    std::int64_t w0 = 0;  // the word of r that acc[0] stands for
    for (int k = 0; k < n; ++k) {
      word c[3];
      coefficient(y1[k], y2[k], y3[k], c);
      const int s = static_cast<int>(std::int64_t{b} * k - 64 * w0);  // 0..63
      word d[4] = {c[0], c[1], c[2], 0};
      if (s != 0) {
        d[3] = c[2] >> (64 - s);
        d[2] = (c[2] << s) | (c[1] >> (64 - s));
        d[1] = (c[1] << s) | (c[0] >> (64 - s));
        d[0] = c[0] << s;
      }
      add_n(acc, acc, d, 4);
      const std::int64_t done = std::int64_t{b} * (k + 1) / 64 - w0;
      for (std::int64_t e = 0; e < done; ++e, ++w0) {
        if (w0 < rn) r[w0] = acc[0];
        acc[0] = acc[1];
        acc[1] = acc[2];
        acc[2] = acc[3];
        acc[3] = 0;
      }
    }
    for (int e = 0; w0 < rn; ++w0, ++e) r[w0] = e < 4 ? acc[e] : 0;
  }
};

}  // namespace

int ntt_chunk_bits(int an, int bn) {
  return choose_shape(bit_length_of(an), bit_length_of(bn)).b;
}

void mul_ntt(word* r, const word* a, int an, const word* b, int bn) {
  if (a == b && an == bn) return sqr_ntt(r, a, an);
  const shape sh = choose_shape(bit_length(a, an), bit_length(b, bn));
  const std::size_t l = static_cast<std::size_t>(sh.L);
  scratch s(6 * l);
  word* y = s.get();    // three transforms, one per prime
  word* t = y + 3 * l;  // the other operand's transform
  word* space = t + l;  // the roots
  for (int i = 0; i < 3; ++i) {
    const modulus& m = kMod[i];
    word* x = y + i * l;
    const roots rt = make_roots(space, sh.L, sh.M, m);
    load(x, sh.L, a, an, sh.na, sh.b, m);
    forward(x, sh.L, sh.M, rt, m);
    load(t, sh.L, b, bn, sh.nb, sh.b, m);
    forward(t, sh.L, sh.M, rt, m);
    for (int j = 0; j < sh.L; ++j) x[j] = mont(x[j], t[j], m);
    inverse(x, sh.L, sh.M, rt, m);
  }
  joiner(sh.L).join(r, an + bn, sh.na + sh.nb - 1, sh.b, y, y + l, y + 2 * l);
}

void sqr_ntt(word* r, const word* a, int an) {
  const std::int64_t bits = bit_length(a, an);
  const shape sh = choose_shape(bits, bits);
  const std::size_t l = static_cast<std::size_t>(sh.L);
  scratch s(5 * l);
  word* y = s.get();
  word* space = y + 3 * l;
  for (int i = 0; i < 3; ++i) {
    const modulus& m = kMod[i];
    word* x = y + i * l;
    const roots rt = make_roots(space, sh.L, sh.M, m);
    load(x, sh.L, a, an, sh.na, sh.b, m);
    forward(x, sh.L, sh.M, rt, m);
    for (int j = 0; j < sh.L; ++j) x[j] = mont(x[j], x[j], m);
    inverse(x, sh.L, sh.M, rt, m);
  }
  joiner(sh.L).join(r, 2 * an, 2 * sh.na - 1, sh.b, y, y + l, y + 2 * l);
}

}  // namespace mpw
