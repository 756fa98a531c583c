/*
 * Runs the two command flows end to end through real files: approximate() turns points given as
 * text into a coefficients file, and calculate() or the load-then-evaluate pair reads one back and
 * gives Y as text. Most tests write a file with the first flow and then check its bytes or feed it
 * to the second. Failures are compared by stage, message and cell, which also pins the order in
 * which the inputs are examined. The working precision and the storage failure counter are global
 * state shared by the tests, so a test that arms the counter disarms it again before checking
 * results.
 */
#include "flows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "approx.h"
#include "coeff_file.h"
#include "float_internal.h"

namespace fs = std::filesystem;

namespace {

// A private directory for the files of one test, removed afterwards.
struct TempDir {
  fs::path path;
  // The name joins the process id and the test name, so parallel processes stay apart. The suite
  // name is not part of it, so two suites with a test of the same name share a path, which works
  // because each test removes its directory before the next one runs. It must be constructed
  // inside a running test, since current_test_info() is null elsewhere.
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = fs::temp_directory_path() /
           ("nodalix_flows_" + std::to_string(::getpid()) + "_" + info->name());
    // Clears leftovers of an earlier run that ended without the destructor and happened to have
    // the same process id; the tests rely on finding no file at first.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

using nxtest::slurp;
using nxtest::spit;

ApproximateRequest request_for(const std::vector<PointText>& points, const std::string& file,
                               const std::string& precision = "20") {
  ApproximateRequest r;
  r.precision_text = precision;
  r.points = points;
  r.file_name = file;
  return r;
}

// Folds a failure into the returned text behind "failure: ", so that one string comparison covers
// both outcomes and a mismatch prints the message.
std::string calc(const std::string& file, const std::string& x, const std::string& precision = "20") {
  CalculateRequest r;
  r.precision_text = precision;
  r.file_name = file;
  r.x_text = x;
  const CalculateResult result = calculate(r);
  return result.failure ? "failure: " + result.failure->message : result.text;
}

// The line through both points has slope (7 - 2) / (3 - 1) = 2.5 and constant 2 - 2.5 = -0.5, so
// the expected Y at X = 2 is 4.5 and at X = -1 is -3.
const std::vector<PointText> kLine = {{"1", "2"}, {"3", "7"}};

TEST(Approximate, PrecisionFailuresComeFirstAndWriteNothing) {
  TempDir dir;
  const std::string out = dir.file("c.nxc");
  struct Case {
    const char* precision;
    const char* message;
  };
  // "65536" becomes 0 once cut to 16 bits and fails like "0", while 65261 fits 16 bits and is
  // refused for its own size. "$FFFF" gets the range message, not the integer one, so the dollar
  // form does parse as a number.
  const Case cases[] = {
      {"abc", kMsgPrecisionInteger}, {"", kMsgPrecisionInteger},   {"1.5", kMsgPrecisionInteger},
      {"0", kMsgPrecisionRange},     {"65536", kMsgPrecisionRange}, {"65261", kMsgPrecisionRange},
      {"-1", kMsgPrecisionRange},    {"$FFFF", kMsgPrecisionRange},
  };
  for (const Case& c : cases) {
    // Bad points too: the precision is reported before anything else.
    auto f = approximate(request_for({{"x", "y"}}, out, c.precision));
    ASSERT_TRUE(f.has_value()) << c.precision;
    EXPECT_EQ(f->stage, FlowStage::precision) << c.precision;
    EXPECT_EQ(f->message, c.message) << c.precision;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(Approximate, PrecisionIsCutTo16Bits) {
  TempDir dir;
  const std::string a = dir.file("a.nxc"), b = dir.file("b.nxc");
  ASSERT_FALSE(approximate(request_for(kLine, a, "7")));
  // 65543 - 65536 = 7, so this request must behave exactly like the one before it.
  ASSERT_FALSE(approximate(request_for(kLine, b, "65543")));
  EXPECT_EQ(slurp(a), slurp(b));
  // The file holds the count, then the constant term, then the slope, each line ended by CR LF.
  // Seven significant digits are written, trailing zeros included.
  EXPECT_EQ(slurp(a), "2\r\n-5.000000E-1\r\n2.500000\r\n");
}

TEST(Approximate, PointFailuresNameTheirCell) {
  TempDir dir;
  const std::string out = dir.file("c.nxc");
  struct Case {
    std::vector<PointText> points;
    FlowStage stage;
    const char* message;
    int row, column;
  };
  // Rows count from 1, column 0 is X and column 1 is Y. The first case has four bad cells and must
  // name the first X, and an empty list is reported as if that same cell were bad. 1e4933 lies
  // just past the largest extended value, about 1.19e4932, so overflow counts as a bad number and
  // not as infinity.
  const Case cases[] = {
      {{{"", ""}, {"", ""}}, FlowStage::x_cell, kMsgXNumber, 1, 0},
      {{{"1", "2"}, {"x", "3"}}, FlowStage::x_cell, kMsgXNumber, 2, 0},
      {{{"1", ""}, {"2", "3"}}, FlowStage::y_cell, kMsgYNumber, 1, 1},
      {{{"1", "2"}, {"2", "3"}, {"3", "1e5000"}}, FlowStage::y_cell, kMsgYNumber, 3, 1},
      {{{"1", "2"}, {"1e4933", "3"}}, FlowStage::x_cell, kMsgXNumber, 2, 0},
      {{}, FlowStage::x_cell, kMsgXNumber, 1, 0},
  };
  for (const Case& c : cases) {
    auto f = approximate(request_for(c.points, out));
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->stage, c.stage);
    EXPECT_EQ(f->message, c.message);
    EXPECT_EQ(f->row, c.row);
    EXPECT_EQ(f->column, c.column);
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(Approximate, OnePointIsAConstant) {
  TempDir dir;
  // With a single point the polynomial has degree 0, so the point's X does not matter and
  // evaluating at 100 gives Y back.
  ASSERT_FALSE(approximate(request_for({{"4", "-0.25"}}, dir.file("c.nxc"), "5")));
  EXPECT_EQ(slurp(dir.file("c.nxc")), "1\r\n-2.5000E-1\r\n");
  EXPECT_EQ(calc(dir.file("c.nxc"), "100"), "-0.25");
}

TEST(Approximate, DecimalSeparatorIsAParameter) {
  TempDir dir;
  auto r = request_for({{"1,0", "2"}, {"3", "7,0"}}, dir.file("c.nxc"), "7");
  // The separator applies to the cells only: the file written below still uses a dot.
  r.decimal_separator = ",";
  ASSERT_FALSE(approximate(r));
  EXPECT_EQ(slurp(dir.file("c.nxc")), "2\r\n-5.000000E-1\r\n2.500000\r\n");
}

TEST(Approximate, ReportsStartAndEachLevel) {
  TempDir dir;
  // X = 1 appears twice with different Y values. That is no failure, and the repeated point still
  // counts as one of the four levels.
  auto r = request_for({{"0", "1"}, {"1", "2"}, {"2", "5"}, {"1", "9"}}, dir.file("c.nxc"));
  std::vector<int> events;
  // Stored negated, so that the start event cannot be mistaken for a level in the one list that
  // records their order.
  r.on_start = [&](int n) { events.push_back(-n); };
  r.on_level = [&] { events.push_back(1); };
  ASSERT_FALSE(approximate(r));
  EXPECT_EQ(events, (std::vector<int>{-4, 1, 1, 1, 1}));
}

TEST(Approximate, WriteFailure) {
  TempDir dir;
  // A missing parent directory and an empty name both surface at the write stage, after the points
  // have been accepted.
  for (const std::string& name : {dir.file("missing/c.nxc"), std::string()}) {
    auto f = approximate(request_for(kLine, name));
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->stage, FlowStage::file_write);
    EXPECT_EQ(f->message, kMsgWriteError);
  }
}

// Each storage request is made to fail in turn; every run either writes the
// file or reports the message of the stage where the failure struck, and
// leaves the file alone. The sanitizer build checks that nothing leaks.
TEST(Approximate, StorageFailureAtAnyPoint) {
  TempDir dir;
  const std::string out = dir.file("c.nxc");
  const std::vector<PointText> points = {{"0", "1"}, {"0.5", "-2"}, {"2", "3"}, {"3", "4"}};
  // An undisturbed run supplies the reference bytes. The file is removed afterwards, or the check
  // that a failed run leaves no file would find this one.
  ASSERT_FALSE(approximate(request_for(points, out)));
  const std::string good = slurp(out);
  fs::remove(out);
  bool completed = false;
  // Raising fail_at moves the failure one storage request later on each round. Once it exceeds the
  // number of requests a run makes, nothing fails and the loop ends; the limit of 20000 only keeps
  // the loop finite, and the check on completed shows that it was not reached.
  for (std::int64_t fail_at = 1; fail_at < 20000 && !completed; ++fail_at) {
    mp_storage_reset(fail_at);
    auto f = approximate(request_for(points, out));
    mp_storage_reset();
    if (!f) {
      completed = true;
      EXPECT_EQ(slurp(out), good);
      break;
    }
    ASSERT_TRUE(f->stage == FlowStage::conversion || f->stage == FlowStage::build ||
                f->stage == FlowStage::file_write)
        << static_cast<int>(f->stage);
    // Conversion and build share the memory message, while a storage failure during writing is
    // reported as a plain write error.
    EXPECT_EQ(f->message, f->stage == FlowStage::file_write ? kMsgWriteError : kMsgMemoryApprox);
    EXPECT_FALSE(fs::exists(out)) << "fail_at " << fail_at;
  }
  EXPECT_TRUE(completed);
}

TEST(Calculate, ResultsAndFailures) {
  TempDir dir;
  const std::string file = dir.file("c.nxc");
  ASSERT_FALSE(approximate(request_for(kLine, file)));
  EXPECT_EQ(calc(file, "2"), "4.5");
  EXPECT_EQ(calc(file, " -1 "), "-3");
  EXPECT_EQ(calc(file, "2", "0"), "4.5");  // any precision is accepted here
  EXPECT_EQ(calc(file, "2", "x"), std::string("failure: ") + kMsgPrecisionInteger);
  EXPECT_EQ(calc(file, "abc"), std::string("failure: ") + kMsgXNumber);
  EXPECT_EQ(calc(file, "1e5000"), std::string("failure: ") + kMsgXNumber);
  // The file is read before X is looked at.
  EXPECT_EQ(calc(dir.file("none.nxc"), "abc"), std::string("failure: ") + kMsgReadError);
  EXPECT_EQ(calc("", "1"), std::string("failure: ") + kMsgReadError);

  CalculateRequest r;
  r.precision_text = "20";
  r.file_name = file;
  r.x_text = "0,1";
  r.decimal_separator = ",";
  // 2.5 * 0.1 - 0.5 = -0.25, shown with a comma because in this flow the separator governs the
  // result text as well as X.
  EXPECT_EQ(calculate(r).text, "-0,25");
}

TEST(Calculate, StagesOfFailure) {
  TempDir dir;
  CalculateRequest r;
  r.precision_text = "20";
  r.file_name = dir.file("none.nxc");
  r.x_text = "1";
  CalculateResult res = calculate(r);
  ASSERT_TRUE(res.failure.has_value());
  EXPECT_EQ(res.failure->stage, FlowStage::file_read);
  // The file still does not exist here, so getting the precision stage shows that precision is
  // checked before the file is opened. Only after the file is created below can the X stage be
  // reached.
  r.precision_text = "-";
  res = calculate(r);
  ASSERT_TRUE(res.failure.has_value());
  EXPECT_EQ(res.failure->stage, FlowStage::precision);
  spit(r.file_name, "1\r\n2.0\r\n");
  r.precision_text = "20";
  r.x_text = "";
  res = calculate(r);
  ASSERT_TRUE(res.failure.has_value());
  EXPECT_EQ(res.failure->stage, FlowStage::x_text);
  EXPECT_EQ(res.failure->message, kMsgXNumber);
}

TEST(Calculate, EmptyPolynomialAndInfinities) {
  TempDir dir;
  const std::string empty = dir.file("empty.nxc");
  // A count of zero and a file of nothing but blanks both read as a polynomial without terms,
  // whose value is 0 everywhere.
  spit(empty, "0\r\n");
  EXPECT_EQ(calc(empty, "5"), "0");
  spit(empty, " \r\n\r\n");
  EXPECT_EQ(calc(empty, "5"), "0");

  const std::string big = dir.file("big.nxc");
  // The slope 1e4900 fits the extended range, but times 1e100 it gives 1e5000, which does not and
  // is shown as INF. Times 1e-4800 it comes back into range as 1E100.
  ASSERT_FALSE(approximate(request_for({{"0", "0"}, {"1", "1e4900"}}, big)));
  EXPECT_EQ(calc(big, "1e100"), "INF");
  EXPECT_EQ(calc(big, "-1e100"), "-INF");
  EXPECT_EQ(calc(big, "1e-4800"), "1E100");
}

TEST(Calculate, StorageFailureAtAnyPoint) {
  TempDir dir;
  const std::string file = dir.file("c.nxc");
  ASSERT_FALSE(approximate(request_for({{"0", "1"}, {"1", "3"}, {"2", "-1"}}, file)));
  bool completed = false;
  for (std::int64_t fail_at = 1; fail_at < 20000 && !completed; ++fail_at) {
    mp_storage_reset(fail_at);
    CalculateRequest r;
    r.precision_text = "20";
    r.file_name = file;
    r.x_text = "0.5";
    const CalculateResult res = calculate(r);
    mp_storage_reset();
    if (!res.failure) {
      completed = true;
      // The three points lie on 1 + 5x - 3x^2, which at 0.5 is 1 + 2.5 - 0.75 = 2.75.
      EXPECT_EQ(res.text, "2.75");
      break;
    }
    // Stage and message are checked as a pair: a storage failure while reading shows up as a read
    // error, and only one during evaluation as a memory message.
    EXPECT_TRUE((res.failure->stage == FlowStage::file_read && res.failure->message == kMsgReadError) ||
                (res.failure->stage == FlowStage::evaluation && res.failure->message == kMsgMemoryCalc))
        << res.failure->message;
  }
  EXPECT_TRUE(completed);
}

// A polynomial of degree 9 with small integer coefficients, sampled at
// X = 0..9, comes back from a 1000-digit file within 10^-950 of each
// coefficient.
TEST(Approximate, DegreeNineComesBackAtThousandDigits) {
  TempDir dir;
  const std::string file = dir.file("p9.nxc");
  const int c[10] = {3, -1, 4, 1, -5, 9, -2, 6, -5, 3};
  std::vector<PointText> points;
  for (int x = 0; x <= 9; ++x) {
    long long y = 0, power = 1;
    // The power is multiplied up after each term is added, so at x = 0 only c[0] counts. At x = 9
    // it ends at 9^10 = 3486784401, beyond 32 bits, hence long long.
    for (int i = 0; i <= 9; ++i, power *= x) y += c[i] * power;
    points.push_back({std::to_string(x), std::to_string(y)});
  }
  ASSERT_FALSE(approximate(request_for(points, file, "1000")));
  // Sets the global precision for the reading and the subtractions below, so it has to come first;
  // at fewer digits the comparison could not resolve 10^-950.
  mpf_set_default_digits(1000);
  tarr cs;
  read_coeff_file(file, cs);
  ASSERT_EQ(cs.size(), 10u);
  // 2^-3156 < 10^-950.
  mpf_temp diff, exact;
  for (int i = 0; i <= 9; ++i) {
    mpf_set_int(exact, c[i]);
    mpf_sub(cs[i], exact, diff);
    // An exact match leaves a zero difference, which is accepted before its binary order is looked
    // at.
    EXPECT_TRUE(mpf_is_zero(diff) || s_mpf_order(diff) <= -3156) << "coefficient " << i;
  }
}

}  // namespace

namespace {

TEST(Approximate, CancelStopsTheBuildAndKeepsTheFile) {
  TempDir dir;
  const std::string out = dir.file("c.nxc");
  // The earlier content must survive, which shows that a cancelled run does not even truncate its
  // target.
  spit(out, "previous\r\n");
  std::vector<PointText> points;
  for (int i = 0; i < 40; ++i) points.push_back({std::to_string(i), std::to_string(i % 7)});
  std::atomic<bool> stop{false};
  int levels = 0;
  ApproximateRequest r = request_for(points, out, "300");
  r.cancel = &stop;
  // The flag is raised from within the fifth level's callback. The count staying at 5 of 40 shows
  // that it is looked at before another level completes.
  r.on_level = [&] {
    if (++levels == 5) stop = true;
  };
  const auto f = approximate(r);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->stage, FlowStage::cancelled);
  EXPECT_EQ(levels, 5);
  EXPECT_EQ(slurp(out), "previous\r\n");
}

// One read serves every X: each text is the one calculate() gives.
TEST(Calculate, LoadedOnceGivesTheSameTexts) {
  TempDir dir;
  const std::string file = dir.file("c.nxc");
  ASSERT_FALSE(approximate(request_for({{"0", "1"}, {"1", "3"}, {"2", "-4"}, {"5", "0.25"}}, file, "40")));
  LoadResult loaded = load_coefficients("30", file);
  ASSERT_FALSE(loaded.failure.has_value());
  EXPECT_EQ(coefficient_count(*loaded.coefficients), 4u);
  mpf_set_default_digits(7);  // evaluation does not depend on what ran in between
  // 1e4000 is a valid X whose cube is far outside the extended range, so the overflow text is
  // compared as well.
  for (const char* x : {"0", "1", "2.5", "-3e2", "1e4000"}) {
    const CalculateResult once = evaluate_loaded(*loaded.coefficients, x);
    ASSERT_FALSE(once.failure.has_value()) << x;
    EXPECT_EQ(once.text, calc(file, x, "30")) << x;
  }
  EXPECT_EQ(evaluate_loaded(*loaded.coefficients, "abc").failure->stage, FlowStage::x_text);
  EXPECT_EQ(load_coefficients("30", dir.file("none.nxc")).failure->stage, FlowStage::file_read);
  EXPECT_EQ(load_coefficients("3x", file).failure->stage, FlowStage::precision);
}

TEST(Approximate, WorkGrowsWithTheSquareOfTheLevel) {
  // Work done is the sum of the squares of the levels finished. Levels beyond the number of points
  // count as the last one, so 20 of 10 gives the same 385 as 10 of 10, and the total of 485 keeps
  // a further 10^2 beyond the levels.
  EXPECT_EQ(build_work_done(0, 10), 0);
  EXPECT_EQ(build_work_done(3, 10), 1 + 4 + 9);
  EXPECT_EQ(build_work_done(20, 10), build_work_done(10, 10));
  EXPECT_EQ(build_work(10), build_work_done(10, 10) + 100);
}

}  // namespace

namespace {

// Exact input reads the coefficients file's number text at the working
// precision: values the extended type holds exactly give the same file as
// without it, others a closer one; a bad text names its cell.
TEST(Approximate, ExactInput) {
  TempDir dir;
  const std::string plain = dir.file("plain.nxc"), exact = dir.file("exact.nxc");
  // Each of these values is a sum of a few powers of two, so going through the extended type loses
  // nothing and both files must match byte for byte.
  const std::vector<PointText> representable = {{"0.5", "-2.25"}, {"3", "1e3"}, {"-4", "0.125"}};
  ASSERT_FALSE(approximate(request_for(representable, plain, "60")));
  auto r = request_for(representable, exact, "60");
  r.exact_input = true;
  ASSERT_FALSE(approximate(r));
  EXPECT_EQ(slurp(exact), slurp(plain));

  // 0.1 is no binary fraction: through the extended type it is off in the
  // 20th digit, read exactly it is off by a unit of the 60th at most.
  r.points = {{"0", "0.1"}, {"1", "0.1"}};
  ASSERT_FALSE(approximate(r));
  // Both Y values are equal, so the slope is exactly zero and is written with all 60 digits.
  const std::string zero = "0." + std::string(59, '0') + "\r\n";
  const std::string near = slurp(exact);
  // Rounding in the last place may land on either side of 0.1, and just below it the exponent
  // changes too, so both neighbouring texts are accepted.
  EXPECT_TRUE(near == "2\r\n1." + std::string(59, '0') + "E-1\r\n" + zero ||
              near == "2\r\n9." + std::string(59, '9') + "E-2\r\n" + zero)
      << near;
  ASSERT_FALSE(approximate(request_for(r.points, plain, "60")));
  // The first 27 characters are the count line's three and 24 of the constant, enough to reach the
  // 135 where the extended value of 0.1 departs from the true one.
  EXPECT_EQ(slurp(plain).substr(0, 27), "2\r\n1.0000000000000000000135");

  struct Case {
    std::vector<PointText> points;
    FlowStage stage;
    int row;
  };
  // The text with the embedded NUL has an explicit length of 6; a parser that stopped at the NUL
  // would accept it as 2.
  const Case cases[] = {
      {{{"1", "2"}, {"abc", "3"}}, FlowStage::x_cell, 2},
      {{{"1", "2"}, {"2", "3 "}}, FlowStage::y_cell, 2},  // the file's syntax takes no blank after
      {{{"1", "2"}, {"2", "1,5"}}, FlowStage::y_cell, 2},
      {{{"1", "2"}, {std::string("2\0junk", 6), "3"}}, FlowStage::x_cell, 2},
      {{{"", "2"}, {"2", "3"}}, FlowStage::x_cell, 1},
      {{}, FlowStage::x_cell, 1},
  };
  for (const Case& c : cases) {
    r.points = c.points;
    const auto f = approximate(r);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->stage, c.stage);
    EXPECT_EQ(f->row, c.row);
  }
  // The points are still the empty list of the last case, so precision is reported first in this
  // mode too.
  r.precision_text = "none";
  EXPECT_EQ(approximate(r)->stage, FlowStage::precision);
}

// The text of the file can go to an open stream instead; the failures of
// the file stages say what and where.
TEST(Approximate, StreamAndFailureDetails) {
  TempDir dir;
  ASSERT_FALSE(approximate(request_for(kLine, dir.file("file.nxc"))));
  // A file name is given along with the stream to show that the stream takes precedence and the
  // named file is never created.
  auto r = request_for(kLine, dir.file("unused.nxc"));
  std::FILE* out = std::fopen(dir.file("stream.nxc").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  r.stream = out;
  r.stream_name = "standard output";
  EXPECT_FALSE(approximate(r));
  std::fclose(out);
  EXPECT_EQ(slurp(dir.file("stream.nxc")), slurp(dir.file("file.nxc")));
  EXPECT_FALSE(fs::exists(dir.file("unused.nxc")));

  // This device opens normally and fails on writing. The text is short enough to sit in the stdio
  // buffer, so the failure can be reported before fclose() only if approximate() flushes the
  // stream itself.
  std::FILE* full = std::fopen("/dev/full", "wb");
  r.stream = full;
  auto f = approximate(r);
  std::fclose(full);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->stage, FlowStage::file_write);
  EXPECT_EQ(f->detail, "standard output: No space left on device");

  f = approximate(request_for(kLine, dir.file("missing/c.nxc")));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->detail, dir.file("missing/c.nxc") + ": No such file or directory");
  LoadResult loaded = load_coefficients("20", dir.file("none.nxc"));
  ASSERT_TRUE(loaded.failure.has_value());
  EXPECT_EQ(loaded.failure->detail, dir.file("none.nxc") + ": No such file or directory");
  loaded = load_coefficients_at_file_precision(dir.file("none.nxc"));
  ASSERT_TRUE(loaded.failure.has_value());
  EXPECT_EQ(loaded.failure->stage, FlowStage::file_read);
  EXPECT_EQ(loaded.failure->message, kMsgReadError);
}

// Y in the file's number syntax with D digits, and X read exactly: at X = 0
// all P digits give back the constant term's line.
TEST(Calculate, DigitsAndExactX) {
  TempDir dir;
  const std::string file = dir.file("c.nxc");
  auto request = request_for({{"0.1", "1"}, {"3", "-7"}, {"-2", "0.3"}}, file, "50");
  request.exact_input = true;
  ASSERT_FALSE(approximate(request));
  const std::string text = slurp(file);
  // The file starts with "3\r\n", three characters, so the constant term runs from position 3 up
  // to the next CR.
  const std::string constant = text.substr(3, text.find('\r', 3) - 3);

  LoadResult loaded = load_coefficients_at_file_precision(file, 30);
  ASSERT_FALSE(loaded.failure.has_value());
  // The precision reported is the 50 digits the file was written with, although 30 was passed to
  // the loader.
  EXPECT_EQ(loaded_precision(*loaded.coefficients), 50);
  EvaluateOptions options;
  options.digits = 50;
  EXPECT_EQ(evaluate_loaded(*loaded.coefficients, "0", options).text, constant);
  options.digits = 5;
  EXPECT_EQ(evaluate_loaded(*loaded.coefficients, "3", options).text, "-7.0000");
  EXPECT_EQ(evaluate_loaded(*loaded.coefficients, "-2", options).text, "3.0000E-1");
  // Without a digit count the text is the short form with no trailing zeros, where five digits
  // gave 3.0000E-1.
  EXPECT_EQ(evaluate_loaded(*loaded.coefficients, "-2", EvaluateOptions{}).text, "0.3");

  // The polynomial goes through (0.1, 1) read exactly: X = 0.1 read exactly
  // gives Y = 1 to the precision; through the extended type it is another X.
  options.digits = 40;
  // Showing 40 of the 50 digits leaves room for rounding in the last places. The extended 0.1 is
  // off by about 1.4e-21, which is well within the 40 digits shown, so the other mode must give a
  // different text.
  options.exact_input = true;
  EXPECT_EQ(evaluate_loaded(*loaded.coefficients, "0.1", options).text, "1." + std::string(39, '0'));
  options.exact_input = false;
  EXPECT_NE(evaluate_loaded(*loaded.coefficients, "0.1", options).text, "1." + std::string(39, '0'));
  options.exact_input = true;
  // The exact syntax refuses a trailing blank, although calculate() accepts blanks around X in its
  // default mode.
  for (const char* bad : {"abc", "1 ", "", "1,5"}) {
    const CalculateResult r = evaluate_loaded(*loaded.coefficients, bad, options);
    ASSERT_TRUE(r.failure.has_value()) << bad;
    EXPECT_EQ(r.failure->stage, FlowStage::x_text);
    EXPECT_TRUE(r.text.empty());
  }
}

}  // namespace
