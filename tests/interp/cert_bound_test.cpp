// The magnitude type of the certificates against exact rationals: every
// operation rounded up is at least the exact result and rounded down at
// most, each within a unit or two of its 64-bit mantissa; and a bound written
// with 6 digits is the smallest such text not below it.
#include "bound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "certificate.h"
#include "engine_checks.h"
#include "cert_exact.h"  // last: it brings GMP's macros

namespace {

using exact::rat;

// Takes the mantissa as one 64-bit word in native byte order and scales it by 2^e, so the rational
// is exactly m * 2^e. It expects a finite value, as infinity has no such form.
void to_rat(const mag& a, mpq_ptr out) {
  mpz_t z;
  mpz_init(z);
  mpz_import(z, 1, -1, sizeof a.m, 0, 0, &a.m);
  mpq_set_z(out, z);
  mpz_clear(z);
  if (a.e >= 0) mpq_mul_2exp(out, out, static_cast<mp_bitcnt_t>(a.e));
  else mpq_div_2exp(out, out, static_cast<mp_bitcnt_t>(-a.e));
}

// up >= exact >= down, and both within `units` units of the last place of
// their 64-bit mantissas.
::testing::AssertionResult brackets(const mag& up, const mag& down, mpq_srcptr exact_value,
                                    int units = 2) {
  // The direction of rounding is checked before the distance: a result on the wrong side fails
  // however close it is.
  rat u, d, unit;
  to_rat(up, u);
  to_rat(down, d);
  if (mpq_cmp(u, exact_value) < 0) return ::testing::AssertionFailure() << "rounded up below the exact value";
  if (mpq_cmp(d, exact_value) > 0) return ::testing::AssertionFailure() << "rounded down above the exact value";
  // One unit of each result's mantissa.
  for (const mag* m : {&up, &down}) {
    // A zero result has no last place to measure with, so only its direction is checked.
    if (mag_is_zero(*m)) continue;
    // The allowance is units * 2^e with the exponent of the result itself: for e = -3 and 2 units
    // it is 0.25.
    to_rat(mag_mul_pow2(mag_from_u64(static_cast<std::uint64_t>(units)), m->e), unit);
    rat diff;
    mpq_sub(diff, m == &up ? u : d, exact_value);
    mpq_abs(diff, diff);
    if (mpq_cmp(diff, unit) > 0) return ::testing::AssertionFailure() << "more than one unit off";
  }
  return ::testing::AssertionSuccess();
}

// Mixes zero, small integers, mantissas of all ones (which carry when rounded up) and exponents
// from -2000 to 2000. With exponents that far apart, the smaller term of a sum can lie wholly
// below the last bit of the larger.
mag random_mag(std::mt19937_64& rng) {
  switch (rng() % 8) {
    case 0: return mag_zero();
    case 1: return mag_from_u64(rng() % 5 + 1);
    case 2: return mag_mul_pow2(mag_from_u64(rng() | 1), static_cast<std::int64_t>(rng() % 4001) - 2000);
    case 3: return mag_mul_pow2(mag_from_u64(~std::uint64_t{0}), static_cast<std::int64_t>(rng() % 200) - 100);
    default: return mag_mul_pow2(mag_from_u64(rng()), static_cast<std::int64_t>(rng() % 401) - 200);
  }
}

TEST(Magnitude, EveryOperationBracketsTheExactResult) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  rat a, b, r;
  for (int c = 0; c < 4000 * NODALIX_TEST_VOLUME; ++c) {
    const mag x = random_mag(rng), y = random_mag(rng);
    to_rat(x, a);
    to_rat(y, b);
    mpq_add(r, a, b);
    ASSERT_TRUE(brackets(mag_add(x, y), mag_add_down(x, y), r)) << "add, case " << c;
    mpq_mul(r, a, b);
    ASSERT_TRUE(brackets(mag_mul(x, y), mag_mul_down(x, y), r)) << "mul, case " << c;
    // GMP raises an error on division by zero; that case has its own check in the overflow test
    // below.
    if (!mag_is_zero(y)) {
      mpq_div(r, a, b);
      ASSERT_TRUE(brackets(mag_div(x, y), mag_div_down(x, y), r)) << "div, case " << c;
    }
    mpq_sub(r, a, b);
    // A magnitude has no sign, so a negative difference counts as zero: for 3 - 5 the reference is
    // 0, not -2.
    if (exact::sgn(r) < 0) mpq_set_ui(r, 0, 1);
    ASSERT_TRUE(brackets(mag_sub(x, y), mag_sub_down(x, y), r)) << "sub, case " << c;
    // mpq_cmp promises only a sign, while mag_cmp must return exactly -1, 0 or 1, hence the
    // conversion.
    const int cmp = mpq_cmp(a, b);
    ASSERT_EQ(mag_cmp(x, y), cmp < 0 ? -1 : (cmp > 0 ? 1 : 0)) << "cmp, case " << c;
  }
}

TEST(Magnitude, FloatsAndPowersOfTenAreBracketed) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  rat q;
  // 64 and 65 bits lie on either side of the 64-bit mantissa: from 65 on, a float can hold bits
  // that the magnitude has to round away.
  for (const std::int32_t bits : {8, 64, 65, 200, 3322}) {
    mpf_temp v(bits);
    for (int c = 0; c < 200; ++c) {
      mpf_set_ext(v, static_cast<long double>(static_cast<std::int64_t>(rng())) / 3.0L);
      mpf_mul_pow2(v, static_cast<std::int32_t>(rng() % 20001) - 10000, v);
      exact::from_float(v, q);
      mpq_abs(q, q);
      ASSERT_TRUE(brackets(mag_abs(v), mag_abs_down(v), q)) << bits << " bits";
    }
  }
  for (const std::int64_t k : {0L, 1L, 5L, 19L, 20L, 300L, -1L, -7L, -995L, 4932L}) {
    exact::read_decimal("1E" + std::to_string(k), '.', q);
    // A power is a chain of squarings, each doubling the relative error so
    // far: some units per unit of the exponent.
    const int units = static_cast<int>(std::max<std::int64_t>(64, 16 * std::abs(k)));
    ASSERT_TRUE(brackets(mag_pow10(k), mag_pow10_down(k), q, units)) << "10^" << k;
  }
}

TEST(Magnitude, NeverOverflowsUnderflowsToZeroOrWraps) {
  // Squaring this passes the largest exponent. Rounded up, the only valid bound is infinity;
  // rounded down, the result must stay finite.
  const mag huge = mag_mul_pow2(mag_from_u64(3), kMagMaxExp - 10);
  EXPECT_TRUE(mag_is_inf(mag_mul(huge, huge)));
  EXPECT_TRUE(mag_is_inf(mag_add(mag_inf(), mag_from_u64(1))));
  EXPECT_FALSE(mag_is_inf(mag_mul_down(huge, huge)));
  // The mirror case: the square is below the smallest exponent, so rounding up must stay above
  // zero and rounding down may give zero. Comparing with 1 catches an exponent that wrapped round
  // to a large value.
  const mag tiny = mag_mul_pow2(mag_from_u64(3), kMagMinExp + 10);
  EXPECT_FALSE(mag_is_zero(mag_mul(tiny, tiny)));
  EXPECT_TRUE(mag_is_zero(mag_mul_down(tiny, tiny)));
  EXPECT_TRUE(mag_lt(mag_mul(tiny, tiny), mag_from_u64(1)));
  EXPECT_TRUE(mag_is_inf(mag_div(mag_from_u64(1), mag_zero())));
  // Zero wins over infinity in a product.
  EXPECT_TRUE(mag_is_zero(mag_mul(mag_inf(), mag_zero())));
}

TEST(RadiusText, SixDigitsRoundedUp) {
  struct Case {
    mag value;
    const char* text;
  };
  // 9999995 needs seven digits, and rounding 9.999995 up carries through all of them to
  // 1.00000E+7. 999999 fits in six digits and stays, but adding 2^-40 is enough to push it to the
  // next text, 1.00000E+6.
  const Case cases[] = {
      {mag_zero(), "0.00000"},
      {mag_from_u64(1), "1.00000"},
      {mag_from_u64(150), "1.50000E+2"},
      {mag_pow2(-1), "5.00000E-1"},
      {mag_pow2(-3), "1.25000E-1"},
      {mag_from_u64(1234567), "1.23457E+6"},
      {mag_from_u64(9999995), "1.00000E+7"},
      {mag_from_u64(999999), "9.99999E+5"},
      {mag_add(mag_from_u64(999999), mag_pow2(-40)), "1.00000E+6"},
      {mag_pow2(-3306), "6.23497E-996"},  // 2^-3306 = 6.2349695...E-996
      {mag_inf(), "INF"},
  };
  for (const Case& c : cases) EXPECT_EQ(radius_text(c.value), c.text);
}

TEST(RadiusText, IsTheSmallestSixDigitTextNotBelowTheBound) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  rat v, t, unit;
  for (int c = 0; c < 300 * NODALIX_TEST_VOLUME; ++c) {
    const mag r = mag_mul_pow2(mag_from_u64(rng() | 1), static_cast<std::int64_t>(rng() % 40001) - 20000);
    to_rat(r, v);
    const std::string text = radius_text(r);
    ASSERT_TRUE(exact::read_decimal(text, '.', t)) << text;
    ASSERT_GE(mpq_cmp(t, v), 0) << text << " is below the bound";
    // One unit of the sixth digit less would be below it.
    const long lead = exact::leading_place(t);
    exact::read_decimal("1E" + std::to_string(lead - 5), '.', unit);
    mpq_sub(t, t, unit);
    ASSERT_LT(mpq_cmp(t, v), 0) << text << " is not the smallest";
  }
}

}  // namespace
