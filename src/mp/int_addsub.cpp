// Comparison, signed and magnitude addition and subtraction, one-digit
// addition and subtraction, sign operations, small values and bit length.
// A result record may be an operand: results are enlarged first, then digits
// are read and written at the same index in one ascending pass.
#include "int_internal.h"

namespace {

mp_digit low_digit(const mp_int& a) { return a.used > 0 ? a.pdigits[0] : 0; }

// Digits above used are kept at zero, so a result shorter than what c held must wipe the
// leftovers. Callers save the old used before they overwrite it.
void clear_from(mp_int& c, std::int32_t from, std::int32_t old_used) {
  if (old_used > from) mpk::zero(c.pdigits + from, old_used - from);
}

}  // namespace

std::int32_t mp_compare_abs(const mp_int& a, const mp_int& b) {
  return mpk::cmp(a.pdigits, a.used, b.pdigits, b.used);
}

// The signs decide first, which needs zero to carry sign 0. Two negatives are compared swapped: -5
// against -3 compares 3 with 5 and gives -1.
std::int32_t mp_compare(const mp_int& a, const mp_int& b) {
  if (a.sign != b.sign) return a.sign == 1 ? -1 : 1;
  return a.sign == 1 ? mp_compare_abs(b, a) : mp_compare_abs(a, b);
}

bool mp_equal(const mp_int& a, const mp_int& b) { return mp_compare(a, b) == 0; }

// Also false for a record without its marker or digits, so false alone does not prove a nonzero
// value.
bool mp_test_zero(const mp_int& a) {
  return a.marker == MP_MARKER && a.pdigits != nullptr && a.used == 0;
}

bool mp_test_odd(const mp_int& a) {
  return a.marker == MP_MARKER && a.pdigits != nullptr && a.used > 0 && (a.pdigits[0] & 1) != 0;
}

// Forms the magnitude only; the caller sets c's sign. x and y refer to the records, so if c is one
// of them its digit pointer is read again after mp_grow.
void s_mp_add_mag(const mp_int& a, const mp_int& b, mp_int& c) {
  const mp_int& x = a.used >= b.used ? a : b;
  const mp_int& y = a.used >= b.used ? b : a;
  std::int32_t max = x.used, min = y.used;
  if (c.capacity < max + 1) mp_grow(c, max + 1);
  std::int32_t old_used = c.used;
  c.pdigits[max] = mpk::add(c.pdigits, x.pdigits, max, y.pdigits, min);
  c.used = max + 1;
  clear_from(c, max + 1, old_used);
  mp_trim(c);
}

// Needs |a| >= |b|, and leaves the sign of c to the caller.
void s_mp_sub(const mp_int& a, const mp_int& b, mp_int& c) {
  MP_ASSERT(mp_compare_abs(a, b) != -1, "|a| >= |b| in s_mp_sub");
  if (c.capacity < a.used) mp_grow(c, a.used);
  std::int32_t old_used = c.used;
  mpk::sub(c.pdigits, a.pdigits, a.used, b.pdigits, b.used);
  c.used = a.used;
  clear_from(c, a.used, old_used);
  mp_trim(c);
}

void mp_sum(const mp_int& a, const mp_int& b, mp_int& c) {
  if (a.used == 0) return mp_assign(b, c);
  if (b.used == 0) return mp_assign(a, c);
  if (a.sign == b.sign) {
    c.sign = a.sign;
    return s_mp_add_mag(a, b, c);
  }
  switch (mp_compare_abs(a, b)) {
    case 0:
      return mp_make_zero(c);
    case -1:
      c.sign = b.sign;
      return s_mp_sub(b, a, c);
    default:
      c.sign = a.sign;
      return s_mp_sub(a, b, c);
  }
}

void mp_diff(const mp_int& a, const mp_int& b, mp_int& c) {
  if (a.sign != b.sign) {
    c.sign = a.sign;
    return s_mp_add_mag(a, b, c);
  }
  switch (mp_compare_abs(a, b)) {
    case 0:
      return mp_make_zero(c);
    case 1:
      c.sign = a.sign;
      return s_mp_sub(a, b, c);
    default:
      // With equal signs and |a| < |b| the sign of a is turned: 3 - 5 gives 2 with sign 1, and -3
      // - (-5) gives 2 with sign 0.
      c.sign = a.sign ^ 1;
      return s_mp_sub(b, a, c);
  }
}

void s_mp_add_digit(const mp_int& a, mp_digit d, mp_int& c) {
  // Growing comes before the view of a is taken: if c is a, moving the digits later would leave
  // the view behind. The nested mp_sub_digit asks for the same size, so it does not grow c again.
  if (c.capacity < a.used + 1) mp_grow(c, a.used + 1);
  bool negative = a.sign == 1;  // read before c's sign is written: c may be a
  // The sum stays at or below zero here: -7 + 5 is formed as 7 - 5 and made negative. A smaller
  // magnitude crosses zero in the last branch, where -3 + 5 stores 5 - 3.
  if (negative && (a.used > 1 || low_digit(a) >= d)) {
    mp_sub_digit(mpk::unsigned_view(a), d, c);
    c.sign = 1;
    mp_trim(c);
    return;
  }
  std::int32_t old_used = c.used;
  c.sign = 0;
  if (!negative) {
    // Two values below 2^31 add up within 32 bits, so the carry is 0 or 1.
    mp_digit t = low_digit(a) + d;
    c.pdigits[0] = t & MP_DIGIT_MASK;
    mp_digit carry = t >> DIGIT_BIT;
    std::int32_t i = 1;
    for (; carry != 0 && i < a.used; ++i) {
      t = a.pdigits[i] + carry;
      c.pdigits[i] = t & MP_DIGIT_MASK;
      carry = t >> DIGIT_BIT;
    }
    if (&c != &a) mpk::copy(c.pdigits + i, a.pdigits + i, a.used - i);
    std::int32_t top = a.used > 0 ? a.used : 1;
    c.pdigits[top] = carry;
    c.used = top + 1;
    clear_from(c, top + 1, old_used);
  } else {
    c.pdigits[0] = d - a.pdigits[0];
    c.used = 1;
    clear_from(c, 1, old_used);
  }
  mp_trim(c);
}

void mp_add_digit(const mp_int& a, mp_digit d, mp_int& c) {
  if (d == 0) return mp_assign(a, c);
  s_mp_add_digit(a, d, c);
}

void mp_sub_digit(const mp_int& a, mp_digit d, mp_int& c) {
  if (c.capacity < a.used + 1) mp_grow(c, a.used + 1);
  if (a.sign == 1) {
    s_mp_add_digit(mpk::unsigned_view(a), d, c);
    mp_trim(c);
    c.sign = 1;
    return;
  }
  std::int32_t old_used = c.used;
  // The result is zero or crosses it: 3 - 5 stores 2 with sign 1. Equal values leave a single zero
  // digit for mp_trim.
  if (a.used == 0 || (a.used == 1 && a.pdigits[0] <= d)) {
    c.pdigits[0] = d - low_digit(a);
    c.sign = 1;
    c.used = 1;
    clear_from(c, 1, old_used);
  } else {
    c.sign = 0;
    mp_digit borrow = d;
    std::int32_t i = 0;
    for (; borrow != 0 && i < a.used; ++i) {
      // The unsigned difference wraps when it is negative: 0 - 1 is 0xFFFFFFFF, which leaves digit
      // 0x7FFFFFFF and a borrow of 1.
      mp_digit t = a.pdigits[i] - borrow;
      c.pdigits[i] = t & MP_DIGIT_MASK;
      borrow = t >> DIGIT_BIT;
    }
    if (&c != &a) mpk::copy(c.pdigits + i, a.pdigits + i, a.used - i);
    c.used = a.used;
    clear_from(c, a.used, old_used);
  }
  mp_trim(c);
}

// These steps are signed: incrementing -3 gives -2. Rounding a negative magnitude up therefore
// takes mp_decrement, as round_off_bits does.
void mp_increment(mp_int& a) { s_mp_add_digit(a, 1, a); }
void mp_decrement(mp_int& a) { mp_sub_digit(a, 1, a); }

void mp_magnitude(const mp_int& a, mp_int& b) {
  mp_assign(a, b);
  b.sign = 0;
}

void mp_negate(const mp_int& a, mp_int& b) {
  mp_assign(a, b);
  // Zero must keep sign 0, or mp_compare would tell two zeros apart.
  if (b.used > 0) b.sign ^= 1;
}

void mp_flip_sign(mp_int& a) {
  if (a.marker != MP_MARKER) return;
  a.sign = a.used == 0 ? 0 : a.sign ^ 1;
}

void mp_set(mp_int& a, std::uint32_t d) {
  mp_make_zero(a);
  // Bits that do not fit one digit are dropped, so 0x80000000 would become zero; mp_set_long
  // handles that magnitude itself.
  mp_digit v = d & MP_DIGIT_MASK;
  if (v == 0) return;
  if (a.pdigits == nullptr || a.capacity == 0) throw MPXNotInit("mp_set");
  a.used = 1;
  a.pdigits[0] = v;
}

void mp_set1(mp_int& a) {
  mp_make_zero(a);
  if (a.pdigits == nullptr || a.capacity == 0) throw MPXNotInit("mp_set1");
  a.used = 1;
  a.pdigits[0] = 1;
}

void mp_set_long(mp_int& a, std::int32_t v) {
  if (v == 0) return mp_make_zero(a);
  // Negating in unsigned arithmetic gives INT32_MIN its magnitude 0x80000000 without signed
  // overflow.
  std::uint32_t m = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
  if (m < 0x80000000u) {
    mp_set(a, m);
  } else {
    mp_make_zero(a);
    if (a.pdigits == nullptr || a.capacity == 0) throw MPXNotInit("mp_set");
    if (a.capacity < 2) mp_grow(a, 2);
    // 2^31 is one more than a digit holds, so it is stored as digits 0 and 1, lowest first.
    a.pdigits[0] = 0;
    a.pdigits[1] = 1;
    a.used = 2;
  }
  if (v < 0) a.sign = 1;
}

// Zero is split off because __builtin_clz is undefined for it.
std::int32_t bitlen32(std::uint32_t w) { return w == 0 ? 0 : 32 - __builtin_clz(w); }

// Relies on a trimmed number, whose top digit is nonzero: digits 0 and 1 give 1 + 31 = 32 bits.
std::int32_t mp_bit_length(const mp_int& a) {
  if (a.used == 0) return 0;
  return bitlen32(a.pdigits[a.used - 1]) + DIGIT_BIT * (a.used - 1);
}

// Returns true when the sum overflowed, not when it is good; s then holds the wrapped value.
bool add32_checked(std::int32_t x, std::int32_t y, std::int32_t& s) {
  return __builtin_add_overflow(x, y, &s);
}
