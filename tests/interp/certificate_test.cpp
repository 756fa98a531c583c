// Certificates against exact rationals (GMP's mpq_t): on point sets of up to
// 25 points of every awkward kind, at precisions from 8 to 3322 bits, every
// bound holds (|written - exact| <= radius, and the same for an evaluated
// Y), the certified digits are never more than 4 below the digits actually
// right, and correctly rounded coefficients are the exact ones rounded.
#include "certificate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine_checks.h"
#include "cert_exact.h"  // last: it brings GMP's macros

namespace {

using exact::rat;

// A new kind needs a case in make_points and in kind_name, and an entry in kKinds, or the random
// tests will not pick it.
enum class Kind { integers, fractions, far_apart, near_duplicates, zero_y, equal_x, equally_spaced };

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::integers: return "integers";
    case Kind::fractions: return "fractions";
    case Kind::far_apart: return "negative and far-apart X";
    case Kind::near_duplicates: return "near-duplicate X";
    case Kind::zero_y: return "zero Y";
    case Kind::equal_x: return "equal X";
    case Kind::equally_spaced: return "equally spaced";
  }
  return "?";
}

// Parallel arrays: ys[i] belongs to xs[i], and both have the same length.
struct Points {
  std::vector<long double> xs, ys;
};

// Kinds draw different amounts from rng, so adding a draw to one of them changes the later cases
// of the same seed. equally_spaced draws nothing: its points depend on n alone.
Points make_points(std::mt19937_64& rng, Kind kind, int n) {
  std::uniform_int_distribution<int> small(-60, 60);
  std::uniform_real_distribution<double> real(-8.0, 8.0);
  Points p;
  for (int i = 0; i < n; ++i) {
    long double x = 0, y = 0;
    switch (kind) {
      case Kind::integers:
        x = small(rng);
        y = small(rng);
        break;
      case Kind::fractions:
      case Kind::zero_y:
        x = static_cast<long double>(real(rng)) / 3.0L;
        // The zero_y branch skips the draw for Y, so its X values follow one another directly in
        // the generator's sequence.
        y = kind == Kind::zero_y ? 0.0L : static_cast<long double>(real(rng)) * 1e3L;
        break;
      case Kind::far_apart: {
        // Exponents run from -60 to 60 and the factor before the power from 0.5 to 1.5, so two X
        // values can differ by some 120 decimal orders, and a difference at low precision then
        // keeps only the larger one.
        const int e = static_cast<int>(rng() % 121) - 60;
        x = ((rng() & 1) ? -1.0L : 1.0L) * (1.0L + static_cast<long double>(real(rng)) / 16) * powl(10.0L, e);
        y = static_cast<long double>(real(rng)) * powl(10.0L, static_cast<int>(rng() % 21) - 10);
        break;
      }
      case Kind::near_duplicates:
        // One step of the long double above an earlier X; the target 100 only sets the direction,
        // as the other values lie within -15 to 15. At low precision the two can round to the same
        // number, so this kind may turn into equal X once the points are entered.
        x = (i > 0 && rng() % 3 == 0) ? nextafterl(p.xs[rng() % static_cast<unsigned>(i)], 100.0L)
                                      : static_cast<long double>(small(rng)) / 4;
        y = static_cast<long double>(real(rng));
        break;
      case Kind::equal_x:
        // An exact copy of an earlier X with a new Y: the later point must add nothing, in the
        // engine as in the exact reference.
        x = (i > 0 && rng() % 3 == 0) ? p.xs[rng() % static_cast<unsigned>(i)]
                                      : static_cast<long double>(small(rng)) / 4;
        y = static_cast<long double>(real(rng));
        break;
      case Kind::equally_spaced:
        // X runs 0.125, 0.25, 0.375 and so on, exact in binary. Y jumps about without a pattern
        // but is fixed: -500 for i = 0, 412 for i = 1, 323 for i = 2.
        x = i / 8.0L + 0.125L;
        y = static_cast<long double>((i * 7919) % 1001 - 500);
        break;
    }
    p.xs.push_back(x);
    p.ys.push_back(y);
  }
  return p;
}

// A build as the Approximate command makes it: points entered at the
// precision of P digits, then the engine.
struct Build {
  // Keeps the entered points beside the coefficients, because the certificate and the exact
  // reference both need the X and Y that the engine really saw.
  tarr xs, ys, cs;
  Build(const Points& p, std::uint16_t digits) {
    // Must come before the arrays are filled, as they take the default precision. The setting is
    // global and outlives the constructor, so a test that makes a Build first opens a
    // default_bits_scope to have the old value back at its end.
    mpf_set_default_digits(digits);
    fill(xs, p.xs);
    fill(ys, p.ys);
    Interpolate(cs, xs, ys, static_cast<int>(p.xs.size()) - 1, {});
  }
};

::testing::AssertionResult within(const std::string& text, mpq_srcptr exact_value, const mag& radius) {
  // Exact throughout: text, reference and radius become rationals before they are compared, so no
  // rounding of the test itself can hide or fake a violation.
  rat t, diff, r;
  if (!exact::read_decimal(text, '.', t)) return ::testing::AssertionFailure() << "unreadable " << text;
  mpq_sub(diff, t, exact_value);
  mpq_abs(diff, diff);
  // An infinite radius claims nothing and holds for any readable text. It has to be handled before
  // from_mag, which would treat its fields as a finite m * 2^e.
  if (mag_is_inf(radius)) return ::testing::AssertionSuccess();
  exact::from_mag(radius.m, radius.e, r);
  if (mpq_cmp(diff, r) > 0)
    return ::testing::AssertionFailure() << "|" << text.substr(0, 30) << "... - exact| exceeds the radius "
                                         << radius_text(radius);
  return ::testing::AssertionSuccess();
}

struct Plan {
  std::uint16_t digits;  // 1 -> 8 bits, 7 -> 24, 20 -> 67, 100 -> 333, 300 -> 997, 1000 -> 3322
  int cases;
};
// The counts are per kind: at volume 1 the 27 cases of the table times 7 kinds make 189 builds.
// They fall as the digits grow.
const Plan kPlans[] = {{1, 6}, {7, 6}, {20, 6}, {100, 4}, {300, 3}, {1000, 2}};
const Kind kKinds[] = {Kind::integers,        Kind::fractions, Kind::far_apart,     Kind::near_duplicates,
                       Kind::zero_y,          Kind::equal_x,   Kind::equally_spaced};

TEST(BuildCertificate, EveryBoundHoldsAndIsTightAgainstExactRationals) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  // Opened at the value already in force: it changes nothing now, but undoes the precision that
  // the Build objects leave behind.
  default_bits_scope scope(mpf_default_bits);
  int widest_gap = 0;
  for (const Plan& plan : kPlans) {
    for (const Kind kind : kKinds) {
      for (int c = 0; c < plan.cases * NODALIX_TEST_VOLUME; ++c) {
        const int n = 1 + static_cast<int>(rng() % 25);
        SCOPED_TRACE(std::string(kind_name(kind)) + ", " + std::to_string(n) + " points, P = " +
                     std::to_string(plan.digits));
        const Build b(make_points(rng, kind, n), plan.digits);
        const build_certificate cert = certify_build(b.xs, b.ys, b.cs, plan.digits);
        // The reference starts from b.xs and b.ys, the points as entered, not from the long
        // doubles they came from. Rounding on entry is therefore no error that the bounds have to
        // cover.
        const std::vector<rat> e = exact::build_exactly(b.xs, b.ys);
        ASSERT_EQ(cert.coefficients.size(), static_cast<std::size_t>(n));
        // Starts at P because the digits of a coefficient are capped there, so a build with no
        // loss at all ends with exactly P.
        int weakest = plan.digits;
        for (int i = 0; i < n; ++i) {
          const coefficient_certificate& ci = cert.coefficients[static_cast<std::size_t>(i)];
          ASSERT_TRUE(within(ci.text, e[static_cast<std::size_t>(i)], ci.radius)) << "coefficient " << i;
          const int right = exact::right_digits(ci.text, '.', e[static_cast<std::size_t>(i)], plan.digits);
          // The two limits belong together: certifying more digits than are right would be a false
          // claim, while a certificate that always said 0 would pass this line and is stopped by
          // the next.
          ASSERT_LE(ci.digits, right) << "coefficient " << i;
          ASSERT_LE(right - ci.digits, 4) << "coefficient " << i << ": " << right << " right, "
                                          << ci.digits << " certified";
          widest_gap = std::max(widest_gap, right - ci.digits);
          weakest = std::min(weakest, ci.digits);
        }
        ASSERT_EQ(cert.weakest_digits, weakest);
        // Compares the digits at the reported index, not the index itself, since several
        // coefficients may share the minimum.
        ASSERT_EQ(cert.coefficients[cert.weakest_index].digits, weakest);
      }
    }
  }
  // For information only; the limit of 4 is enforced in the loop.
  std::printf("widest gap between right and certified digits: %d\n", widest_gap);
}

TEST(BuildCertificate, HoldsAtTheEndsOfTheExtendedRange) {
  // X and Y spread over the 80-bit exponent range: coefficients far beyond
  // a double's range, differences that need thousands of bits to be exact.
  default_bits_scope scope(mpf_default_bits);
  // The exponents go close to the limits of the 80-bit type, about 1e4932 at the top. Between
  // 1e4000 and 1e-4900 lie 8900 decimal orders, so their exact difference takes roughly 29,600
  // bits.
  const Points points{{-1e4000L, 1e-4000L, 3e3000L, -2.5L, 7e-3000L, 1e-4900L},
                      {1, -2e100L, 3, 0, 5e-200L, 1e4900L}};
  for (const std::uint16_t digits : {1, 20, 300}) {
    SCOPED_TRACE("P = " + std::to_string(digits));
    const Build b(points, digits);
    const build_certificate cert = certify_build(b.xs, b.ys, b.cs, digits);
    const std::vector<rat> e = exact::build_exactly(b.xs, b.ys);
    for (std::size_t i = 0; i < e.size(); ++i) {
      const coefficient_certificate& ci = cert.coefficients[i];
      ASSERT_TRUE(within(ci.text, e[i], ci.radius)) << "coefficient " << i;
      const int right = exact::right_digits(ci.text, '.', e[i], digits);
      ASSERT_LE(ci.digits, right) << "coefficient " << i;
      ASSERT_LE(right - ci.digits, 4) << "coefficient " << i;
    }
  }
}

TEST(BuildCertificate, ExactBuildsCertifyEveryDigit) {
  default_bits_scope scope(mpf_default_bits);
  struct Case {
    const char* what;
    Points points;
  };
  // In these sets the engine has nothing to round, so a radius above zero would mean that the
  // certificate charges an error where there is none. In the last set the points (1, 0) and (2, 0)
  // decide, and the 7 at the repeated X = 1 is ignored, so the coefficients are zero.
  const Case cases[] = {
      {"zero Y", {{1, 2, 3, 2}, {0, 0, 0, 0}}},            // every coefficient exactly 0
      {"a line", {{0, 1}, {1, 3}}},                        // 1 + 2X, every step exact
      {"one point", {{5}, {-0.25L}}},
      {"equal X, zero Y", {{1, 1, 2}, {0, 7, 0}}},          // the repeated point adds nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Build b(c.points, 30);
    const build_certificate cert = certify_build(b.xs, b.ys, b.cs, 30);
    EXPECT_EQ(cert.weakest_digits, 30);
    for (const coefficient_certificate& ci : cert.coefficients) EXPECT_TRUE(mag_is_zero(ci.radius)) << ci.text;
  }
}

TEST(BuildCertificate, CancellationIsReported) {
  // 60 equally spaced points at 30 digits: the power basis loses every digit.
  default_bits_scope scope(mpf_default_bits);
  // The seed has no influence here, as equally spaced points draw nothing from the generator.
  std::mt19937_64 rng(1);
  const Build b(make_points(rng, Kind::equally_spaced, 60), 30);
  const build_certificate cert = certify_build(b.xs, b.ys, b.cs, 30);
  const std::vector<rat> e = exact::build_exactly(b.xs, b.ys);
  // The smallest count of right digits over the coefficients, to set against the weakest certified
  // one: the report must be low because the digits are really lost, not because the bound is
  // loose.
  int right = 30;
  for (std::size_t i = 0; i < e.size(); ++i)
    right = std::min(right, exact::right_digits(cert.coefficients[i].text, '.', e[i], 30));
  EXPECT_LT(cert.weakest_digits, 6);
  EXPECT_LE(cert.weakest_digits, right);
  EXPECT_LE(right - cert.weakest_digits, 4);
  EXPECT_EQ(build_summary(cert), "certified: at least " + std::to_string(cert.weakest_digits) +
                                     " of 30 digits in every coefficient (weakest: coefficient " +
                                     std::to_string(cert.weakest_index) + ")");
}

TEST(BuildCertificate, FileLinesGiveEachRadiusRoundedUp) {
  default_bits_scope scope(mpf_default_bits);
  // The coefficient of X^2 is 2/3 - 0.1/2, about 0.6167. It has no finite binary form, so at least
  // one line carries a radius above zero.
  const Build b({{0, 1, 3}, {1, 0.1L, 2}}, 20);
  const build_certificate cert = certify_build(b.xs, b.ys, b.cs, 20);
  const std::vector<std::string> lines = certificate_file_lines(cert);
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], std::to_string(i) + "\t" + radius_text(cert.coefficients[i].radius));
    rat r, printed;
    exact::from_mag(cert.coefficients[i].radius.m, cert.coefficients[i].radius.e, r);
    // The text after the tab is read back exactly and may lie above the stored radius but not
    // below it, or the file would claim more than was proven.
    ASSERT_TRUE(exact::read_decimal(lines[i].substr(lines[i].find('\t') + 1), '.', printed));
    EXPECT_GE(mpq_cmp(printed, r), 0);
  }
  // The texts given by the front end are the writer's; the certificate is the same.
  const build_certificate again = certify_build(b.xs, b.ys, b.cs, coefficient_texts(b.cs, 20), 20);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(again.coefficients[i].text, cert.coefficients[i].text);
}

TEST(BuildCertificate, TextsAreWhatTheWriterWrites) {
  default_bits_scope scope(mpf_default_bits);
  std::mt19937_64 rng(5);
  for (const std::uint16_t digits : {1, 20, 1000}) {
    const Build b(make_points(rng, Kind::far_apart, 12), digits);
    const std::vector<std::string> texts = coefficient_texts(b.cs, digits);
    ASSERT_EQ(texts.size(), b.cs.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // Goes through a real file because the writer takes a FILE pointer. The rewind is required
      // between writing and reading the same stream.
      std::FILE* f = std::tmpfile();
      ASSERT_NE(f, nullptr);
      mpf_write_decimal(f, b.cs[i], digits);
      std::rewind(f);
      std::string written;
      // c is an int, so that EOF stays distinct from every byte value.
      for (int c; (c = std::fgetc(f)) != EOF;) written += static_cast<char>(c);
      std::fclose(f);
      EXPECT_EQ(texts[i], written) << "coefficient " << i << " at " << digits << " digits";
    }
  }
}

TEST(BuildCertificate, CancelStopsIt) {
  default_bits_scope scope(mpf_default_bits);
  std::mt19937_64 rng(2);
  const Build b(make_points(rng, Kind::fractions, 20), 50);
  // Set before the calls, so the outcome does not depend on timing: both functions have to notice
  // the flag and throw instead of returning a result.
  std::atomic<bool> cancel{true};
  cert_control control;
  // control holds only a pointer, so the flag must live as long as the calls that use it.
  control.cancel = &cancel;
  EXPECT_THROW(certify_build(b.xs, b.ys, b.cs, 50, control), cert_cancelled);
  EXPECT_THROW(correctly_rounded(b.xs, b.ys, b.cs, 50, control), cert_cancelled);
}

TEST(BuildCertificate, ReportsProgressPassByPass) {
  default_bits_scope scope(mpf_default_bits);
  std::mt19937_64 rng(4);
  const Build b(make_points(rng, Kind::equally_spaced, 40), 100);
  std::vector<std::pair<int, int>> steps;
  cert_control control;
  // Stores each pair as reported; the order of the calls is what is tested.
  control.progress = [&](int done, int total) { steps.emplace_back(done, total); };
  const build_certificate cert = certify_build(b.xs, b.ys, b.cs, 100, control);
  ASSERT_FALSE(steps.empty());
  int passes = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    ASSERT_GE(steps[i].first, 1);
    ASSERT_LE(steps[i].first, steps[i].second);
    // A count of 1 opens a new pass, and otherwise the count must be one more than the step
    // before. Steps are compared with their own total, so passes may differ in length.
    if (steps[i].first == 1) ++passes;
    else ASSERT_EQ(steps[i].first, steps[i - 1].first + 1);
  }
  // The last pass has to run to its end and not stop short once the answer is known.
  EXPECT_EQ(steps.back().first, steps.back().second);
  EXPECT_GE(passes, 1);
  // The points lose digits at this precision, so the progress was recorded on a build with real
  // errors to bound.
  EXPECT_LT(cert.weakest_digits, 100);
}

TEST(CorrectDigits, EveryCoefficientIsTheExactOneCorrectlyRounded) {
  const std::uint64_t seed = test_seed() + 1;
  // The trace gives the value of test_seed() itself, before the offset, since that is what has to
  // be set to repeat the run.
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed - 1));
  std::mt19937_64 rng(seed);
  default_bits_scope scope(mpf_default_bits);
  for (const Plan& plan : kPlans) {
    for (const Kind kind : kKinds) {
      // Half the cases of the plan but at least one: 3 / 2 and 2 / 2 both give 1 for the two
      // highest precisions.
      for (int c = 0; c < std::max(1, plan.cases / 2) * NODALIX_TEST_VOLUME; ++c) {
        const int n = 1 + static_cast<int>(rng() % 25);
        SCOPED_TRACE(std::string(kind_name(kind)) + ", " + std::to_string(n) + " points, P = " +
                     std::to_string(plan.digits));
        const Build b(make_points(rng, kind, n), plan.digits);
        const correct_digits r = correctly_rounded(b.xs, b.ys, b.cs, plan.digits);
        const std::vector<rat> e = exact::build_exactly(b.xs, b.ys);
        ASSERT_EQ(r.lines.size(), static_cast<std::size_t>(n) + 1);
        ASSERT_EQ(r.lines[0], std::to_string(n));
        for (int i = 0; i < n; ++i) {
          const auto k = static_cast<std::size_t>(i);
          const coefficient_certificate& ci = r.certificate.coefficients[k];
          ASSERT_EQ(ci.text, r.lines[k + 1]);
          ASSERT_TRUE(within(ci.text, e[k], ci.radius)) << "coefficient " << i;
          bool tie = false;
          // An example of a tie: 0.125 at 2 digits lies half way between 1.2E-1 and 1.3E-1, and
          // the even digit gives 1.2E-1.
          const std::string want = exact::rounded(e[k], plan.digits, &tie);
          if (want == r.lines[k + 1]) {
            // The decided flag covers the whole set. When it is false, this text may still be the
            // right one, but nothing is demanded of its certified digits.
            if (r.decided) {
              ASSERT_EQ(ci.digits, plan.digits) << "coefficient " << i;
            }
            continue;
          }
          // Only an exact value exactly half way, or exactly zero, can stay
          // undecided (no enclosure short of an exact one separates it).
          ASSERT_FALSE(r.decided) << "coefficient " << i << ": " << r.lines[k + 1] << " instead of " << want;
          ASSERT_TRUE(tie || exact::sgn(e[k]) == 0) << "coefficient " << i << " undecided";
        }
      }
    }
  }
}

// The 80-bit result in the shown 15-digit form's value (the same digits as
// the window's text, in C notation).
std::string shown_text(long double y) {
  // One digit before the point and 14 after it make the 15 digits. With sign and a four-digit
  // exponent the text has at most 23 characters, well within the buffer.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14Le", y);
  return buf;
}

TEST(CalculateCertificate, CertainDigitsHoldAgainstExactRationals) {
  const std::uint64_t seed = test_seed() + 2;
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed - 2));
  std::mt19937_64 rng(seed);
  default_bits_scope scope(mpf_default_bits);
  // Chosen independently of the writing precision, so texts are read both with fewer bits than
  // they were written with and with more.
  const std::uint16_t read_digits[] = {1, 7, 20, 100, 1000};
  int widest_gap = 0;
  for (const Plan& plan : kPlans) {
    for (const Kind kind : kKinds) {
      for (int c = 0; c < std::max(1, plan.cases / 2) * NODALIX_TEST_VOLUME; ++c) {
        const int n = 1 + static_cast<int>(rng() % 25);
        const Points points = make_points(rng, kind, n);
        std::vector<std::string> texts;
        {
          // The build lives only in this block: what follows works from the texts alone.
          const Build b(points, plan.digits);
          texts = coefficient_texts(b.cs, plan.digits);
        }
        std::vector<rat> t(texts.size());
        // The texts themselves are the truth in this test, so errors made in the build do not
        // count against the value of Y.
        for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_TRUE(exact::read_decimal(texts[i], '.', t[i]));
        // Read back at another precision, as a Calculate does, and evaluate.
        const std::uint16_t rd = read_digits[rng() % 5];
        SCOPED_TRACE(std::string(kind_name(kind)) + ", " + std::to_string(n) + " points, written at " +
                     std::to_string(plan.digits) + " digits, read at " + std::to_string(rd));
        // Must come before tarr_resize and the temporaries below, which take their precision from
        // it.
        mpf_set_default_digits(rd);
        tarr cs;
        tarr_resize(cs, texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) mpf_read_decimal(cs[i], texts[i].c_str());
        for (int k = 0; k < 3; ++k) {
          // The first X is one of the data points, before rounding; the other two are spread over
          // -70 to 70, mostly outside the range of the small X values.
          const long double X = k == 0 ? points.xs[rng() % points.xs.size()]
                                       : static_cast<long double>(std::uniform_real_distribution<double>(-70, 70)(rng));
          mpf_temp x, y;
          mpf_set_ext(x, X);
          PolyValue(cs, x, y);
          const long double Y = mpf_get_ext(y);
          // The working type has a wider exponent range than the 80-bit one, so Y may not fit
          // there; without a finite Y there is no shown text to judge.
          if (!std::isfinite(Y)) continue;
          const mag r = bound_value(texts, x, y);
          const std::string shown = shown_text(Y);
          const int certain = certain_digits(shown, ".", y, r, 15);
          // The exact value: the texts taken exactly, at the 80-bit X.
          rat ex, xq, power, term, yq, diff, rq;
          // Takes x as stored in the working type, the same value that PolyValue and bound_value
          // were given.
          exact::from_float(x, xq);
          mpq_set_ui(power, 1, 1);
          // Sums from the constant upwards; ex needs no start value, since a new rational is zero.
          for (std::size_t i = 0; i < t.size(); ++i) {
            mpq_mul(term, t[i], power);
            mpq_add(ex, ex, term);
            mpq_mul(power, power, xq);
          }
          exact::from_float(y, yq);
          mpq_sub(diff, yq, ex);
          mpq_abs(diff, diff);
          exact::from_mag(r.m, r.e, rq);
          ASSERT_FALSE(mag_is_inf(r));
          ASSERT_LE(mpq_cmp(diff, rq), 0) << "|y - exact| exceeds the bound at X = " << static_cast<double>(X);
          const int right = exact::right_digits(shown, '.', ex, 15);
          // The digits are those of the 15-digit text, so the rounding from y to that text has to
          // be accounted for as well as the bound on y.
          ASSERT_LE(certain, right) << shown;
          ASSERT_LE(right - certain, 4) << shown;
          widest_gap = std::max(widest_gap, right - certain);
          // The window's separator changes nothing.
          std::string comma = shown;
          // Only the separator differs, so a changed count would mean that the text is not parsed
          // with the separator given.
          std::replace(comma.begin(), comma.end(), '.', ',');
          ASSERT_EQ(certain_digits(comma, ",", y, r, 15), certain);
        }
      }
    }
  }
  std::printf("widest gap between right and certain digits of Y: %d\n", widest_gap);
}

TEST(CalculateCertificate, LowReadingPrecisionIsCaughtAndThePrecisionSearchMendsIt) {
  // Written at 300 digits through 60 equally spaced points, read at 20: the
  // sum at an X among the points cancels every digit of the reading.
  default_bits_scope scope(mpf_default_bits);
  std::mt19937_64 rng(3);
  std::vector<std::string> texts;
  {
    const Build b(make_points(rng, Kind::equally_spaced, 60), 300);
    texts = coefficient_texts(b.cs, 300);
  }
  // Half way between the neighbouring points 3.0 and 3.125.
  const long double X = 3.0625L;
  auto shown = [](const mp_float& y) { return shown_text(mpf_get_ext(y)); };

  // The Build above left the default at 300 digits, so it has to be lowered before the
  // coefficients are read.
  mpf_set_default_digits(20);
  tarr cs;
  tarr_resize(cs, texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) mpf_read_decimal(cs[i], texts[i].c_str());
  mpf_temp x, y;
  mpf_set_ext(x, X);
  PolyValue(cs, x, y);
  // The bound is computed from the texts, not from cs, and so includes what was lost when they
  // were read at 20 digits.
  const int certain = certain_digits(shown(y), ".", y, bound_value(texts, x, y), 15);
  EXPECT_LT(certain, kFewCertainDigits);
  EXPECT_NE(certain_digits_warning(certain), "");

  // The search tries other precisions through the same global setting and must put it back before
  // it returns.
  const std::int32_t before = mpf_default_bits;
  // Gets the same shown function as the check above, so that the digits are counted on the text
  // the user would see. The 20 is the precision found too low, and the answer has to be above it.
  const calc_precision p = choose_calc_precision(texts, X, shown, 15, ".", 20);
  EXPECT_EQ(mpf_default_bits, before);
  EXPECT_TRUE(p.all_certain);
  EXPECT_EQ(p.certain, 15);
  EXPECT_GT(p.digits, 20);
  // And the text is right to 15 digits against the exact value.
  rat ex, xq, power, term, t;
  // The explicit 64 bits hold the long double exactly, whatever the default precision is at this
  // point.
  mpf_temp xe(64);
  mpf_set_ext(xe, X);
  exact::from_float(xe, xq);
  mpq_set_ui(power, 1, 1);
  for (const std::string& text : texts) {
    ASSERT_TRUE(exact::read_decimal(text, '.', t));
    mpq_mul(term, t, power);
    mpq_add(ex, ex, term);
    mpq_mul(power, power, xq);
  }
  EXPECT_EQ(exact::right_digits(p.text, '.', ex, 15), 15) << p.text;
}

TEST(CalculateCertificate, WarningText) {
  // Covers the three wordings: plural, singular and none at all. From 6 digits on the text is
  // empty, which means no warning.
  EXPECT_EQ(certain_digits_warning(3), "Only 3 digits of Y are certain: raise the precision");
  EXPECT_EQ(certain_digits_warning(1), "Only 1 digit of Y is certain: raise the precision");
  EXPECT_EQ(certain_digits_warning(0), "No digit of Y is certain: raise the precision");
  EXPECT_EQ(certain_digits_warning(6), "");
  EXPECT_EQ(certain_digits_warning(15), "");
}

TEST(CalculateCertificate, TextsItCannotReadProveNothing) {
  default_bits_scope scope(mpf_default_bits);
  mpf_set_default_digits(20);
  tarr cs;
  tarr_resize(cs, 1);
  mpf_read_decimal(cs[0], "1.5E$10");  // a hexadecimal exponent: read by the reader, not by the certificate
  mpf_temp x, y;
  // With a single coefficient the result is that coefficient, so x needs no value.
  PolyValue(cs, x, y);
  // An infinite bound is the honest answer for text the certificate cannot parse: it claims
  // nothing, where a finite one would vouch for a number never checked.
  EXPECT_TRUE(mag_is_inf(bound_value({"1.5E$10"}, x, y)));
  // A text that is not a number has no digits to certify, even with a bound of zero.
  EXPECT_EQ(certain_digits("INF", ".", y, mag_zero(), 15), 0);
  EXPECT_EQ(certain_digits("0", ".", y, mag_zero(), 15), 0);  // y is not 0
}

}  // namespace
