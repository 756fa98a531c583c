// The mp_float record: default precision, creation and release, copying,
// rounding to nearest with ties to even, and the exponent limits.
#include <gtest/gtest.h>

#include <climits>

#include "mpfr_support.h"

using namespace nxt;

namespace {

// Restores the process-wide default after a test changes it.
struct default_bits_guard {
  // The value is captured when the guard is constructed, so a test must declare the guard before
  // it first changes the default.
  std::int32_t saved = mpf_default_bits;
  ~default_bits_guard() { mpf_default_bits = saved; }
};

}  // namespace

TEST(FloatDefaultPrecision, StartsAt240Bits) { EXPECT_EQ(mpf_default_bits, 240); }

// The count is multiplied by 3.321928095, raised by 1 and truncated: 10 digits give 34.2, hence 34
// bits. One digit gives 4.3 and is lifted to 8, while 36124 digits give about 120002.3 and are cut
// to 120000.
TEST(FloatDefaultPrecision, DigitCountsGiveTheirBitCounts) {
  default_bits_guard guard;
  const struct {
    std::uint16_t digits;
    std::int32_t bits;
  } cases[] = {{0, 8},     {1, 8},     {2, 8},       {3, 10},      {10, 34},    {20, 67},
               {100, 333}, {300, 997}, {1000, 3322}, {36123, 119999}, {36124, 120000}, {65535, 120000}};
  for (const auto& c : cases) {
    mpf_set_default_digits(c.digits);
    EXPECT_EQ(mpf_default_bits, c.bits) << c.digits << " digits";
  }
}

// Every 16-bit count: the unclamped value never lands on 120000 exactly, it
// rises with the count, and the clamp holds it inside 8..120000.
TEST(FloatDefaultPrecision, AllDigitCountsAreMonotoneAndClamped) {
  default_bits_guard guard;
  std::int32_t previous = 0;
  for (std::uint32_t d = 0; d <= 65535; ++d) {
    const long double raw = static_cast<long double>(d) * 3.321928095L + 1.0L;
    ASSERT_NE(static_cast<std::int32_t>(raw), 120000) << d;
    mpf_set_default_digits(static_cast<std::uint16_t>(d));
    const std::int32_t bits = mpf_default_bits;
    ASSERT_GE(bits, previous) << d;
    ASSERT_GE(bits, 8);
    ASSERT_LE(bits, 120000);
    // Equality with the truncated formula holds only where neither clamp applies; outside that
    // range the bounds above are the check.
    if (raw < 120000.0L && raw >= 8.0L) {
      ASSERT_EQ(bits, static_cast<std::int32_t>(raw)) << d;
    }
    previous = bits;
  }
  EXPECT_EQ(previous, 120000);
}

TEST(FloatDefaultPrecision, SetBitsClamps) {
  default_bits_guard guard;
  // The first element names std::pair so that the list's element type can be deduced; the bare
  // braces after it convert to that type.
  for (auto [in, out] : {std::pair{0, 8}, {7, 8}, {8, 8}, {120000, 120000}, {120001, 120000},
                         {INT32_MIN, 8}, {INT32_MAX, 120000}, {3322, 3322}}) {
    mpf_set_default_bits(in);
    EXPECT_EQ(mpf_default_bits, out) << in;
  }
}

TEST(FloatRecord, InitClampsAndClearReleases) {
  for (auto [in, out] : {std::pair{0, 8}, {7, 8}, {120001, 120000}, {3322, 3322}}) {
    mp_float a;
    mpf_init_prec(a, in);
    EXPECT_EQ(a.bitprec, out);
    EXPECT_TRUE(valid(a));
    EXPECT_TRUE(mpf_is_zero(a));
    // Rounds up to whole 31-bit digits, so a mantissa of full precision fits: 8 bits need 1 digit,
    // 3322 bits need 108.
    EXPECT_GE(a.mantissa.capacity, (out + 30) / 31);
    mpf_clear(a);
    EXPECT_EQ(a.bitprec, 0);
    EXPECT_EQ(a.mantissa.pdigits, nullptr);
    EXPECT_EQ(a.mantissa.marker, 0);
  }
  default_bits_guard guard;
  mpf_set_default_bits(100);
  mp_float e;
  mpf_init(e);
  EXPECT_EQ(e.bitprec, 100);
  mpf_clear(e);
}

TEST(FloatRecord, ChangePrecIgnoresOutOfRangeAndRoundsOrWidens) {
  flt a(8, 255);
  for (std::int32_t bad : {7, 120001, 0, -5}) {
    mpf_change_prec(a, bad);
    EXPECT_TRUE(same(a, "255", 0));
  }
  // Widening by 4 bits multiplies the mantissa by 16 and lowers the exponent by 4. The two
  // narrowing steps below drop only zero bits, so 255 comes back without any rounding.
  mpf_change_prec(a, 12);
  EXPECT_TRUE(same(a, "4080", -4));
  mpf_change_prec(a, 9);
  EXPECT_TRUE(same(a, "510", -1));
  mpf_change_prec(a, 8);
  EXPECT_TRUE(same(a, "255", 0));
  flt b(8, 255);
  mpf_change_prec(b, 120000);
  EXPECT_EQ(b.v.bitprec, 120000);
  EXPECT_EQ(mp_bit_length(b.v.mantissa), 120000);
  EXPECT_EQ(mpf_compare(a, b), 0);
}

TEST(FloatRecord, CopyRoundsToTheDestinationAndCopyExactTakesThePrecision) {
  flt src(240);
  float_gen g(test_seed());
  g.value(src, -100, shape::uniform);
  fr want(64);
  to_mpfr(src, want);
  mpfr_prec_round(want, 64, MPFR_RNDN);
  flt narrow(64), wide(1000), exact(8);
  mpf_copy(src, narrow);
  EXPECT_TRUE(same(narrow, want));
  EXPECT_EQ(narrow.v.bitprec, 64);
  mpf_copy(src, wide);
  EXPECT_EQ(wide.v.bitprec, 1000);
  EXPECT_EQ(mp_bit_length(wide.v.mantissa), 1000);
  EXPECT_EQ(mpf_compare(wide, src), 0);
  mpf_copy_exact(src, exact);
  EXPECT_EQ(exact.v.bitprec, 240);
  EXPECT_EQ(mpf_compare(exact, src), 0);
  // Source and destination are the same record here, and both copies must leave its value alone.
  mpf_copy(src, src);
  mpf_copy_exact(src, src);
  EXPECT_EQ(mpf_compare(exact, src), 0);
}

TEST(FloatRecord, SwapExchangesWholeRecords) {
  flt a(8, 3), b(100, -5);
  // Comparing the digit pointer shows that the swap hands over the storage itself instead of
  // copying digits.
  const mp_digit* da = a.v.mantissa.pdigits;
  mpf_swap(a, b);
  EXPECT_EQ(b.v.mantissa.pdigits, da);
  EXPECT_EQ(a.v.bitprec, 100);
  EXPECT_EQ(b.v.bitprec, 8);
  EXPECT_TRUE(same(b, "192", -6));
}

// At 8 bits: the value n is rounded to nearest with ties to even.
TEST(FloatRound, EightBitIntegers) {
  // 385 is 192.5 * 2, a tie that keeps the even 192. 511 is 255.5 * 2, a tie that goes up to 256,
  // which needs 9 bits and is therefore stored as 128 with the exponent one higher.
  const struct {
    std::int32_t n;
    const char* mantissa;
    std::int32_t exponent;
  } cases[] = {
      {257, "128", 1},   {259, "130", 1},   {258, "129", 1},   {511, "128", 2},
      {-257, "-128", 1}, {-259, "-130", 1}, {255, "255", 0},   {1, "128", -7},
      {0, "0", 0},       {-1, "-128", -7},  {385, "192", 1},   {515, "129", 2},
      {517, "129", 2},   {518, "130", 2},   {519, "130", 2},   {-519, "-130", 2},
      {INT32_MIN, "-128", 24},              {INT32_MAX, "128", 24},
      {0x7F7FFFFF, "255", 23},              {0x7F800000, "255", 23},
      {0x7FC00000, "128", 24},
  };
  for (const auto& c : cases) {
    flt a(8, c.n);
    EXPECT_TRUE(same(a, c.mantissa, c.exponent)) << c.n;
  }
}

// Dropped bits "1 then anything non-zero" round up even from an even kept bit.
TEST(FloatRound, StickyBitsBreakTheTie) {
  flt a(8);
  // Rounding to 8 bits drops 61 bits, so the exponent goes from -3 to 58. The first dropped bit is
  // 0, so the trailing 1 cannot push the result up.
  zint m("0x10" "00000000" "00000001");  // 2^68 + 1, 69 bits
  set_raw(a, m, -3);
  s_mpf_round(a);
  EXPECT_TRUE(same(a, "128", 58));
  // Of 73 bits 65 are dropped. The kept 128 is even, yet it becomes 129 because the dropped part
  // is more than half a unit.
  zint h("0x1018000000000000001");  // kept 1000 0000 1, round bit 1, sticky
  set_raw(a, h, 0);
  s_mpf_round(a);
  EXPECT_TRUE(same(a, "129", 65));
}

TEST(FloatRound, IntegerAndOneAtAnyPrecision) {
  for (std::int32_t p : {8, 31, 32, 53, 64, 240, 3322}) {
    flt one(p), low(p);
    mpf_set_one(one);
    EXPECT_EQ(mp_bit_length(one.v.mantissa), p);
    // A nonzero mantissa fills all p bits, so one is stored as 2^(p-1) with exponent 1 - p.
    EXPECT_EQ(one.v.exponent, 1 - p);
    EXPECT_TRUE(valid(one));
    mpf_set_int(low, INT32_MIN);
    EXPECT_EQ(low.v.exponent, 32 - p);
    EXPECT_EQ(low.v.mantissa.sign, 1);
    std::int32_t k = 0;
    EXPECT_TRUE(mp_test_pow2(low.v.mantissa, k));
    EXPECT_EQ(k, p - 1);
  }
  flt one(8);
  mpf_set_one(one);
  EXPECT_TRUE(same(one, "128", -7));
}

TEST(FloatRound, ZeroMantissaEndsWithExponentZero) {
  flt a(64);
  // A stale exponent is planted on a zero mantissa to show that rounding resets it.
  a.v.exponent = 12345;
  s_mpf_round(a);
  EXPECT_TRUE(same(a, "0", 0));
  s_mpf_incexp(a, 77);
  EXPECT_EQ(a.v.exponent, 0);
}

TEST(FloatRound, SetMpRoundsTheInteger) {
  num m("-0x1FF");
  flt a(8);
  mpf_set_mp(a, m);
  EXPECT_TRUE(same(a, "-128", 2));
  mpf_set_mp(a, num("0").v);
  EXPECT_TRUE(same(a, "0", 0));
}

TEST(FloatRound, CarryAtTheTopOfTheRangeOverflows) {
  flt a(8);
  zint m("511");
  // Dropping one of the 9 bits brings the exponent to INT32_MAX, which still fits; 255.5 then
  // rounds to 256, and that carry needs one step more.
  set_raw(a, m, INT32_MAX - 1);
  EXPECT_THROW(
      {
        try {
          s_mpf_round(a);
        } catch (const MPXOverflow& e) {
          EXPECT_STREQ(e.what(), "s_mpf_incexp");
          // Rethrown so that the enclosing EXPECT_THROW still sees the exception after its text
          // was checked.
          throw;
        }
      },
      MPXOverflow);
  EXPECT_TRUE(valid(a.v.mantissa));
}

TEST(FloatExponent, LimitsRaiseAboveAndVanishBelow) {
  flt a(8, 3);
  a.v.exponent = INT32_MAX - 99;
  try {
    s_mpf_incexp(a, 100);
    ADD_FAILURE() << "no overflow";
  } catch (const MPXOverflow& e) {
    EXPECT_STREQ(e.what(), "s_mpf_incexp");
  }
  // Reaching exactly INT32_MAX also proves that the failed step left the exponent unchanged.
  s_mpf_incexp(a, 99);
  EXPECT_EQ(a.v.exponent, INT32_MAX);
  flt b(8, 3);
  b.v.exponent = INT32_MIN + 99;
  s_mpf_incexp(b, -99);
  EXPECT_EQ(b.v.exponent, INT32_MIN);
  s_mpf_incexp(b, 98);
  // From INT32_MIN + 98 this lands two below the range, where the value becomes zero and nothing
  // is raised.
  s_mpf_incexp(b, -100);
  EXPECT_TRUE(same(b, "0", 0));
}

TEST(FloatExponent, OrderOfZeroAndSaturation) {
  flt z(8), a(8, 3), big(8, 1);
  // Zero's order lies below that of any nonzero value, since at 8 bits, the least precision, the
  // lowest order is INT32_MIN + 8.
  EXPECT_EQ(s_mpf_order(z), -2147483647);
  EXPECT_EQ(s_mpf_order(a), 2);
  EXPECT_EQ(s_mpf_order(big), 1);
  // The order is exponent plus precision, so this sum would be INT32_MAX + 5 and is held at
  // INT32_MAX.
  big.v.exponent = INT32_MAX - 3;
  EXPECT_EQ(s_mpf_order(big), INT32_MAX);
  big.v.exponent = INT32_MIN;
  EXPECT_EQ(s_mpf_order(big), INT32_MIN + 8);
}

TEST(FloatSign, FlipSignSetZeroAndReleasedRecords) {
  flt a(8, 5);
  mpf_flip_sign(a);
  EXPECT_TRUE(same(a, "-160", -5));
  mpf_set_zero(a);
  // Zero must keep a neutral sign, so flipping it changes nothing.
  mpf_flip_sign(a);
  EXPECT_TRUE(same(a, "0", 0));
  EXPECT_EQ(a.v.bitprec, 8);
  mp_float r;
  mpf_init_prec(r, 8);
  mpf_clear(r);
  mpf_flip_sign(r);  // a released record is left alone
  EXPECT_EQ(r.mantissa.marker, 0);
  // Clearing a record that was already released must be harmless.
  mpf_clear(r);
}
