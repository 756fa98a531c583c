/*
 * Checks the conversions between text and numbers, in both directions. Most tests walk a table of
 * texts and expected values and print the failing text with each mismatch; parsers answer with an
 * optional, so a refused text shows up as an empty result. The decimal separator is passed to each
 * parse_ext and format_ext call, and one test changes the process locale to show that it has no
 * influence. The last test joins the two directions by feeding random output of format_ext back
 * into parse_ext.
 */
#include "numtext.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace {

// Leading spaces are skipped, but a tab or anything after the number is refused. Hexadecimal takes
// the prefix $, x or 0x in either case, without a sign, and stops at 0x7FFFFFFF, so 0x80000000 is
// refused rather than wrapped to a negative number.
TEST(ParseInt32, AcceptedAndRefusedForms) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  };
  const Case cases[] = {
      {"1000", 1000},         {"  42", 42},          {"+7", 7},
      {"-1", -1},             {"0", 0},              {"007", 7},
      {"2147483647", 2147483647},                    {"-2147483648", INT32_MIN},
      {"$10", 16},            {"x1f", 31},           {"X1F", 31},
      {"0x7FFFFFFF", 2147483647},                    {"0XfF", 255},
      {"  $A", 10},           {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},                 {"0x80000000", std::nullopt},
      {"", std::nullopt},     {" ", std::nullopt},   {"-", std::nullopt},
      {"12 ", std::nullopt},  {"1.0", std::nullopt}, {"1e3", std::nullopt},
      {"\t5", std::nullopt},  {"-$10", std::nullopt},{"$", std::nullopt},
      {"0x", std::nullopt},   {"$G", std::nullopt},  {"12a", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_int32(c.text), c.value) << '"' << c.text << '"';
}

// A value beyond 16 bits is cut, not refused: 65541 is 65536 + 5 and gives 5, and -1 gives 65535.
// Text that is no integer still gives nullopt.
TEST(ParsePrecision, KeepsTheLow16Bits) {
  EXPECT_EQ(parse_precision("1000"), 1000);
  EXPECT_EQ(parse_precision("65536"), 0);
  EXPECT_EQ(parse_precision("65541"), 5);
  EXPECT_EQ(parse_precision("-1"), 65535);
  EXPECT_EQ(parse_precision("$10005"), 5);
  EXPECT_EQ(parse_precision("abc"), std::nullopt);
}

// Spaces may stand on both sides, a lone separator counts as zero, and an exponent mark without
// digits is dropped, so "7e-" is 7.
TEST(ParseExt, AcceptedForms) {
  struct Case {
    const char* text;
    long double value;
  };
  const Case cases[] = {
      {"0", 0.0L},         {"1", 1.0L},           {"-2.5", -2.5L},     {"+3", 3.0L},
      {"  4.25  ", 4.25L}, {".5", 0.5L},          {"5.", 5.0L},        {".", 0.0L},
      {"1e3", 1000.0L},    {"1E3", 1000.0L},      {"1e+3", 1000.0L},   {"2e-1", 0.2L},
      {"7e", 7.0L},        {"7e-", 7.0L},         {"7E+", 7.0L},       {"1.5E2 ", 150.0L},
      {"0.1", 0.1L},       {"1E501", 1e501L},     {"1e0500", 1e500L},  {"-1E-4950", -1e-4950L},
      {"1e-4999", 0.0L},     {".e5", 0.0L},   {"123456789012345678901234567890", 123456789012345678901234567890.0L},
  };
  for (const Case& c : cases) {
    const auto v = parse_ext(c.text, ".");
    // Must stop the test here, because the next line dereferences the optional.
    ASSERT_TRUE(v.has_value()) << '"' << c.text << '"';
    EXPECT_EQ(*v, c.value) << '"' << c.text << '"';
  }
}

// Size matters as well as form: 1e4933 exceeds the largest long double and is refused, not turned
// into infinity. 1e-5000 is refused too, although 1e-4999 reads as zero in the table above. The
// last text is a digit outside ASCII.
TEST(ParseExt, RefusedForms) {
  const char* cases[] = {"",        " ",      "-",     "+",      "e5",      "-e5",
                         "1,5",     "1.5.",   "1e5e",  "1 2",    "\t1",     "1\t",
                         "0x10",    "inf",    "nan",   "-INF",   "1e5000",  "1e-5000",
                         "1e4999",  "1e4933", "--1",   "1d5",    "0x1p3",   "1.2.3",
                         "1E+-5",   "١"};
  for (const char* c : cases) EXPECT_FALSE(parse_ext(c, ".").has_value()) << '"' << c << '"';
}

TEST(ParseExt, SeparatorIsAParameter) {
  EXPECT_EQ(parse_ext("2,5", ","), 2.5L);
  EXPECT_FALSE(parse_ext("2.5", ",").has_value());
  EXPECT_EQ(parse_ext("-,25e1", ","), -2.5L);
  // The literal is split because a hex escape takes every hex digit that follows, so the 5 would
  // otherwise join \xAB.
  EXPECT_EQ(parse_ext("1\xD9\xAB" "5", "\xD9\xAB"), 1.5L);  // a two-byte separator
}

TEST(ParseExt, DenormalsAndExtremes) {
  // The limits below are those of the 80-bit x87 extended format, so this test holds only where
  // long double has that format.
  const long double tiny = std::numeric_limits<long double>::denorm_min();
  EXPECT_EQ(parse_ext("3.6451995318824746025e-4951", "."), tiny);
  EXPECT_EQ(parse_ext("1.18973149535723176502e4932", "."), std::numeric_limits<long double>::max());
  EXPECT_FALSE(parse_ext("1.19e4932", ".").has_value());
  // Far more digits after the separator than the exponent could hold.
  std::string many = "0." + std::string(5200, '0') + "1";
  // The value is 1e-5201, below the smallest denormal; written out in digits it becomes zero
  // instead of being refused.
  EXPECT_EQ(parse_ext(many, "."), 0.0L);
  std::string long_one = "0.1" + std::string(5200, '0');
  // Read as one integer, these digits would be 1e5200, beyond the range, yet the trailing zeros
  // must not alter the result.
  EXPECT_EQ(parse_ext(long_one, "."), 0.1L);
}

// The conversion must not follow the process locale, which the window
// toolkit sets from the user's environment.
TEST(ParseExt, IndependentOfTheProcessLocale) {
  const char* chosen = std::setlocale(LC_ALL, "de_DE.UTF-8");
  if (!chosen) chosen = std::setlocale(LC_ALL, "fr_FR.UTF-8");
  if (!chosen) GTEST_SKIP() << "no locale with a decimal comma is installed";
  EXPECT_EQ(parse_ext("2.5", "."), 2.5L);
  EXPECT_EQ(parse_ext("2,5", ","), 2.5L);
  EXPECT_EQ(format_ext(2.5L, "."), "2.5");
  // Later tests in the same process would otherwise inherit the chosen locale.
  std::setlocale(LC_ALL, "C");
}

// At most 15 significant digits are shown, without trailing zeros. Plain notation covers 0.0001 up
// to just below 1E15, and the choice follows rounding: 999999999999999.5 rounds up and shows as
// 1E15.
TEST(FormatExt, Examples) {
  struct Case {
    long double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0L, "0"},
      {-0.0L, "0"},
      {1.0L / 3.0L, "0.333333333333333"},
      {0.0001L, "0.0001"},
      {0.00001L, "1E-5"},
      {1e15L, "1E15"},
      {123.5L, "123.5"},
      {-0.25L, "-0.25"},
      {2.5L, "2.5"},
      {999999999800001.0L, "999999999800001"},
      {-6.416666666666666666L, "-6.41666666666667"},
      {2.49999318914964e20L, "2.49999318914964E20"},
      {1e14L, "100000000000000"},
      {123456789012345.0L, "123456789012345"},
      {1234567890123456.0L, "1.23456789012346E15"},
      {999999999999999.5L, "1E15"},
      {0.001L, "0.001"},
      {0.00123456L, "0.00123456"},
      {0.000999L, "0.000999"},
      {0.0000999L, "9.99E-5"},
      {-1e-300L, "-1E-300"},
      {1.5e300L, "1.5E300"},
      {std::numeric_limits<long double>::max(), "1.18973149535723E4932"},
      {std::numeric_limits<long double>::denorm_min(), "3.64519953188247E-4951"},
      {std::numeric_limits<long double>::infinity(), "INF"},
      {-std::numeric_limits<long double>::infinity(), "-INF"},
      {-309.140625L, "-309.140625"},
      {1.41122436523438L, "1.41122436523438"},
      {100.0L, "100"},
      {-7.0L, "-7"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_ext(c.value, "."), c.text) << c.text;
}

TEST(FormatExt, SeparatorIsAParameter) {
  EXPECT_EQ(format_ext(-2.5L, ","), "-2,5");
  EXPECT_EQ(format_ext(0.0001L, ","), "0,0001");
  EXPECT_EQ(format_ext(1.25e20L, ","), "1,25E20");
}

// Whatever is shown reads back as the shown value rounded to 15 digits.
TEST(FormatExt, ReadsBackWithinFifteenDigits) {
  const char* env = std::getenv("NODALIX_SEED");
  const std::uint64_t seed = env ? std::strtoull(env, nullptr, 10) : 77u;
  // Puts the seed in each failure message, so that setting the variable to it repeats the run.
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> mant(1.0, 10.0);
  std::uniform_int_distribution<int> exp10(-40, 40);
  for (int i = 0; i < 2000 * NODALIX_TEST_VOLUME; ++i) {
    long double v = static_cast<long double>(mant(rng)) * std::pow(10.0L, exp10(rng));
    if (rng() % 2) v = -v;
    const std::string text = format_ext(v, ".");
    const auto back = parse_ext(text, ".");
    ASSERT_TRUE(back.has_value()) << text;
    char expect[64];
    // One digit before the point and 14 after make 15, as many as format_ext shows. The texts are
    // compared because the values may differ: 1/3 comes back as 0.333333333333333, but both print
    // as 3.33333333333333e-01.
    std::snprintf(expect, sizeof expect, "%.14Le", v);
    char got[64];
    std::snprintf(got, sizeof got, "%.14Le", *back);
    ASSERT_STREQ(got, expect) << text;
  }
}

}  // namespace
