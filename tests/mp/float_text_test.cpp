// mp_float text: the writer's digits, rounding and layout, the reader's
// syntax and errors, and round trips checked against MPFR.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "error_text.h"
#include "float_internal.h"

// After our header: gmp.h maps its own mpf_ names onto __gmpf_ by macros.
#include <gmp.h>
#include <mpfr.h>
#undef mpf_div
#undef mpf_mul

namespace {

std::uint64_t test_seed() {
  const char* s = std::getenv("NODALIX_SEED");
  return s != nullptr ? std::strtoull(s, nullptr, 0) : 20261215u;
}

// Enough bits to hold d decimal digits, plus what the power of ten for the
// exponent e loses: 10^e is built by repeated products (and from the rounded
// reciprocal for e < 0), so its relative error grows with |e|.
std::int32_t bits_for_digits(std::int32_t d, long e) {
  return static_cast<std::int32_t>(std::ceil(d * 3.3219280948873623)) +
         static_cast<std::int32_t>(std::log2(std::labs(e) + 2.0)) + 12;
}

std::string write_text(const mp_float& a, std::uint16_t radix, std::uint16_t digits) {
  std::int32_t room = digits + 20;
  std::vector<char> buf(static_cast<std::size_t>(room), '#');
  char* str = buf.data();
  mpf_toradix_n(a, radix, digits, room, str);
  const std::string text(buf.data(), str);
  EXPECT_EQ(*str, '\0');
  EXPECT_EQ(room, digits + 20 - static_cast<std::int32_t>(text.size()) - (text.empty() ? 0 : 1));
  return text;
}

using nxtest::error_text;

struct mpfr_holder {
  mpfr_t v;
  explicit mpfr_holder(mpfr_prec_t bits) { mpfr_init2(v, bits); }
  ~mpfr_holder() { mpfr_clear(v); }
};

// Exact: the target must have at least the mantissa's bits.
void to_mpfr(const mp_float& a, mpfr_t r) {
  mpz_t z;
  mpz_init(z);
  for (std::int32_t i = a.mantissa.used - 1; i >= 0; --i) {
    mpz_mul_2exp(z, z, DIGIT_BIT);
    mpz_add_ui(z, z, a.mantissa.pdigits[i]);
  }
  if (a.mantissa.sign != 0) mpz_neg(z, z);
  mpfr_set_z_2exp(r, z, a.exponent, MPFR_RNDN);
  mpz_clear(z);
}

// A value with a random `bits`-bit mantissa (often with long runs of equal
// bits, which put decimal digits near rounding boundaries) and the exponent.
void random_float(std::mt19937_64& rng, std::int32_t exponent, mp_float& a) {
  mp_int& m = a.mantissa;
  const std::int32_t n = (a.bitprec + 30) / 31;
  mp_grow(m, n);
  const int style = static_cast<int>(rng() % 4);
  for (std::int32_t i = 0; i < n; ++i)
    m.pdigits[i] = style == 0 ? 0 : style == 1 ? MP_DIGIT_MASK
                                               : static_cast<mp_digit>(rng()) & MP_DIGIT_MASK;
  m.pdigits[n - 1] |= 1u << 30;
  if (style < 2) m.pdigits[0] ^= static_cast<mp_digit>(rng() % 8);
  m.used = n;
  m.sign = static_cast<std::uint16_t>(rng() % 2);
  a.exponent = exponent;
  s_mpf_round(a);
}

// The exponent written after the marker, or 0 without one.
long exponent_of(const std::string& text) {
  const std::size_t m = text.find('E');
  return m == std::string::npos ? 0 : std::strtol(text.c_str() + m + 1, nullptr, 10);
}

// The layout of a decimal text with d digits.
void expect_layout(const std::string& text, std::int32_t d, bool negative) {
  std::size_t i = 0;
  if (negative) {
    ASSERT_EQ(text[i++], '-');
  }
  ASSERT_GE(text[i], '1');
  ASSERT_LE(text[i], '9');
  ASSERT_EQ(text[i + 1], '.');
  for (std::int32_t k = 1; k < d; ++k) {
    ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(text[i + 1 + static_cast<std::size_t>(k)])));
  }
  i += 1 + static_cast<std::size_t>(d);
  if (i == text.size()) return;
  ASSERT_EQ(text[i], 'E');
  const long e = exponent_of(text);
  ASSERT_NE(e, 0);
  ASSERT_EQ(text.substr(i + 1), (e > 0 ? "+" : "") + std::to_string(e));
}

}  // namespace

TEST(FloatText, SmallPredicates) {
  mpf_temp a(64), b(1000);
  mpf_set_one(a);
  EXPECT_TRUE(mpf_is_one(a));
  mpf_set_int(b, 1);
  EXPECT_TRUE(mpf_is_one(b));
  mpf_set_int(b, -1);
  EXPECT_FALSE(mpf_is_one(b));
  EXPECT_TRUE(mpf_is_negative(b));
  mpf_clear_sign(b);
  EXPECT_TRUE(mpf_is_one(b));
  mpf_set_int(a, 2);
  EXPECT_FALSE(mpf_is_one(a));
  EXPECT_TRUE(mpf_is_ge(a, b));
  EXPECT_FALSE(mpf_is_ge(b, a));
  EXPECT_TRUE(mpf_is_ge(a, a));
  mpf_set_zero(a);
  EXPECT_FALSE(mpf_is_one(a));
  EXPECT_FALSE(mpf_is_negative(a));

  mp_temp m;
  mpf_set_dbl(a, -1234.75);
  mpf_trunc_mp(a, m);
  EXPECT_EQ(m.v.used, 1);
  EXPECT_EQ(m.v.pdigits[0], 1234u);
  EXPECT_EQ(m.v.sign, 1);
  mpf_set_dbl(a, 0x1p40);
  mpf_trunc_mp(a, m);
  EXPECT_EQ(mp_bit_length(m), 41);

  mp_float x{}, y{};
  mpf_init_pair_prec(x, y, 100);
  EXPECT_EQ(x.bitprec, 100);
  EXPECT_EQ(y.bitprec, 100);
  mpf_clear_pair(x, y);
  EXPECT_EQ(x.bitprec, 0);
  EXPECT_EQ(y.bitprec, 0);
}

TEST(FloatText, WriteCases) {
  struct Case {
    long double value;
    std::int32_t bits;
    std::uint16_t radix, digits;
    const char* text;
  };
  const Case cases[] = {
      {150, 240, 10, 5, "1.5000E+2"},
      {-0.25, 240, 10, 5, "-2.5000E-1"},
      {1, 240, 10, 5, "1.0000"},
      {0, 240, 10, 5, "0.0000"},
      {7, 240, 10, 1, "7."},
      {0, 240, 10, 1, "0."},
      {9.99996L, 240, 10, 5, "1.0000E+1"},
      {1.5, 240, 10, 1, "2."},
      {2.5, 240, 10, 1, "2."},
      {3.5, 240, 10, 1, "4."},
      {2.625, 240, 10, 1, "3."},
      {2.5L + 0x1p-20L, 240, 10, 1, "2."},  // only the first dropped digit counts
      {123456789, 240, 10, 5, "1.2346E+8"},
      {-96, 8, 10, 1, "-1.E+2"},
      {0.1L, 64, 10, 3, "1.00E-1"},
      {1e100L, 400, 10, 3, "1.00E+100"},
      {1e-100L, 400, 10, 2, "1.0E-100"},
      {255, 240, 16, 3, "f.f0H+1"},
      {-255, 240, 16, 1, "-1.H+2"},
      {5, 240, 2, 3, "1.01B+2"},
      {0.5, 240, 2, 2, "1.0B-1"},
      {35, 240, 36, 2, "z.0"},
      {36, 240, 36, 2, "1.0@+1"},
      {-0.125, 240, 8, 1, "-1.@-1"},
      {2, 240, 3, 1, "2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    mpf_temp a(c.bits);
    mpf_set_ext(a, c.value);
    EXPECT_EQ(write_text(a, c.radix, c.digits), c.text);
  }
}

TEST(FloatText, WriteThousandDigits) {
  mpf_temp a(3400), three(3400);
  mpf_set_int(a, -2);
  mpf_set_int(three, 3);
  mpf_div(a, three, a);
  EXPECT_EQ(write_text(a, 10, 1000), "-6." + std::string(998, '6') + "7E-1");
  mpf_set_int(a, 1);
  EXPECT_EQ(write_text(a, 10, 1000), "1." + std::string(999, '0'));
}

TEST(FloatText, WriteRoomAndRange) {
  mpf_temp a(240);
  mpf_set_int(a, 150);
  char buf[64];
  char* str = buf;
  std::int32_t room = 5;
  EXPECT_EQ(error_text<MPXRange>([&] { mpf_toradix_n(a, 10, 5, room, str); }),
            "mpf_toradix_n: radix out of range or maxlen too small");
  room = 30;
  for (std::uint16_t radix : {0, 1, 37})
    EXPECT_EQ(error_text<MPXRange>([&] { mpf_toradix_n(a, radix, 5, room, str); }),
              "mpf_toradix_n: radix out of range or maxlen too small");

  // No digits: an empty text, nothing consumed.
  buf[0] = '#';
  mpf_toradix_n(a, 10, 0, room, str);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(str, buf);
  EXPECT_EQ(room, 30);

  // "1.5000E+2" takes 10 places, but the size estimate asks for 12.
  for (std::int32_t r : {11, 12}) {
    room = r;
    str = buf;
    buf[0] = '#';
    mpf_toradix_n(a, 10, 5, room, str);
    EXPECT_STREQ(buf, r == 11 ? "" : "1.5000E+2");
    EXPECT_EQ(room, r == 11 ? 11 : 2);
  }

  mpf_set_zero(a);
  for (std::int32_t r : {7, 8}) {
    room = r;
    str = buf;
    mpf_toradix_n(a, 10, 5, room, str);
    EXPECT_STREQ(buf, r == 7 ? "" : "0.0000");
    EXPECT_EQ(room, r == 7 ? 7 : 1);
  }
}

TEST(FloatText, WriteOverflowingOrder) {
  mpf_temp a(64);
  mpf_set_one(a);
  // Order = exponent + 64 just beyond the 32-bit range.
  s_mpf_incexp(a, 2147483647 - 64 + 1 - a.v.exponent);
  char buf[32];
  char* str = buf;
  std::int32_t room = 30;
  mpf_toradix_n(a, 10, 5, room, str);
  EXPECT_STREQ(buf, "*overflow*");
  EXPECT_EQ(room, 19);
  // Characters that do not fit are dropped one by one.
  str = buf;
  room = 5;
  mpf_toradix_n(a, 10, 1, room, str);
  EXPECT_STREQ(buf, "*ove");
  EXPECT_EQ(room, 0);
  // One bit lower the order fits.
  s_mpf_incexp(a, -1);
  str = buf;
  room = 30;
  mpf_toradix_n(a, 10, 3, room, str);
  EXPECT_STREQ(buf, "4.40E+646456992");  // 2^2147483646 = 4.4040e646456992
}

TEST(FloatText, WriteToFile) {
  mpf_temp a(240);
  mpf_set_int(a, 150);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  mpf_write_decimal(f, a, 5);
  mpf_write_radix(f, a, 16, 2);
  mpf_write_decimal(f, a, 0);
  mpf_write_decimal(f, a, 65261);  // beyond the buffer limit: nothing
  std::rewind(f);
  char buf[64] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  EXPECT_EQ(std::string(buf, n), "1.5000E+29.6H+1");
  std::fclose(f);

  // The largest digit count still writes.
  f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  mpf_write_decimal(f, a, 65260);
  EXPECT_EQ(std::ftell(f), 65260 + 1 + 3);
  std::fclose(f);
}

TEST(FloatText, WriteFailureRaises) {
  std::FILE* f = std::fopen("/dev/full", "w");
  if (f == nullptr) GTEST_SKIP() << "/dev/full is not available";
  mpf_temp a(240);
  mpf_set_int(a, 150);
  EXPECT_THROW(mpf_write_decimal(f, a, 5), std::ios_base::failure);
  std::fclose(f);
}

TEST(FloatText, ReadCases) {
  struct Case {
    const char* text;
    std::uint16_t radix;
    long double value;
  };
  const Case cases[] = {
      {"1.5E+2", 10, 150},       {"1.5e2", 10, 150},      {"1.5@2", 10, 150},
      {"15E1", 10, 150},         {"-0", 10, 0},           {"  +1.25", 10, 1.25},
      {"\t-1.25", 10, -1.25},    {"- 5", 10, -5},         {". 5", 10, 0.5},
      {"1. 5", 10, 1.5},         {"1.", 10, 1},           {".5", 10, 0.5},
      {"0.0000", 10, 0},         {"1E-0", 10, 1},         {"1E 2", 10, 100},
      {"1E$2", 10, 100},         {"1Ex2", 10, 100},       {"1EX2", 10, 100},
      {"1E0x2", 10, 100},        {"1E0X2", 10, 100},      {"2.5E+0000000001", 10, 25},
      {"1.1B+1", 2, 3},        {"1.1b1", 2, 3},
      {"-1.1@-1", 2, -0.75},     {"f.fH+1", 16, 255},     {"F.Fh1", 16, 255},
      {"1@2", 16, 256},          {"z@1", 36, 1260},       {"Z", 36, 35},
      {"10", 3, 3},              {"1b.6", 12, 23.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    mpf_temp a(240), expect(240);
    mpf_read_radix(a, c.text, c.radix);
    mpf_set_ext(expect, c.value);
    EXPECT_EQ(mpf_compare(a, expect), 0);
    EXPECT_EQ(a.v.bitprec, 240);
    if (c.value == 0) {
      EXPECT_EQ(a.v.mantissa.sign, 0);
    }
  }
}

// The fraction and the negative power are reciprocal-based with the
// division's remainder-blind rounding, so exactness depends on the precision.
// The exponent is a 32-bit integer in any of the integer text forms.
TEST(FloatText, ReadExponentForms) {
  mpf_temp a(240), b(240);
  struct Case {
    const char* text;
    const char* same_as;
  };
  const Case cases[] = {
      {"1e-0001", "1E-1"}, {"1@  -1", "1E-1"}, {"1E$1F", "1E31"},
      {"1ExA", "1E10"},    {"1E0X10", "1E16"}, {"1E+0", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    mpf_read_decimal(a, c.text);
    mpf_read_decimal(b, c.same_as);
    EXPECT_EQ(mpf_compare(a, b), 0);
  }
}

TEST(FloatText, ReadScaledValuesFollowThePrecision) {
  struct Case {
    const char* text;
    std::int32_t bits;
    bool exact;
  };
  const Case cases[] = {
      {"5.E-1", 34, true},   {"5.E-1", 67, true},  {"5.E-1", 3322, true},
      {"5.E-1", 8, false},   {"5.E-1", 240, false}, {".15E3", 240, true},
      {"0.5", 8, true},      {"0.5", 240, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.bits));
    mpf_temp a(c.bits), expect(c.bits);
    mpf_read_decimal(a, c.text);
    mpf_set_ext(expect, c.text[0] == '.' ? 150.0L : 0.5L);
    EXPECT_EQ(mpf_compare(a, expect) == 0, c.exact);
  }
}

TEST(FloatText, ReadErrors) {
  struct Case {
    const char* text;
    const char* message;
  };
  const char* syntax = "mpf_read_radix: invalid syntax";
  const char* bad_char = "s_mp_read_radix: invalid char in str";
  const char* no_sign = "s_mp_read_radix: invalid number syntax (sign not allowed)";
  const Case cases[] = {
      {"", syntax},          {".", syntax},         {"E5", syntax},
      {"1e", syntax},        {"1@", syntax},        {"1.5E2 ", syntax},
      {"1E2x", syntax},      {"1E+", syntax},       {"1E-", syntax},
      {"1E$", syntax},       {"1E0x", syntax},      {"1E1.5", syntax},
      {"1E2147483648", syntax}, {"1E-2147483649", syntax}, {"1E$100000000", syntax},
      {"1E$80000000", syntax}, {"1E$FFFFFFFF", syntax}, {"1ExfffffffF", syntax},
      {"1E-$10", syntax},    {"1E+$10", syntax},    {"1e5e", syntax},
      {"-.", syntax},        {"+E1", syntax},       {"1E\t5", syntax},
      {"   ", bad_char},     {"1.5 ", bad_char},    {"1,5", bad_char},
      {"-", bad_char},       {"+", bad_char},       {"1.2.3", bad_char},
      {"1 ", bad_char},      {"1.5x", bad_char},    {"0x10", bad_char},
      {"--5", no_sign},      {"+-5", no_sign},      {"1.-5", no_sign},
      {"1.+5", no_sign},     {"1..2", "s_mp_read_radix: invalid number syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    mpf_temp a(240);
    EXPECT_EQ(error_text<MPXError>([&] { mpf_read_decimal(a, c.text); }), c.message);
  }
  mpf_temp a(240);
  EXPECT_EQ(error_text<MPXRange>([&] { mpf_read_radix(a, "1", 37); }),
            "s_mp_read_radix: radix out of range");
  EXPECT_EQ(error_text<MPXBadArg>([&] { mpf_read_decimal(a, "1E-2147483647"); }),
            "mpf_expt_int: b = -MaxLongint");
  EXPECT_THROW(mpf_read_decimal(a, "1E-2147483648"), MPXBadArg);
  // The largest exponent text reads; the power it asks for is too large.
  EXPECT_EQ(error_text<MPXOverflow>([&] { mpf_read_decimal(a, "1E$7FFFFFFF"); }), "s_mpf_incexp");
  // A hexadecimal digit is a digit only in a radix that has it.
  EXPECT_EQ(error_text<MPXBadArg>([&] { mpf_read_radix(a, "1b", 10); }), bad_char);
  EXPECT_EQ(error_text<MPXBadArg>([&] { mpf_read_radix(a, "12", 2); }), bad_char);
}

// Random values of many magnitudes and precisions: the text has the layout,
// lies within 0.6 units of its last digit from the exact value (rounding on
// the first dropped digit only) plus the error of the scaled value, which
// works at the value's precision + 32 bits, and reads back at enough
// precision to the value that writes the same text again.
TEST(FloatText, RandomRoundTripsAgainstMpfr) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  for (int iter = 0; iter < 500 * NODALIX_TEST_VOLUME; ++iter) {
    const auto bits = static_cast<std::int32_t>(rng() % 8 == 0 ? 8 + rng() % 3400 : 8 + rng() % 300);
    std::int32_t exponent;
    switch (rng() % 5) {
      case 0: exponent = static_cast<std::int32_t>(rng() % 2000000) - 1000000; break;
      case 1: exponent = static_cast<std::int32_t>(rng() % 400000000) - 200000000; break;
      default: exponent = static_cast<std::int32_t>(rng() % 800) - 400 - bits; break;
    }
    const auto digits = static_cast<std::uint16_t>(rng() % 8 == 0 ? 1 + rng() % 1100 : 1 + rng() % 40);
    SCOPED_TRACE("iteration " + std::to_string(iter) + ", " + std::to_string(bits) + " bits, " +
                 std::to_string(digits) + " digits");

    mpf_temp a(bits);
    random_float(rng, exponent, a);
    const std::string text = write_text(a, 10, digits);
    expect_layout(text, digits, mpf_is_negative(a));

    const mpfr_prec_t wide = bits + 4 * digits + 128;
    mpfr_holder exact(wide), written(wide), unit(64);
    to_mpfr(a, exact.v);
    ASSERT_EQ(mpfr_set_str(written.v, text.c_str(), 10, MPFR_RNDN), 0);
    mpfr_sub(written.v, written.v, exact.v, MPFR_RNDN);
    mpfr_abs(written.v, written.v, MPFR_RNDN);
    mpfr_set_ui(unit.v, 10, MPFR_RNDN);
    mpfr_pow_si(unit.v, unit.v, exponent_of(text) - digits + 1, MPFR_RNDN);
    mpfr_div(written.v, written.v, unit.v, MPFR_RNDN);
    const long e = exponent_of(text);
    const long double scaling_error = std::pow(10.0L, digits) * (std::labs(e) + 64.0L) *
                                      std::pow(2.0L, -(bits + 30));
    EXPECT_LE(mpfr_get_ld(written.v, MPFR_RNDU), 0.6000001L + scaling_error) << text;

    mpf_temp back(bits_for_digits(digits, e));
    mpf_read_decimal(back, text.c_str());
    EXPECT_EQ(write_text(back, 10, digits), text);
  }
}

// Random decimal texts read close to the exact value: a few roundings for the
// digits, and the power of ten, whose error grows with the exponent (a
// negative one starts from the reciprocal of the radix, up to an ulp off,
// which is up to 2.5 * 2^-bits relative for 1/10).
TEST(FloatText, RandomReadsAgainstMpfr) {
  const std::uint64_t seed = test_seed() + 1;
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed - 1));
  std::mt19937_64 rng(seed);
  for (int iter = 0; iter < 500 * NODALIX_TEST_VOLUME; ++iter) {
    std::string text = (rng() % 2) ? "-" : "";
    const auto int_digits = rng() % 30;
    const auto frac_digits = rng() % 30;
    for (std::uint64_t i = 0; i < int_digits; ++i) text += static_cast<char>('0' + rng() % 10);
    if (frac_digits > 0 || rng() % 2) text += '.';
    for (std::uint64_t i = 0; i < frac_digits; ++i) text += static_cast<char>('0' + rng() % 10);
    if (int_digits + frac_digits == 0) text += '7';
    if (rng() % 2) text += "E" + std::to_string(static_cast<int>(rng() % 4000) - 2000);
    const auto bits = static_cast<std::int32_t>(8 + rng() % 500);
    const long e = text.find('E') == std::string::npos ? 0 : std::strtol(text.c_str() + text.find('E') + 1, nullptr, 10);
    SCOPED_TRACE(text + " at " + std::to_string(bits) + " bits");

    mpf_temp a(bits);
    mpf_read_decimal(a, text.c_str());
    mpfr_holder exact(bits + 400), got(bits + 400);
    ASSERT_EQ(mpfr_set_str(exact.v, text.c_str(), 10, MPFR_RNDN), 0);
    to_mpfr(a, got.v);
    if (mpfr_zero_p(exact.v)) {
      EXPECT_TRUE(mpf_is_zero(a));
      continue;
    }
    mpfr_sub(got.v, got.v, exact.v, MPFR_RNDN);
    mpfr_div(got.v, got.v, exact.v, MPFR_RNDN);
    mpfr_abs(got.v, got.v, MPFR_RNDN);
    EXPECT_LE(mpfr_get_d(got.v, MPFR_RNDU), std::ldexp(3.0 * std::labs(e) + 64.0, -bits));
  }
}

TEST(FloatText, HighestPrecisionIsClamped) {
  mpf_temp a(MPF_MAX_BITS), three(MPF_MAX_BITS);
  mpf_set_int(three, 3);
  mpf_set_one(a);
  mpf_div(a, three, a);
  EXPECT_EQ(write_text(a, 10, 50), "3." + std::string(49, '3') + "E-1");
}

// ---- Powers of the radix kept from one call to the next --------------------

namespace {

// The reader of "[-]I.F[E e]" texts step by step as it was first written,
// with the powers of ten made afresh by mpf_expt_int at every call.
void read_step_by_step(const std::string& text, mp_float& a) {
  std::size_t i = 0;
  const bool neg = text[0] == '-';
  if (neg) ++i;
  const std::size_t point = text.find('.', i), marker = text.find('E', i);
  const std::string int_digits = text.substr(i, std::min(point, marker) - i);
  const std::string frac_digits =
      point == std::string::npos ? "" : text.substr(point + 1, std::min(marker, text.size()) - point - 1);
  const auto expo = marker == std::string::npos ? 0 : static_cast<std::int32_t>(std::stol(text.substr(marker + 1)));
  mp_temp ip, fp;
  const char* p = int_digits.c_str();
  if (!int_digits.empty()) s_mp_read_radix(ip, p, 10, "", false);
  p = frac_digits.c_str();
  if (!frac_digits.empty()) s_mp_read_radix(fp, p, 10, "", false);
  mpf_temp r(a.bitprec);
  if (!frac_digits.empty()) {
    mpf_set_mp(a, fp);
    mpf_set_int(r, 10);
    mpf_expt_int(r, static_cast<std::int32_t>(frac_digits.size()), r);
    mpf_div(a, r, a);
    mpf_add_mp(a, ip, a);
  } else {
    mpf_set_mp(a, ip);
  }
  if (expo != 0) {
    mpf_set_int(r, 10);
    mpf_expt_int(r, expo, r);
    mpf_mul(r, a, a);
  }
  if (neg) mpf_flip_sign(a);
}

std::string random_digits(std::mt19937_64& rng, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
  return s;
}

}  // namespace

// The reader keeps the squarings of its powers of ten between calls; after
// any texts at any precisions (and any default precision, which the
// reciprocal of the radix may see), every value is the step-by-step one.
TEST(FloatText, ReadsAreTheStepByStepOnesWhateverCameBefore) {
  const std::uint64_t seed = test_seed() + 2;
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed - 2));
  std::mt19937_64 rng(seed);
  const std::int32_t saved_default = mpf_default_bits;
  const std::int32_t precisions[] = {8, 64, 65, 240, 1000, 3322, 20000};
  for (int iter = 0; iter < 400 * NODALIX_TEST_VOLUME; ++iter) {
    const std::int32_t bits = iter % 3 == 0 ? static_cast<std::int32_t>(8 + rng() % 600)
                                            : precisions[rng() % std::size(precisions)];
    if (rng() % 8 == 0) mpf_set_default_bits(static_cast<std::int32_t>(64 + rng() % 4000));
    std::string text = rng() % 2 ? "-" : "";
    text += random_digits(rng, 1 + rng() % 3);
    const std::size_t frac = rng() % 4 == 0 ? rng() % 2000 : rng() % 40;
    if (frac > 0) text += "." + random_digits(rng, frac);
    // Exponents of every size, and on both sides of powers of two.
    const int shape = static_cast<int>(rng() % 3);
    const long e = shape == 0 ? static_cast<long>(rng() % 4001) - 2000
                   : shape == 1 ? (1L << (rng() % 20)) - static_cast<long>(rng() % 2)
                                : static_cast<long>(rng() % 5) - 2;
    if (e != 0 || rng() % 2) text += "E" + std::to_string(rng() % 2 ? e : -e);
    SCOPED_TRACE(text.substr(0, 60) + " at " + std::to_string(bits) + " bits");
    mpf_temp got(bits), expected(bits);
    mpf_read_decimal(got, text.c_str());
    read_step_by_step(text, expected);
    ASSERT_EQ(mpf_compare(got, expected), 0);
    ASSERT_EQ(write_text(got, 10, 30), write_text(expected, 10, 30));
  }
  mpf_set_default_bits(saved_default);
}

// The writer keeps them too: each value's text is the one a fresh thread,
// with nothing kept, writes.
TEST(FloatText, WritesDoNotDependOnWhatCameBefore) {
  const std::uint64_t seed = test_seed() + 3;
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed - 3));
  std::mt19937_64 rng(seed);
  struct Case {
    std::int32_t bits;
    std::int32_t exponent;
    std::uint16_t digits;
    std::string text;  // from a thread of its own
  };
  std::vector<Case> cases;
  for (int i = 0; i < 60; ++i) {
    const std::int32_t bits = i % 2 == 0 ? 3322 : static_cast<std::int32_t>(30 + rng() % 800);
    const auto exponent = static_cast<std::int32_t>(rng() % 8000) - 4000;
    const auto digits = static_cast<std::uint16_t>(1 + rng() % (bits * 3 / 10));
    cases.push_back({bits, exponent, digits, ""});
  }
  const std::uint64_t values_seed = rng();
  auto value_of = [&](std::size_t i, mp_float& a) {
    std::mt19937_64 r(values_seed + i);
    random_float(r, cases[i].exponent, a);
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::thread fresh([&] {
      mpf_temp a(cases[i].bits);
      value_of(i, a);
      cases[i].text = write_text(a, 10, cases[i].digits);
    });
    fresh.join();
  }
  for (int round = 0; round < 2; ++round) {
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const std::size_t i = round == 0 ? k : cases.size() - 1 - k;
      mpf_temp a(cases[i].bits);
      value_of(i, a);
      EXPECT_EQ(write_text(a, 10, cases[i].digits), cases[i].text) << "case " << i;
    }
  }
}
