#include "term_expand.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <x86intrin.h>

#include "int_internal.h"

namespace {

using word = std::uint64_t;
using u128 = unsigned __int128;

// Inside this range no exponent of a product, a sum or its rounding comes
// near the int32 limits that mp_float checks; outside it the general steps
// run, with their checks.
constexpr std::int64_t kExponentBand = std::int64_t{1} << 29;

// Every value is n + 2 words: its top set bit lies in word n, word n + 1 is
// zero (so a product by one word fits in n + 2 words), and every bit below
// its P significant ones is zero. With 64 n >= P + 2 the round bit of a sum
// that loses its top bit to cancellation is still inside the words.
struct layout {
  int P, n, w;
  explicit layout(int prec) : P(prec), n((prec + 2 + 63) / 64), w(n + 2) {}
  int msb(const word* d) const { return 64 * n + 63 - __builtin_clzll(d[n]); }
};

struct wval {
  word* d = nullptr;
  std::int64_t e0 = 0;  // exponent of bit 0 of d
  bool neg = false;
  bool zero = true;
};

struct factor {
  word c = 0;  // the significant bits, value c * 2^e
  std::int64_t e = 0;
  int bits = 0;  // bit length of c
  bool neg = false;
  bool zero = true;
};

bool bit_at(const word* d, int pos) { return ((d[pos >> 6] >> (pos & 63)) & 1) != 0; }

int msb_of(const word* d, int len) {
  for (int i = len - 1; i >= 0; --i)
    if (d[i] != 0) return 64 * i + 63 - __builtin_clzll(d[i]);
  return -1;
}

// Rounds d, whose top set bit is msb, to P bits at nearest, ties to even, and
// clears the bits below them; sticky says the exact value has more set bits
// below bit 0. Returns the top bit afterwards (one higher when the carry ran
// through every kept bit). pos <= 0 means the value is exact as it stands.
int round_to(word* d, int msb, int P, bool sticky) {
  const int pos = msb - P + 1;
  if (pos <= 0) return msb;
  const int q = pos >> 6, r = pos & 63;
  // The word at pos is read once and written once: the add that formed it
  // has just stored it, and a chain of loads and stores on one word waits
  // for each store in turn.
  const word wq = d[q];
  word round, rest = static_cast<word>(sticky);
  int whole = q;  // words wholly below the round bit
  if (r != 0) {
    round = (wq >> (r - 1)) & 1;
    rest |= wq & ((word{1} << (r - 1)) - 1);
  } else {
    const word below = d[q - 1];
    round = below >> 63;
    rest |= below << 1;
    d[q - 1] = 0;
    whole = q - 1;
  }
  for (int i = 0; i < whole; ++i) {
    rest |= d[i];
    d[i] = 0;
  }
  const word kept = r != 0 ? wq & ~((word{1} << r) - 1) : wq;
  // The round bit is a coin toss, so the increment is computed, not branched on.
  const word add = (round & (static_cast<word>(rest != 0) | ((kept >> r) & 1))) << r;
  const word sum = kept + add;
  d[q] = sum;
  if (sum >= add && (msb >> 6) != q) return msb;
  if (sum < add)
    for (int i = q + 1; ++d[i] == 0; ++i) {
    }
  return bit_at(d, msb + 1) ? msb + 1 : msb;
}

// The value's exponent as mp_float keeps it, e0 + msb - P + 1, is in the band
// for every msb in word n.
bool in_band(const wval& v, const layout& L) {
  const std::int64_t lowest = v.e0 + 64 * L.n - L.P + 1;
  return v.zero || (lowest >= -kExponentBand && lowest + 63 <= kExponentBand);
}

// t[0..n) = a[0..n) * c; returns the word above. The portable loop carries
// through add and adc, two steps a word; with mulx, which leaves the flags
// alone, one adc chain runs the whole length.
word mul_words_portable(word* t, const word* a, int n, word c) {
  word carry = 0;
  for (int i = 0; i < n; ++i) {
    const u128 p = static_cast<u128>(a[i]) * c + carry;
    t[i] = static_cast<word>(p);
    carry = static_cast<word>(p >> 64);
  }
  return carry;
}

word mul_words_mulx(word* t, const word* a, int n, word c) {
  word high = 0;
  std::size_t rounds = static_cast<std::size_t>(n) / 4;
  if (rounds != 0) {
    word l0, h0, l1;
    unsigned char cf;
#define NX_MUL_PAIR(off0, off1)                  \
  "mulx " #off0 "(%[a]), %[l0], %[h0]\n\t"      \
  "adcq %[hi], %[l0]\n\t"                       \
  "mulx " #off1 "(%[a]), %[l1], %[hi]\n\t"      \
  "adcq %[h0], %[l1]\n\t"                       \
  "movq %[l0], " #off0 "(%[t])\n\t"             \
  "movq %[l1], " #off1 "(%[t])\n\t"
    asm volatile(
        "xorl %k[l0], %k[l0]\n\t"  // clears the carry flag
        "1:\n\t" NX_MUL_PAIR(0, 8) NX_MUL_PAIR(16, 24)
        "leaq 32(%[a]), %[a]\n\t"
        "leaq 32(%[t]), %[t]\n\t"
        "decq %[n]\n\t"
        "jnz 1b\n\t"
        "setc %[cf]\n\t"
        : [a] "+r"(a), [t] "+r"(t), [n] "+r"(rounds), [hi] "+r"(high), [l0] "=&r"(l0),
          [h0] "=&r"(h0), [l1] "=&r"(l1), [cf] "=q"(cf)
        : "d"(c)
        : "cc", "memory");
#undef NX_MUL_PAIR
    high += cf;  // the top half of a product is below 2^64 - 1, so no carry out
  }
  for (int i = 0; i < n % 4; ++i) {
    const u128 p = static_cast<u128>(a[i]) * c + high;
    t[i] = static_cast<word>(p);
    high = static_cast<word>(p >> 64);
  }
  return high;
}

bool has_mulx() {
  static const bool known = [] {
    __builtin_cpu_init();  // may run before the library's own start-up
    return __builtin_cpu_supports("bmi2") != 0;
  }();
  return known;
}

word mul_words(word* t, const word* a, int n, word c) {
  return has_mulx() ? mul_words_mulx(t, a, n, c) : mul_words_portable(t, a, n, c);
}

// t = a * f, rounded; t has n + 4 words. Returns a view into t. When the
// factor's bits leave room, the product is formed moved up by the bits that
// put it on the word grid of grid_e0, so that a sum with a value of that grid
// needs no shift pass.
wval product(const wval& a, const factor& f, const layout& L, word* t, std::int64_t grid_e0) {
  if (a.zero || f.zero) return wval{t, 0, false, true};
  int r = static_cast<int>((a.e0 + f.e - grid_e0) & 63);
  if (f.bits + r > 64) r = 0;
  const word carry = mul_words(t, a.d, L.n + 1, f.c << r);
  t[L.n + 1] = carry;
  t[L.n + 2] = 0;
  t[L.n + 3] = 0;
  int msb = carry != 0 ? 64 * (L.n + 1) + 63 - __builtin_clzll(carry) : 64 * L.n + 63 - __builtin_clzll(t[L.n]);
  msb = round_to(t, msb, L.P, false);
  const int q = (msb >> 6) - L.n;  // the words below q are all below the kept bits
  return wval{t + q, a.e0 + f.e - r + 64 * q, a.neg != f.neg, false};
}

// out = a + b (Sub: a - b) over n words with carry (borrow) c in and out.
// Eight words a round, in assembly: the compiler's carry intrinsics save and
// restore the carry flag around every loop test, which doubles the time of
// the adds that are half of the engine's work.
#define NX_WORD_PAIR(op, off0, off1)  \
  "movq " #off0 "(%[a]), %[t0]\n\t" \
  "movq " #off1 "(%[a]), %[t1]\n\t" \
  op " " #off0 "(%[b]), %[t0]\n\t"  \
  op " " #off1 "(%[b]), %[t1]\n\t"  \
  "movq %[t0], " #off0 "(%[o])\n\t" \
  "movq %[t1], " #off1 "(%[o])\n\t"
#define NX_WORD_OPERANDS                                                                  \
  : [a] "+r"(a), [b] "+r"(b), [o] "+r"(out), [n] "+r"(rounds), [c] "+q"(c), [t0] "=&r"(t0), \
    [t1] "=&r"(t1)                                                                        \
  :                                                                                       \
  : "cc", "memory"
#define NX_WORD_ROUNDS(op)                                                                              \
  asm volatile("negb %[c]\n\t"                                                                        \
               "1:\n\t" NX_WORD_PAIR(op, 0, 8) NX_WORD_PAIR(op, 16, 24) NX_WORD_PAIR(op, 32, 40)      \
                   NX_WORD_PAIR(op, 48, 56) "leaq 64(%[a]), %[a]\n\t"                                 \
                                            "leaq 64(%[b]), %[b]\n\t"                                 \
                                            "leaq 64(%[o]), %[o]\n\t"                                 \
                                            "decq %[n]\n\t"                                           \
                                            "jnz 1b\n\t"                                              \
                                            "setc %[c]\n\t" NX_WORD_OPERANDS)
#define NX_WORD_FOUR(op)                                                                              \
  asm volatile("negb %[c]\n\t" NX_WORD_PAIR(op, 0, 8) NX_WORD_PAIR(op, 16, 24) "leaq 32(%[a]), %[a]\n\t" \
               "leaq 32(%[b]), %[b]\n\t"                                                               \
               "leaq 32(%[o]), %[o]\n\t"                                                               \
               "setc %[c]\n\t" NX_WORD_OPERANDS)

template <bool Sub>
unsigned char add_words(word* out, const word* a, const word* b, int n, unsigned char c) {
  word t0, t1;
  std::size_t rounds = static_cast<std::size_t>(n) / 8;
  if (rounds != 0) {
    if (Sub) {
      NX_WORD_ROUNDS("sbbq");
    } else {
      NX_WORD_ROUNDS("adcq");
    }
  }
  if ((n & 4) != 0) {
    if (Sub) {
      NX_WORD_FOUR("sbbq");
    } else {
      NX_WORD_FOUR("adcq");
    }
  }
  for (int i = 0; i < n % 4; ++i) {
    unsigned long long v;
    c = Sub ? _subborrow_u64(c, a[i], b[i], &v) : _addcarry_u64(c, a[i], b[i], &v);
    out[i] = v;
  }
  return c;
}
#undef NX_WORD_FOUR
#undef NX_WORD_ROUNDS
#undef NX_WORD_OPERANDS
#undef NX_WORD_PAIR

// buf = the w words of s moved up by sh bits (down when sh < 0), the bits
// that move below bit 0 dropped. A sum moves its smaller operand up by at
// most 63 bits. The loops have no tests inside, so they vectorise.
void shift_words(word* buf, const word* s, int w, std::int64_t sh) {
  if (sh >= 0) {
    const int r = static_cast<int>(sh);
    if (r == 0) {
      std::memcpy(buf, s, sizeof(word) * w);
      return;
    }
    for (int k = 1; k < w; ++k) buf[k] = (s[k] << r) | (s[k - 1] >> (64 - r));
    buf[0] = s[0] << r;
    return;
  }
  const std::int64_t t = -sh;
  const int q = t >= 64 * std::int64_t{w} ? w : static_cast<int>(t >> 6);
  const int r = static_cast<int>(t & 63);
  const int live = w - q;  // words that receive bits of s
  if (live > 0) {
    if (r == 0) {
      std::memcpy(buf, s + q, sizeof(word) * live);
    } else {
      for (int k = 0; k + 1 < live; ++k) buf[k] = (s[k + q] >> r) | (s[k + q + 1] << (64 - r));
      buf[live - 1] = s[w - 1] >> r;
    }
  }
  std::memset(buf + std::max(live, 0), 0, sizeof(word) * (w - std::max(live, 0)));
}

// The rest of a sum or difference after the last word of the second operand.
template <bool Sub>
unsigned char carry_through(word* out, const word* a, int n, unsigned char c) {
  for (int i = 0; i < n; ++i) {
    unsigned long long v;
    c = Sub ? _subborrow_u64(c, a[i], 0, &v) : _addcarry_u64(c, a[i], 0, &v);
    out[i] = v;
  }
  return c;
}

template <bool Sub>
unsigned char combine(word* out, const word* big, const word* small, int w, std::int64_t sh, word* buf,
                      unsigned char c) {
  if ((sh & 63) != 0) {
    shift_words(buf, small, w, sh);
    return add_words<Sub>(out, big, buf, w, c);
  }
  // On the same word grid: whole words only, read in place.
  const std::int64_t q64 = sh >= 0 ? 0 : std::min<std::int64_t>(-sh / 64, w);
  const int q = static_cast<int>(q64), live = w - q;
  c = add_words<Sub>(out, big, small + q, live, c);
  return carry_through<Sub>(out + live, big + live, q, c);
}

// out = big +- (small moved up by sh bits, down when sh < 0) over w words,
// with carry or borrow c in; returns the carry or borrow out. buf has w words.
unsigned char combine_into(word* out, const word* big, const word* small, int w, std::int64_t sh, bool sub,
                           word* buf, bool c) {
  return sub ? combine<true>(out, big, small, w, sh, buf, c) : combine<false>(out, big, small, w, sh, buf, c);
}

// Whether s moved down by t > 0 bits loses a set bit below bit 0.
bool drops_bits(const word* s, int w, std::int64_t t) {
  const int q = t >= 64 * std::int64_t{w} ? w : static_cast<int>(t >> 6);
  for (int i = 0; i < q; ++i)
    if (s[i] != 0) return true;
  const int r = static_cast<int>(t & 63);
  return q < w && r != 0 && (s[q] & ((word{1} << r) - 1)) != 0;
}

void copy_value(const wval& a, const layout& L, wval& out) {
  std::memcpy(out.d, a.d, sizeof(word) * L.w);
  out.e0 = a.e0;
  out.neg = a.neg;
  out.zero = a.zero;
}

// Two's complement of d[0..w).
void negate_words(word* d, int w) {
  word carry = 1;
  for (int i = 0; i < w; ++i) {
    const word v = ~d[i] + carry;
    carry = (carry != 0 && v == 0) ? 1 : 0;
    d[i] = v;
  }
}

// Moves the words so that the top set bit is in word n again.
void realign(wval& v, int msb, const layout& L) {
  const int q = (msb >> 6) - L.n;
  if (q > 0) {
    std::memmove(v.d, v.d + q, sizeof(word) * (L.w - q));
    std::memset(v.d + L.w - q, 0, sizeof(word) * q);
  } else if (q < 0) {
    std::memmove(v.d - q, v.d, sizeof(word) * (L.w + q));
    std::memset(v.d, 0, sizeof(word) * -q);
  }
  v.e0 += 64 * std::int64_t{q};
}

// out = x + y rounded; out may not share words with x or y; buf has w words.
void sum_into(const wval& x, const wval& y, const layout& L, word* buf, wval& out) {
  if (y.zero) return copy_value(x, L, out);
  if (x.zero) return copy_value(y, L, out);
  const std::int64_t mx = x.e0 + L.msb(x.d), my = y.e0 + L.msb(y.d);
  const bool x_large = mx >= my;
  const wval& big = x_large ? x : y;
  const wval& small = x_large ? y : x;
  const std::int64_t d = x_large ? mx - my : my - mx;
  // The smaller lies wholly below half an ulp of the larger.
  if (d > L.P + 1) return copy_value(big, L, out);
  const std::int64_t sh = small.e0 - big.e0;
  const bool sticky = sh < 0 && drops_bits(small.d, L.w, -sh);
  bool neg = big.neg;
  // The bits that fell below bit 0 are borrowed as one unit in a
  // difference; sticky keeps the exact value strictly above the words.
  const bool sub = big.neg != small.neg;
  if (combine_into(out.d, big.d, small.d, L.w, sh, sub, buf, sub && sticky) != 0) {
    // a difference came out negative: only when both tops coincide, and
    // then nothing fell below
    negate_words(out.d, L.w);
    neg = small.neg;
  }
  out.e0 = big.e0;
  out.neg = neg;
  int msb = msb_of(out.d, L.w);
  if (msb < 0) {
    out.zero = true;
    out.e0 = 0;
    out.neg = false;
    return;
  }
  out.zero = false;
  msb = round_to(out.d, msb, L.P, sticky);
  realign(out, msb, L);
}

int mantissa_bits(const mp_int& m) {
  return m.used == 0 ? 0 : DIGIT_BIT * (m.used - 1) + bitlen32(m.pdigits[m.used - 1]);
}

word digit_bits(const mp_int& m, std::int64_t pos, int count) {
  word v = 0;
  for (int k = 0; k < count; ++k) {
    const std::int64_t b = pos + k;
    const std::int64_t j = b / DIGIT_BIT;
    if (j < m.used && ((m.pdigits[j] >> (b % DIGIT_BIT)) & 1) != 0) v |= word{1} << k;
  }
  return v;
}

bool load_value(const mp_float& a, const layout& L, wval& v) {
  std::memset(v.d, 0, sizeof(word) * L.w);
  if (a.bitprec != L.P) return false;
  if (mpf_is_zero(a)) {
    v.zero = true;
    v.e0 = 0;
    v.neg = false;
    return true;
  }
  const mp_int& m = a.mantissa;
  if (mantissa_bits(m) != L.P) return false;
  const int off = 64 * L.n - L.P + 1;  // puts the top bit at 64 n
  for (int j = 0; j < m.used; ++j) {
    const int pos = off + DIGIT_BIT * j, q = pos >> 6, r = pos & 63;
    const word dig = m.pdigits[j];
    v.d[q] |= dig << r;
    if (r > 64 - DIGIT_BIT) v.d[q + 1] |= dig >> (64 - r);
  }
  v.e0 = std::int64_t{a.exponent} - off;
  v.neg = m.sign != 0;
  v.zero = false;
  return in_band(v, L);
}

void store_value(const wval& v, const layout& L, mp_float& c) {
  if (v.zero) return mpf_set_zero(c);
  const int lo = L.msb(v.d) - L.P + 1;
  const int digits = (L.P + DIGIT_BIT - 1) / DIGIT_BIT;
  mp_int& m = c.mantissa;
  if (m.capacity < digits + 1) mp_grow(m, digits + 1);
  if (m.used > digits) mpk::zero(m.pdigits + digits, m.used - digits);
  for (int j = 0; j < digits; ++j) {
    const int pos = lo + DIGIT_BIT * j, q = pos >> 6, r = pos & 63;
    word x = v.d[q] >> r;
    if (r > 64 - DIGIT_BIT) x |= v.d[q + 1] << (64 - r);
    m.pdigits[j] = static_cast<mp_digit>(x & MP_DIGIT_MASK);
  }
  m.used = digits;
  m.sign = v.neg ? 1 : 0;
  c.exponent = static_cast<std::int32_t>(v.e0 + lo);
}

// -x as the steps form it (0 - x at the default precision), as a single
// word and an exponent; false when it has more than 64 significant bits.
bool load_factor(const mp_float& x, factor& f) {
  mpf_temp neg;
  mpf_sub(neg, x, neg);
  const mp_float& v = neg;
  if (mpf_is_zero(v)) {
    f = factor{};
    return true;
  }
  const mp_int& m = v.mantissa;
  const int bits = mantissa_bits(m);
  int j = 0;
  while (m.pdigits[j] == 0) ++j;
  const int z = DIGIT_BIT * j + __builtin_ctz(m.pdigits[j]);
  if (bits - z > 64) return false;
  f.c = digit_bits(m, z, bits - z);
  f.bits = bits - z;
  f.e = std::int64_t{v.exponent} + z;
  f.neg = m.sign != 0;
  f.zero = false;
  return std::int64_t{v.exponent} >= -kExponentBand && std::int64_t{v.exponent} <= kExponentBand;
}

// The sum and the product of one element: p[i] := p[i-1] + p[i] * f, with
// below standing for p[i-1]. False when a value left the exponent band.
bool element_step(wval& pi, const wval& below, const factor& f, const layout& L, word* t) {
  const wval prod = product(pi, f, L, t, below.e0);
  sum_into(below, prod, L, t + L.n + 4, pi);
  return in_band(prod, L) && in_band(pi, L);
}

bool last_step(wval& p0, const factor& f, const layout& L, word* t) {
  copy_value(product(p0, f, L, t, p0.e0), L, p0);
  return in_band(p0, L);
}

// One factor on one thread: the new top is a copy of the old top, then from
// the top down p[i] := p[i-1] + p[i] * f, and p[0] := p[0] * f.
bool factor_pass(wval* row, int m, const factor& f, const layout& L, word* t) {
  bool ok = true;
  copy_value(row[m], L, row[m + 1]);
  for (int i = m; i >= 1; --i) ok = element_step(row[i], row[i - 1], f, L, t) && ok;
  return last_step(row[0], f, L, t) && ok;
}

// On two threads each factor is split at an element h: the low thread takes
// elements h-1 down to 0, the high thread the new top down to h, and each
// keeps its elements in its own cache. The one value that crosses is the old
// p[h-1], which the high thread needs last and the low thread overwrites
// first: the low thread copies it aside, one slot per factor, so neither
// thread waits for the other within a factor. h moves up once an epoch of
// factors, to keep the halves even as the row grows; the elements that change
// hands then are taken only after the high thread has finished with them.
// A move costs a wait on the other thread, so narrow values, where a
// factor is quick, move h less often; wide ones keep the halves closer.
int epoch_length(const layout& L) { return std::clamp(2048 / L.w, 2, 32); }

struct alignas(64) mark {
  std::atomic<int> factor{-1};
};

struct split_state {
  mark high_done;   // the last factor the high thread has finished
  mark edge_ready;  // the last factor whose old p[h-1] is in its slot
  std::vector<wval> edge_values;  // one slot per factor
  int epoch = 32;
  std::atomic<bool> in_range{true};
};

void wait_for(const mark& m, int factor) {
  for (int spins = 0; m.factor.load(std::memory_order_acquire) < factor; ++spins) {
    if (spins < 4000) {
      _mm_pause();
    } else {
      std::this_thread::yield();  // the other thread may not be running at all
    }
  }
}

// Elements 0..m+1 after factor m; the same h for a whole epoch, the middle of
// the epoch's row, so that neither half runs ahead on average.
int split_point(int m, int epoch) {
  const int first = m / epoch * epoch;
  return std::min((first + epoch / 2 + 2) / 2, first + 1);
}

void low_half(wval* row, int m, const factor& f, const layout& L, word* t, split_state& st) {
  const int h = split_point(m, st.epoch);
  if (m > 0 && h != split_point(m - 1, st.epoch)) wait_for(st.high_done, m - 1);
  copy_value(row[h - 1], L, st.edge_values[m]);
  st.edge_ready.factor.store(m, std::memory_order_release);
  bool ok = true;
  for (int i = h - 1; i >= 1; --i) ok = element_step(row[i], row[i - 1], f, L, t) && ok;
  ok = last_step(row[0], f, L, t) && ok;
  if (!ok) st.in_range.store(false, std::memory_order_relaxed);
}

void high_half(wval* row, int m, const factor& f, const layout& L, word* t, split_state& st) {
  const int h = split_point(m, st.epoch);
  auto old = [&](int i) -> const wval& {
    if (i >= h) return row[i];
    wait_for(st.edge_ready, m);
    return st.edge_values[m];
  };
  copy_value(old(m), L, row[m + 1]);
  bool ok = true;
  for (int i = m; i >= h; --i) ok = element_step(row[i], old(i - 1), f, L, t) && ok;
  if (!ok) st.in_range.store(false, std::memory_order_relaxed);
  st.high_done.factor.store(m, std::memory_order_release);
}

int g_term_threads = std::thread::hardware_concurrency() >= 2 ? 2 : 1;

// A small term costs more in starting a thread and handing values over than
// the second core gives back.
bool worth_two_threads(int k, const layout& L) {
  return g_term_threads >= 2 && k >= 8 && std::int64_t{k} * k * L.w >= 20000;
}

// Runs all k factors, on two threads when that pays; false when a value
// left the exponent band. t1 and edges are the second thread's words.
bool run_passes(wval* row, const std::vector<factor>& fs, const layout& L, word* t0, word* t1,
                word* edges) {
  const int k = static_cast<int>(fs.size());
  if (worth_two_threads(k, L)) {
    split_state st;
    st.epoch = epoch_length(L);
    st.edge_values.resize(static_cast<std::size_t>(k));
    for (int m = 0; m < k; ++m) st.edge_values[m].d = edges + static_cast<std::size_t>(m) * L.w;
    std::thread helper;
    try {
      helper = std::thread([&] {
        for (int m = 0; m < k; ++m) high_half(row, m, fs[m], L, t1, st);
      });
    } catch (const std::system_error&) {
      // no thread to be had: every factor runs here
    }
    if (helper.joinable()) {
      for (int m = 0; m < k; ++m) low_half(row, m, fs[m], L, t0, st);
      helper.join();
      return st.in_range.load();
    }
  }
  bool ok = true;
  for (int m = 0; m < k; ++m) ok = factor_pass(row, m, fs[m], L, t0) && ok;
  return ok;
}

}  // namespace

void set_term_threads(int n) { g_term_threads = n >= 2 ? 2 : 1; }

int term_threads() { return g_term_threads; }

bool expand_linear_factors(tarr& p, const tarr& xs, int k) {
  const layout L(mpf_default_bits);
  if (p.size() != 1 || k < 0 || xs.size() < static_cast<std::size_t>(k)) return false;
  std::vector<factor> fs(static_cast<std::size_t>(k));
  for (int m = 0; m < k; ++m)
    if (!load_factor(xs[m], fs[m])) return false;
  mpk::scratch_frame frame;
  const std::size_t count = static_cast<std::size_t>(k) + 1;
  // The two threads' work words start on cache lines of their own.
  const std::size_t span = (static_cast<std::size_t>(L.n) + 4 + L.w + 7) / 8 * 8 + 8;
  const std::size_t row_words = (count * L.w + 7) / 8 * 8 + 8;
  const bool two = worth_two_threads(k, L);
  word* store = frame.take_words(row_words + 2 * span + (two ? static_cast<std::size_t>(k) * L.w : 0));
  word* t0 = store + row_words;
  word* t1 = t0 + span;
  word* edges = t1 + span;
  std::vector<wval> row(count);
  for (std::size_t i = 0; i < count; ++i) row[i].d = store + i * L.w;
  if (!load_value(p[0], L, row[0])) return false;
  if (!run_passes(row.data(), fs, L, t0, t1, edges)) return false;
  tarr_resize(p, count);
  for (std::size_t i = 0; i < count; ++i) store_value(row[i], L, p[i]);
  return true;
}
