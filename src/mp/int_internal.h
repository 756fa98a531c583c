// Internal to the integer code: digit-span kernels, the per-thread scratch
// stack that serves the work areas of products, squares and divisions, the
// allocator seam and the route counters. Not part of the public API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mp_base.h"

// ---- Workers of the integer operations (s_mp_ routines and helpers) --------
// Magnitudes, one-digit quotients, the algorithms behind mp_product and
// mp_square, long and recursive division with its bit-block helpers, and the
// digit-run text conversion that the float text uses.

void s_mp_add_mag(const mp_int& a, const mp_int& b, mp_int& c);
void s_mp_sub(const mp_int& a, const mp_int& b, mp_int& c);
void s_mp_add_digit(const mp_int& a, mp_digit d, mp_int& c);
std::int32_t bitlen32(std::uint32_t w);

void s_mp_div_d(const mp_int& a, std::uint32_t d, mp_int* q, std::uint32_t& r);
bool pow2_index32(std::uint32_t d, std::int32_t& i);

void s_mp_schoolbook_product(const mp_int& a, const mp_int& b, mp_int& c, std::int32_t digs);
void s_mp_karatsuba_product(const mp_int& a, const mp_int& b, mp_int& c);
void s_mp_toom3_product(const mp_int& a, const mp_int& b, mp_int& c);
void s_mp_schoolbook_square(const mp_int& a, mp_int& b);
void s_mp_karatsuba_square(const mp_int& a, mp_int& b);
void s_mp_toom3_square(const mp_int& a, mp_int& b);
void s_mp_set_power(std::int32_t c, std::int32_t e, mp_int& a);

void s_mp_div(const mp_int& a, const mp_int& b, mp_int* q, mp_int* r);
std::uint32_t s_mp_qdigit_estimate(mp_digit x2, mp_digit x1, mp_digit x0, mp_digit y1, mp_digit y0);
void s_mp_divide(const mp_int& a, const mp_int& b, mp_int* q, mp_int* r);
void s_mp_div_blocks(const mp_int& A, const mp_int& B, bool wantq, mp_int& Q, mp_int& R);
void s_mp_div_2by1(const mp_int& A, const mp_int& B, std::int32_t k, mp_int& Q, mp_int& R);
void s_mp_div_3by2(const mp_int& Ahi, const mp_int& Alo, const mp_int& B, const mp_int& B1,
                   const mp_int& B0, std::int32_t h, bool doubled, mp_int& Q, mp_int& R);
void mp_div_pow2(const mp_int& a, std::int32_t n, mp_int& q, mp_int* r);
void mp_keep_low_bits(const mp_int& a, std::int32_t n, mp_int& c);
void mp_mod_pow2(const mp_int& a, std::int32_t n, mp_int& c);
void mp_bit_or(const mp_int& a, const mp_int& b, mp_int& c);

extern const char mp_digit_chars[37];  // "0123456789abcdefghijklmnopqrstuvwxyz"
extern const double mp_radix_log2[37];  // ln 2 / ln r for r = 3..36 (radix 2 uses 1)

// Reads digits at str (NUL-terminated); str is left at the character that
// ended the number. `terminators` is a NUL-terminated set of characters that
// end the digit run without being consumed.
void s_mp_read_radix(mp_int& a, const char*& str, std::uint16_t radix, const char* terminators,
                     bool sign_allowed);
void s_mp_toradix_n(const mp_int& a, std::uint16_t radix, bool plus, std::int32_t& room,
                    char*& str);
void s_mp_reverse(char* s, std::int32_t n);

namespace mpk {

// ---- Storage requests (counted; the test seam can make one fail) ----------
// Returns false when this request is the one chosen to fail.
bool storage_request_allowed();

// ---- Route counters ---------------------------------------------------------
extern std::uint64_t route_counts[MP_ROUTE_COUNT];
inline void route_hit(mp_route r) { ++route_counts[r]; }

// ---- Scratch stack ------------------------------------------------------------
// Everything taken through a frame is given back when the frame ends, on
// every path. Memory is kept for the next call; blocks never move.
class scratch_frame {
 public:
  scratch_frame();
  ~scratch_frame();
  scratch_frame(const scratch_frame&) = delete;
  scratch_frame& operator=(const scratch_frame&) = delete;
  mp_digit* take(std::size_t n);       // contents undefined
  mp_digit* take_zero(std::size_t n);  // zero-filled
  std::uint64_t* take_words(std::size_t n);

 private:
  std::size_t digit_block_, digit_offset_;
  std::size_t word_block_, word_offset_;
};

// A zero record for the length of a scope, taken from a per-thread stack of
// records that keep their storage between uses (for the many temporaries of
// recursive division). Give them back in reverse order, which scopes do.
struct work_int {
  work_int();
  ~work_int();
  work_int(const work_int&) = delete;
  work_int& operator=(const work_int&) = delete;
  operator mp_int&() { return v; }
  operator const mp_int&() const { return v; }
  mp_int& v;
};

// ---- Digit spans ------------------------------------------------------------
// A span is a pointer and a length, least significant digit first. "n" is the
// length; normalised means no leading zero digits.

inline int norm(const mp_digit* p, int n) {
  while (n > 0 && p[n - 1] == 0) --n;
  return n;
}
inline void zero(mp_digit* p, int n) {
  if (n > 0) std::memset(p, 0, sizeof(mp_digit) * static_cast<std::size_t>(n));
}
inline void copy(mp_digit* r, const mp_digit* a, int n) {
  if (n > 0) std::memmove(r, a, sizeof(mp_digit) * static_cast<std::size_t>(n));
}

int cmp(const mp_digit* a, int an, const mp_digit* b, int bn);  // normalised spans
// r = a + b with an >= bn; r has room for an digits; returns the carry (0/1).
mp_digit add(mp_digit* r, const mp_digit* a, int an, const mp_digit* b, int bn);
// r = a - b with a >= b and an >= bn; returns the borrow (0 when a >= b).
mp_digit sub(mp_digit* r, const mp_digit* a, int an, const mp_digit* b, int bn);
// r[0..rn) += a[0..an), an <= rn; the carry runs up within r and is returned.
mp_digit add_into(mp_digit* r, int rn, const mp_digit* a, int an);
mp_digit sub_into(mp_digit* r, int rn, const mp_digit* a, int an);
mp_digit mul_1(mp_digit* r, const mp_digit* a, int n, mp_digit d);
mp_digit addmul_1(mp_digit* r, const mp_digit* a, int n, mp_digit d);
mp_digit submul_1(mp_digit* r, const mp_digit* a, int n, mp_digit d);
// dst[0..outn) = the digits of (src[0..n) >> s) and (src[0..n) << s), any
// s >= 0; src digits beyond n read as zero. dst must not overlap src.
void shift_right_into(mp_digit* dst, int outn, const mp_digit* src, int n, std::int64_t s);
void shift_left_into(mp_digit* dst, int outn, const mp_digit* src, int n, std::int64_t s);
mp_digit lshift(mp_digit* r, const mp_digit* a, int n, int s);  // 0 < s < 31
void rshift(mp_digit* r, const mp_digit* a, int n, int s);      // 0 < s < 31
std::uint32_t divrem_1(mp_digit* q, const mp_digit* a, int n, std::uint32_t d);
std::uint32_t divide_by_3(mp_digit* q, const mp_digit* a, int n);

// Products into r, which must not overlap a or b and has an + bn digits.
// Operands are normalised; the algorithm is chosen exactly as mp_product does.
void mul_route(mp_digit* r, const mp_digit* a, int an, const mp_digit* b, int bn);
void mul_schoolbook(mp_digit* r, const mp_digit* a, int an, const mp_digit* b, int bn);
void mul_karatsuba(mp_digit* r, const mp_digit* a, int an, const mp_digit* b, int bn);
void mul_toom3(mp_digit* r, const mp_digit* a, int an, const mp_digit* b, int bn);
void mul_unbalanced(mp_digit* r, const mp_digit* L, int ln, const mp_digit* S, int sn);
// Squares into r (2n digits, no overlap with a), chosen as mp_square does.
void sqr_route(mp_digit* r, const mp_digit* a, int n);
void sqr_schoolbook(mp_digit* r, const mp_digit* a, int n);
void sqr_karatsuba(mp_digit* r, const mp_digit* a, int n);
void sqr_toom3(mp_digit* r, const mp_digit* a, int n);

// A sign-free record sharing a's digits, for operations on the magnitude of
// a negative value: only read, never grown, written or released.
inline mp_int unsigned_view(const mp_int& a) {
  mp_int v = a;
  v.sign = 0;
  return v;
}

// Stores the span (normalised here) into c with the given sign, growing c
// as needed and clearing the words it gives up.
void store(mp_int& c, const mp_digit* p, int n, std::uint16_t sign);

// True when the digit blocks of the two records overlap.
bool overlaps(const mp_int& c, const mp_int& a);

}  // namespace mpk
