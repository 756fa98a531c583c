// Binary floating point on 64-bit words at one fixed precision, for the
// engine's hot loops: values of P significant bits, every operation rounded
// to nearest, ties to even, once, exactly as mp_float rounds it. Internal to
// the engine; its callers check the exponent band and fall back to mp_float
// outside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mp_real.h"

namespace wordf {

using word = std::uint64_t;

// Inside this range no exponent of a product, a sum or its rounding comes
// near the int32 limits that mp_float checks; outside it the general steps
// run, with their checks.
inline constexpr std::int64_t kExponentBand = std::int64_t{1} << 29;

// Every value is n + 2 words: its top set bit lies in word n, word n + 1 is
// zero (so a product by one word fits in n + 2 words), and every bit below
// its P significant ones is zero. With 64 n >= P + 2 the round bit of a sum
// that loses its top bit to cancellation is still inside the words.
struct layout {
  int P, n, w;
  explicit layout(int prec) : P(prec), n((prec + 2 + 63) / 64), w(n + 2) {}
  int msb(const word* d) const { return 64 * n + 63 - __builtin_clzll(d[n]); }
  // work words of one thread: a product's n + 4 (or a full product's, with
  // its padding) and a sum's w
  int product_words() const { return 4 * n + 8; }
  int work_words() const { return product_words() + w; }
};

struct wval {
  word* d = nullptr;
  std::int64_t e0 = 0;  // exponent of bit 0 of d
  bool neg = false;
  bool zero = true;
};

// Words from the heap for one call, asked for through the library's storage
// seam like its other blocks (a refusal raises MPXMemory), released on every
// path. For the rows of a term, whose size changes from call to call and
// would leave the scratch stack holding blocks of every size.
class word_block {
 public:
  explicit word_block(std::size_t n);
  ~word_block();
  word_block(const word_block&) = delete;
  word_block& operator=(const word_block&) = delete;
  word* get() const { return p_; }

 private:
  word* p_;
};

// A value of at most 64 significant bits.
struct factor {
  word c = 0;  // the significant bits, value c * 2^e
  std::int64_t e = 0;
  int bits = 0;  // bit length of c
  bool neg = false;
  bool zero = true;
};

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

// a * b rounded, formed in t (product_words); returns a view into t. The
// product is schoolbook, so callers keep it to operands whose words_in
// multiply to a few hundred thousand at most.
wval product_full(const wval& a, const wval& b, const layout& L, word* t);
int words_in(const wval& a, const layout& L);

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

// The word products use mulx (and adcx, adox) where the processor has them,
// checked at run time, and portable loops elsewhere; on forces the portable
// loops, so that both can be checked on one machine.
void use_portable_products(bool on);
bool portable_products();

}  // namespace wordf
