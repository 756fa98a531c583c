// Conversions between mp_float and the machine numbers: IEEE doubles and the
// 80-bit extended type, scaling of extended values by powers of two, and the
// comparison with an extended value.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "mpfr_support.h"

using namespace nxt;

namespace {

using ext_limits = std::numeric_limits<long double>;

long double ext_from(std::uint64_t significand, std::uint16_t sign_exp) {
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &significand, 8);
  std::memcpy(bytes + 8, &sign_exp, 2);
  long double x;
  std::memcpy(&x, bytes, sizeof x);
  return x;
}

bool same_bits(long double x, long double y) {
  return std::memcmp(&x, &y, 10) == 0 || (std::isnan(x) && std::isnan(y));
}

::testing::AssertionResult same_ext(long double got, long double want) {
  if (same_bits(got, want)) return ::testing::AssertionSuccess();
  char g[64], w[64];
  std::snprintf(g, sizeof g, "%La", got);
  std::snprintf(w, sizeof w, "%La", want);
  return ::testing::AssertionFailure() << "got " << g << ", want " << w;
}

// A finite extended value: normal with a random field, or denormal.
long double random_ext(float_gen& g, std::int32_t lo_field, std::int32_t hi_field) {
  std::uint64_t sig = g.next();
  std::int32_t field = g.between(lo_field, hi_field);
  if (g.below(4) == 0) sig &= ~std::uint64_t{0} << g.below(64);  // trailing zeros
  if (field == 0)
    sig &= ~(std::uint64_t{1} << 63);
  else
    sig |= std::uint64_t{1} << 63;
  return ext_from(sig, static_cast<std::uint16_t>(field | (g.coin() ? 0x8000 : 0)));
}

}  // namespace

TEST(FloatMachine, SetDoubleEdgeCases) {
  flt a(8);
  mpf_set_dbl(a, 1.0);
  EXPECT_TRUE(same(a, "128", -7));
  mpf_set_dbl(a, 0.1);
  EXPECT_TRUE(same(a, "205", -11));
  mpf_set_dbl(a, -0.0);
  EXPECT_TRUE(same(a, "0", 0));
  EXPECT_EQ(a.v.mantissa.sign, 0);
  for (std::int32_t p : {8, 53, 64, 3322}) {
    flt d(p);
    mpf_set_dbl(d, std::numeric_limits<double>::denorm_min());
    fr want(p);
    mpfr_set_ui_2exp(want, 1, -1074, MPFR_RNDN);
    EXPECT_TRUE(same(d, want)) << p;
    mpf_set_dbl(d, -DBL_MAX);
    mpfr_set_d(want, -DBL_MAX, MPFR_RNDN);
    EXPECT_TRUE(same(d, want)) << p;
  }
  flt keep(64, 42);
  for (double bad : {HUGE_VAL, -HUGE_VAL, std::nan("")}) {
    try {
      mpf_set_dbl(keep, bad);
      ADD_FAILURE() << "no error";
    } catch (const MPXBadArg& e) {
      EXPECT_STREQ(e.what(), "mpf_set_dbl: NAN or INF");
    }
    EXPECT_EQ(mpf_compare(keep, flt(64, 42)), 0);
  }
}

TEST(FloatMachine, SetExtendedEdgeCases) {
  flt a(64);
  mpf_set_ext(a, LDBL_MAX);
  EXPECT_TRUE(same(a, "0xFFFFFFFFFFFFFFFF", 16320));
  EXPECT_TRUE(same_ext(mpf_get_ext(a), LDBL_MAX));
  mpf_set_ext(a, ext_limits::denorm_min());
  EXPECT_TRUE(same(a, "0x8000000000000000", -16445 - 63));
  mpf_set_ext(a, -0.0L);
  EXPECT_TRUE(same(a, "0", 0));
  // Encodings whose integer bit disagrees with the field: taken at face value.
  mpf_set_ext(a, ext_from(1, 1));  // unnormal: 1 * 2^(1 - 16446)
  EXPECT_TRUE(same(a, "0x8000000000000000", -16445 - 63));
  mpf_set_ext(a, ext_from(0x8000000000000001u, 0));  // pseudo-denormal
  EXPECT_TRUE(same(a, "0x8000000000000001", -16445));
  flt keep(64, 42);
  for (long double bad : {ext_limits::infinity(), -ext_limits::infinity(),
                          ext_limits::quiet_NaN(), ext_from(0, 0x7FFF)}) {
    try {
      mpf_set_ext(keep, bad);
      ADD_FAILURE() << "no error";
    } catch (const MPXBadArg& e) {
      EXPECT_STREQ(e.what(), "mpf_set_ext: NAN or INF");
    }
    EXPECT_EQ(mpf_compare(keep, flt(64, 42)), 0);
    EXPECT_THROW(mpf_compare_ext(keep, bad), MPXBadArg);
  }
  flt b(8);
  mpf_set_ext(b, 0.1L);
  EXPECT_TRUE(same(b, "205", -11));
}

TEST(FloatMachine, GetExtendedLimits) {
  flt above(200);
  mpf_set_ext(above, LDBL_MAX);
  flt ulp(200, 1);
  s_mpf_incexp(ulp, 16320 - 70);
  mpf_add(above, ulp, above);  // just above the largest finite value
  EXPECT_TRUE(same_ext(mpf_get_ext(above), ext_limits::infinity()));
  mpf_flip_sign(above);
  EXPECT_TRUE(same_ext(mpf_get_ext(above), -ext_limits::infinity()));
  flt z(64);
  EXPECT_TRUE(same_ext(mpf_get_ext(z), 0.0L));
  flt tiny(64, 1);
  s_mpf_incexp(tiny, -16447);
  EXPECT_TRUE(same_ext(mpf_get_ext(tiny), 0.0L));
  flt huge(8, 1);
  huge.v.exponent = INT32_MAX - 10;
  EXPECT_TRUE(same_ext(mpf_get_ext(huge), ext_limits::infinity()));
  huge.v.exponent = INT32_MIN;
  EXPECT_TRUE(same_ext(mpf_get_ext(huge), 0.0L));
}

TEST(FloatMachine, GetExtendedRoundsToNearestEven) {
  flt third(1000), one(1000, 1), three(1000, 3);
  mpf_div(one, three, third);
  EXPECT_TRUE(same_ext(mpf_get_ext(third), 1.0L / 3.0L));
  // 1 + 2^-64 is half way between 1 and its successor: the even 1 wins;
  // 1 + 3 * 2^-64 is half way above an odd significand: rounds up.
  flt half(1000, 1), step(1000, 1);
  s_mpf_incexp(step, -64);
  mpf_add(half, step, half);
  EXPECT_TRUE(same_ext(mpf_get_ext(half), 1.0L));
  mpf_add(half, step, half);
  mpf_add(half, step, half);
  EXPECT_TRUE(same_ext(mpf_get_ext(half), 1.0L + 0x1p-62L));
  mpf_flip_sign(half);
  EXPECT_TRUE(same_ext(mpf_get_ext(half), -(1.0L + 0x1p-62L)));
}

// In the denormal range the value is rounded to 64 bits first and then to the
// denormal's precision, so a value just above a denormal tie can end below it.
TEST(FloatMachine, GetExtendedRoundsDenormalsTwice) {
  // 2^-16445 * (1 + 1/2 + 2^-70): nearest is 2 * 2^-16445, but the first
  // rounding to 64 bits drops the 2^-70 and leaves an exact tie, kept even.
  flt a(200), part(200, 1);
  mpf_set_ext(a, ext_limits::denorm_min());
  mpf_set_one(part);
  s_mpf_incexp(part, -16446);
  mpf_add(a, part, a);
  s_mpf_incexp(part, -69);
  mpf_add(a, part, a);
  EXPECT_TRUE(same_ext(mpf_get_ext(a), 2 * ext_limits::denorm_min()));
  // Exactly half the smallest denormal is a tie to zero.
  flt h(64, 1);
  s_mpf_incexp(h, -16446);
  EXPECT_TRUE(same_ext(mpf_get_ext(h), 0.0L));
  mpf_set_ext(a, ext_limits::denorm_min() * 12345);
  EXPECT_TRUE(same_ext(mpf_get_ext(a), ext_limits::denorm_min() * 12345));
}

TEST(FloatMachine, CompareExtendedRoundsTheMachineValueFirst) {
  flt hi(8), lo(8);
  zint m171("171"), m170("170");
  set_raw(hi, m171, -9);
  set_raw(lo, m170, -9);
  const long double third = 1.0L / 3.0L;
  EXPECT_EQ(mpf_compare_ext(hi, third), 0);
  EXPECT_EQ(mpf_compare_ext(lo, third), -1);
  flt wide(100);
  mpf_copy(hi, wide);
  EXPECT_EQ(mpf_compare_ext(wide, third), 1);
  EXPECT_EQ(mpf_compare_ext(flt(64).v, 0.0L), 0);
  EXPECT_EQ(mpf_compare_ext(flt(64).v, -1.0L), 1);
}

TEST(FloatMachine, ScaleByPowersOfTwo) {
  const long double dmin = ext_limits::denorm_min();
  const struct {
    std::int32_t n;
    long double x, want;
  } cases[] = {
      {-16445, 1.0L, dmin},
      {-16446, 1.0L, 0.0L},  // half the smallest denormal: tie to even zero
      {-16446, 1.5L, dmin},
      {16384, 1.0L, ext_limits::infinity()},
      {16383, 1.0L, 0x1p16383L},
      {16384, -1.0L, -ext_limits::infinity()},
      {0, dmin, dmin},
      {1, dmin, 2 * dmin},
      {64, dmin, 0x1p-16381L},
      {-1, 3 * dmin, 2 * dmin},  // 1.5 denormal units, tie to even
      {-1, 5 * dmin, 2 * dmin},
      {-1, 7 * dmin, 4 * dmin},
      {-16382, 1.0L, 0x1p-16382L},
      {-16383, 1.0L, 0x1p-16383L},
      {5, 0.0L, 0.0L},
      {5, ext_limits::infinity(), ext_limits::infinity()},
      {INT32_MAX, 1.0L, ext_limits::infinity()},
      {INT32_MIN, 1.0L, 0.0L},
      {INT32_MIN, dmin, 0.0L},  // the denormal's rescaling must not wrap
      {INT32_MAX, dmin, ext_limits::infinity()},
      {-2, -0x1p-16382L, -0x1p-16384L},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(same_ext(ext_mul_pow2(c.n, c.x), c.want)) << c.n << " " << (double)c.x;
  EXPECT_TRUE(std::isnan(ext_mul_pow2(3, ext_limits::quiet_NaN())));
}

TEST(FloatMachine, ScaledIntegerUsesTheTopFourDigits) {
  num m("0x7FFFFFFF7FFFFFFF7FFFFFFF7FFFFFFF7FFFFFFF");
  const long double got = mp_get_ext_scaled(m, -155);
  fr f(200);
  zint z("0x7FFFFFFF7FFFFFFF7FFFFFFF7FFFFFFF7FFFFFFF");
  mpfr_set_z_2exp(f, z, -155, MPFR_RNDN);
  EXPECT_NEAR(static_cast<double>(got), mpfr_get_d(f, MPFR_RNDN), 1e-15);
  EXPECT_TRUE(same_ext(mp_get_ext_scaled(num("0").v, 100), 0.0L));
  EXPECT_TRUE(same_ext(mp_get_ext_scaled(num("1").v, 16384), ext_limits::infinity()));
  EXPECT_TRUE(same_ext(mp_get_ext_scaled(num("-1").v, 16384), -ext_limits::infinity()));
  EXPECT_TRUE(same_ext(mp_get_ext_scaled(num("1").v, 16383), 0x1p16383L));
  EXPECT_TRUE(same_ext(mp_get_ext_scaled(num("1").v, -16446), 0.0L));
  EXPECT_TRUE(same_ext(mp_get_ext_scaled(num("1").v, INT32_MAX), ext_limits::infinity()));
  EXPECT_TRUE(same_ext(mp_get_ext_scaled(num("-3").v, -2), -0.75L));
}

// mpf_set_ext and mpf_set_dbl are exact at 64 (53) bits and above and round to
// nearest even below; mpf_get_ext brings a value back as MPFR does, and in the
// denormal range as MPFR does from the value rounded to 64 bits.
TEST(FloatMachineRandom, RoundTripsMatchMpfr) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_text(seed));
  float_gen g(seed);
  for (int i = 0; i < 3000 * kVolume; ++i) {
    const std::int32_t p = g.coin() ? g.between(8, 70) : g.between(8, 400);
    const long double x = random_ext(g, 0, 32766);
    flt a(p);
    mpf_set_ext(a, x);
    fr want(p);
    mpfr_set_ld(want, x, MPFR_RNDN);
    ASSERT_TRUE(same(a, want)) << std::hexfloat << x;
    if (p >= 64) {
      ASSERT_TRUE(same_ext(mpf_get_ext(a), x));
    }
    ASSERT_EQ(mpf_compare_ext(a, x), 0);
    flt other(g.between(8, 100));
    g.value(other, g.between(-16500, 16400));
    fr fo, rounded_x(p);
    to_mpfr(other, fo);
    mpfr_set_prec(rounded_x, other.v.bitprec);
    mpfr_set_ld(rounded_x, x, MPFR_RNDN);
    const int want_cmp = mpfr_cmp(fo, rounded_x);
    ASSERT_EQ(mpf_compare_ext(other, x), (want_cmp > 0) - (want_cmp < 0));

    const double d = static_cast<double>(random_ext(g, 16383 - 1100, 16383 + 1100));
    if (std::isfinite(d)) {
      mpf_set_dbl(a, d);
      mpfr_set_d(want, d, MPFR_RNDN);
      ASSERT_TRUE(same(a, want)) << d;
    }
  }
}

TEST(FloatMachineRandom, GetExtendedMatchesMpfr) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_text(seed));
  float_gen g(seed);
  for (int i = 0; i < 3000 * kVolume; ++i) {
    const std::int32_t p = g.coin() ? g.between(60, 140) : g.between(8, 3322);
    flt a(p);
    const bool denormal = g.below(4) == 0;
    const std::int32_t order = denormal ? g.between(-16445 - 70, -16382) : g.between(-16381, 16384);
    g.value(a, order - p);
    fr fa, at64(64);
    to_mpfr(a, fa);
    mpfr_set(at64, fa, MPFR_RNDN);
    const long double want = mpfr_get_ld(at64, MPFR_RNDN);
    const long double got = mpf_get_ext(a);
    if (want == 0.0L) {
      ASSERT_EQ(got, 0.0L) << text(fa);
    } else {
      ASSERT_TRUE(same_ext(got, want)) << text(fa);
    }
    // Over the normal range one rounding is the same as two.
    if (std::fabs(got) >= 0x1p-16382L && std::isfinite(got)) {
      ASSERT_TRUE(same_ext(got, mpfr_get_ld(fa, MPFR_RNDN))) << text(fa);
    }
  }
}
