// The multi-precision integer: the mp_int record and its storage protocol,
// comparison and addition, shifts and bits, one-digit products and quotients,
// products, squares and powers, division, and text in radix 2 to 36.
//
// This header holds what the layers above use; the workers behind these
// operations (the s_mp_ routines, bit helpers, digit-span kernels) are in
// int_internal.h.
//
// Conventions: inputs first, the record that receives the result last; any
// result record may be the same record as an operand. Every failure raises one
// of the MPX classes of mp_types.h with its fixed message. An operation that
// raises has released its own temporaries; its result record is unspecified
// but stays releasable.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "mp_types.h"

// Digits least significant first; value = (-1)^sign * sum(pdigits[i] * 2^(31 i)).
// Words from `used` up to `capacity` - 1 are always zero.
struct mp_int {
  mp_digit* pdigits;
  std::int32_t capacity;
  std::int32_t used;
  std::uint16_t sign;    // 0 = zero or positive, 1 = negative
  std::uint16_t marker;  // MP_MARKER while initialised, 0 after release
};

// ---- Records and storage -------------------------------------------------

void mp_init_prim(mp_int& a, std::int32_t n);
void mp_init_default(mp_int& a);
void mp_init_size(mp_int& a, std::int32_t n);
void mp_init_size2(mp_int& a, mp_int& b, std::int32_t n);
void mp_init_list(std::initializer_list<mp_int*> list);
void mp_init_pair(mp_int& a, mp_int& b);
void mp_init_four(mp_int& a, mp_int& b, mp_int& c, mp_int& d);
void mp_init_five(mp_int& a, mp_int& b, mp_int& c, mp_int& d, mp_int& e);
void mp_init_from(mp_int& a, const mp_int& src);
void mp_release(mp_int& a);
void mp_release_pair(mp_int& a, mp_int& b);
void mp_release_four(mp_int& a, mp_int& b, mp_int& c, mp_int& d);
void mp_release_five(mp_int& a, mp_int& b, mp_int& c, mp_int& d, mp_int& e);
void mp_grow(mp_int& a, std::int32_t n);
void mp_assign(const mp_int& src, mp_int& dst);
void mp_swap(mp_int& a, mp_int& b);
void mp_make_zero(mp_int& a);
void mp_trim(mp_int& a);

// Owns one mp_int for a scope: initialised on entry, released on every exit.
struct mp_temp {
  mp_int v{};
  mp_temp() { mp_init_default(v); }
  explicit mp_temp(std::int32_t digits) { mp_init_size(v, digits); }
  ~mp_temp() { mp_release(v); }
  mp_temp(const mp_temp&) = delete;
  mp_temp& operator=(const mp_temp&) = delete;
  operator mp_int&() { return v; }
  operator const mp_int&() const { return v; }
};

// Test seam in the digit-storage allocator. Every request (a new block or an
// enlargement) is counted; when the count reaches `fail_at` (counted from the
// last reset, 0 = never) that request fails as if memory were exhausted.
void mp_storage_reset(std::int64_t fail_at = 0);
std::int64_t mp_storage_requests();

// Products and squares keep their work areas in a per-thread scratch stack
// that is reused from call to call; this hands its memory back.
void mp_scratch_release();

// ---- Comparison, addition, subtraction, small values ---------------------

std::int32_t mp_compare(const mp_int& a, const mp_int& b);
std::int32_t mp_compare_abs(const mp_int& a, const mp_int& b);
bool mp_equal(const mp_int& a, const mp_int& b);
bool mp_test_zero(const mp_int& a);
bool mp_test_odd(const mp_int& a);
void mp_sum(const mp_int& a, const mp_int& b, mp_int& c);
void mp_diff(const mp_int& a, const mp_int& b, mp_int& c);
void mp_add_digit(const mp_int& a, mp_digit d, mp_int& c);
void mp_sub_digit(const mp_int& a, mp_digit d, mp_int& c);
void mp_increment(mp_int& a);
void mp_decrement(mp_int& a);
void mp_magnitude(const mp_int& a, mp_int& b);
void mp_negate(const mp_int& a, mp_int& b);
void mp_flip_sign(mp_int& a);
void mp_set(mp_int& a, std::uint32_t d);
void mp_set1(mp_int& a);
void mp_set_long(mp_int& a, std::int32_t v);
std::int32_t mp_bit_length(const mp_int& a);
bool add32_checked(std::int32_t x, std::int32_t y, std::int32_t& s);

// ---- Shifts and bits ------------------------------------------------------

void mp_lshd(mp_int& a, std::int32_t n);
void mp_lshd2(const mp_int& a, mp_int& b, std::int32_t n);
void mp_shr_digits(mp_int& a, std::int32_t n);
void mp_shl(const mp_int& a, std::int32_t n, mp_int& b);
void mp_shr_bits(const mp_int& a, std::int32_t n, mp_int& b);
void mp_double(mp_int& a);
void mp_halve(mp_int& a);
// v describes digits lo..hi of src without owning them: read it, never grow,
// write or release it; valid while src keeps its digit block.
void mp_digit_view(const mp_int& src, std::int32_t lo, std::int32_t hi, mp_int& v);
void mp_setbit(mp_int& a, std::int32_t n);
void mp_power_of_two(mp_int& a, std::int32_t k);
std::int32_t mp_low_zero_bits(const mp_int& a);
bool mp_test_bit(const mp_int& a, std::int32_t n);
bool mp_test_pow2(const mp_int& a, std::int32_t& k);

// ---- One-digit products and quotients ------------------------------------

void mp_mul_digit(const mp_int& a, mp_digit d, mp_int& c);
void mp_div_digit(const mp_int& a, std::uint32_t d, mp_int* q, std::uint32_t& r);

// ---- Products, squares, powers --------------------------------------------
// Operands may also be views of the destination's own digits.

void mp_product(const mp_int& a, const mp_int& b, mp_int& c);
void mp_square(const mp_int& a, mp_int& b);
void mp_set_power(mp_int& a, std::int32_t base, std::int32_t e);

// ---- Division ---------------------------------------------------------------

void mp_divrem(const mp_int& a, const mp_int& b, mp_int& q, mp_int* r);
void mp_quotient(const mp_int& a, const mp_int& b, mp_int& q);

// ---- Text in radix 2 to 36 ----------------------------------------------------

// The size of a's text in the radix, a sign place and the final NUL counted.
std::int32_t mp_radix_size(const mp_int& a, std::uint16_t radix);

// 32-bit integer text, the one form every reader of such a number takes:
// leading spaces, then an optional sign and decimal digits, or a
// hexadecimal form after "$", "x", "X", "0x" or "0X" (no sign); nothing may
// follow, and the value must fit 32 bits signed (so $7FFFFFFF is the
// largest hexadecimal form). False, with value untouched, for anything else.
bool mp_read_int32(std::string_view text, std::int32_t& value);

// ---- Observation of the algorithm routes (for tests and benchmarks) ------

enum mp_route : int {
  MP_ROUTE_MUL_DIGIT,
  MP_ROUTE_MUL_SCHOOLBOOK,
  MP_ROUTE_MUL_KARATSUBA,
  MP_ROUTE_MUL_TOOM3,
  MP_ROUTE_MUL_UNBALANCED,
  MP_ROUTE_SQR_SCHOOLBOOK,
  MP_ROUTE_SQR_KARATSUBA,
  MP_ROUTE_SQR_TOOM3,
  MP_ROUTE_DIV_LONG,       // s_mp_div with a divisor of two or more digits
  MP_ROUTE_DIV_ADDBACK,    // a quotient digit estimate one too large, added back
  MP_ROUTE_DIV_RECURSIVE,  // s_mp_divide took the block division
  MP_ROUTE_DIV_3BY2_MAX,   // a 3-by-2 step started from the 2^h - 1 estimate
  MP_ROUTE_ROW_WORDS,      // a row operation ran on the word kernel
  MP_ROUTE_ROW_STEPS,      // a row operation ran on mp_float steps
  MP_ROUTE_COUNT
};
// How often each route was taken since the last reset (counted per call,
// recursive calls included).
std::uint64_t mp_route_taken(mp_route r);
void mp_route_reset();
