// Loops over digit spans shared by the integer operations. Digits are 31 bits
// in 32-bit words, so a sum of two digits and a carry never leaves the word:
// the carry or borrow of a step is simply bit 31.
#include <algorithm>

#include "int_internal.h"

namespace mpk {

int cmp(const mp_digit* a, int an, const mp_digit* b, int bn) {
  if (an != bn) return an > bn ? 1 : -1;
  for (int i = an - 1; i >= 0; --i)
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  return 0;
}

namespace {

// Two digits at a time in one 64-bit word: each digit sits in a 32-bit lane
// whose top bit is free, so a lane's carry lands in that bit and is moved on
// to the next lane by adding the bit to itself.
constexpr std::uint64_t kLanes = 0x7FFFFFFF7FFFFFFFull;
constexpr std::uint64_t kLaneCarry = 0x80000000ull;

std::uint64_t load2(const mp_digit* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
void store2(mp_digit* p, std::uint64_t w) { std::memcpy(p, &w, sizeof w); }

// x + y + carry over both lanes; returns the result and leaves the carry out.
std::uint64_t add2(std::uint64_t x, std::uint64_t y, mp_digit& carry) {
  std::uint64_t s = x + y + carry;
  s += s & kLaneCarry;
  carry = static_cast<mp_digit>(s >> 63);
  return s & kLanes;
}

// x - y - borrow, as x + (complement of y) + (1 - borrow) lane by lane.
std::uint64_t sub2(std::uint64_t x, std::uint64_t y, mp_digit& borrow) {
  std::uint64_t s = x + (kLanes - y) + (1 - borrow);
  s += s & kLaneCarry;
  borrow = 1 - static_cast<mp_digit>(s >> 63);
  return s & kLanes;
}

// The digits of a above i, into r, with the carry (or borrow) still running:
// once it has died the rest is a copy, and nothing at all when r is a.
mp_digit carry_through(mp_digit* r, const mp_digit* a, int i, int an, mp_digit carry) {
  for (; carry != 0 && i < an; ++i) {
    mp_digit t = a[i] + carry;
    r[i] = t & MP_DIGIT_MASK;
    carry = t >> DIGIT_BIT;
  }
  if (r != a) copy(r + i, a + i, an - i);
  return carry;
}

mp_digit borrow_through(mp_digit* r, const mp_digit* a, int i, int an, mp_digit borrow) {
  for (; borrow != 0 && i < an; ++i) {
    mp_digit t = a[i] - borrow;
    r[i] = t & MP_DIGIT_MASK;
    borrow = t >> DIGIT_BIT;
  }
  if (r != a) copy(r + i, a + i, an - i);
  return borrow;
}

}  // namespace

mp_digit add(mp_digit* r, const mp_digit* a, int an, const mp_digit* b, int bn) {
  mp_digit carry = 0;
  int i = 0;
  for (; i + 1 < bn; i += 2) store2(r + i, add2(load2(a + i), load2(b + i), carry));
  for (; i < bn; ++i) {
    mp_digit t = a[i] + b[i] + carry;
    r[i] = t & MP_DIGIT_MASK;
    carry = t >> DIGIT_BIT;
  }
  return carry_through(r, a, i, an, carry);
}

mp_digit sub(mp_digit* r, const mp_digit* a, int an, const mp_digit* b, int bn) {
  mp_digit borrow = 0;
  int i = 0;
  for (; i + 1 < bn; i += 2) store2(r + i, sub2(load2(a + i), load2(b + i), borrow));
  for (; i < bn; ++i) {
    mp_digit t = a[i] - b[i] - borrow;
    r[i] = t & MP_DIGIT_MASK;
    borrow = t >> DIGIT_BIT;
  }
  return borrow_through(r, a, i, an, borrow);
}

mp_digit add_into(mp_digit* r, int rn, const mp_digit* a, int an) {
  mp_digit carry = 0;
  int i = 0;
  for (; i + 1 < an; i += 2) store2(r + i, add2(load2(r + i), load2(a + i), carry));
  for (; i < an; ++i) {
    mp_digit t = r[i] + a[i] + carry;
    r[i] = t & MP_DIGIT_MASK;
    carry = t >> DIGIT_BIT;
  }
  return carry_through(r, r, i, rn, carry);
}

mp_digit sub_into(mp_digit* r, int rn, const mp_digit* a, int an) {
  mp_digit borrow = 0;
  int i = 0;
  for (; i + 1 < an; i += 2) store2(r + i, sub2(load2(r + i), load2(a + i), borrow));
  for (; i < an; ++i) {
    mp_digit t = r[i] - a[i] - borrow;
    r[i] = t & MP_DIGIT_MASK;
    borrow = t >> DIGIT_BIT;
  }
  return borrow_through(r, r, i, rn, borrow);
}

mp_digit mul_1(mp_digit* r, const mp_digit* a, int n, mp_digit d) {
  mp_word carry = 0;
  for (int i = 0; i < n; ++i) {
    mp_word w = mp_word{a[i]} * d + carry;
    r[i] = static_cast<mp_digit>(w) & MP_DIGIT_MASK;
    carry = w >> DIGIT_BIT;
  }
  return static_cast<mp_digit>(carry);
}

mp_digit addmul_1(mp_digit* r, const mp_digit* a, int n, mp_digit d) {
  mp_word carry = 0;
  for (int i = 0; i < n; ++i) {
    mp_word w = mp_word{a[i]} * d + r[i] + carry;
    r[i] = static_cast<mp_digit>(w) & MP_DIGIT_MASK;
    carry = w >> DIGIT_BIT;
  }
  return static_cast<mp_digit>(carry);
}

mp_digit submul_1(mp_digit* r, const mp_digit* a, int n, mp_digit d) {
  // Borrow kept as a non-negative amount to take from the next digit.
  mp_word borrow = 0;
  for (int i = 0; i < n; ++i) {
    mp_word p = mp_word{a[i]} * d + borrow;
    mp_digit lo = static_cast<mp_digit>(p) & MP_DIGIT_MASK;
    borrow = p >> DIGIT_BIT;
    mp_digit t = r[i] - lo;
    r[i] = t & MP_DIGIT_MASK;
    borrow += t >> DIGIT_BIT;
  }
  return static_cast<mp_digit>(borrow);
}

mp_digit lshift(mp_digit* r, const mp_digit* a, int n, int s) {
  mp_digit carry = 0;
  for (int i = 0; i < n; ++i) {
    mp_digit d = a[i];
    r[i] = ((d << s) | carry) & MP_DIGIT_MASK;
    carry = d >> (DIGIT_BIT - s);
  }
  return carry;
}

void rshift(mp_digit* r, const mp_digit* a, int n, int s) {
  for (int i = 0; i < n; ++i) {
    mp_digit hi = i + 1 < n ? a[i + 1] : 0;
    r[i] = ((a[i] >> s) | (hi << (DIGIT_BIT - s))) & MP_DIGIT_MASK;
  }
}

void shift_right_into(mp_digit* __restrict dst, int outn, const mp_digit* __restrict src, int n,
                      std::int64_t s) {
  const std::int64_t q = s / DIGIT_BIT;
  const int r = static_cast<int>(s % DIGIT_BIT);
  auto at = [&](std::int64_t k) -> mp_digit { return k < n ? src[k] : 0; };
  int i = 0;
  if (r == 0) {
    for (; i < outn; ++i) dst[i] = at(q + i);
    return;
  }
  // Where both source digits exist the loop has no tests, so it vectorises.
  const int both = static_cast<int>(std::clamp<std::int64_t>(n - 1 - q, 0, outn));
  const mp_digit* p = src + (both > 0 ? q : 0);
  for (; i < both; ++i) dst[i] = ((p[i] >> r) | (p[i + 1] << (DIGIT_BIT - r))) & MP_DIGIT_MASK;
  for (; i < outn; ++i) dst[i] = ((at(q + i) >> r) | (at(q + i + 1) << (DIGIT_BIT - r))) & MP_DIGIT_MASK;
}

void shift_left_into(mp_digit* __restrict dst, int outn, const mp_digit* __restrict src, int n,
                     std::int64_t s) {
  const std::int64_t q = s / DIGIT_BIT;
  const int r = static_cast<int>(s % DIGIT_BIT);
  auto at = [&](std::int64_t k) -> mp_digit { return k >= 0 && k < n ? src[k] : 0; };
  const int lead = static_cast<int>(std::min<std::int64_t>(q, outn));
  zero(dst, lead);
  int i = lead;
  if (r == 0) {
    for (; i < outn; ++i) dst[i] = at(i - q);
    return;
  }
  if (i < outn) {
    dst[i] = (at(i - q) << r) & MP_DIGIT_MASK;
    ++i;
  }
  // Where both source digits exist the loop has no tests, so it vectorises.
  const int end = static_cast<int>(std::clamp<std::int64_t>(q + n, i, outn));
  for (; i < end; ++i) {
    const std::int64_t k = i - q;  // 1 <= k < n here
    dst[i] = ((src[k] << r) | (src[k - 1] >> (DIGIT_BIT - r))) & MP_DIGIT_MASK;
  }
  for (; i < outn; ++i) dst[i] = ((at(i - q) << r) | (at(i - q - 1) >> (DIGIT_BIT - r))) & MP_DIGIT_MASK;
}

std::uint32_t divrem_1(mp_digit* q, const mp_digit* a, int n, std::uint32_t d) {
  mp_word w = 0;
  for (int i = n - 1; i >= 0; --i) {
    w = (w << DIGIT_BIT) | a[i];
    if (w >= d) {
      q[i] = static_cast<mp_digit>(w / d);
      w %= d;
    } else {
      q[i] = 0;
    }
  }
  return static_cast<std::uint32_t>(w);
}

std::uint32_t divide_by_3(mp_digit* q, const mp_digit* a, int n) {
  mp_word w = 0;
  for (int i = n - 1; i >= 0; --i) {
    w = (w << DIGIT_BIT) | a[i];
    q[i] = static_cast<mp_digit>(w / 3);
    w %= 3;
  }
  return static_cast<std::uint32_t>(w);
}

}  // namespace mpk
