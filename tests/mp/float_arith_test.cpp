// Edge cases of the mp_float arithmetic: additions that drop or double an
// operand, exponent limits, the truncating division, powers and comparison.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <utility>

#include "mpfr_support.h"

using namespace nxt;

namespace {

template <class E, class F>
::testing::AssertionResult raises(F f, const char* message) {
  try {
    f();
  } catch (const E& e) {
    if (std::string(e.what()) == message) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "message \"" << e.what() << "\"";
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "other exception \"" << e.what() << "\"";
  }
  return ::testing::AssertionFailure() << "nothing raised";
}

// 2^k at precision p.
void set_pow2(mp_float& a, std::int32_t k) {
  mpf_set_one(a);
  s_mpf_incexp(a, k);
}

}  // namespace

TEST(FloatAdd, SameRecordDoublesAndCancels) {
  flt x(64, -12345), c(64);
  mpf_add(x, x, c);
  EXPECT_TRUE(same(c, "-0xC0E4000000000000", -49));
  mpf_add(x, x, x);
  EXPECT_EQ(mpf_compare(x, c), 0);
  mpf_sub(x, x, c);
  EXPECT_TRUE(same(c, "0", 0));
  flt y(64, 777), neg(64, -777);
  mpf_add(y, neg, c);
  EXPECT_TRUE(same(c, "0", 0));
  mpf_sub(y, y, y);
  EXPECT_TRUE(same(y, "0", 0));
}

TEST(FloatAdd, ZeroOperandsCopyAtTheDestinationPrecision) {
  flt z(64), x(240, 255), c(8);
  mpf_set_int(x, 257);
  mpf_add(z, x, c);
  EXPECT_TRUE(same(c, "128", 1));
  mpf_add(x, z, c);
  EXPECT_TRUE(same(c, "128", 1));
  mpf_sub(z, x, c);
  EXPECT_TRUE(same(c, "-128", 1));
  mpf_sub(x, z, c);
  EXPECT_TRUE(same(c, "128", 1));
  mpf_add(z, z, c);
  EXPECT_TRUE(same(c, "0", 0));
}

// An operand more than bitprec + 1 orders below is dropped; at bitprec - 1
// below it still fits exactly.
TEST(FloatAdd, NegligibleOperandIsDropped) {
  for (std::int32_t p : {8, 64, 240}) {
    flt one(p), tiny(p), c(p);
    mpf_set_one(one);
    set_pow2(tiny, -(p + 2));
    mpf_add(one, tiny, c);
    EXPECT_EQ(mpf_compare(c, one), 0) << p;
    mpf_add(tiny, one, c);
    EXPECT_EQ(mpf_compare(c, one), 0) << p;
    set_pow2(tiny, -(p - 1));
    mpf_add(one, tiny, c);
    fr want(p + 8);
    mpfr_set_ui_2exp(want, 1, -(p - 1), MPFR_RNDN);
    mpfr_add_ui(want, want, 1, MPFR_RNDN);
    EXPECT_TRUE(same(c, want)) << p;
  }
}

// The dropped operand is not consulted even where it would break a tie: b is
// a tie at 8 bits, and the tiny a would push it up, but a is dropped.
TEST(FloatAdd, DroppedOperandDoesNotBreakATie) {
  flt a(8), b(16), c(8);
  set_pow2(a, -20);
  mpf_set_int(b, 257);  // at 16 bits: exact, a tie at 8 bits
  mpf_add(a, b, c);
  EXPECT_TRUE(same(c, "128", 1));
}

// The first-copied operand is rounded to c's precision before the sum: 257
// held at 16 bits becomes 256 at 8 bits, so 257 + 1 gives 256 + 1 = 257, a
// tie kept at 256, where the exact 258 would have stayed 258.
TEST(FloatAdd, FirstOperandIsRoundedFirst) {
  flt a(16, 257), b(16, 1), c(8);
  mpf_add(a, b, c);
  EXPECT_TRUE(same(c, "128", 1));
  mpf_add(b, a, c);  // 1 is exact at 8 bits: one rounding of 258
  EXPECT_TRUE(same(c, "129", 1));
  mpf_sub(b, a, c);  // -257 becomes -256 first: -256 + 1
  EXPECT_TRUE(same(c, "-255", 0));
  flt wide(1000);
  mpf_add(a, b, wide);
  EXPECT_EQ(mpf_compare(wide, flt(1000, 258)), 0);
}

TEST(FloatAdd, AddMpRoundsTheIntegerFirst) {
  flt a(8, 1), c(8);
  mpf_add_mp(a, num("257").v, c);  // 257 -> 256, + 1 -> 257 -> 256
  EXPECT_TRUE(same(c, "128", 1));
  flt z(8);
  mpf_add_mp(z, num("-259").v, c);
  EXPECT_TRUE(same(c, "-130", 1));
  mpf_add_mp(a, num("0").v, c);
  EXPECT_TRUE(same(c, "128", -7));
  mpf_add_mp(c, c.v.mantissa, c);  // the integer is c's own mantissa: 1 + 128
  EXPECT_TRUE(same(c, "129", 0));
}

TEST(FloatAdd, ExponentDifferenceBeyond32BitsRaises) {
  flt a(8, 1), b(8, 1), c(8);
  a.v.exponent = INT32_MAX - 100;
  b.v.exponent = INT32_MIN + 100;
  EXPECT_TRUE(raises<MPXOverflow>([&] { mpf_add(a, b, c); }, "s_mpf_incf"));
  EXPECT_TRUE(raises<MPXOverflow>([&] { mpf_sub(b, a, c); }, "s_mpf_incf"));
  EXPECT_TRUE(raises<MPXOverflow>([&] { s_mpf_incf(a, b); }, "s_mpf_incf"));
  EXPECT_TRUE(valid(c.v.mantissa));
}

TEST(FloatNegate, NegateAndAbsRoundToTheDestination) {
  flt a(16, 259), b(8), z(8);
  mpf_negate(a, b);
  EXPECT_TRUE(same(b, "-130", 1));
  mpf_abs(b, b);
  EXPECT_TRUE(same(b, "130", 1));
  mpf_negate(z, b);
  EXPECT_TRUE(same(b, "0", 0));
  mpf_abs(a, a);
  EXPECT_TRUE(same(a, "0x8180", -7));
}

TEST(FloatMul, ZeroAndExponentLimits) {
  flt z(64), x(64, 3), c(64);
  mpf_mul(z, x, c);
  EXPECT_TRUE(same(c, "0", 0));
  mpf_mul(x, z, c);
  EXPECT_TRUE(same(c, "0", 0));
  flt big(8, 1), big2(8, 1);
  big.v.exponent = 2000000000;
  big2.v.exponent = 200000000;
  EXPECT_TRUE(raises<MPXOverflow>([&] { mpf_mul(big, big2, c); }, "s_mpf_incexp"));
  EXPECT_TRUE(raises<MPXOverflow>([&] { mpf_sqr(big, c); }, "s_mpf_incexp"));
  big.v.exponent = -2000000000;
  big2.v.exponent = -200000000;
  mpf_mul(big, big2, c);
  EXPECT_TRUE(same(c, "0", 0));
  mpf_sqr(big, big);
  EXPECT_TRUE(same(big, "0", 0));
}

// Exponents that sum to just inside the range, then the rounding carry
// pushes the result over the top: 255 * 257 = 65535 rounds up to 2^16.
TEST(FloatMul, RoundingCarryAtTheTopRaises) {
  flt a(8), b(9), c(8);
  zint ma("255"), mb("257");
  set_raw(a, ma, INT32_MAX - 8);
  set_raw(b, mb, 0);
  EXPECT_TRUE(raises<MPXOverflow>([&] { mpf_mul(a, b, c); }, "s_mpf_incexp"));
  set_raw(a, ma, INT32_MAX - 9);
  mpf_mul(a, b, c);
  EXPECT_TRUE(same(c, "128", INT32_MAX));
}

TEST(FloatMul, SmallIntegerAndPowerOfTwoFactors) {
  flt x(8, 259), c(8), wide(64, 257);
  mpf_mul_int(x, 0, c);
  EXPECT_TRUE(same(c, "0", 0));
  mpf_mul_int(wide, 1, c);
  EXPECT_TRUE(same(c, "128", 1));
  mpf_mul_int(x, 3, c);  // 260 * 3 = 780, exact
  EXPECT_TRUE(same(c, "195", 2));
  mpf_mul_int(x, 7, c);  // 1820 = 0b11100011100 -> 1824
  EXPECT_TRUE(same(c, "228", 3));
  mpf_mul_pow2(wide, -10, c);
  EXPECT_TRUE(same(c, "128", -9));
  EXPECT_TRUE(raises<MPXOverflow>([&] { mpf_mul_pow2(wide, INT32_MAX, c); }, "s_mpf_incexp"));
  mpf_mul_pow2(wide, INT32_MIN, c);  // exponent 1 + INT32_MIN still fits
  EXPECT_TRUE(same(c, "128", INT32_MIN + 1));
  mpf_mul_pow2(flt(8, 1), INT32_MIN, c);
  EXPECT_TRUE(same(c, "0", 0));
  mpf_mul_mp(wide, num("-3").v, c);
  EXPECT_TRUE(same(c, "-193", 2));  // -771 -> -772
  mpf_mul_mp(wide, num("0").v, c);
  EXPECT_TRUE(same(c, "0", 0));
  mpf_mul_mp(c, c.v.mantissa, c);
  EXPECT_TRUE(same(c, "0", 0));
  mpf_mul_mp(x, x.v.mantissa, x);  // 260 * 130 = 33800
  EXPECT_TRUE(same(x, "132", 8));
}

TEST(FloatDiv, ZeroDivisorsAndSelfQuotient) {
  flt z(8), x(8, 7), c(8);
  EXPECT_TRUE(raises<MPXRange>([&] { mpf_div(z, z, c); }, "mpf_div: b=0"));
  EXPECT_TRUE(raises<MPXRange>([&] { mpf_div(x, z, c); }, "mpf_div: b=0"));
  EXPECT_TRUE(raises<MPXRange>([&] { mpf_recip(z, c); }, "mpf_div: b=0"));
  mpf_div(z, x, c);
  EXPECT_TRUE(same(c, "0", 0));
  mpf_div(x, x, x);
  EXPECT_TRUE(same(x, "128", -7));
}

// The remainder is not consulted: 65536 div 192 = 341 has one extra bit, it
// is 1, and the tie rule keeps the even 170 although 171 is nearer.
TEST(FloatDiv, TruncatedQuotientRoundsAsATie) {
  flt one(8, 1), three(8, 3), c(8);
  mpf_div(one, three, c);
  EXPECT_TRUE(same(c, "170", -9));
  mpf_recip(three, c);
  EXPECT_TRUE(same(c, "170", -9));
  mpf_div(three, three, c);
  EXPECT_TRUE(same(c, "128", -7));
  flt m(8, -1);
  mpf_div(m, three, three);
  EXPECT_TRUE(same(three, "-170", -9));
}

// b's exponent -2^31 has no 32-bit negation: the exponent step is taken in 64
// bits, so the quotient is the true large value and not a wrapped zero.
TEST(FloatDiv, SmallestDivisorExponentIsNotWrapped) {
  flt one(8, 1), b(8, 1), c(8);
  b.v.exponent = INT32_MIN;  // 2^-2147483641
  mpf_div(one, b, c);
  EXPECT_TRUE(same(c, "128", 2147483634));  // 2^2147483641
  flt big(8, 1);
  big.v.exponent = 93;  // 2^100
  EXPECT_TRUE(raises<MPXOverflow>([&] { mpf_div(big, b, c); }, "s_mpf_incexp"));
  flt small(8, 1), huge(8, 1);
  small.v.exponent = -100;
  huge.v.exponent = INT32_MAX;
  mpf_div(small, huge, c);
  EXPECT_TRUE(same(c, "0", 0));
}

TEST(FloatPower, EdgeExponents) {
  flt z(8), x(8, 3), two(8, 2), c(8);
  mpf_expt_int(z, 0, c);
  EXPECT_TRUE(same(c, "0", 0));
  mpf_expt_int(x, 0, c);
  EXPECT_TRUE(same(c, "128", -7));
  flt wide(64, 259);
  mpf_expt_int(wide, 1, c);
  EXPECT_TRUE(same(c, "130", 1));
  EXPECT_TRUE(raises<MPXRange>([&] { mpf_expt_int(z, -1, c); }, "mpf_div: b=0"));
  EXPECT_TRUE(raises<MPXBadArg>([&] { mpf_expt_int(x, -2147483647, c); },
                                "mpf_expt_int: b = -MaxLongint"));
  EXPECT_TRUE(raises<MPXBadArg>([&] { mpf_expt_int(x, INT32_MIN, c); },
                                "mpf_expt_int: b = -MaxLongint"));
  for (std::int32_t p : {8, 64, 3322}) {
    flt base(p, 2), r(p);
    mpf_expt_int(base, -3, r);
    fr want(p);
    mpfr_set_d(want, 0.125, MPFR_RNDN);
    EXPECT_TRUE(same(r, want)) << p;
    mpf_expt_int(base, 1000, base);
    mpfr_set_ui_2exp(want, 1, 1000, MPFR_RNDN);
    EXPECT_TRUE(same(base, want)) << p;
  }
  mpf_expt_int(x, 5, x);  // 243
  EXPECT_TRUE(same(x, "243", 0));
  flt t(8, 3);
  EXPECT_TRUE(raises<MPXOverflow>([&] { mpf_expt_int(t, INT32_MAX, t); }, "s_mpf_incexp"));
  EXPECT_TRUE(valid(t.v.mantissa));
}

TEST(FloatCompare, SignsZerosAndPrecisions) {
  flt half(8), zero(8), z2(100), three8(8, 3), three1000(1000, 3);
  mpf_set_one(half);
  s_mpf_incexp(half, -1);
  mpf_flip_sign(half);
  EXPECT_EQ(mpf_compare(half, zero), -1);
  EXPECT_EQ(mpf_compare(zero, half), 1);
  EXPECT_EQ(mpf_compare(zero, z2), 0);
  EXPECT_EQ(mpf_compare_abs(zero, half), -1);
  EXPECT_EQ(mpf_compare_abs(half, zero), 1);
  EXPECT_EQ(mpf_compare(three8, three1000), 0);
  EXPECT_EQ(mpf_compare(three1000, three8), 0);
  flt m3(1000, -3), m2(8, -2);
  EXPECT_EQ(mpf_compare(m3, m2), -1);
  EXPECT_EQ(mpf_compare(m2, m3), 1);
  EXPECT_EQ(mpf_compare_abs(m3, m2), 1);
}

// Same order, different precisions: the answer is exact even where the two
// values differ only in the last bit of the wider one.
TEST(FloatCompare, SameOrderAtDifferentPrecisions) {
  flt a(8, 3), b(1000, 3);
  flt ulp(1000);
  set_pow2(ulp, 2 - 1000 + 1 - 1);
  mpf_add(b, ulp, b);
  EXPECT_EQ(mpf_compare(a, b), -1);
  EXPECT_EQ(mpf_compare(b, a), 1);
  mpf_flip_sign(a);
  mpf_flip_sign(b);
  EXPECT_EQ(mpf_compare(a, b), 1);
  EXPECT_EQ(mpf_compare_abs(a, b), -1);
}

// Near the smallest exponent the difference of the magnitudes is below the
// range; the comparison must still see that they differ.
TEST(FloatCompare, DifferenceBelowTheExponentRange) {
  flt a(8), b(1000);
  zint ma("128");
  set_raw(a, ma, INT32_MIN + 992);  // 2^(INT32_MIN + 999)
  zint mb;
  mpz_setbit(mb, 999);
  mpz_setbit(mb, 0);
  set_raw(b, mb, INT32_MIN);  // 2^(INT32_MIN + 999) + 2^INT32_MIN
  EXPECT_EQ(mpf_compare(a, b), -1);
  EXPECT_EQ(mpf_compare(b, a), 1);
  EXPECT_EQ(mpf_compare_abs(a, b), -1);
}

// Every storage request an operation makes is failed in turn: the operation
// raises MPXMemory, its temporaries are released (the leak checker of the
// sanitizer build sees the rest), and the records stay releasable.
TEST(FloatFaults, FailedStorageRequestsLeaveRecordsReleasable) {
  struct reset_guard {
    ~reset_guard() { mp_storage_reset(0); }
  } guard;
  using op = std::function<void(mp_float&, mp_float&, mp_float&)>;
  const std::pair<const char*, op> ops[] = {
      {"add", [](mp_float& a, mp_float& b, mp_float& c) { mpf_add(a, b, c); }},
      {"add c = b", [](mp_float& a, mp_float& b, mp_float&) { mpf_add(a, b, b); }},
      {"sub c = a", [](mp_float& a, mp_float& b, mp_float&) { mpf_sub(a, b, a); }},
      {"add_mp", [](mp_float& a, mp_float& b, mp_float& c) { mpf_add_mp(a, b.mantissa, c); }},
      {"mul", [](mp_float& a, mp_float& b, mp_float& c) { mpf_mul(a, b, c); }},
      {"sqr", [](mp_float& a, mp_float&, mp_float& c) { mpf_sqr(a, c); }},
      {"div", [](mp_float& a, mp_float& b, mp_float& c) { mpf_div(a, b, c); }},
      {"expt", [](mp_float& a, mp_float&, mp_float& c) { mpf_expt_int(a, -13, c); }},
      {"compare_abs", [](mp_float& a, mp_float& b, mp_float&) { (void)mpf_compare_abs(a, b); }},
      {"get_ext", [](mp_float& a, mp_float&, mp_float&) { (void)mpf_get_ext(a); }},
      {"compare_ext", [](mp_float& a, mp_float&, mp_float&) { (void)mpf_compare_ext(a, 0.3L); }},
  };
  for (const auto& [name, f] : ops) {
    bool done = false;
    int failures = 0;
    for (std::int64_t k = 1; !done && k < 200; ++k) {
      flt a(300), b(2000), c(20);
      mpf_set_int(a, -7);
      mpf_div(a, flt(300, 3), a);
      mpf_set_int(b, 7);
      mpf_div(b, flt(2000, 3), b);  // same order as a, different exponent
      mp_scratch_release();  // work areas must be obtained afresh, so they can fail too
      mp_storage_reset(k);
      try {
        f(a, b, c);
        done = true;
      } catch (const MPXMemory&) {
        ++failures;
      }
      mp_storage_reset(0);
      EXPECT_EQ(a.v.mantissa.marker, MP_MARKER) << name << " " << k;
      EXPECT_EQ(b.v.mantissa.marker, MP_MARKER) << name << " " << k;
      EXPECT_EQ(c.v.mantissa.marker, MP_MARKER) << name << " " << k;
    }
    EXPECT_TRUE(done) << name;
    EXPECT_GT(failures, 0) << name;
  }
}
