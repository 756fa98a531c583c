#include "term_expand.h"

#include <cstdint>
#include <cstring>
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
  const int rb = pos - 1;
  const bool round = bit_at(d, rb);
  bool rest = sticky;
  const int rq = rb >> 6;
  for (int i = 0; i < rq && !rest; ++i) rest = d[i] != 0;
  if (!rest) rest = (d[rq] & ((word{1} << (rb & 63)) - 1)) != 0;
  const int q = pos >> 6, r = pos & 63;
  for (int i = 0; i < q; ++i) d[i] = 0;
  d[q] &= ~((word{1} << r) - 1);
  if (!round || (!rest && !bit_at(d, pos))) return msb;
  word add = word{1} << r;
  for (int i = q; add != 0; ++i) {
    d[i] += add;
    add = d[i] < add ? 1 : 0;
  }
  return bit_at(d, msb + 1) ? msb + 1 : msb;
}

bool in_band(const wval& v, const layout& L) {
  if (v.zero) return true;
  const std::int64_t e = v.e0 + L.msb(v.d) - L.P + 1;
  return e >= -kExponentBand && e <= kExponentBand;
}

// t = a * f, rounded; t has n + 4 words. Returns a view into t.
wval product(const wval& a, const factor& f, const layout& L, word* t) {
  if (a.zero || f.zero) return wval{t, 0, false, true};
  word carry = 0;
  for (int i = 0; i <= L.n; ++i) {
    const u128 p = static_cast<u128>(a.d[i]) * f.c + carry;
    t[i] = static_cast<word>(p);
    carry = static_cast<word>(p >> 64);
  }
  t[L.n + 1] = carry;
  t[L.n + 2] = 0;
  t[L.n + 3] = 0;
  int msb = carry != 0 ? 64 * (L.n + 1) + 63 - __builtin_clzll(carry) : 64 * L.n + 63 - __builtin_clzll(t[L.n]);
  msb = round_to(t, msb, L.P, false);
  const int q = (msb >> 6) - L.n;  // the words below q are all below the kept bits
  return wval{t + q, a.e0 + f.e + 64 * q, a.neg != f.neg, false};
}

// buf = the bits of s moved up by sh (down when sh < 0); true when a set bit
// fell below bit 0. A sum moves its smaller operand up by at most 63 bits.
bool shift_into(word* buf, const word* s, int w, std::int64_t sh) {
  if (sh >= 0) {
    const int r = static_cast<int>(sh);
    if (r == 0) {
      std::memcpy(buf, s, sizeof(word) * w);
      return false;
    }
    for (int k = w - 1; k >= 1; --k) buf[k] = (s[k] << r) | (s[k - 1] >> (64 - r));
    buf[0] = s[0] << r;
    return false;
  }
  const std::int64_t t = -sh;
  if (t >= 64 * std::int64_t{w}) {
    bool sticky = false;
    for (int i = 0; i < w; ++i) sticky = sticky || s[i] != 0;
    std::memset(buf, 0, sizeof(word) * w);
    return sticky;
  }
  const int q = static_cast<int>(t >> 6), r = static_cast<int>(t & 63);
  bool sticky = false;
  for (int i = 0; i < q && !sticky; ++i) sticky = s[i] != 0;
  const int live = w - q;  // words of buf that receive bits
  if (r == 0) {
    std::memcpy(buf, s + q, sizeof(word) * live);
  } else {
    if (!sticky) sticky = (s[q] & ((word{1} << r) - 1)) != 0;
    for (int k = 0; k + 1 < live; ++k) buf[k] = (s[k + q] >> r) | (s[k + q + 1] << (64 - r));
    buf[live - 1] = s[w - 1] >> r;
  }
  std::memset(buf + live, 0, sizeof(word) * q);
  return sticky;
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

// out = x + y rounded; out may not share words with x or y. buf has w words.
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
  const bool sticky = shift_into(buf, small.d, L.w, small.e0 - big.e0);
  bool neg = big.neg;
  if (big.neg == small.neg) {
    unsigned char c = 0;
    for (int i = 0; i < L.w; ++i) {
      unsigned long long v;
      c = _addcarry_u64(c, big.d[i], buf[i], &v);
      out.d[i] = v;
    }
  } else {
    // The bits that fell below bit 0 are borrowed as one unit; sticky keeps
    // the exact value strictly above the words.
    unsigned char b = sticky ? 1 : 0;
    for (int i = 0; i < L.w; ++i) {
      unsigned long long v;
      b = _subborrow_u64(b, big.d[i], buf[i], &v);
      out.d[i] = v;
    }
    if (b != 0) {  // only when both tops coincide, and then nothing fell below
      negate_words(out.d, L.w);
      neg = small.neg;
    }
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
  f.e = std::int64_t{v.exponent} + z;
  f.neg = m.sign != 0;
  f.zero = false;
  return std::int64_t{v.exponent} >= -kExponentBand && std::int64_t{v.exponent} <= kExponentBand;
}

// One factor over the row: the new top is a copy of the old top, then from
// the top down p[i] := p[i-1] + p[i] * f, and p[0] := p[0] * f.
bool apply_factor(std::vector<wval>& row, const factor& f, const layout& L, word* t, word* buf) {
  const std::size_t top = row.size() - 1;  // the new element is already there
  copy_value(row[top - 1], L, row[top]);
  for (std::size_t i = top - 1; i >= 1; --i) {
    const wval prod = product(row[i], f, L, t);
    if (!in_band(prod, L)) return false;
    sum_into(row[i - 1], prod, L, buf, row[i]);
    if (!in_band(row[i], L)) return false;
  }
  const wval prod = product(row[0], f, L, t);
  copy_value(prod, L, row[0]);
  return in_band(row[0], L);
}

}  // namespace

bool expand_linear_factors(tarr& p, const tarr& xs, int k) {
  const layout L(mpf_default_bits);
  if (p.size() != 1 || k < 0 || xs.size() < static_cast<std::size_t>(k)) return false;
  std::vector<factor> fs(static_cast<std::size_t>(k));
  for (int m = 0; m < k; ++m)
    if (!load_factor(xs[m], fs[m])) return false;
  mpk::scratch_frame frame;
  const std::size_t count = static_cast<std::size_t>(k) + 1;
  word* store = frame.take_words(count * L.w + (L.n + 4) + L.w);
  word* t = store + count * L.w;
  word* buf = t + L.n + 4;
  std::vector<wval> row;
  row.reserve(count);
  row.push_back(wval{store, 0, false, true});
  if (!load_value(p[0], L, row[0])) return false;
  for (int m = 0; m < k; ++m) {
    row.push_back(wval{store + row.size() * L.w, 0, false, true});
    if (!apply_factor(row, fs[m], L, t, buf)) return false;
  }
  tarr_resize(p, count);
  for (std::size_t i = 0; i < count; ++i) store_value(row[i], L, p[i]);
  return true;
}
