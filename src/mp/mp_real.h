// Binary floating point of per-value precision on top of mp_int: the record,
// the default precision, rounding to nearest (ties to even), arithmetic,
// conversions with machine numbers, and text in radix 2 to 36.
//
// Every operation writes its result at the destination's own precision,
// rounded once; the destination must be initialised; operands and destination
// may be the same record. Failures raise the MPX classes of mp_types.h.
//
// The workers (s_mpf_round, s_mpf_incexp, s_mpf_order, s_mpf_incf) and the
// small steps of the text conversion are in float_internal.h; the fused row
// operations of the engine in mp_rows.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>

#include "mp_base.h"

// The 80-bit x87 extended format is the machine type of typed and shown numbers.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the 80-bit extended type");

inline constexpr std::int32_t MPF_MIN_BITS = 8;
inline constexpr std::int32_t MPF_MAX_BITS = 120000;

// value = mantissa * 2^exponent; a non-zero value has exactly bitprec
// significant bits; zero is an empty mantissa with exponent 0.
struct mp_float {
  mp_int mantissa;
  std::int32_t exponent;
  std::int32_t bitprec;  // 8..120000 while initialised, 0 after release
};

extern std::int32_t mpf_default_bits;  // 240 at start-up

// ---- Core ---------------------------------------------------------------------

void mpf_set_default_bits(std::int32_t bits);
void mpf_set_default_digits(std::uint16_t digits);
void mpf_init(mp_float& a);
void mpf_init_prec(mp_float& a, std::int32_t bits);
void mpf_clear(mp_float& a);
void mpf_copy(const mp_float& a, mp_float& b);
void mpf_copy_exact(const mp_float& a, mp_float& b);
void mpf_swap(mp_float& a, mp_float& b);
void mpf_change_prec(mp_float& a, std::int32_t bits);
bool mpf_is_zero(const mp_float& a);
void mpf_set_zero(mp_float& a);
void mpf_set_int(mp_float& a, std::int32_t n);
void mpf_set_mp(mp_float& a, const mp_int& m);
void mpf_set_one(mp_float& a);
void mpf_flip_sign(mp_float& a);

// Owns one mp_float for a scope: initialised on entry, released on every exit.
struct mpf_temp {
  mp_float v{};
  mpf_temp() { mpf_init(v); }
  explicit mpf_temp(std::int32_t bits) { mpf_init_prec(v, bits); }
  ~mpf_temp() { mpf_clear(v); }
  mpf_temp(const mpf_temp&) = delete;
  mpf_temp& operator=(const mpf_temp&) = delete;
  operator mp_float&() { return v; }
  operator const mp_float&() const { return v; }
};

// ---- Arithmetic -------------------------------------------------------------

void mpf_add(const mp_float& a, const mp_float& b, mp_float& c);
void mpf_sub(const mp_float& a, const mp_float& b, mp_float& c);
void mpf_add_mp(const mp_float& a, const mp_int& m, mp_float& c);
void mpf_negate(const mp_float& a, mp_float& b);
void mpf_abs(const mp_float& a, mp_float& b);
void mpf_mul(const mp_float& a, const mp_float& b, mp_float& c);
void mpf_sqr(const mp_float& a, mp_float& c);
void mpf_mul_pow2(const mp_float& a, std::int32_t k, mp_float& c);
void mpf_mul_int(const mp_float& a, mp_digit n, mp_float& c);
void mpf_mul_mp(const mp_float& a, const mp_int& m, mp_float& c);
void mpf_div(const mp_float& a, const mp_float& b, mp_float& c);
void mpf_recip(const mp_float& a, mp_float& c);
void mpf_expt_int(const mp_float& a, std::int32_t n, mp_float& c);
std::int32_t mpf_compare(const mp_float& a, const mp_float& b);
std::int32_t mpf_compare_abs(const mp_float& a, const mp_float& b);

// ---- Machine numbers ----------------------------------------------------------

void mpf_set_dbl(mp_float& a, double d);
void mpf_set_ext(mp_float& a, long double x);
long double mpf_get_ext(const mp_float& a);
std::int32_t mpf_compare_ext(const mp_float& a, long double x);
long double mp_get_ext_scaled(const mp_int& m, std::int32_t e);
long double ext_mul_pow2(std::int32_t n, long double x);

// ---- Text ---------------------------------------------------------------------

// Writes the text of a at str (NUL-terminated) and leaves str at the NUL;
// room counts the characters still free, the NUL's place included.
void mpf_toradix_n(const mp_float& a, std::uint16_t radix, std::uint16_t digits,
                   std::int32_t& room, char*& str);
// Writes the text of a to the file, without a line end. An I/O failure
// raises std::ios_base::failure.
void mpf_write_radix(std::FILE* file, const mp_float& a, std::uint16_t radix,
                     std::uint16_t digits);
void mpf_write_decimal(std::FILE* file, const mp_float& a, std::uint16_t digits);
void mpf_read_radix(mp_float& a, const char* text, std::uint16_t radix);
void mpf_read_decimal(mp_float& a, const char* text);

// Text conversions keep, per thread, the powers of the radix they made (a
// file's lines share them), and the row operations the words of their last
// rows; this hands those back together with the products' scratch
// (mp_scratch_release), so that what a run asks of the allocator does not
// depend on the runs before it.
void mpf_scratch_release();
