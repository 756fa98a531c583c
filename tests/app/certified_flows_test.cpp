// The commands with their certificates: coefficient files from ready-made
// lines, the reader that hands back its lines, an Approximate that certifies
// after its write or writes correctly rounded digits, and a Calculate that
// says how many digits of Y are certain and raises its own precision until
// all are. The certificates themselves are checked against exact rationals
// in tests/interp; here what matters is that the front ends' flows hand over
// exactly the written texts, keep every file byte for byte, and stop cleanly.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "approx.h"
#include "certificate.h"
#include "coeff_file.h"
#include "file_bytes.h"
#include "flows.h"
#include "numtext.h"

namespace fs = std::filesystem;

namespace {

using nxtest::entries;
using nxtest::slurp;
using nxtest::spit;

class CertifiedFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nodalix-certified-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    fs::remove_all(dir_);
    mpf_set_default_bits(240);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// The lines of a coefficients file's text, without their CR LF.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines, const char* end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

ApproximateRequest request_for(const std::vector<PointText>& points, const std::string& file,
                               const std::string& precision) {
  ApproximateRequest r;
  r.precision_text = precision;
  r.points = points;
  r.file_name = file;
  return r;
}

// X = i/8 + 1/8 with scattered integer Y: the power basis loses many digits.
std::vector<PointText> equally_spaced(int n) {
  std::vector<PointText> points;
  for (int i = 0; i < n; ++i)
    points.push_back({std::to_string(i / 8.0 + 0.125), std::to_string((i * 7919) % 1001 - 500)});
  return points;
}

// Points with Y that no binary number holds exactly, and far-apart X.
const std::vector<PointText> kThirds = {{"-3", "0.1"}, {"0.5", "1e-3"}, {"2", "-7.25"}, {"11", "1.3"},
                                        {"40", "0.7"}};

// The build as the flow makes it from points through the extended type, for
// the library's own answer beside the flow's.
struct Build {
  tarr xs, ys, cs;
  Build(const std::vector<PointText>& points, std::uint16_t digits) {
    mpf_set_default_digits(digits);
    tarr_resize(xs, points.size());
    tarr_resize(ys, points.size());
    for (std::size_t j = 0; j < points.size(); ++j) {
      mpf_set_ext(xs[j], *parse_ext(points[j].x, "."));
      mpf_set_ext(ys[j], *parse_ext(points[j].y, "."));
    }
    Interpolate(cs, xs, ys, static_cast<int>(points.size()) - 1, {});
  }
};

// ---- Files of lines ------------------------------------------------------------

// The texts the writer hands back, written again as lines, give the same
// bytes at every precision: what is certified is what the file holds.
TEST_F(CertifiedFlows, LinesOfTheWrittenTextsGiveTheSameBytes) {
  const unsigned seed = std::getenv("NODALIX_SEED") ? std::atoi(std::getenv("NODALIX_SEED")) : 20240615u;
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(-1e6, 1e6);
  for (const std::uint16_t digits : {1, 2, 19, 40, 333, 1000}) {
    SCOPED_TRACE(digits);
    mpf_set_default_digits(digits);
    tarr cs;
    tarr_resize(cs, 9);
    for (std::size_t i = 0; i < cs.size(); ++i) mpf_set_ext(cs[i], value(rng) * (i % 3 == 0 ? 1e-40L : 1.0L));
    mpf_set_zero(cs[4]);
    std::vector<std::string> written;
    write_coeff_file(path("a.nxc"), cs, digits, &written);
    ASSERT_EQ(written.size(), cs.size());
    std::vector<std::string> lines{std::to_string(cs.size())};
    lines.insert(lines.end(), written.begin(), written.end());
    write_coeff_lines(path("b.nxc"), lines);
    EXPECT_EQ(slurp(path("b.nxc")), slurp(path("a.nxc")));
    EXPECT_EQ(lines_of(slurp(path("a.nxc"))), lines);

    std::vector<std::string> streamed;
    std::FILE* out = std::fopen(path("s.nxc").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    write_coeff_stream(out, "s.nxc", cs, digits, &streamed);
    std::fclose(out);
    EXPECT_EQ(streamed, written);
    out = std::fopen(path("t.nxc").c_str(), "wb");
    write_coeff_lines_stream(out, "t.nxc", lines);
    std::fclose(out);
    EXPECT_EQ(slurp(path("t.nxc")), slurp(path("a.nxc")));
  }
}

TEST_F(CertifiedFlows, LinesNoReaderTakesBackAreRefusedBeforeAnyWrite) {
  const std::string previous = "1\r\n5.0\r\n";
  spit(path("c.nxc"), previous);
  const auto before = entries(dir_);
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"2", "1.0"},
      {"x", "1.0"},
      {"1", ""},
      {"2", "1.0", "*overflow*"},
      {"1", "1.0\r\n2"},
      {"1", std::string("1.0\0junk", 8)},
  };
  for (const auto& lines : bad) {
    SCOPED_TRACE(joined(lines, "|"));
    try {
      write_coeff_lines(path("c.nxc"), lines);
      ADD_FAILURE() << "written";
    } catch (const CoeffFileError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(path("c.nxc") + ": ", 0), 0u) << e.what();
    }
    EXPECT_EQ(slurp(path("c.nxc")), previous);
    EXPECT_EQ(entries(dir_), before);
  }
  EXPECT_THROW(write_text_lines(path("c.nxc"), {"0\t1.0", "1\r"}), CoeffFileError);
  EXPECT_EQ(slurp(path("c.nxc")), previous);

  // Other text files take LF line ends, and replace a file as a whole too.
  write_text_lines(path("c.nxc"), {"0\t1.00000E-20", "1\t0.00000"});
  EXPECT_EQ(slurp(path("c.nxc")), "0\t1.00000E-20\n1\t0.00000\n");
}

TEST_F(CertifiedFlows, ReaderHandsBackItsLines) {
  const std::string file = path("c.nxc");
  spit(file, "  3 trailing\r\n1.5\r\n-2.5E-3\n0\r\nextra\r\n");
  mpf_set_default_digits(30);
  tarr cs;
  std::vector<std::string> lines{"stale"};
  read_coeff_file(file, cs, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"1.5", "-2.5E-3", "0"}));
  EXPECT_EQ(cs.size(), 3u);

  spit(file, "2\r\n" + std::string(60, '1') + "\r\n2.0\r\n");
  EXPECT_EQ(read_coeff_file_at_own_precision(file, cs, lines, 20), 60);
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(60, '1'), "2.0"}));

  // A failed read leaves both empty.
  spit(file, "3\r\n1.5\r\nabc\r\n1\r\n");
  EXPECT_THROW(read_coeff_file(file, cs, lines), CoeffFileError);
  EXPECT_EQ(cs.size(), 0u);
  EXPECT_TRUE(lines.empty());
}

// ---- Approximate ---------------------------------------------------------------

// The certificate describes exactly the file written, which is the file
// written without it.
TEST_F(CertifiedFlows, CertifyAfterTheWriteKeepsTheFile) {
  struct Case {
    std::vector<PointText> points;
    const char* precision;
  };
  const Case cases[] = {{kThirds, "25"}, {kThirds, "300"}, {equally_spaced(12), "40"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.precision);
    ASSERT_FALSE(approximate(request_for(c.points, path("plain.nxc"), c.precision)));
    ApproximateRequest request = request_for(c.points, path("c.nxc"), c.precision);
    request.certify = true;
    const ApproximateResult r = approximate_certified(request);
    ASSERT_FALSE(r.failure);
    ASSERT_FALSE(r.certificate_failure);
    ASSERT_TRUE(r.certificate);
    EXPECT_EQ(slurp(path("c.nxc")), slurp(path("plain.nxc")));
    const std::vector<std::string> lines = lines_of(slurp(path("c.nxc")));
    ASSERT_EQ(r.certificate->coefficients.size() + 1, lines.size());
    for (std::size_t i = 0; i < r.certificate->coefficients.size(); ++i)
      EXPECT_EQ(r.certificate->coefficients[i].text, lines[i + 1]);

    // The same certificate later, from the build handed out.
    request.certify = false;
    request.keep_build = true;
    const ApproximateResult kept = approximate_certified(request);
    ASSERT_TRUE(kept.build);
    EXPECT_FALSE(kept.certificate);
    const CertificateResult later = certify_written_build(*kept.build);
    ASSERT_TRUE(later.certificate);
    EXPECT_EQ(certificate_file_lines(*later.certificate), certificate_file_lines(*r.certificate));
    EXPECT_EQ(build_summary(*later.certificate), build_summary(*r.certificate));
  }
}

TEST_F(CertifiedFlows, CertificateSaysHowManyDigitsSurvive) {
  struct Case {
    std::vector<PointText> points;
    const char* precision;
    const char* summary;
  };
  const Case cases[] = {
      {{{"-1", "2"}, {"0", "1"}, {"1", "2"}, {"2", "5"}}, "20",
       "certified: at least 20 of 20 digits in every coefficient (weakest: coefficient 0)"},
      // The cancellation of many equally spaced points at a low precision.
      {equally_spaced(60), "30", "certified: at least 0 of 30 digits in every coefficient (weakest: coefficient 0)"},
  };
  for (const Case& c : cases) {
    ApproximateRequest request = request_for(c.points, path("c.nxc"), c.precision);
    request.certify = true;
    const ApproximateResult r = approximate_certified(request);
    ASSERT_TRUE(r.certificate);
    EXPECT_EQ(build_summary(*r.certificate), c.summary);
  }
}

// Cancelling the certificate (here at its first step) stops it and leaves
// the file as written.
TEST_F(CertifiedFlows, CancelledCertificateLeavesTheWrittenFile) {
  const auto points = equally_spaced(40);
  ASSERT_FALSE(approximate(request_for(points, path("plain.nxc"), "50")));
  std::atomic<bool> cancel{false};
  int steps = 0;
  ApproximateRequest request = request_for(points, path("c.nxc"), "50");
  request.certify = true;
  request.cancel = &cancel;
  request.on_certify_step = [&](int done, int total) {
    EXPECT_GE(done, 1);
    EXPECT_LE(done, total);
    ++steps;
    cancel = true;
  };
  const ApproximateResult r = approximate_certified(request);
  EXPECT_FALSE(r.failure);
  EXPECT_FALSE(r.certificate);
  ASSERT_TRUE(r.certificate_failure);
  EXPECT_EQ(r.certificate_failure->stage, FlowStage::cancelled);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(slurp(path("c.nxc")), slurp(path("plain.nxc")));
  EXPECT_EQ(entries(dir_), (std::set<std::string>{"c.nxc", "plain.nxc"}));

  // Set before the build ends, the flag stops the build: nothing is written.
  cancel = true;
  request.file_name = path("none.nxc");
  request.on_certify_step = {};
  EXPECT_EQ(approximate_certified(request).failure->stage, FlowStage::cancelled);
  EXPECT_FALSE(fs::exists(path("none.nxc")));
}

// With correct digits the file holds exactly the library's correctly rounded
// lines (which tests/interp checks against exact rationals), to a file and to
// a stream, and its certificate proves every digit.
TEST_F(CertifiedFlows, CorrectDigitsWriteTheCorrectlyRoundedLines) {
  struct Case {
    std::vector<PointText> points;
    std::uint16_t digits;
  };
  const Case cases[] = {{kThirds, 25}, {kThirds, 120}, {equally_spaced(30), 40}, {equally_spaced(12), 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    std::vector<std::string> expected;
    {
      const Build b(c.points, c.digits);
      expected = correctly_rounded(b.xs, b.ys, b.cs, c.digits).lines;
    }
    ApproximateRequest request = request_for(c.points, path("c.nxc"), std::to_string(c.digits));
    request.correct_digits = true;
    int steps = 0;
    request.on_certify_step = [&](int, int) { ++steps; };
    const ApproximateResult r = approximate_certified(request);
    ASSERT_FALSE(r.failure);
    EXPECT_TRUE(r.rounding_decided);
    EXPECT_GT(r.working_bits, 0);
    EXPECT_GT(steps, 0);
    EXPECT_EQ(slurp(path("c.nxc")), joined(expected, "\r\n"));
    ASSERT_TRUE(r.certificate);
    EXPECT_EQ(r.certificate->weakest_digits, c.digits);

    std::FILE* out = std::fopen(path("s.nxc").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    request.stream = out;
    request.stream_name = "standard output";
    ASSERT_FALSE(approximate_certified(request).failure);
    std::fclose(out);
    EXPECT_EQ(slurp(path("s.nxc")), joined(expected, "\r\n"));
  }
  // Where the build's own rounding is already right, the file is the same.
  ASSERT_FALSE(approximate(request_for({{"0", "1"}, {"2", "5"}}, path("plain.nxc"), "20")));
  ApproximateRequest request = request_for({{"0", "1"}, {"2", "5"}}, path("c.nxc"), "20");
  request.correct_digits = true;
  ASSERT_FALSE(approximate_certified(request).failure);
  EXPECT_EQ(slurp(path("c.nxc")), slurp(path("plain.nxc")));
}

// ---- Calculate -----------------------------------------------------------------

// The file of 40 equally spaced points at 30 digits, for the evaluations.
std::string cancelling_file(const std::string& name) {
  const ApproximateRequest request = request_for(equally_spaced(40), name, "30");
  EXPECT_FALSE(approximate(request));
  return name;
}

TEST_F(CertifiedFlows, CertainDigitsOfY) {
  const std::string file = cancelling_file(path("c.nxc"));
  struct Case {
    const char* precision;
    const char* x;
    std::uint16_t digits;  // 0: the shown form
    const char* text;
    int certain;
  };
  const Case cases[] = {
      // Read at its own 30 digits, the sum at X = 3.1 keeps 3 digits; at 60 all.
      {"30", "3.1", 0, "502.722685195506", 3},
      {"60", "3.1", 0, "502.798165495524", 15},
      {"60", "3.1", 40, "5.027981654955240464761278925184125880476E+2", 32},
      // At a point Y is the point's Y.
      {"30", "0.5", 0, "234", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.precision) + " " + c.x);
    const LoadResult loaded = load_coefficients(c.precision, file, KeepTexts::yes);
    ASSERT_FALSE(loaded.failure);
    EvaluateOptions options;
    options.certify = true;
    options.digits = c.digits;
    const CalculateResult r = evaluate_loaded(*loaded.coefficients, c.x, options);
    ASSERT_FALSE(r.failure);
    EXPECT_EQ(r.text, c.text);
    ASSERT_TRUE(r.certain);
    EXPECT_EQ(*r.certain, c.certain);
    EXPECT_EQ(r.shown_digits, c.digits == 0 ? 15 : c.digits);
    // The text is today's, certificate or not.
    options.certify = false;
    const CalculateResult plain = evaluate_loaded(*loaded.coefficients, c.x, options);
    EXPECT_EQ(plain.text, r.text);
    EXPECT_FALSE(plain.certain);
  }
  // Without the lines kept there is nothing to certify with.
  const LoadResult bare = load_coefficients("30", file);
  EXPECT_EQ(coefficient_lines(*bare.coefficients), nullptr);
  EvaluateOptions options;
  options.certify = true;
  EXPECT_FALSE(evaluate_loaded(*bare.coefficients, "3.1", options).certain);
}

// The precision is doubled until every shown digit is certain, from the
// lines read once: the file may be gone by then.
TEST_F(CertifiedFlows, PrecisionRisesUntilEveryDigitIsCertain) {
  const std::string file = cancelling_file(path("c.nxc"));
  // Every digit right, for comparison: the sum at 1000 digits.
  const LoadResult reference = load_coefficients("1000", file);
  const LoadResult loaded = load_coefficients("20", file, KeepTexts::yes);
  ASSERT_FALSE(loaded.failure);
  fs::remove(file);
  struct Case {
    const char* x;
    std::uint16_t digits;
    std::uint16_t top;
    Certainty certainty;
    std::uint16_t precision;
  };
  const Case cases[] = {
      {"0.5", 0, kTopDigits, Certainty::all, 40},
      {"3.1", 0, kTopDigits, Certainty::all, 80},
      {"3.1", 25, kTopDigits, Certainty::all, 80},
      {"3.1", 0, 40, Certainty::top, 40},
      // Values kept at 80 digits serve the next X that needs more than 20.
      {"2.0625", 0, kTopDigits, Certainty::all, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EvaluateOptions options;
    options.digits = c.digits;
    const CertainResult r = evaluate_until_certain(*loaded.coefficients, c.x, options, c.top);
    ASSERT_FALSE(r.result.failure);
    EXPECT_EQ(r.certainty, c.certainty);
    EXPECT_EQ(r.result.precision, c.precision);
    ASSERT_TRUE(r.result.certain);
    EXPECT_EQ(*r.result.certain == r.result.shown_digits, c.certainty == Certainty::all);
    if (c.certainty == Certainty::all)
      EXPECT_EQ(r.result.text, evaluate_loaded(*reference.coefficients, c.x, options).text);
  }
  EXPECT_EQ(loaded_precision(*loaded.coefficients), 20);
}

// Where no precision can certify the shown text, the raising stops after one
// doubling (its bound then far below the last digit, or an exact zero again)
// instead of climbing to the top.
TEST_F(CertifiedFlows, RaisingStopsWhereTheTextItselfIsUncertain) {
  struct Case {
    const char* file;
    const char* x;
    const char* text;
    std::uint16_t precision;
  };
  const Case cases[] = {
      // 0.1 - 0.1 X at 1: an exact zero, which no bound of inexact readings reaches.
      {"2\r\n1.0E-1\r\n-1.0E-1\r\n", "1", "0", 40},
      // Below the extended range the shown form is 0.
      {"1\r\n1.5E-6000\r\n", "3", "0", 40},
      // Beyond it, INF.
      {"2\r\n0\r\n1.0E+4000\r\n", "1e999", "INF", 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    spit(path("c.nxc"), c.file);
    const LoadResult loaded = load_coefficients("20", path("c.nxc"), KeepTexts::yes);
    ASSERT_FALSE(loaded.failure);
    const CertainResult r = evaluate_until_certain(*loaded.coefficients, c.x, EvaluateOptions{});
    EXPECT_EQ(r.certainty, Certainty::text);
    EXPECT_EQ(r.result.text, c.text);
    EXPECT_EQ(r.result.precision, c.precision);
    EXPECT_EQ(r.result.certain, 0);
  }
}

}  // namespace
