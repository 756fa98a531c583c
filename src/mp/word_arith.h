// Exact products and quotients of 64-bit word spans, for the float layer's
// long mantissas and the text conversion of long integers. Internal to mp.
//
// A span is a pointer and a length, least significant word first. Results
// are exact: the integer is the same whatever the method, so callers may
// choose these kernels or the digit routes of mp_product without changing
// any value.
//
// Methods by size of the shorter operand (thresholds in `mpw::tuning`,
// measured on the development machine): schoolbook, Karatsuba, Toom-3,
// Toom-4, and a number-theoretic transform over three primes below 2^62
// with the Chinese remainder step. Lopsided operands are cut into pieces of
// the shorter one's size, or go whole into the transform.
//
// Work areas: small ones from the thread's scratch stack, large ones from one
// heap block per call; both are owned by guards and given back on every
// exit. A refused storage request raises MPXMemory("mp_init_prim: alloc")
// like every other block of the library.
//
// Unless stated otherwise a result must not overlap an operand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mp_types.h"

namespace mpw {

using word = std::uint64_t;

// ---- Products ----------------------------------------------------------------

// r[0..an+bn) = a[0..an) * b[0..bn); an, bn >= 1 (leading zero words are
// allowed). The operands may be the same span.
void mul(word* r, const word* a, int an, const word* b, int bn);
// r[0..2n) = a[0..n)^2; n >= 1.
void sqr(word* r, const word* a, int n);

// The methods themselves, for tests and benchmarks. Each needs an >= bn >= 1;
// Karatsuba needs bn > ceil(an / 2), Toom-3 bn > 2 ceil(an / 3), Toom-4
// bn > 3 ceil(an / 4), so squares need n >= 2, 5 and 10; the transform takes
// any shape up to its size limit.
void mul_schoolbook(word* r, const word* a, int an, const word* b, int bn);
void mul_karatsuba(word* r, const word* a, int an, const word* b, int bn);
void mul_toom3(word* r, const word* a, int an, const word* b, int bn);
void mul_toom4(word* r, const word* a, int an, const word* b, int bn);
void mul_ntt(word* r, const word* a, int an, const word* b, int bn);
void sqr_schoolbook(word* r, const word* a, int n);
void sqr_karatsuba(word* r, const word* a, int n);
void sqr_toom3(word* r, const word* a, int n);
void sqr_toom4(word* r, const word* a, int n);
void sqr_ntt(word* r, const word* a, int n);

// Longest product the transform can form: an + bn at most this many words.
inline constexpr std::int64_t kNttMaxWords = std::int64_t{3} << 25;

// Crossover sizes, in words of the shorter operand (squares: of the
// operand). Module-wide like the digit thresholds: set at start-up, changed
// only by tests and benchmarks that sweep them.
struct tuning_table {
  int mul_karatsuba;  // schoolbook below
  int mul_toom3;
  int mul_toom4;
  int mul_ntt;        // balanced operands from this size
  int sqr_karatsuba;
  int sqr_toom3;
  int sqr_toom4;
  int sqr_ntt;
  int div_dc;         // divide-and-conquer division from this divisor size
  int text_read;      // integer text: digit runs of this many characters and
  int text_write;     // values of this many 31-bit digits go by halves
};
extern tuning_table tuning;
tuning_table default_tuning();

// ---- Quotients ----------------------------------------------------------------

// Truncating division: q[0..an-bn+1) = a div b and, when r is not null,
// r[0..bn) = a mod b; an >= bn >= 1 and b[bn-1] != 0. q and r must not
// overlap a, b or each other.
void divrem(word* q, word* r, const word* a, int an, const word* b, int bn);
// The schoolbook division alone, for tests and benchmarks.
void divrem_schoolbook(word* q, word* r, const word* a, int an, const word* b, int bn);

// ---- 31-bit digit spans ----------------------------------------------------------
// The same on mp_int's digit spans (31 significant bits a digit), converted to
// words and back in linear time. Digit results may overlap the operands.

// r[0..an+bn) = a * b; an, bn >= 1.
void mul_digits(mp_digit* r, const mp_digit* a, int an, const mp_digit* b, int bn);
// r[0..2n) = a^2; n >= 1.
void sqr_digits(mp_digit* r, const mp_digit* a, int n);
// q[0..an-bn+1) = a div b, and r[0..bn) = a mod b when r is not null;
// an >= bn >= 1 and b[bn-1] != 0.
void divrem_digits(mp_digit* q, mp_digit* r, const mp_digit* a, int an, const mp_digit* b, int bn);

// Words needed for n digits, and digits for n words.
inline int words_for_digits(int n) {
  return static_cast<int>((std::int64_t{n} * DIGIT_BIT + 63) / 64);
}
inline int digits_for_words(int n) {
  return static_cast<int>((std::int64_t{n} * 64 + DIGIT_BIT - 1) / DIGIT_BIT);
}
// w[0..words_for_digits(dn)) = the value of d[0..dn).
void digits_to_words(word* w, const mp_digit* d, int dn);
// d[0..dn) = the low dn digits of w[0..wn) (digits beyond the words are 0).
void words_to_digits(mp_digit* d, int dn, const word* w, int wn);

}  // namespace mpw
