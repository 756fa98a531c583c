// The word kernel's values: rounding, sums, products, and the moves between
// words and mp_float.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "float_internal.h"
#include "mp_words.h"
#include "word_arith.h"

namespace mpw {
namespace {

using u128 = unsigned __int128;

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
  const word add = static_cast<word>(mpf_detail::rounds_up(round != 0, rest != 0, ((kept >> r) & 1) != 0)) << r;
  const word sum = kept + add;
  d[q] = sum;
  if (sum >= add && (msb >> 6) != q) return msb;
  if (sum < add)
    for (int i = q + 1; ++d[i] == 0; ++i) {
    }
  return bit_at(d, msb + 1) ? msb + 1 : msb;
}

// The zero words below the lowest set one of a value (its word n is set),
// eight at a time: a short value (a power of a short X) has hundreds.
int low_zero_words(const word* d, const layout& L) {
  int i = 0;
  auto any_in_eight = [d](int at) {
    word any = 0;
    for (int k = 0; k < 8; ++k) any |= d[at + k];
    return any != 0;
  };
  while (i + 8 <= L.n && !any_in_eight(i)) i += 8;
  while (d[i] == 0) ++i;
  return i;
}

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
// out = big +- (small moved up by sh bits, down when sh < 0) over w words,
// with carry or borrow c in; returns the carry or borrow out. buf has w words.
unsigned combine_into(word* out, const word* big, const word* small, int w, std::int64_t sh, bool sub,
                      word* buf, unsigned c) {
  if ((sh & 63) != 0) {
    shift_words(buf, small, w, sh);
    return sub ? sub_n(out, big, buf, w, c) : add_n(out, big, buf, w, c);
  }
  // On the same word grid: whole words only, read in place.
  const std::int64_t q64 = sh >= 0 ? 0 : std::min<std::int64_t>(-sh / 64, w);
  const int q = static_cast<int>(q64), live = w - q;
  c = sub ? sub_n(out, big, small + q, live, c) : add_n(out, big, small + q, live, c);
  return sub ? sub_1(out + live, big + live, q, c) : add_1(out + live, big + live, q, c);
}

// Whether s moved down by t > 0 bits loses a set bit below bit 0.
bool drops_bits(const word* s, int w, std::int64_t t) {
  const int q = t >= 64 * std::int64_t{w} ? w : static_cast<int>(t >> 6);
  for (int i = 0; i < q; ++i)
    if (s[i] != 0) return true;
  const int r = static_cast<int>(t & 63);
  return q < w && r != 0 && (s[q] & ((word{1} << r) - 1)) != 0;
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


// The exact sum in out's words, with out's exponent and sign set: rounded
// to P bits with the bits that fell below bit 0 in sticky, and realigned.
void round_sum(wval& out, const layout& L, bool sticky) {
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

// The bits of w below bit b (0 <= b < 64).
word bits_below(word w, int b) { return w & ((word{1} << b) - 1); }

// round_to for a value whose top set bit lies in word n, at precisions of
// 128 bits and more, where the round bit lies in words 0..2 (see below);
// sticky says the exact value has set bits below bit 0. Returns the top bit
// afterwards.
int round_from_word_n(word* d, const layout& L, bool sticky) {
  const int msb = 64 * L.n + 63 - __builtin_clzll(d[L.n]);
  const int pos = msb - L.P + 1;  // 3 <= pos <= 129
  const int q = pos >> 6, rb = pos & 63, rq = (pos - 1) >> 6, rr = (pos - 1) & 63;
  const word w0 = d[0], w1 = d[1], w2 = d[2];
  const word at_round = d[rq];
  const word rest = (rq > 0 ? w0 : 0) | (rq > 1 ? w1 : 0) | bits_below(at_round, rr) | static_cast<word>(sticky);
  const word kept = d[q] & (~word{0} << rb);
  const word add = static_cast<word>(mpf_detail::rounds_up((at_round >> rr & 1) != 0, rest != 0, (kept >> rb & 1) != 0)) << rb;
  const word sum = kept + add;
  d[0] = q == 0 ? sum : 0;
  d[1] = q == 1 ? sum : q == 0 ? w1 : 0;
  d[2] = q == 2 ? sum : w2;
  if (sum >= add) return msb;
  for (int k = q + 1; ++d[k] == 0; ++k) {  // the carry runs on
  }
  return d[L.n + 1] != 0 ? 64 * (L.n + 1) + 63 - __builtin_clzll(d[L.n + 1]) : 64 * L.n + 63 - __builtin_clzll(d[L.n]);
}

// d += x, where x is the signed three-word value x0 + x1 2^64 + x2 2^128 -
// 2^192 x_neg, carried through the w words of d; returns what comes out of
// d's top word: -1, 0 or 1.
int add_low(word* d, word x0, word x1, word x2, bool x_neg, int w) {
  u128 s = static_cast<u128>(d[0]) + x0;
  d[0] = static_cast<word>(s);
  s = static_cast<u128>(d[1]) + x1 + static_cast<word>(s >> 64);
  d[1] = static_cast<word>(s);
  s = static_cast<u128>(d[2]) + x2 + static_cast<word>(s >> 64);
  d[2] = static_cast<word>(s);
  const bool carry = (s >> 64) != 0;
  if (carry == x_neg) return 0;  // the sign's ones absorb the carry
  if (carry) {
    for (int k = 3; k < w; ++k)
      if (++d[k] != 0) return 0;
    return 1;
  }
  for (int k = 3; k < w; ++k)
    if (d[k]-- != 0) return 0;
  return -1;
}

// The element step when the product's view and b share their frame (the
// same exponent of bit 0, so both tops lie in word n of it), as most do, at
// precisions of 128 bits and more: the exact sum then fits the w words with
// nothing below bit 0. The pass starts at once on the unrounded product; the
// rounding of the product, decided from the sum's low words afterwards, is
// applied to them. A factor whose bits leave no room to move the product
// onto b's grid moves a instead, in a pass of its own that has no carries.
// b may also lie one word below the view (a product larger by about a
// word, some 3% of a build's steps): its words from word 1 on then enter
// the pass, and its word 0, below the view, only decides whether the exact
// sum has bits below bit 0 (and, in a difference, borrows one from the
// words above it). The round bit stays inside the view: b's word 0 holds
// bits only when b's top is at most bit 60 of its word n (its lowest bit is
// its top less P - 1, and 64 n >= P + 2), so that b is less than an eighth
// of the product, at least 2^(64 n) on the view, and the sum's top is at
// least bit 63 of word n - 1. False, with nothing written, for any other
// shape. t has work_words().
bool framed_step(wval& a, const wval& b, const factor& f, const layout& L, word* t, bool& in_range) {
  const int n = L.n;
  const int r = static_cast<int>((a.e0 + f.e - b.e0) & 63);
  const bool fits = f.bits + r <= 64;
  const int sh = fits ? 0 : r;  // the move left to a
  const word c = fits ? f.c << r : f.c;
  // The words below add less than one unit to the top words' product x, so
  // the product's top part is x or x + 1 (P >= 128 keeps the rounding unit
  // below x); x + 2 below the next power of two rules out both a carry into
  // a higher bit and a rounding that runs through every kept bit.
  const u128 x = static_cast<u128>(a.d[n]) * c + static_cast<word>(static_cast<u128>(a.d[n - 1]) * c >> 64);
  const u128 z = x | 1;
  if ((z & (z + 1)) == 0) return false;
  const int top = 64 * n + top_bit(x) + sh;  // of the product moved up by sh
  const int qt = (top >> 6) - n;             // the product's word that is word 0 of its view
  const std::int64_t view_e0 = a.e0 + f.e - r + 64 * qt;
  const bool below = view_e0 == b.e0 + 64;
  if (view_e0 != b.e0 && !below) return false;
  const bool prod_neg = a.neg != f.neg, sub = b.neg != prod_neg;
  const word* m = a.d;  // the words whose product by c is the moved product
  if (sh != 0) {
    shift_up(t, a.d, L.w, sh);  // a's top word is n, so nothing leaves the w words
    m = t;
  }
  const word* bw = below ? b.d + 1 : b.d;  // b's words on the view's grid
  const word b_low = below ? b.d[0] : 0;   // and the one below it
  const bool b_big = !below && L.msb(b.d) >= top - 64 * qt;
  const fuse form = !sub ? fuse::add : b_big ? fuse::minus_product : fuse::minus_other;
  // The product's rounding, decided from its low words: the words below its
  // view (at most two) count only toward the sticky part; the unit lies in
  // the view's words 0..2. The view loses its bits below the unit and gains
  // the unit when they round up: the sum is to change by unit - dropped,
  // with the sign the product has in it.
  word below_view = 0, hi = 0;
  for (int k = 0; k < qt; ++k) {
    const u128 p = static_cast<u128>(m[k]) * c + hi;
    below_view |= static_cast<word>(p);
    hi = static_cast<word>(p >> 64);
  }
  const word view_hi = hi;  // carried into the view's word 0
  word v[3];
  for (int k = 0; k < 3; ++k) {
    const u128 p = static_cast<u128>(m[qt + k]) * c + hi;
    v[k] = static_cast<word>(p);
    hi = static_cast<word>(p >> 64);
  }
  const int pos = top - L.P + 1 - 64 * qt;  // 3 <= pos <= 129
  const int q = pos >> 6, rb = pos & 63, rq = (pos - 1) >> 6, rr = (pos - 1) & 63;
  const word d0 = q > 0 ? v[0] : bits_below(v[0], rb);
  const word d1 = q > 1 ? v[1] : q == 1 ? bits_below(v[1], rb) : 0;
  const word d2 = q == 2 ? bits_below(v[2], rb) : 0;
  const word rest = below_view | (rq > 0 ? v[0] : 0) | (rq > 1 ? v[1] : 0) | bits_below(v[rq], rr);
  const word up = mpf_detail::rounds_up((v[rq] >> rr & 1) != 0, rest != 0, (v[q] >> rb & 1) != 0);
  // delta = unit - dropped, turned round for b - product
  const bool turn = form == fuse::minus_product;
  word delta[3];
  unsigned borrow = 0;
  for (int k = 0; k < 3; ++k) {
    const word unit = k == q ? up << rb : 0, dropped = k == 0 ? d0 : k == 1 ? d1 : d2;
    const word x1 = turn ? dropped : unit, y1 = turn ? unit : dropped;
    delta[k] = x1 - y1 - borrow;
    borrow = (x1 < y1) | (x1 - y1 < borrow);
  }
  // The sum with the unrounded product, word j from the product's word j + qt.
  combine_carry st;
  st.hi = view_hi;
  st.sum = sub && b_low == 0;  // ~b + 1, where a word of b below the view takes the 1
  word* out = a.d;
  mul_1_combine(out, m + qt, bw, n, c, form, st);
  {  // words n and n + 1: the view's top word, then a zero word
    const word flip_p = turn ? ~word{0} : 0, flip_b = form == fuse::minus_other ? ~word{0} : 0;
    const word p0 = (qt < 2 ? m[n + qt] : 0) * c + st.hi;  // m's words from w on are zero
    const u128 s0 = static_cast<u128>(p0 ^ flip_p) + (bw[n] ^ flip_b) + st.sum;
    const u128 s1 = static_cast<u128>(flip_p) + ((below ? 0 : b.d[n + 1]) ^ flip_b) + static_cast<word>(s0 >> 64);
    out[n] = static_cast<word>(s0);
    out[n + 1] = static_cast<word>(s1);
    st.sum = static_cast<unsigned>(s1 >> 64);
  }
  // The sum's top word: -1 for a difference that came out negative.
  const int top_word = (sub ? static_cast<int>(st.sum) - 1 : 0) + add_low(out, delta[0], delta[1], delta[2], borrow != 0, L.w);
  a.neg = b_big ? b.neg : prod_neg;
  if (top_word < 0) {  // only when both tops coincide
    negate_words(out, L.w);
    a.neg = !a.neg;
  }
  a.e0 = view_e0;
  if (out[n + 1] == 0 && out[n] != 0) {  // the top is still in word n: no move
    a.zero = false;
    const int msb = round_from_word_n(out, L, b_low != 0);
    if ((msb >> 6) != n) realign(a, msb, L);
  } else {
    round_sum(a, L, b_low != 0);
  }
  in_range = in_band(wval{nullptr, view_e0, false, false}, L) && in_band(a, L);
  return true;
}

// count (<= 64) bits of m from bit pos up, gathered digit by digit.
word digit_bits(const mp_int& m, std::int64_t pos, int count) {
  const std::int64_t first = pos / DIGIT_BIT;
  const int skip = static_cast<int>(pos % DIGIT_BIT);
  word v = 0;
  for (int k = 0; DIGIT_BIT * k - skip < count && first + k < m.used; ++k) {
    const int at = DIGIT_BIT * k - skip;  // where the digit's bit 0 lands
    const word d = m.pdigits[first + k];
    v |= at >= 0 ? d << at : d >> -at;
  }
  return count == 64 ? v : v & ((word{1} << count) - 1);
}

// 64 digits fill exactly 31 words, so digit J of such a group always lies at
// the same place in the group's words: the group unrolls with every shift a
// constant, where a digit at a time computes its place and branches on it.
constexpr int kGroupDigits = 64, kGroupWords = 31;
static_assert(kGroupDigits * DIGIT_BIT == 64 * kGroupWords);

template <std::size_t J>
mp_digit group_digit(const word* g) {
  constexpr int bit = DIGIT_BIT * static_cast<int>(J), q = bit / 64, r = bit % 64;
  if constexpr (r > 64 - DIGIT_BIT)
    return static_cast<mp_digit>(((g[q] >> r) | (g[q + 1] << (64 - r))) & MP_DIGIT_MASK);
  else
    return static_cast<mp_digit>((g[q] >> r) & MP_DIGIT_MASK);
}

template <std::size_t... J>
void digits_of_group(const word* g, mp_digit* out, std::index_sequence<J...>) {
  ((out[J] = group_digit<J>(g)), ...);
}

template <std::size_t J>
void put_group_digit(mp_digit d, word* g) {
  constexpr int bit = DIGIT_BIT * static_cast<int>(J), q = bit / 64, r = bit % 64;
  g[q] |= word{d} << r;
  if constexpr (r > 64 - DIGIT_BIT) g[q + 1] |= word{d} >> (64 - r);
}

template <std::size_t... J>
void words_of_group(const mp_digit* in, word* g, std::index_sequence<J...>) {
  std::fill(g, g + kGroupWords, word{0});
  (put_group_digit<J>(in[J], g), ...);
}

// The words of src moved down by s bits (0 <= s < 64): count of them, which
// reads count + 1 words of src when s != 0.
void words_down(word* out, const word* src, int count, int s) {
  if (s == 0) {
    std::memcpy(out, src, sizeof(word) * count);
    return;
  }
  for (int k = 0; k < count; ++k) out[k] = (src[k] >> s) | (src[k + 1] << (64 - s));
}

// dst |= the count words of g moved up by s bits (0 <= s < 64), which
// reaches count + 1 words of dst when s != 0.
void or_words_up(word* dst, const word* g, int count, int s) {
  if (s == 0) {
    for (int k = 0; k < count; ++k) dst[k] |= g[k];
    return;
  }
  for (int k = 0; k < count; ++k) {
    dst[k] |= g[k] << s;
    dst[k + 1] |= g[k] >> (64 - s);
  }
}

// The block a thread keeps for its next word_block.
struct kept_words {
  word* p = nullptr;
  std::size_t size = 0;
  bool in_use = false;
  ~kept_words() { std::free(p); }
};

thread_local kept_words t_kept_words;

word* allocate_words(std::size_t n) {
  if (!mpk::storage_request_allowed()) throw MPXMemory("mp_init_prim: alloc");
  word* p = static_cast<word*>(std::malloc(n * sizeof(word)));
  if (p == nullptr) throw MPXMemory("mp_init_prim: alloc");
  return p;
}

}  // namespace

word_block::word_block(std::size_t n) : p_(nullptr), kept_(false) {
  n = std::max<std::size_t>(n, 1);
  kept_words& k = t_kept_words;
  if (k.in_use) {
    p_ = allocate_words(n);
    return;
  }
  if (k.size < n) {
    // Half as much again as asked: rows that grow a term at a time then
    // ask the allocator a few dozen times in a build, not once a term.
    std::free(k.p);
    k.p = nullptr;
    k.size = 0;
    const std::size_t size = n + n / 2;
    k.p = allocate_words(size);
    k.size = size;
  }
  p_ = k.p;
  kept_ = k.in_use = true;
}

word_block::~word_block() {
  if (kept_)
    t_kept_words.in_use = false;
  else
    std::free(p_);
}

void release_kept_words() {
  kept_words& k = t_kept_words;
  if (k.in_use) return;
  std::free(k.p);
  k.p = nullptr;
  k.size = 0;
}


// t = a * f, rounded; t has n + 4 words. Returns a view into t. When the
// factor's bits leave room, the product is formed moved up by the bits that
// put it on the word grid of grid_e0, so that a sum with a value of that grid
// needs no shift pass.
wval product(const wval& a, const factor& f, const layout& L, word* t, std::int64_t grid_e0) {
  if (a.zero || f.zero) return wval{t, 0, false, true};
  int r = static_cast<int>((a.e0 + f.e - grid_e0) & 63);
  if (f.bits + r > 64) r = 0;
  // A short value (a power of a short X, a product of short differences) is
  // mostly low zero words, whose products are zero.
  const int low = low_zero_words(a.d, L);
  std::memset(t, 0, sizeof(word) * low);
  const word carry = mul_1(t + low, a.d + low, L.n + 1 - low, f.c << r);
  t[L.n + 1] = carry;
  t[L.n + 2] = 0;
  t[L.n + 3] = 0;
  int msb = carry != 0 ? 64 * (L.n + 1) + 63 - __builtin_clzll(carry) : 64 * L.n + 63 - __builtin_clzll(t[L.n]);
  msb = round_to(t, msb, L.P, false);
  const int q = (msb >> 6) - L.n;  // the words below q are all below the kept bits
  return wval{t + q, a.e0 + f.e - r + 64 * q, a.neg != f.neg, false};
}

// The exact product of the significant words (schoolbook, Karatsuba, Toom
// or the transform, by size), then one rounding. Below the product lie n + 2
// zero words, so a short product (a power of a short X, say) can still be
// viewed with its top in word n.
wval product_full(const wval& a, const wval& b, const layout& L, word* t) {
  if (a.zero || b.zero) return wval{t, 0, false, true};
  const int pad = L.n + 2;
  const int la = low_zero_words(a.d, L), lb = low_zero_words(b.d, L);
  const int na = L.n + 1 - la, nb = L.n + 1 - lb;
  std::memset(t, 0, sizeof(word) * pad);
  word* r = t + pad;
  mul(r, a.d + la, na, b.d + lb, nb);
  r[na + nb] = 0;
  r[na + nb + 1] = 0;
  int msb = msb_of(r, na + nb);
  msb = round_to(r, msb, L.P, false);
  const int q = (msb >> 6) - L.n;
  return wval{r + q, a.e0 + b.e0 + 64 * (std::int64_t{la} + lb + q), a.neg != b.neg, false};
}

bool next_power(wval& power, const factor& x, const layout& L, word* t) {
  copy_value(product(power, x, L, t, power.e0), L, power);
  return in_band(power, L);
}

bool value_term(const wval& power, const wval& coef, const layout& L, word* t, wval& slot) {
  const wval term = product_full(power, coef, L, t);
  if (!in_band(term, L)) return false;
  copy_value(term, L, slot);
  return true;
}

bool sum_in_order(const wval* slots, std::size_t first, std::size_t last, const layout& L, wval& sum, wval& next,
                  word* buf) {
  bool ok = true;
  for (std::size_t i = first; i < last; ++i) {
    sum_into(sum, slots[i], L, buf, next);
    std::swap(sum, next);
    ok = ok && in_band(sum, L);
  }
  return ok;
}

void copy_value(const wval& a, const layout& L, wval& out) {
  std::memcpy(out.d, a.d, sizeof(word) * L.w);
  out.e0 = a.e0;
  out.neg = a.neg;
  out.zero = a.zero;
}

// 1 = 2^(64 n + 63) * 2^e0
void set_one(wval& v, const layout& L) {
  std::memset(v.d, 0, sizeof(word) * L.w);
  v.d[L.n] = word{1} << 63;
  v.e0 = -(64 * std::int64_t{L.n} + 63);
  v.neg = false;
  v.zero = false;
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
  round_sum(out, L, sticky);
}

bool mul_add(wval& a, const wval& b, const factor& f, const layout& L, word* t) {
  // The frame path reads five words of a and wants the rounding unit of a
  // product below its two top words.
  bool in_range = true;
  if (!a.zero && !f.zero && !b.zero && L.P >= 128 && framed_step(a, b, f, L, t, in_range)) return in_range;
  const wval prod = product(a, f, L, t, b.e0);
  sum_into(b, prod, L, t + L.product_words(), a);
  return in_band(prod, L) && in_band(a, L);
}

bool mul_add_down(wval* row, int top, int bottom, const factor& f, const layout& L, word* t) {
  bool ok = true;
  for (int i = top; i >= bottom; --i) ok = mul_add(row[i], row[i - 1], f, L, t) && ok;
  return ok;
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
  if (mp_bit_length(m) != L.P) return false;
  const int off = 64 * L.n - L.P + 1;  // puts the top bit at 64 n
  // Whole groups, then the digits past the last one as a group padded with
  // zero digits, less its words that would reach past word n + 1: those hold
  // only the padding.
  word g[kGroupWords];
  mp_digit last[kGroupDigits];
  for (int j = 0; j < m.used; j += kGroupDigits) {
    const int at = off + DIGIT_BIT * j, first = at >> 6;
    const mp_digit* in = m.pdigits + j;
    int count = kGroupWords;
    if (j + kGroupDigits > m.used) {
      std::fill(std::copy(in, in + (m.used - j), last), last + kGroupDigits, mp_digit{0});
      in = last;
      count = std::min(count, L.w - 1 - first);
    }
    words_of_group(in, g, std::make_index_sequence<kGroupDigits>{});
    or_words_up(v.d + first, g, count, at & 63);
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
  mp_digit* out = mpf_detail::prepare_mantissa(m, digits);
  // Whole groups (the last word one reads holds bits at most 31 above the
  // top bit, so within word n + 1), then the rest as a group read from the
  // words that remain, padded with zero words.
  word g[kGroupWords], padded[kGroupWords + 1];
  mp_digit last[kGroupDigits];
  for (int j = 0; j < digits; j += kGroupDigits) {
    const int at = lo + DIGIT_BIT * j, first = at >> 6;
    const bool whole = j + kGroupDigits <= digits;
    const word* src = v.d + first;
    if (!whole) {
      const int have = std::min(L.w - first, kGroupWords + 1);
      std::fill(std::copy(src, src + have, padded), padded + kGroupWords + 1, word{0});
      src = padded;
    }
    words_down(g, src, kGroupWords, at & 63);
    digits_of_group(g, whole ? out + j : last, std::make_index_sequence<kGroupDigits>{});
    if (!whole) std::copy(last, last + (digits - j), out + j);
  }
  m.used = digits;
  m.sign = v.neg ? 1 : 0;
  mpf_detail::set_exponent(c, v.e0 + lo);  // inside the band: never out of range
}

// -x as the steps form it (0 - x at the default precision), as a single
// word and an exponent; false when it has more than 64 significant bits.
bool load_factor(const mp_float& v, const layout& L, factor& f) {
  if (v.bitprec != L.P) return false;
  if (mpf_is_zero(v)) {
    f = factor{};
    return true;
  }
  const mp_int& m = v.mantissa;
  const int bits = mp_bit_length(m);
  // An X of a few bits at a long precision is mostly zero digits: sixteen
  // at a time.
  int j = 0;
  auto any_in_sixteen = [&m](int at) {
    std::uint64_t any = 0;
    for (int k = 0; k < 16; k += 2) {
      std::uint64_t pair;
      std::memcpy(&pair, m.pdigits + at + k, sizeof pair);
      any |= pair;
    }
    return any != 0;
  };
  while (j + 16 <= m.used && !any_in_sixteen(j)) j += 16;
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

}  // namespace mpw
