// The plot's samples: the magnitudes read from the text, the precision
// chosen from them, and, against Calculate at the user's precision, the
// values of random polynomials with heavy cancellation near their roots.
#include "plot_samples.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

#include "coeff_cache.h"
#include "flows.h"
#include "numtext.h"

namespace {

namespace fs = std::filesystem;
// The log10 of zero, standing for a zero coefficient in lists of magnitudes: 10 to this power is
// 0, so such a term adds nothing to a sum.
constexpr long double kMinusInfinity = -std::numeric_limits<long double>::infinity();

// Base 0 lets the variable be decimal, or hexadecimal with 0x, so a seed printed by a failed run
// can be passed back as it is. Without the variable the seed is fixed and runs repeat.
std::uint64_t test_seed() {
  const char* s = std::getenv("NODALIX_SEED");
  return s != nullptr ? std::strtoull(s, nullptr, 0) : 20261217u;
}

// The process id keeps test programs running side by side out of each other's files. Within one
// process the path is the same for every instance, so two must not be alive at once: the first
// destroyed would delete the other's files.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("nodalix_plot_" + std::to_string(::getpid()));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// A coefficients file as the writer lays it out: the count, then one value a line.
void write_texts(const fs::path& name, const std::vector<std::string>& texts) {
  // Binary mode keeps the "\r\n" below as exactly two bytes, and trunc lets a test write the same
  // name again with fewer lines.
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << texts.size() << "\r\n";
  for (const std::string& t : texts) out << t << "\r\n";
}

std::string e_text(long double v) {
  char buffer[64];
  // 21 significant digits give back a long double with a 64-bit mantissa unchanged when the text
  // is read.
  std::snprintf(buffer, sizeof buffer, "%.20LE", v);
  return buffer;
}

TEST(PlotSamples, MagnitudeOfTheText) {
  // Where the number itself lies outside long double or has many digits, the expected value is the
  // log10 of the mantissa plus the exponent: 1234567890123456789012345 has 25 digits, so it is
  // log10(1.2345...) + 24. In "+7@2" the @ marks an exponent, giving 700.
  const struct {
    const char* text;
    long double log10;
  } cases[] = {
      {"1", 0},
      {"-2.5000E-1", std::log10(0.25L)},
      {"123.45", std::log10(123.45L)},
      {"0.00120", std::log10(0.0012L)},
      {"00012.5e1", std::log10(125.0L)},
      {".5", std::log10(0.5L)},
      {"5.", std::log10(5.0L)},
      {"+7@2", std::log10(700.0L)},
      {" 7 ", std::log10(7.0L)},
      {"1E+646000000", 646000000},
      {"-9.9E-646000000", std::log10(9.9L) - 646000000},
      {"1234567890123456789012345", std::log10(1.234567890123456789012345L) + 24},
      {"0.000000000000000000000001234567890123456789012", std::log10(1.234567890123456789L) - 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = log10_magnitude(c.text);
    ASSERT_TRUE(got.has_value());
    // The tolerance is absolute up to a magnitude of 1 and relative above it, since at 646000000 a
    // fixed 1e-12 would be finer than a double can tell apart.
    EXPECT_NEAR(static_cast<double>(*got), static_cast<double>(c.log10),
                1e-12 * std::max(1.0L, std::fabs(c.log10)));
  }
  // A zero is a valid number: the result holds minus infinity, which differs from the empty result
  // of a text that can't be read.
  for (const char* zero : {"0", "-0.000", "0.0E+5", "000"})
    EXPECT_EQ(log10_magnitude(zero), kMinusInfinity) << zero;
  // Blanks around a number are accepted above, but not inside it, and an exponent mark needs
  // digits after it.
  for (const char* bad : {"", "abc", "1E", "1E+", "-", ".", "1.5x", "1 2"})
    EXPECT_FALSE(log10_magnitude(bad)) << bad;
}

TEST(PlotSamples, TermSumAndPrecision) {
  // 3 - 4x + 0x^2 + 2x^3 at x = -2: |3| + |8| + |16| = 27.
  const std::vector<long double> m{std::log10(3.0L), std::log10(4.0L), kMinusInfinity,
                                   std::log10(2.0L)};
  EXPECT_NEAR(static_cast<double>(log10_term_sum(m, -2)), std::log10(27.0), 1e-15);
  // At x = 0 only the constant term is left. Computing k * log10|x| directly would give 0 times
  // minus infinity here, which is NaN, so this case needs its own care.
  EXPECT_NEAR(static_cast<double>(log10_term_sum(m, 0)), std::log10(3.0), 1e-15);
  EXPECT_EQ(log10_term_sum({kMinusInfinity, kMinusInfinity}, 5), kMinusInfinity);
  EXPECT_EQ(log10_term_sum({}, 5), kMinusInfinity);

  // 1000 digits take 1000 * log2(10) = 3321.9 bits, rounded up. The next two lines pin the limits:
  // 0 digits still give 8 bits, and 65535 digits, which would take over 217000 bits, stop at
  // 120000.
  EXPECT_EQ(bits_for_digits(1000), 3322);  // as the precision box sets it
  EXPECT_EQ(bits_for_digits(0), 8);
  EXPECT_EQ(bits_for_digits(65535), 120000);
  for (const long double sum : {-20.0L, 0.0L, 60.0L, 900.0L}) {
    for (const std::size_t n : {std::size_t{1}, std::size_t{300}}) {
      // Asks for the digits that keep the error below 1e-9 when the terms' absolute values add up
      // to 10^sum over n coefficients.
      const int d = digits_for_error(sum, -9, n);
      // The log10 of (2n + 3) * 2^(1 - bits) * 10^sum, a bound on the rounding error. For sum 60
      // and n 300, log10(603) is 2.78, so the bits must supply 71.78 decimal digits to reach -9.
      const long double bound =
          std::log10(2.0L * n + 3) + (1 - bits_for_digits(d)) * std::log10(2.0L) + sum;
      EXPECT_LE(bound, -9) << sum << " " << n;
      // The other side of the check: sum + 16 digits at most, so 76 for a sum of 60. For a sum of
      // -20 that would be -4, and the limit becomes 1.
      EXPECT_LE(d, std::max(1.0L, sum + 9 + 4 + 3)) << "far more digits than needed";
    }
  }
}

// A polynomial written with roots inside the range, so that its terms cancel
// by many powers of ten between them, scaled anywhere from 1e-30 to 1e30.
std::vector<std::string> random_polynomial(std::mt19937_64& rng, long double low,
                                           long double high) {
  std::uniform_int_distribution<int> degree(0, 24), power(-30, 30);
  std::uniform_real_distribution<long double> where(low, high);
  // Coefficients from the constant term up; it starts as the leading coefficient alone, which is
  // also the whole polynomial when the degree drawn is 0.
  std::vector<long double> c{std::pow(10.0L, power(rng))};
  for (int k = degree(rng); k > 0; --k) {
    const long double root = where(rng);
    c.push_back(0);
    // Multiplies by (x - root) in place. It goes from the top down because c[i] needs the old c[i
    // - 1], and c[0] comes last for the same reason: {2} with root 3 becomes {2, 0}, then {-6, 2}.
    for (std::size_t i = c.size() - 1; i > 0; --i) c[i] = c[i - 1] - root * c[i];
    c[0] = -root * c[0];
  }
  std::vector<std::string> texts;
  for (long double v : c) texts.push_back(e_text(v));
  return texts;
}

TEST(PlotSamples, AgreeWithCalculateAtTheUsersPrecision) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  TempDir dir;
  const fs::path file = dir.path / "random.nxc";
  std::uniform_real_distribution<long double> edge(-30, 30);

  for (int round = 0; round < 20 * NODALIX_TEST_VOLUME; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    long double low = edge(rng), high = edge(rng);
    // The distribution of the roots requires low <= high, and the plot's range is given in the
    // same order.
    if (low > high) std::swap(low, high);
    write_texts(file, random_polynomial(rng, low, high));
    // Rounds 0, 4, 8 and so on use a low precision, where the user's own digits are few against
    // the cancellation; the others have digits to spare.
    const std::string precision = round % 4 == 0 ? "25" : "400";

    // A new cache for each round, because the file keeps its name while its contents change.
    CoefficientCache cache;
    PlotRequest request{precision, file.string(), low, high, 41};
    std::atomic<bool> cancel{false};
    const PlotCurve curve = sample_polynomial(cache, request, cancel);
    ASSERT_FALSE(curve.failure);
    ASSERT_FALSE(curve.cancelled);
    ASSERT_EQ(curve.samples.size(), 41u);

    // The reference reads the same file, so rounding made while expanding the random roots is in
    // both sides and doesn't count as a difference.
    LoadResult full = load_coefficients(precision, file.string());
    ASSERT_FALSE(full.failure);
    std::vector<long double> expected;
    long double scale = 0;
    for (const PlotSample& s : curve.samples) {
      char x[64];
      // Passes X as text with enough digits that Calculate works at the sample's own X; a small
      // shift near a root would show up as a false difference in Y.
      std::snprintf(x, sizeof x, "%.21Lg", s.x);
      const CalculateResult r = evaluate_loaded(*full.coefficients, x, ".");
      ASSERT_FALSE(r.failure) << x;
      expected.push_back(*parse_ext(r.text, "."));
      scale = std::max(scale, std::fabs(expected.back()));
    }
    // Near a root Y is almost 0 and a purely relative tolerance would demand too much. The floor
    // is 1, or the largest |Y| if the whole curve is smaller: a curve reaching 1e-20 must still
    // agree to about 2e-29.
    const long double floor = std::min<long double>(scale, 1);
    for (std::size_t j = 0; j < expected.size(); ++j) {
      const long double allowed =
          2e-9L * std::max(std::fabs(expected[j]), floor) + 1e-14L * std::fabs(expected[j]);
      EXPECT_LE(std::fabs(curve.samples[j].y - expected[j]), allowed)
          << "x=" << static_cast<double>(curve.samples[j].x)
          << " plot=" << static_cast<double>(curve.samples[j].y)
          << " calculate=" << static_cast<double>(expected[j]);
    }
  }
}

TEST(PlotSamples, EndpointsAndFailures) {
  TempDir dir;
  const fs::path file = dir.path / "line.nxc";
  write_texts(file, {"1.0E+0", "2.0E+0"});  // 1 + 2x
  CoefficientCache cache;
  std::atomic<bool> cancel{false};

  // Four samples over [-1, 2] include both ends, so the step is 1 and Y runs -1, 1, 3, 5. These
  // values are exact in binary, which permits comparing with EXPECT_EQ.
  PlotCurve curve = sample_polynomial(cache, {"30", file.string(), -1, 2, 4}, cancel);
  ASSERT_FALSE(curve.failure);
  EXPECT_EQ(curve.coefficients, 2u);
  ASSERT_EQ(curve.samples.size(), 4u);
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(curve.samples[static_cast<std::size_t>(j)].x, -1 + j);
    EXPECT_EQ(curve.samples[static_cast<std::size_t>(j)].y, -1 + 2 * j);
  }

  curve = sample_polynomial(cache, {"thirty", file.string(), -1, 2, 4}, cancel);
  ASSERT_TRUE(curve.failure);
  EXPECT_EQ(curve.failure->message, kMsgPrecisionInteger);

  for (const std::string& bad : {std::string("missing.nxc"), std::string("bad.nxc")}) {
    // Only bad.nxc is written, so the first pass meets a file that doesn't exist and the second
    // one whose second value is no number; both must give the same message.
    write_texts(dir.path / "bad.nxc", {"1.0E+0", "two"});
    curve = sample_polynomial(cache, {"30", (dir.path / bad).string(), -1, 2, 4}, cancel);
    ASSERT_TRUE(curve.failure) << bad;
    EXPECT_EQ(curve.failure->message, kMsgReadError) << bad;
    EXPECT_TRUE(curve.samples.empty());
  }

  // The flag is already set when the call begins, and the cache has served this file before: a
  // cancelled call still hands back no samples.
  cancel = true;
  curve = sample_polynomial(cache, {"30", file.string(), -1, 2, 4}, cancel);
  EXPECT_TRUE(curve.cancelled);
  EXPECT_TRUE(curve.samples.empty());
}

}  // namespace
