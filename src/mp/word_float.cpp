// The word kernel's values: rounding, sums, products, and the moves between
// words and mp_float.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "float_internal.h"
#include "mp_words.h"
#include "word_arith.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// One of three words by an index 0..2, as selects: an index into an array
// would put the words on the stack.
word pick(int k, word w0, word w1, word w2) { return k == 0 ? w0 : k == 1 ? w1 : w2; }

// The three lowest words of a value.
struct low_words {
  word w0, w1, w2;
};

// x + y + carry, with the carry out left in carry.
inline word add_carry(word x, word y, unsigned char& carry) {
#if defined(__x86_64__)
  unsigned long long r;
  carry = _addcarry_u64(carry, x, y, &r);
  return r;
#else
  const u128 s = static_cast<u128>(x) + y + carry;
  carry = static_cast<unsigned char>(s >> 64);
  return static_cast<word>(s);
#endif
}

// For a rounding at bit pos of three words: T = 2^(pos-1) - 1 and the mask
// of the bits from pos up.
struct rounding_at {
  word t[3], keep[3];
};

constexpr rounding_at rounding_for(int pos) {
  rounding_at r{};
  for (int k = 0; k < 3; ++k) {
    const int below = pos - 1 - 64 * k, from = pos - 64 * k;  // bits of word k under 2^(pos-1), and from pos
    r.t[k] = below <= 0 ? 0 : below >= 64 ? ~word{0} : (word{1} << below) - 1;
    r.keep[k] = from <= 0 ? ~word{0} : from >= 64 ? 0 : ~word{0} << from;
  }
  return r;
}

template <std::size_t... P>
constexpr std::array<rounding_at, sizeof...(P)> rounding_table(std::index_sequence<P...>) {
  return {rounding_for(static_cast<int>(P))...};
}

constexpr auto kRoundings = rounding_table(std::make_index_sequence<130>{});

// v rounded at bit pos (3 <= pos <= 129) by the rounding rule in its form
// as a sum: one sum with T and the carry in, then the mask, the bits below
// pos cleared; sticky says the value has set bits below v. carry is set
// when the sum runs out of word 2, which leaves the three words zero.
inline __attribute__((always_inline)) low_words round_low(const low_words& v, int pos, bool sticky, bool& carry) {
  const rounding_at& e = kRoundings[static_cast<std::size_t>(pos)];
  const word lowest_kept = (pick(pos >> 6, v.w0, v.w1, v.w2) >> (pos & 63)) & 1;
  unsigned char c = mpf_detail::rounding_carry_in(sticky, lowest_kept != 0);
  low_words r;
  r.w0 = add_carry(v.w0, e.t[0], c) & e.keep[0];
  r.w1 = add_carry(v.w1, e.t[1], c) & e.keep[1];
  r.w2 = add_carry(v.w2, e.t[2], c) & e.keep[2];
  carry = c != 0;
  return r;
}

// The loops of an element step, the three forms' and the move by bits,
// fetched once for a pass over a row.
struct combine_loops {
  combine_loop of[3];
  shift_loop shift;
  combine_loops()
      : of{combine_loop_for(fuse::add), combine_loop_for(fuse::minus_product), combine_loop_for(fuse::minus_other)},
        shift(shift_loop_for()) {}
};

// What the first part of a framed step hands to the part that depends on
// the sum's form.
struct step_frame {
  const word* m;  // the words whose product by c is the moved product
  int qt;         // the product's word that is word 0 of its view
  word c;
  word carry_hi;  // the product's high word carried into the view's word 3
  low_words prod;  // the rounded product's view words 0..2
  const word* bw;  // b's words on the view's grid
  word b_low;      // b's word below the view, or 0
  bool below;
  std::int64_t view_e0;
};

// The sum of b and the rounded product, and its rounding, for one form:
// the side the form names complemented, with the 1 of the two's complement
// (taken by a word of b below the view when it has bits).
template <fuse Form>
void framed_sum(wval& a, const wval& b, const step_frame& s, const layout& L, combine_loop loop, bool neg) {
  constexpr bool sub = Form != fuse::add;
  constexpr word flip_p = Form == fuse::minus_product ? ~word{0} : 0;
  constexpr word flip_b = Form == fuse::minus_other ? ~word{0} : 0;
  const int n = L.n;
  word* out = a.d;
  unsigned char carry = sub && s.b_low == 0;
  const word s0 = add_carry(s.bw[0] ^ flip_b, s.prod.w0 ^ flip_p, carry);
  const word s1 = add_carry(s.bw[1] ^ flip_b, s.prod.w1 ^ flip_p, carry);
  const word s2 = add_carry(s.bw[2] ^ flip_b, s.prod.w2 ^ flip_p, carry);
  combine_carry st;
  st.hi = s.carry_hi;
  st.sum = carry;
  // a's words 0..2 are read: the sum's may be stored only now
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  loop(out + 3, s.m + s.qt + 3, s.bw + 3, n - 3, s.c, st);
  // words n and n + 1: the view's top word, then a zero word (b's word
  // n + 1 is zero, and so is its word n when it lies below the view)
  const word pn = (s.qt < 2 ? s.m[n + s.qt] : 0) * s.c + st.hi;  // m's words from w on are zero
  carry = static_cast<unsigned char>(st.sum);
  out[n] = add_carry(pn ^ flip_p, (s.below ? 0 : b.d[n]) ^ flip_b, carry);
  out[n + 1] = add_carry(flip_p, flip_b, carry);
  a.neg = neg;
  if (sub && carry == 0) {  // negative: only when both tops coincide
    negate_words(out, L.w);
    a.neg = !a.neg;
  }
  a.e0 = s.view_e0;
  a.zero = false;
  if (out[n + 1] == 0 && out[n] != 0) {  // the top is still in word n: no move
    const int msb = 64 * n + 63 - __builtin_clzll(out[n]);
    bool up = false;
    const low_words sum = round_low({out[0], out[1], out[2]}, msb - L.P + 1, s.b_low != 0, up);
    out[0] = sum.w0;
    out[1] = sum.w1;
    out[2] = sum.w2;
    if (up) {
      for (int k = 3; ++out[k] == 0; ++k) {  // the carry runs on
      }
      if (out[n + 1] != 0) realign(a, 64 * (n + 1), L);
    }
  } else {
    round_sum(a, L, s.b_low != 0);
  }
}

// The element step when the product's view and b share their frame (the
// same exponent of bit 0, so both tops lie in word n of it), as most do, at
// precisions of 128 bits and more: the exact sum then fits the w words with
// nothing below bit 0. The product's three lowest view words are formed and
// rounded first; their sum with b's starts the pass, which carries the rest
// of the product into the rest of b from word 3 on; the sum's top words and
// its rounding close it. A factor whose bits leave no room to move the
// product onto b's grid moves a instead, in a pass of its own that has no
// carries. b may also lie one word below the view (a product larger by
// about a word, some 3% of a build's steps): its words from word 1 on then
// enter the pass, and its word 0, below the view, only decides whether the
// exact sum has bits below bit 0 (and, in a difference, borrows one from
// the words above it). The round bit stays inside the view: b's word 0
// holds bits only when b's top is at most bit 60 of its word n (its lowest
// bit is its top less P - 1, and 64 n >= P + 2), so that b is less than an
// eighth of the product, at least 2^(64 n) on the view, and the sum's top
// is at least bit 63 of word n - 1. False, with nothing written, for any
// other shape, and when the product's rounding carries out of its word 2.
// t has work_words().
// Inlined into the row loops: a call of its own cost a twentieth of a
// one-thread build (its six saved registers and the frame's spills).
inline __attribute__((always_inline)) bool framed_step(wval& a, const wval& b, const factor& f, const layout& L,
                                                       word* t, const combine_loops& loops, bool& in_range) {
  const int n = L.n;
  const int r = static_cast<int>((a.e0 + f.e - b.e0) & 63);
  const bool fits = f.bits + r <= 64;
  const int sh = fits ? 0 : r;  // the move left to a
  step_frame s;
  s.c = fits ? f.c << r : f.c;
  const word c = s.c;
  // The words below add less than one unit to the top words' product x, so
  // the product's top part is x or x + 1 (P >= 128 keeps the rounding unit
  // below x); x + 2 below the next power of two rules out both a carry into
  // a higher bit and a rounding that runs through every kept bit.
  const u128 pt = static_cast<u128>(a.d[n]) * c;
  const word x_lo = static_cast<word>(pt) + static_cast<word>(static_cast<u128>(a.d[n - 1]) * c >> 64);
  const word x_hi = static_cast<word>(pt >> 64) + (x_lo < static_cast<word>(pt));
  const word z = x_lo | 1;  // x + 1 or x + 2 is a power of two when z + 1 is
  if (z == ~word{0} ? (x_hi & (x_hi + 1)) == 0 : x_hi == 0 && (z & (z + 1)) == 0) return false;
  const int x_top = x_hi != 0 ? 127 - __builtin_clzll(x_hi) : 63 - __builtin_clzll(x_lo);
  const int top = 64 * n + x_top + sh;  // of the product moved up by sh
  const int qt = (top >> 6) - n;
  s.qt = qt;
  s.view_e0 = a.e0 + f.e - r + 64 * qt;
  s.below = s.view_e0 == b.e0 + 64;
  if (s.view_e0 != b.e0 && !s.below) return false;
  s.m = a.d;
  if (sh != 0) {
    loops.shift(t, a.d, L.w, sh);  // a's top word is n, so nothing leaves the w words
    s.m = t;
  }
  const word* m = s.m;
  // The product's view words 0..2 and the words below the view (at most
  // two), which count only toward the sticky part of its rounding.
  word below_view = 0, hi = 0;
  if (qt > 0) {
    const u128 p = static_cast<u128>(m[0]) * c;
    below_view = static_cast<word>(p);
    hi = static_cast<word>(p >> 64);
    if (qt > 1) {
      const u128 p1 = static_cast<u128>(m[1]) * c + hi;
      below_view |= static_cast<word>(p1);
      hi = static_cast<word>(p1 >> 64);
    }
  }
  const word* mv = m + qt;
  const u128 p0 = static_cast<u128>(mv[0]) * c + hi;
  const u128 p1 = static_cast<u128>(mv[1]) * c + static_cast<word>(p0 >> 64);
  const u128 p2 = static_cast<u128>(mv[2]) * c + static_cast<word>(p1 >> 64);
  s.carry_hi = static_cast<word>(p2 >> 64);
  bool lost = false;
  s.prod = round_low({static_cast<word>(p0), static_cast<word>(p1), static_cast<word>(p2)}, top - L.P + 1 - 64 * qt,
                     below_view != 0, lost);
  if (lost) return false;  // the rounding carried out of word 2: all ones there
  const bool prod_neg = a.neg != f.neg, sub = b.neg != prod_neg;
  s.bw = s.below ? b.d + 1 : b.d;
  s.b_low = s.below ? b.d[0] : 0;
  if (!sub) {
    framed_sum<fuse::add>(a, b, s, L, loops.of[0], prod_neg);
  } else if (!s.below && L.msb(b.d) >= top - 64 * qt) {  // b the larger
    framed_sum<fuse::minus_product>(a, b, s, L, loops.of[1], b.neg);
  } else {
    framed_sum<fuse::minus_other>(a, b, s, L, loops.of[2], prod_neg);
  }
  in_range = in_band(wval{nullptr, s.view_e0, false, false}, L) && in_band(a, L);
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

word_store::~word_store() { std::free(block_); }

void word_store::reserve(std::size_t n) {
  if (n <= size_) return;
  // A quarter more than the words held: kept sums grow an element a level,
  // and moving every one of them each level cost a build of 300 points at
  // 1000 digits more than a millisecond.
  if (size_ != 0) n = std::max(n, size_ + size_ / 4);
  word* block = allocate_words(n + 8);
  word* start = line_start(block);
  if (size_ != 0) std::memcpy(start, start_, sizeof(word) * size_);
  std::free(block_);
  block_ = block;
  start_ = start;
  size_ = n;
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

namespace {

// The product, then the sum, for the shapes framed_step declines.
bool product_then_sum(wval& a, const wval& b, const factor& f, const layout& L, word* t) {
  const wval prod = product(a, f, L, t, b.e0);
  sum_into(b, prod, L, t + L.product_words(), a);
  return in_band(prod, L) && in_band(a, L);
}

// The frame path reads five words of a and wants the rounding unit of a
// product below its two top words.
bool frames_apply(const factor& f, const layout& L) { return !f.zero && L.P >= 128; }

// One element step; framed says frames_apply holds for f.
inline bool step(wval& a, const wval& b, const factor& f, const layout& L, word* t, bool framed,
                 const combine_loops& loops) {
  bool in_range = true;
  if (framed && !a.zero && !b.zero && framed_step(a, b, f, L, t, loops, in_range)) return in_range;
  return product_then_sum(a, b, f, L, t);
}

}  // namespace

bool mul_add(wval& a, const wval& b, const factor& f, const layout& L, word* t) {
  return step(a, b, f, L, t, frames_apply(f, L), combine_loops{});
}

bool mul_add_down(wval* row, int top, int bottom, const factor& f, const layout& L, word* t) {
  bool ok = true;
  const bool framed = frames_apply(f, L);
  const combine_loops loops;
  for (int i = top; i >= bottom; --i) ok = step(row[i], row[i - 1], f, L, t, framed, loops) && ok;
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
