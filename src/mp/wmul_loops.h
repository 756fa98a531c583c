// The innermost loops of the word kernels: a span times one word, with or
// without adding into the destination, and sums and differences of two
// spans. Portable loops; a processor's own instructions take their place
// behind these same four names.
#pragma once

#include <cstdint>

namespace mpw::loops {

using word = std::uint64_t;
using u128 = unsigned __int128;

// r[0..n) = a[0..n) * b; returns the word above. r may be a.
inline word mul_1(word* r, const word* a, int n, word b) {
  word carry = 0;
  for (int i = 0; i < n; ++i) {
    const u128 p = static_cast<u128>(a[i]) * b + carry;
    r[i] = static_cast<word>(p);
    carry = static_cast<word>(p >> 64);
  }
  return carry;
}

// r[0..n) += a[0..n) * b; returns the word carried out.
inline word addmul_1(word* r, const word* a, int n, word b) {
  word carry = 0;
  for (int i = 0; i < n; ++i) {
    const u128 p = static_cast<u128>(a[i]) * b + r[i] + carry;
    r[i] = static_cast<word>(p);
    carry = static_cast<word>(p >> 64);
  }
  return carry;
}

// r[0..n) = a + b; returns the carry (0 or 1). r may be a or b.
inline word add_n(word* r, const word* a, const word* b, int n) {
  word c = 0;
  for (int i = 0; i < n; ++i) {
    const word s = a[i] + c;
    c = static_cast<word>(s < c);
    const word t = s + b[i];
    c += static_cast<word>(t < s);
    r[i] = t;
  }
  return c;
}

// r[0..n) = a - b; returns the borrow (0 or 1). r may be a or b.
inline word sub_n(word* r, const word* a, const word* b, int n) {
  word c = 0;
  for (int i = 0; i < n; ++i) {
    const word x = a[i], y = b[i];
    const word d = x - y;
    const word e = d - c;
    c = static_cast<word>(x < y) | static_cast<word>(d < c);
    r[i] = e;
  }
  return c;
}

}  // namespace mpw::loops
