/*
 * Runs the interpolation engine against the functions of the same name in namespace literal, which
 * must agree with it bit for bit on random input, and pins small hand-worked inputs to exact
 * coefficients. A test first opens a default_bits_scope, because the entries of a tarr take the
 * default precision when they are created. Random tests seed their generator from test_seed() and
 * put that value in the failure trace, so a failing run can be repeated. Two more tests force an
 * exponent overflow and storage failures in the middle of a build.
 */
#include "approx.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine_checks.h"
#include "literal_engine.h"
#include "float_internal.h"

namespace {

enum class XKind { integer, fraction, duplicated };
enum class YKind { mixed, zero };

struct PointSet {
  std::vector<long double> xs, ys;
};

// How many values are drawn from rng depends on both kinds (a zero Y draws none), so a change here
// shifts the later cases of a given seed.
PointSet random_points(std::mt19937_64& rng, int n, XKind xk, YKind yk) {
  std::uniform_int_distribution<int> small(-60, 60);
  std::uniform_real_distribution<double> real(-8.0, 8.0);
  PointSet p;
  for (int i = 0; i < n; ++i) {
    long double x = 0;
    switch (xk) {
      case XKind::integer: x = small(rng); break;
      // Dividing by 3 in long double normally leaves a quotient that fills the mantissa, so low
      // working precisions have to round it.
      case XKind::fraction: x = static_cast<long double>(real(rng)) / 3.0L; break;
      case XKind::duplicated:
        // About one X in three copies an earlier one. The test i > 0 comes first because rng() % i
        // would divide by zero at i = 0. The other values are quarters from -15 to 15, exact in
        // binary.
        x = (i > 0 && rng() % 3 == 0) ? p.xs[rng() % i] : static_cast<long double>(small(rng)) / 4;
        break;
    }
    p.xs.push_back(x);
    long double y = 0;
    if (yk == YKind::mixed)
      y = (rng() % 2) ? static_cast<long double>(small(rng)) : static_cast<long double>(real(rng)) * 1e3L;
    p.ys.push_back(y);
  }
  return p;
}

TEST(Interpolate, SameBitsAsTheStepByStepOrder) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  struct Plan {
    std::int32_t bits;
    int max_n;
    int cases;
  };
  const Plan plans[] = {{8, 40, 6}, {64, 40, 6}, {240, 40, 6}, {3322, 16, 2}};
  const XKind xkinds[] = {XKind::integer, XKind::fraction, XKind::duplicated};
  const YKind ykinds[] = {YKind::mixed, YKind::zero};
  for (const Plan& plan : plans) {
    default_bits_scope scope(plan.bits);
    for (int c = 0; c < plan.cases * NODALIX_TEST_VOLUME; ++c) {
      // The engine takes the index of the last point, not the count, so n = 1 calls it with 0.
      const int n = 1 + static_cast<int>(rng() % plan.max_n);
      const XKind xk = xkinds[rng() % 3];
      const YKind yk = (rng() % 5 == 0) ? ykinds[1] : ykinds[0];
      PointSet p = random_points(rng, n, xk, yk);
      SCOPED_TRACE("bits " + std::to_string(plan.bits) + ", N " + std::to_string(n) + ", case " +
                   std::to_string(c));
      tarr xs, ys, fast, ref;
      fill(xs, p.xs);
      fill(ys, p.ys);
      Interpolate(fast, xs, ys, n - 1, {});
      literal::Interpolate(ref, xs, ys, n - 1);
      ASSERT_TRUE(same_vectors(fast, ref));
    }
  }
}

TEST(Interpolate, TwoPointsGiveTheLineThroughThem) {
  default_bits_scope scope(240);
  tarr xs, ys, cs;
  fill(xs, {1.0L, 3.0L});
  fill(ys, {2.0L, 7.0L});
  // Slope (7 - 2) / (3 - 1) = 2.5 and constant 2 - 2.5 * 1 = -0.5 are exact in binary, which
  // allows equality instead of a tolerance.
  Interpolate(cs, xs, ys, 1, {});
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(mpf_get_ext(cs[0]), -0.5L);
  EXPECT_EQ(mpf_get_ext(cs[1]), 2.5L);
}

TEST(Interpolate, RepeatedXAddsNothing) {
  default_bits_scope scope(240);
  tarr xs, ys, cs;
  // The third point repeats X = 1 with another Y. The first two give 1 + 2X and the 99 must leave
  // no trace: the result keeps a third slot, holding zero.
  fill(xs, {0.0L, 1.0L, 1.0L});
  fill(ys, {1.0L, 3.0L, 99.0L});
  Interpolate(cs, xs, ys, 2, {});
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(mpf_get_ext(cs[0]), 1.0L);
  EXPECT_EQ(mpf_get_ext(cs[1]), 2.0L);
  EXPECT_TRUE(mpf_is_zero(cs[2]));
}

TEST(Interpolate, AllZeroYGivesZeroCoefficients) {
  default_bits_scope scope(64);
  tarr xs, ys, cs;
  fill(xs, {-2.0L, 0.5L, 3.0L, 7.25L});
  fill(ys, {0.0L, 0.0L, 0.0L, 0.0L});
  Interpolate(cs, xs, ys, 3, {});
  ASSERT_EQ(cs.size(), 4u);
  for (std::size_t i = 0; i < cs.size(); ++i) EXPECT_TRUE(mpf_is_zero(cs[i])) << i;
}

TEST(Interpolate, ProgressRisesOncePerLevel) {
  default_bits_scope scope(64);
  for (int n : {1, 2, 7}) {
    std::vector<long double> x, y;
    for (int i = 0; i < n; ++i) {
      x.push_back(i);
      y.push_back(i * i);
    }
    tarr xs, ys, cs;
    fill(xs, x);
    fill(ys, y);
    // Each step must come after its level is done: the vector being built
    // is not visible, but the count of steps before return must be N.
    int steps = 0;
    // A single point must report a step too: the count is N, not the degree N - 1.
    Interpolate(cs, xs, ys, n - 1, [&] { ++steps; });
    EXPECT_EQ(steps, n);
  }
}

TEST(Interpolate, OutputVectorIsReplaced) {
  default_bits_scope scope(64);
  tarr xs, ys, cs;
  fill(xs, {1.0L, 2.0L});
  fill(ys, {5.0L, 5.0L});
  // Four old values in the output: the result must shrink to two entries, and the flat line
  // through Y = 5 must leave zero, not 9, in the second.
  fill(cs, {9.0L, 9.0L, 9.0L, 9.0L});
  Interpolate(cs, xs, ys, 1, {});
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(mpf_get_ext(cs[0]), 5.0L);
  EXPECT_TRUE(mpf_is_zero(cs[1]));
}

// Points about 2^(1.5 * 2^30) apart: the first level still fits, the
// difference product of the second needs an exponent beyond 32 bits.
TEST(Interpolate, ExponentOverflowMidBuildReleasesEverything) {
  default_bits_scope scope(240);
  tarr xs, ys, cs;
  fill(xs, {0.0L, 1.0L, 3.0L});
  fill(ys, {1.0L, 2.0L, 3.0L});
  // xs[0] stays zero. The shift is 1610612736, still below 2^31 - 1 = 2147483647, but (x2 - x0) *
  // (x2 - x1) doubles it to about 3221225472.
  for (std::size_t i = 1; i < xs.size(); ++i) s_mpf_incexp(xs[i], (1 << 30) + (1 << 29));
  int steps = 0;
  EXPECT_THROW(Interpolate(cs, xs, ys, 2, [&] { ++steps; }), MPXOverflow);
  // The first two levels had reported before the third one threw.
  EXPECT_EQ(steps, 2);
}

// Every storage request of a build is made to fail in turn: each run either
// completes with the right coefficients or raises MPXMemory; the sanitizer
// build checks that nothing leaks on any of these paths.
TEST(Interpolate, StorageFailureAtAnyPointReleasesEverything) {
  default_bits_scope scope(100);
  tarr xs, ys, ref;
  fill(xs, {0.5L, 1.0L, -2.0L, 3.0L, 4.0L});
  fill(ys, {1.0L, -2.0L, 3.0L, 0.25L, 5.0L});
  literal::Interpolate(ref, xs, ys, 4);
  bool completed = false;
  int failures = 0;
  // The failing request moves one further on each pass until a build gets through. The limit of
  // 5000 only ends the loop if none does, and the check of completed then fails.
  for (std::int64_t fail_at = 1; fail_at < 5000 && !completed; ++fail_at) {
    tarr cs;
    mp_storage_reset(fail_at);
    try {
      Interpolate(cs, xs, ys, 4, {});
      completed = true;
    } catch (const MPXMemory&) {
      ++failures;
    }
    // Reset before the comparison and before cs is destroyed, so that the failure set for the
    // build does not reach into them.
    mp_storage_reset();
    if (completed) {
      EXPECT_TRUE(same_vectors(cs, ref));
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(failures, 10);
}

TEST(PolyValue, EmptyAndSingleVectors) {
  default_bits_scope scope(64);
  tarr empty, one;
  fill(one, {-4.5L});
  mpf_temp x, y;
  mpf_set_ext(x, 3.0L);
  // A non-zero start value shows that the empty polynomial really writes zero to y.
  mpf_set_ext(y, 123.0L);
  PolyValue(empty, x, y);
  EXPECT_TRUE(mpf_is_zero(y));
  PolyValue(one, x, y);
  EXPECT_EQ(mpf_get_ext(y), -4.5L);
}

TEST(PolyValue, SameBitsAsFreshPowersAndMayOverwriteX) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed + 1);
  std::uniform_real_distribution<double> real(-3.0, 3.0);
  for (std::int32_t bits : {8, 64, 240, 3322}) {
    default_bits_scope scope(bits);
    for (int c = 0; c < 5 * NODALIX_TEST_VOLUME; ++c) {
      std::vector<long double> v(1 + rng() % 30);
      for (auto& e : v) e = real(rng);
      tarr cs;
      fill(cs, v);
      mpf_temp x, fast, ref;
      mpf_set_ext(x, static_cast<long double>(real(rng)) / 7);
      PolyValue(cs, x, fast);
      literal::PolyValue(cs, x, ref);
      ASSERT_TRUE(same_bits(fast, ref)) << "bits " << bits << " case " << c;
      // This call has to come last: it destroys x, which the two calls above still need.
      PolyValue(cs, x, x);
      ASSERT_TRUE(same_bits(x, ref));
    }
  }
}

TEST(XPower, NonPositivePowerIsOne) {
  default_bits_scope scope(64);
  mpf_temp x, r;
  mpf_set_ext(x, 3.0L);
  XPower(x, 0, r);
  EXPECT_EQ(mpf_get_ext(r), 1.0L);
  // A negative power is not a reciprocal here: 3 to the -2 gives 1, not 1/9.
  XPower(x, -2, r);
  EXPECT_EQ(mpf_get_ext(r), 1.0L);
  XPower(x, 4, r);
  EXPECT_EQ(mpf_get_ext(r), 81.0L);
}

TEST(DiffProduct, NegativeCountIsOne) {
  default_bits_scope scope(64);
  tarr xs;
  fill(xs, {1.0L, 2.0L, 4.0L});
  mpf_temp p;
  DiffProduct(xs, xs[2], -1, p);
  EXPECT_EQ(mpf_get_ext(p), 1.0L);
  // The count is the last index used, inclusive: (4 - 1) * (4 - 2) = 6. With -1 the product is
  // empty, hence 1.
  DiffProduct(xs, xs[2], 1, p);
  EXPECT_EQ(mpf_get_ext(p), 6.0L);
}

TEST(PolySum, ShorterFirstOrSecond) {
  default_bits_scope scope(64);
  tarr a, b, r;
  fill(a, {1.0L, 2.0L, 3.0L});
  fill(b, {10.0L, 20.0L, 30.0L, 40.0L, 50.0L});
  // This entry has no partner in a, so it must arrive with its 200 bits and not be rounded to the
  // 64 of the scope.
  mpf_change_prec(b[4], 200);
  for (int order = 0; order < 2; ++order) {
    if (order == 0)
      PolySum(a, b, r);
    else
      PolySum(b, a, r);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(mpf_get_ext(r[0]), 11.0L);
    EXPECT_EQ(mpf_get_ext(r[2]), 33.0L);
    EXPECT_TRUE(same_bits(r[3], b[3]));
    EXPECT_TRUE(same_bits(r[4], b[4]));  // an exact copy keeps its precision
  }
}

TEST(PolyMul, MatchesStepByStepProductAndMayOverwriteOperand) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed + 2);
  std::uniform_real_distribution<double> real(-5.0, 5.0);
  default_bits_scope scope(53);
  for (int c = 0; c < 10 * NODALIX_TEST_VOLUME; ++c) {
    std::vector<long double> va(1 + rng() % 8), vb(1 + rng() % 8);
    for (auto& e : va) e = real(rng);
    for (auto& e : vb) e = real(rng);
    tarr a, b, fast, ref;
    fill(a, va);
    fill(b, vb);
    PolyMul(a, b, fast);
    literal::PolyMul(a, b, ref);
    ASSERT_TRUE(same_vectors(fast, ref));
    // The output is the first operand and usually grows, to size(a) + size(b) - 1 entries, so the
    // product must not read entries it has already replaced.
    PolyMul(a, b, a);
    ASSERT_TRUE(same_vectors(a, ref));
  }
}

TEST(NewtonTerm, MatchesStepByStepTerm) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed + 3);
  default_bits_scope scope(64);
  for (int c = 0; c < 6 * NODALIX_TEST_VOLUME; ++c) {
    const int n = 2 + static_cast<int>(rng() % 12);
    PointSet p = random_points(rng, n, XKind::fraction, YKind::mixed);
    tarr xs, ys, cs, fast, ref;
    fill(xs, p.xs);
    fill(ys, p.ys);
    // Coefficients of the first n - 1 points; the term then brings in point n - 1. Since n is at
    // least 2, the index n - 2 is never negative.
    literal::Interpolate(cs, xs, ys, n - 2);
    NewtonTerm(cs, xs, ys, n - 1, fast);
    literal::NewtonTerm(cs, xs, ys, n - 1, ref);
    ASSERT_EQ(fast.size(), static_cast<std::size_t>(n));
    ASSERT_TRUE(same_vectors(fast, ref));
  }
}

TEST(Tarr, ResizeInitialisesZeroAtDefaultPrecision) {
  default_bits_scope scope(100);
  tarr t;
  tarr_resize(t, 3);
  ASSERT_EQ(t.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(mpf_is_zero(t[i]));
    EXPECT_EQ(t[i].bitprec, 100);
  }
  mpf_set_ext(t[0], 7.0L);
  // Shrinking must keep the entries that remain.
  tarr_resize(t, 1);
  EXPECT_EQ(mpf_get_ext(t[0]), 7.0L);
  tarr_clear(t);
  EXPECT_EQ(t.size(), 0u);
}

}  // namespace
