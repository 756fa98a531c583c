// Shifts by digits and bits, doubling and halving, digit views, single bits,
// trailing zeros and the power-of-two test. Shifts act on the magnitude and
// keep the sign; a zero result gets sign 0.
#include "int_internal.h"

// Multiplies by 2^(31 n) in place. The digits move up before the low n are cleared, since clearing
// first would wipe digits not yet moved.
void mp_lshd(mp_int& a, std::int32_t n) {
  if (n <= 0 || a.used == 0) return;
  // Summed in 64 bits, so the check holds for large n and the 32-bit sums below cannot overflow.
  if (std::int64_t{a.used} + n > MP_DIGIT_LIMIT) throw MPXMaxDigits("mp_lshd");
  if (a.capacity < a.used + n) mp_grow(a, a.used + n);
  mpk::copy(a.pdigits + n, a.pdigits, a.used);
  mpk::zero(a.pdigits, n);
  a.used += n;
}

void mp_lshd2(const mp_int& a, mp_int& b, std::int32_t n) {
  if (n <= 0 || a.used == 0) return mp_assign(a, b);
  std::int64_t m64 = std::int64_t{a.used} + n;
  if (m64 > MP_DIGIT_LIMIT) throw MPXMaxDigits("mp_lshd2");
  std::int32_t m = static_cast<std::int32_t>(m64);
  // Read before b is resized, as b may be a itself.
  std::int32_t a_used = a.used;
  b.sign = a.sign;
  if (b.capacity < m) {
    mp_grow(b, m);
  } else if (b.used > m) {
    // Digits above used are kept zero, a rule mp_setbit relies on when it raises used without
    // clearing.
    mpk::zero(b.pdigits + m, b.used - m);
  }
  mpk::copy(b.pdigits + n, a.pdigits, a_used);
  mpk::zero(b.pdigits, n);
  b.used = m;
  mp_trim(b);
}

void mp_shr_digits(mp_int& a, std::int32_t n) {
  if (n <= 0) return;
  if (n >= a.used) return mp_make_zero(a);
  mpk::copy(a.pdigits, a.pdigits + n, a.used - n);
  mpk::zero(a.pdigits + a.used - n, n);
  a.used -= n;
}

void mp_shl(const mp_int& a, std::int32_t n, mp_int& b) {
  mp_assign(a, b);
  if (b.used == 0 || n <= 0) return;
  if (n > MP_MAXBIT) throw MPXRange("mp_shl: b>MP_MAXBIT");
  std::int32_t q = n / DIGIT_BIT, r = n % DIGIT_BIT;
  // One enlargement up front; neither step below enlarges again.
  std::int64_t need = std::int64_t{b.used} + q + 1;
  if (b.capacity < need) {
    if (need > MP_DIGIT_LIMIT) throw MPXMaxDigits("mp_grow");
    mp_grow(b, static_cast<std::int32_t>(need));
  }
  mp_lshd(b, q);
  if (r != 0) {
    // The low q digits are zero after mp_lshd, so only those above them need shifting; a carry
    // lands in the extra digit counted in need.
    mp_digit carry = mpk::lshift(b.pdigits + q, b.pdigits + q, b.used - q, r);
    if (carry != 0) b.pdigits[b.used++] = carry;
  }
  mp_trim(b);
}

// Rounds toward zero, as only the magnitude moves: -5 shifted by 1 gives -2.
void mp_shr_bits(const mp_int& a, std::int32_t n, mp_int& b) {
  if (n <= 0 || a.used == 0) return mp_assign(a, b);
  if (n > MP_MAXBIT) return mp_make_zero(b);
  mp_assign(a, b);
  if (n >= DIGIT_BIT) mp_shr_digits(b, n / DIGIT_BIT);
  std::int32_t r = n % DIGIT_BIT;
  if (r != 0 && b.used > 0) mpk::rshift(b.pdigits, b.pdigits, b.used, r);
  mp_trim(b);
}

void mp_double(mp_int& a) {
  if (a.used == 0) return;
  // Only a top digit with bit 30 set spills over, so only then is room for one more digit needed.
  if (a.capacity < a.used + 1 && a.pdigits[a.used - 1] > 0x3FFFFFFFu) mp_grow(a, a.used + 1);
  mp_digit carry = mpk::lshift(a.pdigits, a.pdigits, a.used, 1);
  if (carry != 0) a.pdigits[a.used++] = 1;
}

void mp_halve(mp_int& a) {
  if (a.used == 0) return;
  mpk::rshift(a.pdigits, a.pdigits, a.used, 1);
  mp_trim(a);
}

// Makes v a window on digits lo to hi of src, both included, without copying, so it is valid only
// while src keeps that storage. With 5 digits used, lo = 2 and hi = 9 give digits 2 to 4.
void mp_digit_view(const mp_int& src, std::int32_t lo, std::int32_t hi, mp_int& v) {
  if (lo >= src.used || hi < lo) {
    v.pdigits = src.pdigits;
    v.used = 0;
  } else {
    if (hi > src.used - 1) hi = src.used - 1;
    v.pdigits = src.pdigits + lo;
    v.used = hi - lo + 1;
  }
  v.capacity = v.used;
  v.sign = 0;
  v.marker = MP_MARKER;
  mp_trim(v);
}

void mp_setbit(mp_int& a, std::int32_t n) {
  if (n < 0 || n > MP_MAXBIT) throw MPXRange("mp_setbit: (n<0) or (n>MP_MAXBIT)");
  std::int32_t q = n / DIGIT_BIT, r = n % DIGIT_BIT;
  if (q >= a.used) {
    mp_grow(a, q + 1);
    a.used = q + 1;
  }
  a.pdigits[q] |= mp_digit{1} << r;
}

void mp_power_of_two(mp_int& a, std::int32_t k) {
  mp_make_zero(a);
  mp_setbit(a, k);
}

std::int32_t mp_low_zero_bits(const mp_int& a) {
  if (a.used == 0) return 0;
  // A non-zero value has a non-zero top digit, which ends the loop and keeps the builtin off zero,
  // where its result is undefined.
  std::int32_t i = 0;
  while (a.pdigits[i] == 0) ++i;
  return DIGIT_BIT * i + __builtin_ctz(a.pdigits[i]);
}

bool mp_test_bit(const mp_int& a, std::int32_t n) {
  if (n < 0 || n > MP_MAXBIT || a.pdigits == nullptr || a.used <= 0) return false;
  std::int32_t q = n / DIGIT_BIT;
  if (q >= a.used) return false;
  return (a.pdigits[q] >> (n % DIGIT_BIT)) & 1;
}

bool mp_test_pow2(const mp_int& a, std::int32_t& k) {
  if (a.used == 0) return false;
  mp_digit top = a.pdigits[a.used - 1];
  // Clearing the lowest set bit leaves zero only for a single-bit digit. Digits {0, 4}, lowest
  // first, pass and give k = 2 + 31 = 33.
  if ((top & (top - 1)) != 0) return false;
  for (std::int32_t i = 0; i < a.used - 1; ++i)
    if (a.pdigits[i] != 0) return false;
  k = __builtin_ctz(top) + DIGIT_BIT * (a.used - 1);
  return true;
}
