// Loops over digit spans shared by the integer operations. Digits are 31 bits
// in 32-bit words, so a sum of two digits and a carry never leaves the word:
// the carry or borrow of a step is simply bit 31.
#include "int_internal.h"

namespace mpk {

int cmp(const mp_digit* a, int an, const mp_digit* b, int bn) {
  if (an != bn) return an > bn ? 1 : -1;
  for (int i = an - 1; i >= 0; --i)
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  return 0;
}

mp_digit add(mp_digit* r, const mp_digit* a, int an, const mp_digit* b, int bn) {
  mp_digit carry = 0;
  int i = 0;
  for (; i < bn; ++i) {
    mp_digit t = a[i] + b[i] + carry;
    r[i] = t & MP_DIGIT_MASK;
    carry = t >> DIGIT_BIT;
  }
  for (; i < an; ++i) {
    mp_digit t = a[i] + carry;
    r[i] = t & MP_DIGIT_MASK;
    carry = t >> DIGIT_BIT;
  }
  return carry;
}

mp_digit sub(mp_digit* r, const mp_digit* a, int an, const mp_digit* b, int bn) {
  mp_digit borrow = 0;
  int i = 0;
  for (; i < bn; ++i) {
    mp_digit t = a[i] - b[i] - borrow;
    r[i] = t & MP_DIGIT_MASK;
    borrow = t >> DIGIT_BIT;
  }
  for (; i < an; ++i) {
    mp_digit t = a[i] - borrow;
    r[i] = t & MP_DIGIT_MASK;
    borrow = t >> DIGIT_BIT;
  }
  return borrow;
}

mp_digit add_into(mp_digit* r, int rn, const mp_digit* a, int an) {
  mp_digit carry = 0;
  int i = 0;
  for (; i < an; ++i) {
    mp_digit t = r[i] + a[i] + carry;
    r[i] = t & MP_DIGIT_MASK;
    carry = t >> DIGIT_BIT;
  }
  for (; carry != 0 && i < rn; ++i) {
    mp_digit t = r[i] + carry;
    r[i] = t & MP_DIGIT_MASK;
    carry = t >> DIGIT_BIT;
  }
  return carry;
}

mp_digit sub_into(mp_digit* r, int rn, const mp_digit* a, int an) {
  mp_digit borrow = 0;
  int i = 0;
  for (; i < an; ++i) {
    mp_digit t = r[i] - a[i] - borrow;
    r[i] = t & MP_DIGIT_MASK;
    borrow = t >> DIGIT_BIT;
  }
  for (; borrow != 0 && i < rn; ++i) {
    mp_digit t = r[i] - borrow;
    r[i] = t & MP_DIGIT_MASK;
    borrow = t >> DIGIT_BIT;
  }
  return borrow;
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
