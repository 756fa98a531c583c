// Shared helpers of the floating-point tests: MPFR (the oracle) values that
// release themselves, conversion between mp_float and mpfr_t, the mp_float
// invariants, and a seeded generator of operands that favours the shapes the
// engine produces (machine numbers padded to a long precision, near ties,
// cancelling pairs, distant exponents).
#pragma once

#include <mpfr.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "gmp_support.h"

// gmp.h maps the names of its own mpf_ layer onto __gmpf_ symbols by macro;
// several are names of this code's mp_float operations. The tests never use
// GMP's mpf_ layer, so the names are given back.
#undef mpf_abs
#undef mpf_add
#undef mpf_clear
#undef mpf_div
#undef mpf_init
#undef mpf_mul
#undef mpf_sub
#undef mpf_swap

#include "float_internal.h"

namespace nxt {

// MPFR's default exponent range is narrower than the 32-bit exponents of
// mp_float; every oracle value is made after this has widened it.
inline void widen_mpfr_range() {
  static const bool done = [] {
    mpfr_set_emin(mpfr_get_emin_min());
    mpfr_set_emax(mpfr_get_emax_max());
    return true;
  }();
  (void)done;
}

// An mpfr_t that clears itself.
struct fr {
  mpfr_t f;
  explicit fr(mpfr_prec_t prec = 64) {
    widen_mpfr_range();
    mpfr_init2(f, prec);
  }
  ~fr() { mpfr_clear(f); }
  fr(const fr&) = delete;
  fr& operator=(const fr&) = delete;
  operator mpfr_ptr() { return f; }
  operator mpfr_srcptr() const { return f; }
};

// An mp_float that owns itself for the test's scope.
struct flt : mpf_temp {
  explicit flt(std::int32_t bits) : mpf_temp(bits) {}
  flt(std::int32_t bits, std::int32_t n) : mpf_temp(bits) { mpf_set_int(v, n); }
};

// f takes a's exact value (its precision is raised to hold it).
inline void to_mpfr(const mp_float& a, mpfr_ptr f) {
  zint z;
  to_mpz(a.mantissa, z);
  const std::int32_t len = mp_bit_length(a.mantissa);
  mpfr_set_prec(f, len > a.bitprec ? len : (a.bitprec > 1 ? a.bitprec : 2));
  mpfr_set_z_2exp(f, z, a.exponent, MPFR_RNDN);
}

// f = m * 2^e exactly, f's precision raised to hold it.
inline void exact_mpfr(mpz_srcptr m, std::int64_t e, mpfr_ptr f) {
  const size_t len = mpz_sizeinbase(m, 2);
  mpfr_set_prec(f, static_cast<mpfr_prec_t>(len < 2 ? 2 : len));
  mpfr_set_z_2exp(f, m, static_cast<mpfr_exp_t>(e), MPFR_RNDN);
}

// Writes mantissa * 2^exponent into a without rounding: the caller gives a
// mantissa of exactly a.bitprec bits (or zero with exponent 0).
inline void set_raw(mp_float& a, mpz_srcptr mantissa, std::int32_t exponent) {
  from_mpz(mantissa, a.mantissa);
  a.exponent = exponent;
}

inline std::string text(mpfr_srcptr f) {
  if (mpfr_zero_p(f)) return "0";
  zint m;
  const mpfr_exp_t e = mpfr_get_z_2exp(m, f);
  std::ostringstream s;
  s << short_text(m) << " * 2^" << e << " (" << mpfr_get_d(f, MPFR_RNDN) << ")";
  return s.str();
}

inline std::string text(const mp_float& a) {
  fr f;
  to_mpfr(a, f);
  std::ostringstream s;
  s << text(f) << " at " << a.bitprec << " bits";
  return s.str();
}

// The invariants of every mp_float an operation hands back.
inline ::testing::AssertionResult valid(const mp_float& a) {
  ::testing::AssertionResult ok = valid(a.mantissa);
  if (!ok) return ok << " (mantissa)";
  if (a.bitprec < MPF_MIN_BITS || a.bitprec > MPF_MAX_BITS)
    return ::testing::AssertionFailure() << "bitprec " << a.bitprec;
  const std::int32_t len = mp_bit_length(a.mantissa);
  if (len == 0 && a.exponent != 0)
    return ::testing::AssertionFailure() << "zero with exponent " << a.exponent;
  if (len != 0 && len != a.bitprec)
    return ::testing::AssertionFailure() << "mantissa of " << len << " bits at precision "
                                         << a.bitprec;
  return ::testing::AssertionSuccess();
}

// Valid, and exactly the oracle's value.
inline ::testing::AssertionResult same(const mp_float& a, mpfr_srcptr want) {
  ::testing::AssertionResult ok = valid(a);
  if (!ok) return ok << " in " << text(a);
  fr got;
  to_mpfr(a, got);
  if (!mpfr_equal_p(got, want) && !(mpfr_zero_p(got) && mpfr_zero_p(want)))
    return ::testing::AssertionFailure() << "got " << text(a) << ", want " << text(want);
  return ::testing::AssertionSuccess();
}

// Valid, with exactly this mantissa and exponent.
inline ::testing::AssertionResult same(const mp_float& a, const char* mantissa,
                                       std::int32_t exponent) {
  ::testing::AssertionResult ok = valid(a);
  if (!ok) return ok << " in " << text(a);
  zint want(mantissa), got;
  to_mpz(a.mantissa, got);
  if (mpz_cmp(got, want) != 0 || a.exponent != exponent)
    return ::testing::AssertionFailure() << "got " << short_text(got) << " * 2^" << a.exponent
                                         << ", want " << short_text(want) << " * 2^" << exponent;
  return ::testing::AssertionSuccess();
}

// Operand shapes that matter to the float code.
enum class shape { uniform, machine, near_tie, boundary, sparse };

class float_gen : public gen {
 public:
  explicit float_gen(std::uint64_t seed) : gen(seed) {}

  std::int32_t between(std::int32_t lo, std::int32_t hi) {
    return lo + static_cast<std::int32_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }

  shape pick_shape() {
    switch (below(8)) {
      case 0: case 1: return shape::machine;
      case 2: return shape::near_tie;
      case 3: return shape::boundary;
      case 4: return shape::sparse;
      default: return shape::uniform;
    }
  }

  // A magnitude of exactly bits bits.
  void magnitude(std::int32_t bits, shape s, mpz_ptr z) {
    const std::int32_t n = (bits + 30) / 31;
    switch (s) {
      case shape::machine: {  // 64 (or 53) significant bits, then zeros
        const std::int32_t sig = bits < 64 ? bits : (coin() ? 64 : 53);
        random_bits(sig, z);
        mpz_mul_2exp(z, z, static_cast<mp_bitcnt_t>(bits - sig));
        break;
      }
      case shape::near_tie: {  // ...x1000...0 or ...x0111...1 around a low cut
        random_bits(bits, z);
        const auto cut = static_cast<mp_bitcnt_t>(between(1, bits - 1));
        mpz_fdiv_q_2exp(z, z, cut);
        mpz_mul_2exp(z, z, cut);
        mpz_setbit(z, cut - 1);
        if (coin()) {
          mpz_sub_ui(z, z, below(3));
        }
        break;
      }
      case shape::boundary:  // 2^(bits-1), 2^bits - 1 and their neighbours
        mpz_set_ui(z, 0);
        mpz_setbit(z, static_cast<mp_bitcnt_t>(bits - 1));
        if (coin()) {
          mpz_mul_2exp(z, z, 1);
          mpz_sub_ui(z, z, 1 + below(2));
        } else {
          mpz_add_ui(z, z, below(3));
        }
        break;
      case shape::sparse:
        mpz_set_ui(z, 0);
        for (std::uint32_t k = below(4); k > 0; --k)
          mpz_setbit(z, static_cast<mp_bitcnt_t>(below(static_cast<std::uint32_t>(bits))));
        break;
      case shape::uniform: {
        std::vector<mp_digit> d = digits(n, true);
        mpz_import(z, d.size(), -1, sizeof(mp_digit), 0, 1, d.data());
        break;
      }
    }
    // Force exactly `bits` bits whatever the shape produced.
    mpz_fdiv_r_2exp(z, z, static_cast<mp_bitcnt_t>(bits));
    mpz_setbit(z, static_cast<mp_bitcnt_t>(bits - 1));
  }

  // a = +-magnitude * 2^exponent at a's own precision.
  void value(mp_float& a, std::int32_t exponent, shape s) {
    zint z;
    magnitude(a.bitprec, s, z);
    if (coin()) mpz_neg(z, z);
    set_raw(a, z, exponent);
  }
  void value(mp_float& a, std::int32_t exponent) { value(a, exponent, pick_shape()); }

 private:
  void random_bits(std::int32_t bits, mpz_ptr z) {
    std::vector<mp_digit> d(static_cast<size_t>((bits + 30) / 31));
    for (auto& x : d) x = static_cast<mp_digit>(next()) & MP_DIGIT_MASK;
    mpz_import(z, d.size(), -1, sizeof(mp_digit), 0, 1, d.data());
    mpz_fdiv_r_2exp(z, z, static_cast<mp_bitcnt_t>(bits));
    mpz_setbit(z, static_cast<mp_bitcnt_t>(bits - 1));
  }
};

}  // namespace nxt
