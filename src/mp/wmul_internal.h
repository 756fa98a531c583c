// Workers shared by the word kernels: span helpers beside the innermost loops,
// and the guard that hands out work areas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "int_internal.h"
#include "word_arith.h"
#include "word_ops.h"

namespace mpw {

using u128 = unsigned __int128;

// Sums and differences with no carry in; the carry (borrow) out, 0 or 1.
inline word add_n(word* r, const word* a, const word* b, int n) { return add_n(r, a, b, n, 0u); }
inline word sub_n(word* r, const word* a, const word* b, int n) { return sub_n(r, a, b, n, 0u); }

inline void zero(word* r, int n) {
  if (n > 0) std::memset(r, 0, sizeof(word) * static_cast<std::size_t>(n));
}
inline void copy(word* r, const word* a, int n) {
  if (n > 0) std::memmove(r, a, sizeof(word) * static_cast<std::size_t>(n));
}
inline int norm(const word* a, int n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}
// Sign of a - b over n words.
inline int cmp(const word* a, const word* b, int n) {
  for (int i = n - 1; i >= 0; --i)
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  return 0;
}

// r[0..n) = a[0..n) + w; returns the carry. r may be a; in place the loop
// stops where the carry dies.
inline word add_word(word* r, const word* a, int n, word w) {
  int i = 0;
  for (; i < n && w != 0; ++i) {
    const word s = a[i] + w;
    w = static_cast<word>(s < w);
    r[i] = s;
  }
  if (r != a) copy(r + i, a + i, n - i);
  return w;
}
// r[0..n) = a[0..n) - w; returns the borrow. r may be a.
inline word sub_word(word* r, const word* a, int n, word w) {
  int i = 0;
  for (; i < n && w != 0; ++i) {
    const word x = a[i];
    r[i] = x - w;
    w = static_cast<word>(x < w);
  }
  if (r != a) copy(r + i, a + i, n - i);
  return w;
}
// r[0..an) = a[0..an) + b[0..bn), an >= bn; returns the carry.
inline word add(word* r, const word* a, int an, const word* b, int bn) {
  return add_word(r + bn, a + bn, an - bn, add_n(r, a, b, bn));
}
// r[0..an) = a[0..an) - b[0..bn), an >= bn; returns the borrow.
inline word sub(word* r, const word* a, int an, const word* b, int bn) {
  return sub_word(r + bn, a + bn, an - bn, sub_n(r, a, b, bn));
}

// r[0..n) = a + (b << s), 0 < s < 64; returns the bits shifted out of b's
// top word plus the carry. r may be a or b.
inline word addlsh_n(word* r, const word* a, const word* b, int n, int s) {
  word carry = 0, prev = 0;
  for (int i = 0; i < n; ++i) {
    const word bi = b[i];
    const word x = (bi << s) | (prev >> (64 - s));
    prev = bi;
    const word t = a[i] + carry;
    carry = static_cast<word>(t < carry);
    const word u = t + x;
    carry += static_cast<word>(u < t);
    r[i] = u;
  }
  return (prev >> (64 - s)) + carry;
}
// r[0..n) = a - (b << s), 0 < s < 64; returns the bits shifted out of b's
// top word plus the borrow. r may be a or b.
inline word sublsh_n(word* r, const word* a, const word* b, int n, int s) {
  word borrow = 0, prev = 0;
  for (int i = 0; i < n; ++i) {
    const word bi = b[i];
    const word x = (bi << s) | (prev >> (64 - s));
    prev = bi;
    const word ai = a[i];
    const word t = ai - x;
    const word u = t - borrow;
    borrow = static_cast<word>(ai < x) | static_cast<word>(t < borrow);
    r[i] = u;
  }
  return (prev >> (64 - s)) + borrow;
}
// r[0..an) = a + (b << s) for bn <= an; returns what is carried out of r.
inline word addlsh(word* r, const word* a, int an, const word* b, int bn, int s) {
  return add_word(r + bn, a + bn, an - bn, addlsh_n(r, a, b, bn, s));
}
// r[0..an) = a - (b << s) for bn <= an; returns what is borrowed out of r.
inline word sublsh(word* r, const word* a, int an, const word* b, int bn, int s) {
  return sub_word(r + bn, a + bn, an - bn, sublsh_n(r, a, b, bn, s));
}

// r[0..n) = a << s, 0 < s < 64; returns the bits pushed out. r may be a.
word lshift(word* r, const word* a, int n, int s);
// r[0..n) = a >> s, 0 < s < 64; returns the bits pushed out, at the top of
// the word. r may be a.
word rshift(word* r, const word* a, int n, int s);

// q[0..n) = a[0..n) / d, returns the remainder; any d != 0. q may be a.
word divrem_1(word* q, const word* a, int n, word d);

// Reciprocals of a divisor whose top bit is set (beta = 2^64):
// floor((beta^2 - 1) / d) - beta, and for the two top words d1, d0 of a
// longer divisor floor((beta^3 - 1) / (d1 beta + d0)) - beta.
word reciprocal_word(word d);
word reciprocal_3by2(word d1, word d0);

// Work words for one step: from the thread's scratch stack when small,
// otherwise one heap block through the library's storage seam. Given back
// when the guard ends, on every path.
class scratch {
 public:
  explicit scratch(std::size_t n);
  ~scratch();
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
  word* get() const { return p_; }

 private:
  mpk::scratch_frame frame_;
  word* heap_ = nullptr;
  word* p_ = nullptr;
};

// The chunk width the transform would take for operands of an and bn words:
// about 85 to 90 bits when its length is well filled, less when the
// operands only just pass a length.
int ntt_chunk_bits(int an, int bn);

// Products whose operands need no ordering: the longer goes first.
inline void mul_ordered(word* r, const word* a, int an, const word* b, int bn) {
  if (an >= bn)
    mul(r, a, an, b, bn);
  else
    mul(r, b, bn, a, an);
}

}  // namespace mpw
