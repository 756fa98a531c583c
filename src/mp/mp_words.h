// The word kernel: binary floating point on 64-bit words at one precision,
// for the hot loops of the row operations (mp_rows.h). Used by the float
// layer; layers above reach it only through those operations.
//
// Layout. A value of precision P is w = n + 2 words with n = ceil((P + 2) / 64),
// least significant first, and an exponent e0 of its bit 0: value =
// (-1)^neg * words * 2^e0. Its top set bit lies in word n, word n + 1 is zero
// (so a product by one word fits the w words), and every bit below its P
// significant ones is zero. With 64 n >= P + 2 the round bit of a difference
// that loses its top bit to cancellation is still inside the words. Zero is
// the flag `zero`, whatever the words hold.
//
// Rounding promise. Every operation rounds its exact result once, to P bits,
// with the float layer's one rounding rule (to nearest, ties to even), so
// each gives bit for bit what the mp_float operation at precision P gives on
// the same operands.
//
// What it accepts. Values at exactly P bits whose exponents as mp_float stay
// inside +-kExponentBand: in that band no product, sum or rounding carry comes
// near the 32-bit exponent limits, so nothing here checks them. Factors of the
// one-word product have at most 64 significant bits.
//
// What it refuses. load_value and load_factor say false for anything else (a
// value at another precision, a longer factor, an exponent outside the band),
// and in_band says false for a result that has left the band. The callers
// then take the general mp_float steps, which raise the overflow and
// underflow of the 32-bit exponent as always.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mp_real.h"
#include "word_ops.h"

namespace mpw {

inline constexpr std::int64_t kExponentBand = std::int64_t{1} << 29;

struct layout {
  int P, n, w;
  explicit layout(int prec) : P(prec), n((prec + 2 + 63) / 64), w(n + 2) {}
  int msb(const word* d) const { return 64 * n + 63 - __builtin_clzll(d[n]); }
  // work words of one thread: a product's n + 4 (or a full product's, with
  // its padding) and a sum's w
  int product_words() const { return 4 * n + 8; }
  int work_words() const { return product_words() + w; }
};

struct alignas(64) wval {
  word* d = nullptr;
  std::int64_t e0 = 0;  // exponent of bit 0 of d
  bool neg = false;
  bool zero = true;
};

// Words for one call, for the rows of a term. The thread keeps the block
// for its next call: the rows grow from one term to the next, and a fresh
// block of that size comes from the system as new pages, each faulted in on
// its first touch (at 10000 digits that was a quarter of a build on a
// virtual machine). A second word_block alive on the same thread takes a
// block of its own. Asked for through the library's storage seam like its
// other blocks (a refusal raises MPXMemory); release_kept_words hands the
// kept block back.
class word_block {
 public:
  explicit word_block(std::size_t n);
  ~word_block();
  word_block(const word_block&) = delete;
  word_block& operator=(const word_block&) = delete;
  word* get() const { return p_; }

 private:
  word* p_;
  bool kept_;
};

// Frees this thread's kept block unless a word_block holds it.
void release_kept_words();

// The first cache line's start at or above p, for words that two threads
// must not share a line of (p's block has 8 words to spare).
inline word* line_start(word* p) {
  return reinterpret_cast<word*>((reinterpret_cast<std::uintptr_t>(p) + 63) / 64 * 64);
}

// Words that outlive a call (a build's sums from one level to the next),
// their start on a cache line; asked for through the storage seam like
// every block (a refusal raises MPXMemory, the store unchanged).
class word_store {
 public:
  word_store() = default;
  ~word_store();
  word_store(const word_store&) = delete;
  word_store& operator=(const word_store&) = delete;
  // Room for at least n words, the old ones copied; nothing happens when
  // there is. A store that grows takes a quarter more than it held.
  void reserve(std::size_t n);
  word* get() const { return start_; }

 private:
  word* block_ = nullptr;
  word* start_ = nullptr;
  std::size_t size_ = 0;
};

// A value of at most 64 significant bits.
struct factor {
  word c = 0;  // the significant bits, value c * 2^e
  std::int64_t e = 0;
  int bits = 0;  // bit length of c
  bool neg = false;
  bool zero = true;
};

// The index of the top set bit of x > 0.
inline int top_bit(unsigned __int128 x) {
  const word h = static_cast<word>(x >> 64);
  return h != 0 ? 127 - __builtin_clzll(h) : 63 - __builtin_clzll(static_cast<word>(x));
}

// Whether the value's exponent as mp_float keeps it, e0 + msb - P + 1, stays
// in the band, for every msb in word n.
inline bool in_band(const wval& v, const layout& L) {
  const std::int64_t lowest = v.e0 + 64 * L.n - L.P + 1;
  return v.zero || (lowest >= -kExponentBand && lowest + 63 <= kExponentBand);
}

// a * f rounded, formed in t (product_words); returns a view into t. When
// the factor's bits leave room, the product is moved up onto the word grid
// of grid_e0, so that a sum with a value of that grid needs no shift pass.
wval product(const wval& a, const factor& f, const layout& L, word* t, std::int64_t grid_e0);

// a := b + a * f, rounded as the two steps round it (the product, then the
// sum): one pass over a's words where the product and the sum can be joined,
// product() and sum_into() otherwise, with the same bits. t has work_words().
// False when the product or the result has left the band.
bool mul_add(wval& a, const wval& b, const factor& f, const layout& L, word* t);

// mul_add down a stretch of a row, in one call: for i = top down to bottom
// (>= 1), row[i] := row[i-1] + row[i] * f. False when a value left the band.
bool mul_add_down(wval* row, int top, int bottom, const factor& f, const layout& L, word* t);

// a * b rounded, formed in t (product_words); returns a view into t.
wval product_full(const wval& a, const wval& b, const layout& L, word* t);

// The steps of a row value (mpf_row_value) on words, for the threads that
// share its terms. power := power * x, rounded; false when it left the
// band. t has product_words().
bool next_power(wval& power, const factor& x, const layout& L, word* t);
// slot := power * coef, rounded; false, with slot unwritten, when it left
// the band. t has product_words().
bool value_term(const wval& power, const wval& coef, const layout& L, word* t, wval& slot);
// sum := sum + slots[i] for i = first .. last-1, rounded in order, with
// next and buf (w words each) as work; false when the sum left the band.
bool sum_in_order(const wval* slots, std::size_t first, std::size_t last, const layout& L, wval& sum, wval& next,
                  word* buf);

// With two row threads (mpf_set_row_threads), a long row product runs on
// both only while they are measured to be faster than one; off, it always
// does. The results are the same either way. A knob for the tests.
void set_measured_row_threads(bool on);
bool measured_row_threads();
// The terms of row values formed on the second thread since start, so that
// the tests can see it take part.
std::uint64_t row_value_helper_terms();

// out = x + y rounded; out may not share words with x or y; buf has w words.
void sum_into(const wval& x, const wval& y, const layout& L, word* buf, wval& out);

void copy_value(const wval& a, const layout& L, wval& out);

// v := 1 (v.d already has its w words)
void set_one(wval& v, const layout& L);

// mp_float to words and back; load is false when a is not at P bits or out
// of the band. store writes at c's precision, which must be P.
bool load_value(const mp_float& a, const layout& L, wval& v);
void store_value(const wval& v, const layout& L, mp_float& c);

// a (at P bits) as a factor; false when it has more than 64 significant bits
// or lies outside the band.
bool load_factor(const mp_float& a, const layout& L, factor& f);

}  // namespace mpw
