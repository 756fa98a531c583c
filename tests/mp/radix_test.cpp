// Integer text in radix 2 to 36, against GMP's own conversion.

#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "error_text.h"
#include "int_internal.h"
#include "word_arith.h"

namespace {

std::uint64_t test_seed() {
  const char* s = std::getenv("NODALIX_SEED");
  return s != nullptr ? std::strtoull(s, nullptr, 0) : 20261215u;
}

struct mpz_holder {
  mpz_t z;
  mpz_holder() { mpz_init(z); }
  ~mpz_holder() { mpz_clear(z); }
};

void to_mpz(const mp_int& a, mpz_t z) {
  mpz_set_ui(z, 0);
  for (std::int32_t i = a.used - 1; i >= 0; --i) {
    mpz_mul_2exp(z, z, DIGIT_BIT);
    mpz_add_ui(z, z, a.pdigits[i]);
  }
  if (a.sign != 0) mpz_neg(z, z);
}

// A random value of `digits` 31-bit digits (top digit non-zero), random sign.
void random_int(std::mt19937_64& rng, std::int32_t digits, mp_int& a) {
  mp_make_zero(a);
  if (digits == 0) return;
  mp_grow(a, digits);
  for (std::int32_t i = 0; i < digits; ++i)
    a.pdigits[i] = static_cast<mp_digit>(rng()) & MP_DIGIT_MASK;
  if (a.pdigits[digits - 1] == 0) a.pdigits[digits - 1] = 1;
  // Long runs of zero or top digits exercise the chunk padding.
  if (rng() % 4 == 0)
    for (std::int32_t i = 0; i + 1 < digits; ++i) a.pdigits[i] = (rng() % 2) ? 0 : MP_DIGIT_MASK;
  a.used = digits;
  a.sign = (rng() % 2) ? 1 : 0;
}

std::string to_text(const mp_int& a, std::uint16_t radix, bool plus = false) {
  std::int32_t room = mp_radix_size(a, radix) + (plus ? 1 : 0);
  std::vector<char> buf(static_cast<std::size_t>(room) + 8, '#');
  char* str = buf.data();
  s_mp_toradix_n(a, radix, plus, room, str);
  EXPECT_EQ(*str, '\0');
  return std::string(buf.data(), str);
}

// Reads text with the given terminators; returns the value as decimal text
// (from GMP) and where the reader stopped.
std::string read_text(const char* text, std::uint16_t radix, const char* terminators,
                      bool sign_allowed, std::ptrdiff_t* stop = nullptr) {
  mp_temp a;
  const char* p = text;
  s_mp_read_radix(a, p, radix, terminators, sign_allowed);
  if (stop != nullptr) *stop = p - text;
  mpz_holder z;
  to_mpz(a, z.z);
  if (mp_test_zero(a)) {
    EXPECT_EQ(a.v.sign, 0);
  }
  char* s = mpz_get_str(nullptr, 10, z.z);
  std::string out(s);
  std::free(s);
  return out;
}

using nxtest::error_text;

// Sets the lengths from which text goes by halves, and puts the defaults back.
struct tuning_guard {
  tuning_guard(int read, int write) {
    mpw::tuning.text_read = read;
    mpw::tuning.text_write = write;
  }
  ~tuning_guard() { mpw::tuning = mpw::default_tuning(); }
};

std::string gmp_nines(int n) {
  mpz_holder z;
  mpz_ui_pow_ui(z.z, 10, static_cast<unsigned long>(n));
  mpz_sub_ui(z.z, z.z, 1);
  char* t = mpz_get_str(nullptr, 10, z.z);
  std::string s(t);
  std::free(t);
  return s;
}

std::string gmp_power_of_two(int n) {
  mpz_holder z;
  mpz_setbit(z.z, static_cast<mp_bitcnt_t>(n));
  char* t = mpz_get_str(nullptr, 10, z.z);
  std::string s(t);
  std::free(t);
  return s;
}

std::string gmp_text(mpz_srcptr z, int radix) {
  char* t = mpz_get_str(nullptr, radix, z);
  std::string s(t);
  std::free(t);
  return s;
}

}  // namespace

TEST(RadixText, TablesOfSizeDigitsAndLogs) {
  EXPECT_STREQ(mp_digit_chars, "0123456789abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(mp_radix_log2[2], 1.0);
  EXPECT_EQ(mp_radix_log2[10], 0.30102999566398119521373889472449);
  EXPECT_EQ(mp_radix_log2[16], 0.25);
  for (int r = 3; r <= 36; ++r) {
    // The double nearest ln 2 / ln r: within half an ulp of the long double quotient.
    const long double q = 0.69314718055994530941723212145817657L / std::log(static_cast<long double>(r));
    EXPECT_LE(std::fabs(static_cast<long double>(mp_radix_log2[r]) - q),
              std::nextafter(mp_radix_log2[r], 2.0) - mp_radix_log2[r])
        << r;
  }
  mp_temp a;
  mp_set(a, 255);
  EXPECT_EQ(mp_radix_size(a, 16), 4);
  EXPECT_EQ(mp_radix_size(a, 2), 9);
  mp_flip_sign(a);
  EXPECT_EQ(mp_radix_size(a, 10), 1 + 1 + 2 + 1);
  mp_make_zero(a);
  EXPECT_EQ(mp_radix_size(a, 10), 2);
  EXPECT_EQ(error_text<MPXRange>([&] { mp_radix_size(a, 1); }), "mp_radix_size: radix out of range");
  EXPECT_EQ(error_text<MPXRange>([&] { mp_radix_size(a, 37); }), "mp_radix_size: radix out of range");
}

namespace {

void check_read_cases() {
  struct Case {
    const char* text;
    std::uint16_t radix;
    const char* terminators;
    bool signs;
    const char* value;  // decimal
    std::ptrdiff_t stop;
  };
  const Case cases[] = {
      {"  -12", 10, "", true, "-12", 5},
      {"-0", 10, "", true, "0", 2},
      {"+7", 10, "", true, "7", 2},
      {"1a", 16, "", false, "26", 2},
      {"1A", 16, "", false, "26", 2},
      {"1a", 10, "A", false, "1", 1},  // the upper-cased character is in the set
      {"123.45", 10, ".", false, "123", 3},
      {"1234567890123", 10, "", false, "1234567890123", 13},
      {"000000000000000000001", 10, "", false, "1", 21},
      {"\t 7", 10, "", false, "7", 3},
      {"zz", 36, "", false, "1295", 2},
      {"111111111111111111111111111111111", 2, "", false, "8589934591", 33},
      {"7fffffff", 16, "", false, "2147483647", 8},
      {"1e5", 10, "E", false, "1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ptrdiff_t stop = -1;
    EXPECT_EQ(read_text(c.text, c.radix, c.terminators, c.signs, &stop), c.value);
    EXPECT_EQ(stop, c.stop);
  }
}

void check_read_errors() {
  struct Case {
    const char* text;
    std::uint16_t radix;
    const char* terminators;
    bool signs;
    const char* message;
  };
  const Case cases[] = {
      {"  -12", 10, "", false, "s_mp_read_radix: invalid number syntax (sign not allowed)"},
      {"+1", 10, "", false, "s_mp_read_radix: invalid number syntax (sign not allowed)"},
      {"1a", 10, "", false, "s_mp_read_radix: invalid char in str"},
      {"", 10, "", true, "s_mp_read_radix: invalid char in str"},
      {"   ", 10, "", true, "s_mp_read_radix: invalid char in str"},
      {"1 2", 10, "", true, "s_mp_read_radix: invalid char in str"},
      {"- 2", 10, "", true, "s_mp_read_radix: invalid char in str"},
      {"--2", 10, "", true, "s_mp_read_radix: invalid char in str"},
      {"2", 2, "", true, "s_mp_read_radix: invalid number syntax"},
      {"12", 2, "", true, "s_mp_read_radix: invalid char in str"},
      {"-", 10, "", true, "s_mp_read_radix: invalid number syntax"},
      {"-.", 10, ".", true, "s_mp_read_radix: invalid number syntax"},
      {".5", 10, ".", true, "s_mp_read_radix: invalid number syntax"},
      {"x", 10, "", true, "s_mp_read_radix: invalid number syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_text<MPXBadArg>([&] { read_text(c.text, c.radix, c.terminators, c.signs); }),
              c.message);
  }
  for (std::uint16_t radix : {0, 1, 37}) {
    EXPECT_EQ(error_text<MPXRange>([&] { read_text("1", radix, "", true); }),
              "s_mp_read_radix: radix out of range");
  }
}

void check_write_cases() {
  mp_temp a;
  EXPECT_EQ(to_text(a, 10), "0");
  EXPECT_EQ(to_text(a, 10, true), "+0");
  mp_set(a, 255);
  mp_flip_sign(a);
  EXPECT_EQ(to_text(a, 16), "-ff");
  mp_set(a, 1000000005);
  EXPECT_EQ(to_text(a, 10), "1000000005");
  EXPECT_EQ(to_text(a, 10, true), "+1000000005");
  mp_set(a, 35);
  EXPECT_EQ(to_text(a, 36), "z");
  mp_set(a, 1u << 30);
  EXPECT_EQ(to_text(a, 2), std::string("1").append(30, '0'));
  EXPECT_EQ(to_text(a, 32), "1000000");
}

void check_write_room() {
  mp_temp a;
  mp_set(a, 12345);
  char buf[16];
  std::int32_t room = 4;
  char* str = buf;
  s_mp_toradix_n(a, 10, false, room, str);
  EXPECT_STREQ(buf, "345");  // the lowest digits that fit
  EXPECT_EQ(room, 1);
  EXPECT_EQ(str, buf + 3);

  for (std::int32_t r : {0, 1}) {
    room = r;
    str = buf;
    EXPECT_EQ(error_text<MPXRange>([&] { s_mp_toradix_n(a, 10, false, room, str); }),
              "s_mp_toradix_n: radix out of range or maxlen too small");
  }
  mp_flip_sign(a);
  room = 2;
  str = buf;
  EXPECT_EQ(error_text<MPXRange>([&] { s_mp_toradix_n(a, 10, false, room, str); }),
            "s_mp_toradix_n: radix out of range or maxlen too small");
  room = 10;
  EXPECT_EQ(error_text<MPXRange>([&] { s_mp_toradix_n(a, 37, false, room, str); }),
            "s_mp_toradix_n: radix out of range or maxlen too small");

  // A zero leaves the room as it was.
  mp_make_zero(a);
  room = 2;
  str = buf;
  s_mp_toradix_n(a, 10, false, room, str);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(room, 2);
}

}  // namespace

TEST(RadixText, ReadCases) { check_read_cases(); }
TEST(RadixText, ReadErrors) { check_read_errors(); }
TEST(RadixText, WriteCases) { check_write_cases(); }
TEST(RadixText, WriteRoom) { check_write_room(); }

// The same cases with every run and value going by halves: the long-text
// routes give the same values, stops, errors and room.
TEST(RadixText, CasesByHalves) {
  tuning_guard guard(1, 1);
  check_read_cases();
  check_read_errors();
  check_write_cases();
  check_write_room();
}

TEST(RadixText, ReverseInPlace) {
  char s[] = "abcde";
  s_mp_reverse(s, 5);
  EXPECT_STREQ(s, "edcba");
  s_mp_reverse(s, 2);
  EXPECT_STREQ(s, "decba");
  s_mp_reverse(s, 0);
  s_mp_reverse(s, -3);
  EXPECT_STREQ(s, "decba");
}

// Every radix, values of many lengths: our text equals GMP's, it reads back to
// the same value, and the size bound is never short.
TEST(RadixText, RandomRoundTripsAgainstGmp) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  mp_temp a, b;
  mpz_holder z, w;
  for (int iter = 0; iter < 1000 * NODALIX_TEST_VOLUME; ++iter) {
    const auto radix = static_cast<std::uint16_t>(2 + rng() % 35);
    const auto digits = static_cast<std::int32_t>(rng() % 4 == 0 ? rng() % 120 : rng() % 6);
    random_int(rng, digits, a);
    to_mpz(a, z.z);
    SCOPED_TRACE("radix " + std::to_string(radix) + " iteration " + std::to_string(iter));

    char* expect = mpz_get_str(nullptr, radix, z.z);
    const std::string text = to_text(a, radix);
    EXPECT_EQ(text, expect);
    const std::int32_t size = mp_radix_size(a, radix);
    EXPECT_LE(static_cast<std::int32_t>(std::strlen(expect)) + 1, size);
    std::free(expect);

    // Upper-case letters read the same; the terminator stops the run.
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper += '@';
    const char* p = upper.c_str();
    s_mp_read_radix(b, p, radix, "@", true);
    EXPECT_EQ(*p, '@');
    to_mpz(b, w.z);
    EXPECT_EQ(mpz_cmp(z.z, w.z), 0);
  }
}

// Long values and runs in every radix, on both sides of the lengths where
// the conversions change route: the text is GMP's, it reads back to the
// value (upper case, with leading zeros, stopped by a terminator).
TEST(RadixText, LongTextAgainstGmp) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const mpw::tuning_table t = mpw::default_tuning();
  mp_temp a, b;
  mpz_holder z, w;
  for (int iter = 0; iter < 60 * NODALIX_TEST_VOLUME; ++iter) {
    const auto radix = static_cast<std::uint16_t>(2 + iter % 35);
    std::int32_t digits = t.text_write - 1 + static_cast<std::int32_t>(rng() % 3);
    if (iter % 3 == 1) digits = static_cast<std::int32_t>(rng() % 2500) + 1;
    if (iter % 3 == 2) digits = static_cast<std::int32_t>(t.text_read / (31 * mp_radix_log2[radix])) +
                                static_cast<std::int32_t>(rng() % 5) - 2;
    random_int(rng, std::max(digits, 1), a);
    to_mpz(a, z.z);
    SCOPED_TRACE("radix " + std::to_string(radix) + " digits " + std::to_string(digits));
    const std::string expect = gmp_text(z.z, radix);
    ASSERT_EQ(to_text(a, radix), expect);

    std::string text = expect;
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (text[0] == '-') text = std::string("-").append(rng() % 40, '0').append(text, 1);
    text += '@';
    const char* p = text.c_str();
    s_mp_read_radix(b, p, radix, "@", true);
    EXPECT_EQ(*p, '@');
    to_mpz(b, w.z);
    ASSERT_EQ(mpz_cmp(z.z, w.z), 0);
  }
}

// A long value written into less room than it needs keeps its lowest digits.
TEST(RadixText, LongValueInShortRoom) {
  std::mt19937_64 rng(test_seed());
  mp_temp a;
  mpz_holder z;
  for (std::uint16_t radix : {10, 7, 16, 36}) {
    random_int(rng, 700, a);
    a.v.sign = 1;
    to_mpz(a, z.z);
    const std::string all = gmp_text(z.z, radix);  // with its "-"
    const std::int32_t n = static_cast<std::int32_t>(all.size()) - 1;
    for (std::int32_t room : {3, 4, 50, n, n + 1, n + 2}) {
      SCOPED_TRACE("radix " + std::to_string(radix) + " room " + std::to_string(room));
      std::vector<char> buf(static_cast<std::size_t>(room) + 8, '#');
      char* str = buf.data();
      std::int32_t left = room;
      s_mp_toradix_n(a, radix, false, left, str);
      const std::int32_t fit = std::min(n, room - 2);
      EXPECT_EQ(std::string(buf.data(), str), std::string("-").append(all, all.size() - fit));
      EXPECT_EQ(*str, '\0');
      EXPECT_EQ(left, room - 1 - fit);
      EXPECT_EQ(buf[static_cast<std::size_t>(room)], '#');
    }
  }
}

// Long values with long runs of zero digits inside, where whole blocks of the
// halving are zero: every radix's text is GMP's.
TEST(RadixText, LongValuesWithZeroRuns) {
  mp_temp a;
  mpz_holder z;
  for (std::uint16_t radix : {3, 10, 36}) {
    for (unsigned long k : {3000ul, 5000ul}) {
      SCOPED_TRACE("radix " + std::to_string(radix) + " power " + std::to_string(k));
      // radix^k + 7, radix^k - 1, and radix^k + radix^(k/3)
      mpz_ui_pow_ui(z.z, radix, k);
      const std::string variants[] = {"+7", "-1", "+r"};
      for (const std::string& v : variants) {
        mpz_holder x;
        mpz_set(x.z, z.z);
        if (v == "+7") mpz_add_ui(x.z, x.z, 7);
        if (v == "-1") mpz_sub_ui(x.z, x.z, 1);
        if (v == "+r") {
          mpz_holder y;
          mpz_ui_pow_ui(y.z, radix, k / 3);
          mpz_add(x.z, x.z, y.z);
        }
        const std::string text = gmp_text(x.z, radix);
        const char* p = text.c_str();
        s_mp_read_radix(a, p, radix, "", false);
        EXPECT_EQ(to_text(a, radix), text) << v;
      }
    }
  }
}

// Long runs: a bad character anywhere is reported, a terminator stops the run
// where it stands, leading zeros and "-" before zeros give the plain value.
TEST(RadixText, LongRunsStopAndFail) {
  const std::string nines(5000, '9');
  const std::string zeros(5000, '0');
  std::ptrdiff_t stop = -1;
  EXPECT_EQ(read_text((nines + ".5").c_str(), 10, ".", false, &stop), gmp_nines(5000));
  EXPECT_EQ(stop, 5000);
  EXPECT_EQ(read_text((std::string("-") + zeros).c_str(), 10, "", true), "0");
  EXPECT_EQ(read_text((zeros + "12").c_str(), 10, "", true), "12");
  EXPECT_EQ(read_text((std::string("  +") + zeros + nines).c_str(), 10, "", true), gmp_nines(5000));
  for (const std::string& bad :
       {nines + "a", std::string("1") + zeros + " ", nines.substr(0, 2500) + "-" + nines}) {
    EXPECT_EQ(error_text<MPXBadArg>([&] { read_text(bad.c_str(), 10, "", true); }),
              "s_mp_read_radix: invalid char in str");
  }
  EXPECT_EQ(read_text(std::string("1").append(4000, '0').c_str(), 2, "", false),
            gmp_power_of_two(4000));
  EXPECT_EQ(error_text<MPXBadArg>([&] { read_text((std::string("1") + zeros + "2").c_str(), 2, "", false); }),
            "s_mp_read_radix: invalid char in str");
}

// Every block a long conversion asks for may be refused: MPXMemory, nothing
// leaked, and the conversion exact when nothing is refused.
TEST(RadixText, LongTextStorageRefused) {
  std::mt19937_64 rng(test_seed());
  mp_temp a;
  random_int(rng, 3000, a);
  a.v.sign = 0;
  const std::string text = to_text(a, 10);
  for (int dir = 0; dir < 2; ++dir) {
    SCOPED_TRACE(dir == 0 ? "write" : "read");
    auto run = [&] {
      if (dir == 0) {
        (void)to_text(a, 10);
      } else {
        (void)read_text(text.c_str(), 10, "", false);
      }
    };
    mp_scratch_release();
    mp_storage_reset(0);
    run();
    const std::int64_t requests = mp_storage_requests();
    EXPECT_GT(requests, 0);
    // all requests when they are few, otherwise the first and last twenty
    // and twenty spread between (each work area of the sanitizer build is a
    // request of its own)
    for (std::int64_t fail = 1; fail <= requests; ++fail) {
      if (requests > 60 && fail > 20 && fail <= requests - 20 && fail % (requests / 20) != 0) continue;
      mp_scratch_release();
      mp_storage_reset(fail);
      try {
        run();
        ADD_FAILURE() << "request " << fail << " was refused without an error";
      } catch (const MPXMemory& e) {
        const std::string what = e.what();
        EXPECT_TRUE(what == "mp_init_prim: alloc" || what == "mp_grow: realloc") << what;
      }
    }
    mp_storage_reset(0);
  }
  mp_scratch_release();
  EXPECT_EQ(read_text(text.c_str(), 10, "", false), text);
}
