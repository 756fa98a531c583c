// The commands under failure: every digit-storage request of a small
// Approximate and Calculate made to fail in turn, file faults of every kind,
// and numbers at the edges of the extended range. Each run must end with the
// message of the stage that failed, keep the previous coefficients file byte
// for byte, and leave nothing behind (the sanitizer build checks for leaks).

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "approx.h"
#include "coeff_file.h"
#include "flows.h"
#include "mp_real.h"
#include "numtext.h"

namespace fs = std::filesystem;

namespace {

// Totals over the whole run, printed at the end.
struct Tally {
  long storage_faults = 0;
  long file_faults = 0;
};
Tally g_tally;

// Counts of one test, in the log and in the XML report.
void note(const std::string& what, long count) {
  std::string key = what;
  for (char& c : key)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  ::testing::Test::RecordProperty(key, std::to_string(count));
  std::printf("[ reliability ] %s: %ld\n", what.c_str(), count);
}

class TallyReport : public ::testing::Environment {
 public:
  void TearDown() override {
    std::printf("[ reliability ] storage failures injected and survived: %ld; file faults survived: %ld\n",
                g_tally.storage_faults, g_tally.file_faults);
  }
};
const auto* const g_report = ::testing::AddGlobalTestEnvironment(new TallyReport);

using nxtest::slurp;
using nxtest::spit;

using nxtest::entries;

// The point is at the same place in every run only if the scratch stacks
// start empty: they keep their blocks from one call to the next.
void fresh_storage(std::int64_t fail_at = 0) {
  mpf_scratch_release();
  mp_storage_reset(fail_at);
}

// Failure injection ends with the test even when an assertion returns early.
struct storage_seam_scope {
  ~storage_seam_scope() { mp_storage_reset(); }
};

// Lifts and restores the file size limit; a write beyond it fails as on a
// full disk instead of raising SIGXFSZ.
class file_size_limit {
 public:
  explicit file_size_limit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    small.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~file_size_limit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
  bool ok_ = false;
};

class Reliability : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nodalix-rel-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    mp_storage_reset();
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
    mpf_set_default_bits(240);
  }

  fs::path path(const std::string& name) const { return dir_ / name; }

  static ApproximateRequest approx_request(const std::vector<PointText>& points, const fs::path& file,
                                           const std::string& precision) {
    ApproximateRequest r;
    r.precision_text = precision;
    r.points = points;
    r.file_name = file.string();
    return r;
  }

  static CalculateResult calc(const fs::path& file, const std::string& x, const std::string& precision) {
    CalculateRequest r;
    r.precision_text = precision;
    r.file_name = file.string();
    r.x_text = x;
    return calculate(r);
  }

  static std::string calc_text(const fs::path& file, const std::string& x, const std::string& precision) {
    const CalculateResult r = calc(file, x, precision);
    return r.failure ? "failure: " + r.failure->message : r.text;
  }

  fs::path dir_;
};

// Six points at 40 digits: the example of a small command.
const std::vector<PointText> kSixPoints = {{"0.5", "1"},   {"-1.25", "-2.5"}, {"2", "3.75"},
                                           {"3.75", "0"}, {"-3", "1e-3"},    {"7.1", "-4.2"}};
const char* const kForty = "40";

// The request count of a command run that no failure touched.
template <typename Run>
std::int64_t requests_of(Run&& run) {
  fresh_storage();
  run();
  return mp_storage_requests();
}

// ---- Storage failures through the commands --------------------------------

// The commands whose every storage request is made to fail: the small
// example, and one long enough for the fast products and the recursive
// division.
struct Job {
  const char* what;
  std::vector<PointText> points;
  const char* precision;
};
const Job kJobs[] = {
    {"six points at 40 digits", kSixPoints, kForty},
    {"three points at 1000 digits", {{"0.1", "3"}, {"-2.7", "1.25"}, {"5", "-0.3"}}, "1000"},
};

TEST_F(Reliability, ApproximateSurvivesEveryStorageFailure) {
  storage_seam_scope seam;
  const fs::path target = path("coeff.nxc");
  const fs::path reference = path("reference.nxc");
  for (const Job& job : kJobs) {
    SCOPED_TRACE(job.what);
    ASSERT_FALSE(approximate(approx_request(job.points, reference, job.precision)));
    const std::string expected = slurp(reference);
    fs::remove(reference);
    // The previous file is from another polynomial, so that a partial
    // replacement could not pass for it.
    ASSERT_FALSE(approximate(approx_request({{"1", "2"}, {"3", "7"}}, target, job.precision)));
    const std::string previous = slurp(target);
    ASSERT_NE(previous, expected);
    const auto before = entries(dir_);

    const auto run = [&] { return approximate(approx_request(job.points, target, job.precision)); };
    const auto run_aside = [&] {
      EXPECT_FALSE(approximate(approx_request(job.points, reference, job.precision)));
      fs::remove(reference);
    };
    const std::int64_t requests = requests_of(run_aside);
    ASSERT_GT(requests, 0);
    EXPECT_EQ(requests_of(run_aside), requests) << "the request sequence must not depend on earlier runs";

    // A failure later in the sequence can only strike at the same or a later stage.
    FlowStage last_stage = FlowStage::conversion;
    std::set<FlowStage> stages;
    for (std::int64_t k = 1; k <= requests; ++k) {
      SCOPED_TRACE("storage request " + std::to_string(k) + " of " + std::to_string(requests));
      fresh_storage(k);
      const auto failure = run();
      const std::int64_t made = mp_storage_requests();
      mp_storage_reset();
      ASSERT_TRUE(failure.has_value());
      EXPECT_GE(made, k);
      ASSERT_TRUE(failure->stage == FlowStage::conversion || failure->stage == FlowStage::build ||
                  failure->stage == FlowStage::file_write)
          << static_cast<int>(failure->stage);
      EXPECT_EQ(failure->message, failure->stage == FlowStage::file_write ? kMsgWriteError : kMsgMemoryApprox);
      EXPECT_GE(static_cast<int>(failure->stage), static_cast<int>(last_stage));
      stages.insert(failure->stage);
      last_stage = failure->stage;
      ASSERT_EQ(slurp(target), previous);
      ASSERT_EQ(entries(dir_), before);
      ++g_tally.storage_faults;
    }
    EXPECT_EQ(stages.size(), 3u) << "conversion, build and file write each fail somewhere";

    fresh_storage(requests + 1);
    EXPECT_FALSE(run());
    EXPECT_EQ(mp_storage_requests(), requests);
    mp_storage_reset();
    EXPECT_EQ(slurp(target), expected);
    note(std::string("approximate, ") + job.what + ", storage failures", static_cast<long>(requests));
  }
}

TEST_F(Reliability, CalculateSurvivesEveryStorageFailure) {
  storage_seam_scope seam;
  const fs::path file = path("coeff.nxc");
  for (const Job& job : kJobs) {
    SCOPED_TRACE(job.what);
    ASSERT_FALSE(approximate(approx_request(job.points, file, job.precision)));
    const std::string bytes = slurp(file);
    const std::string expected = calc_text(file, "1.5", job.precision);
    ASSERT_EQ(expected.find("failure"), std::string::npos) << expected;

    const std::int64_t requests = requests_of([&] { calc(file, "1.5", job.precision); });
    ASSERT_GT(requests, 0);
    FlowStage last_stage = FlowStage::file_read;
    for (std::int64_t k = 1; k <= requests; ++k) {
      SCOPED_TRACE("storage request " + std::to_string(k) + " of " + std::to_string(requests));
      fresh_storage(k);
      const CalculateResult r = calc(file, "1.5", job.precision);
      mp_storage_reset();
      ASSERT_TRUE(r.failure.has_value());
      EXPECT_TRUE(r.text.empty());
      ASSERT_TRUE(r.failure->stage == FlowStage::file_read || r.failure->stage == FlowStage::evaluation)
          << static_cast<int>(r.failure->stage);
      EXPECT_EQ(r.failure->message, r.failure->stage == FlowStage::file_read ? kMsgReadError : kMsgMemoryCalc);
      EXPECT_GE(static_cast<int>(r.failure->stage), static_cast<int>(last_stage));
      last_stage = r.failure->stage;
      ++g_tally.storage_faults;
    }
    EXPECT_EQ(last_stage, FlowStage::evaluation);
    EXPECT_EQ(slurp(file), bytes);
    fresh_storage(requests + 1);
    EXPECT_EQ(calc_text(file, "1.5", job.precision), expected);
    mp_storage_reset();
    note(std::string("calculate, ") + job.what + ", storage failures", static_cast<long>(requests));
  }
}

// The commands with their certificates: a failure before or during the
// write keeps the previous file; one in the certificate after the write
// leaves the new file whole and says the certificate failed; a Calculate
// that raises its precision fails as a Calculate does.
TEST_F(Reliability, CertifiedCommandsSurviveEveryStorageFailure) {
  storage_seam_scope seam;
  const fs::path target = path("coeff.nxc");
  const fs::path reference = path("reference.nxc");
  ASSERT_FALSE(approximate(approx_request(kSixPoints, reference, kForty)));
  const std::string written = slurp(reference);
  fs::remove(reference);

  struct Variant {
    const char* what;
    bool correct_digits;
  };
  for (const Variant& variant : {Variant{"certify", false}, Variant{"correct digits", true}}) {
    SCOPED_TRACE(variant.what);
    ApproximateRequest request = approx_request(kSixPoints, target, kForty);
    request.certify = true;
    request.correct_digits = variant.correct_digits;
    ApproximateRequest aside = request;
    aside.file_name = reference.string();
    const auto run_aside = [&] {
      EXPECT_FALSE(approximate_certified(aside).failure);
      fs::remove(reference);
    };
    ASSERT_FALSE(approximate_certified(aside).failure);
    const std::string expected = slurp(reference);
    if (!variant.correct_digits) {
      ASSERT_EQ(expected, written);
    }
    fs::remove(reference);
    const std::int64_t requests = requests_of(run_aside);
    ASSERT_GT(requests, 0);

    std::set<FlowStage> stages;
    for (std::int64_t k = 1; k <= requests; ++k) {
      SCOPED_TRACE("storage request " + std::to_string(k) + " of " + std::to_string(requests));
      spit(target, "2\r\n1.0\r\n2.0\r\n");
      fresh_storage(k);
      const ApproximateResult r = approximate_certified(request);
      mp_storage_reset();
      if (r.failure) {
        ASSERT_TRUE(r.failure->stage == FlowStage::conversion || r.failure->stage == FlowStage::build ||
                    r.failure->stage == FlowStage::file_write)
            << static_cast<int>(r.failure->stage);
        EXPECT_EQ(r.failure->message,
                  r.failure->stage == FlowStage::file_write ? kMsgWriteError : kMsgMemoryApprox);
        EXPECT_FALSE(r.certificate);
        ASSERT_EQ(slurp(target), "2\r\n1.0\r\n2.0\r\n");
        stages.insert(r.failure->stage);
      } else {
        // Only a certificate after the write can fail and leave the file.
        ASSERT_FALSE(variant.correct_digits);
        ASSERT_TRUE(r.certificate_failure);
        EXPECT_EQ(r.certificate_failure->stage, FlowStage::certificate);
        EXPECT_EQ(r.certificate_failure->message, kMsgMemoryApprox);
        EXPECT_FALSE(r.certificate);
        ASSERT_EQ(slurp(target), expected);
        stages.insert(FlowStage::certificate);
      }
      ASSERT_EQ(entries(dir_), std::set<std::string>{"coeff.nxc"});
      ++g_tally.storage_faults;
    }
    EXPECT_EQ(stages.count(variant.correct_digits ? FlowStage::build : FlowStage::certificate), 1u);
    note(std::string("approximate, ") + variant.what + ", storage failures", static_cast<long>(requests));
  }

  // Calculate read at 8 digits of a 40-digit file: 15 digits of Y need more.
  const auto raised = [&] {
    const LoadResult loaded = load_coefficients("8", reference.string(), KeepTexts::yes);
    if (loaded.failure) {
      CalculateResult failed;
      failed.failure = loaded.failure;
      return CertainResult{failed, Certainty::unknown};
    }
    return evaluate_until_certain(*loaded.coefficients, "1.5", EvaluateOptions{});
  };
  spit(reference, written);
  const CertainResult good = raised();
  ASSERT_EQ(good.certainty, Certainty::all);
  ASSERT_GT(good.result.precision, 8);
  const std::int64_t requests = requests_of(raised);
  for (std::int64_t k = 1; k <= requests; ++k) {
    SCOPED_TRACE("calculate, storage request " + std::to_string(k) + " of " + std::to_string(requests));
    fresh_storage(k);
    const CertainResult r = raised();
    mp_storage_reset();
    ASSERT_TRUE(r.result.failure.has_value());
    EXPECT_TRUE(r.result.text.empty());
    EXPECT_FALSE(r.result.certain);
    EXPECT_EQ(r.result.failure->message,
              r.result.failure->stage == FlowStage::file_read ? kMsgReadError : kMsgMemoryCalc);
    ++g_tally.storage_faults;
  }
  fresh_storage(requests + 1);
  EXPECT_EQ(raised().result.text, good.result.text);
  mp_storage_reset();
  note("calculate raised, storage failures", static_cast<long>(requests));
}

// Below the commands the same failures arrive as MPXMemory with the
// allocator's own message, and the output vector stays releasable: a failed
// read leaves it empty, a failed evaluation leaves what was read.
TEST_F(Reliability, LibraryReportsMPXMemoryWithItsMessage) {
  storage_seam_scope seam;
  const fs::path file = path("coeff.nxc");
  ASSERT_FALSE(approximate(approx_request(kSixPoints, file, kForty)));
  const std::string previous = slurp(file);
  mpf_set_default_digits(40);

  const auto build = [&](tarr& cs) {
    tarr xs, ys;
    tarr_resize(xs, kSixPoints.size());
    tarr_resize(ys, kSixPoints.size());
    for (std::size_t j = 0; j < kSixPoints.size(); ++j) {
      mpf_set_ext(xs[j], *parse_ext(kSixPoints[j].x, "."));
      mpf_set_ext(ys[j], *parse_ext(kSixPoints[j].y, "."));
    }
    Interpolate(cs, xs, ys, static_cast<int>(kSixPoints.size()) - 1, {});
  };
  const auto evaluate = [&](tarr& cs) {
    read_coeff_file(file.string(), cs);
    mpf_temp x, y;
    mpf_set_ext(x, 1.5L);
    PolyValue(cs, x, y);
    return mpf_get_ext(y);
  };
  // The write, whose failures all become the file's own error.
  const auto write = [&](tarr& cs) { write_coeff_file(file.string(), cs, 40); };

  tarr good;
  build(good);
  long double good_value = 0;
  {
    tarr cs;
    good_value = evaluate(cs);
  }

  struct Stage {
    const char* name;
    std::function<void(tarr&)> run;
  };
  const Stage stages[] = {
      {"build", [&](tarr& cs) { build(cs); }},
      {"read and evaluate", [&](tarr& cs) { EXPECT_EQ(evaluate(cs), good_value); }},
  };
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.name);
    const std::int64_t requests = requests_of([&] {
      tarr cs;
      stage.run(cs);
    });
    for (std::int64_t k = 1; k <= requests; ++k) {
      SCOPED_TRACE("storage request " + std::to_string(k));
      tarr cs;
      fresh_storage(k);
      try {
        stage.run(cs);
        ADD_FAILURE() << "no failure";
      } catch (const MPXMemory& e) {
        const std::string what = e.what();
        EXPECT_TRUE(what == "mp_init_prim: alloc" || what == "mp_grow: realloc") << what;
      }
      EXPECT_TRUE(cs.size() == 0 || cs.size() == kSixPoints.size()) << cs.size();
      mp_storage_reset();
      ++g_tally.storage_faults;
    }
    note(std::string("library, ") + stage.name + ", storage failures", static_cast<long>(requests));
  }

  const std::int64_t requests = requests_of([&] { write(good); });
  ASSERT_GT(requests, 0);
  for (std::int64_t k = 1; k <= requests; ++k) {
    SCOPED_TRACE("write, storage request " + std::to_string(k));
    spit(file, "1\r\n5.\r\n");
    fresh_storage(k);
    try {
      write(good);
      ADD_FAILURE() << "no failure";
    } catch (const CoeffFileError& e) {
      EXPECT_NE(std::string(e.what()).find("mp_"), std::string::npos) << e.what();
    }
    mp_storage_reset();
    ASSERT_EQ(slurp(file), "1\r\n5.\r\n");
    ASSERT_EQ(entries(dir_), std::set<std::string>{"coeff.nxc"});
    ++g_tally.storage_faults;
  }
  note("library, write, storage failures", static_cast<long>(requests));
  fresh_storage();
  write(good);
  EXPECT_EQ(slurp(file), previous);
}

// ---- File faults -------------------------------------------------------------

// Each way of not being able to write: the command reports the write error
// after a full build, and the previous file and its directory stay as they
// were.
TEST_F(Reliability, ApproximateWriteFaultsKeepThePreviousFile) {
  const fs::path target = path("coeff.nxc");
  const std::string previous = "2\r\n1.0\r\n2.0\r\n";
  fs::create_directory(path("sub"));
  fs::create_directory(path("locked"));
  spit(path("locked/coeff.nxc"), previous);
  // A writable file there would be rewritten in place; a read-only one cannot be.
  ::chmod(path("locked/coeff.nxc").c_str(), 0444);
  fs::create_symlink("/dev/full", path("full-link.nxc"));
  fs::create_symlink("missing/coeff.nxc", path("dangling.nxc"));
  const bool root = ::geteuid() == 0;

  struct Case {
    const char* what;
    fs::path name;
    bool only_without_root = false;
  };
  const Case cases[] = {
      {"empty name", ""},
      {"a directory", path("sub")},
      {"a directory, with a slash", path("sub") / ""},
      {"a missing directory", path("missing/coeff.nxc")},
      // Root may write anywhere; a path through a regular file stops anyone.
      {"a path through a regular file", target / "coeff.nxc"},
      {"a full device", "/dev/full"},
      {"a link to a full device", path("full-link.nxc")},
      {"a link into a missing directory", path("dangling.nxc")},
      {"a read-only file in a directory without write permission", path("locked/coeff.nxc"), true},
      {"a read-only file", target, true},
  };
  for (const Case& c : cases) {
    if (c.only_without_root && root) continue;
    SCOPED_TRACE(c.what);
    spit(target, previous);
    ::chmod(target.c_str(), c.name == target ? 0444 : 0644);
    ::chmod(path("locked").c_str(), 0555);
    const auto before = entries(dir_);
    const auto failure = approximate(approx_request(kSixPoints, c.name, kForty));
    ::chmod(path("locked").c_str(), 0755);
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->stage, FlowStage::file_write);
    EXPECT_EQ(failure->message, kMsgWriteError);
    EXPECT_EQ(slurp(target), previous);
    EXPECT_EQ(slurp(path("locked/coeff.nxc")), previous);
    EXPECT_EQ(entries(dir_), before);
    EXPECT_TRUE(fs::is_empty(path("sub")));
    ++g_tally.file_faults;
  }
}

// The disk filling up at every point of the text: the file size limit is
// moved across the whole length of the new file, so a write fails at each
// stage of it, the final flush included.
TEST_F(Reliability, DiskFullAtAnyPointKeepsThePreviousFile) {
  const fs::path target = path("coeff.nxc");
  const fs::path reference = path("reference.nxc");
  // Larger than the stream's buffer, so that writes fail before the flush too.
  ASSERT_FALSE(approximate(approx_request(kSixPoints, reference, "2000")));
  const std::size_t size = slurp(reference).size();
  fs::remove(reference);
  ASSERT_GT(size, 10000u);
  const std::string previous = "1\r\n5.\r\n";
  const auto request = approx_request(kSixPoints, target, "2000");

  std::vector<rlim_t> limits = {0, 1, 2, 3, 5, 50, size - 2, size - 1};
  for (rlim_t l = 100; l < size; l += size / 24) limits.push_back(l);
  for (const rlim_t limit : limits) {
    SCOPED_TRACE("file size limit " + std::to_string(limit) + " of " + std::to_string(size));
    spit(target, previous);
    std::optional<FlowFailure> failure;
    {
      file_size_limit scope(limit);
      ASSERT_TRUE(scope.ok());
      failure = approximate(request);
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->stage, FlowStage::file_write);
    EXPECT_EQ(failure->message, kMsgWriteError);
    EXPECT_EQ(slurp(target), previous);
    EXPECT_EQ(entries(dir_), std::set<std::string>{"coeff.nxc"});
    ++g_tally.file_faults;
  }
  {
    file_size_limit scope(size);
    ASSERT_FALSE(approximate(request));
  }
  EXPECT_EQ(slurp(target).size(), size);
}

TEST_F(Reliability, CalculateReadFaults) {
  const fs::path good = path("good.nxc");
  ASSERT_FALSE(approximate(approx_request(kSixPoints, good, kForty)));
  const std::string text = slurp(good);
  const std::size_t first = text.find('\n') + 1;    // the first coefficient line
  const std::size_t second = text.find('\n', first) + 1;
  const std::string coefficients = text.substr(first);
  fs::create_directory(path("sub"));
  spit(path("count-only.nxc"), "6\r\n");
  spit(path("short.nxc"), text.substr(0, second));
  spit(path("cut-and-garbage.nxc"), "2\r\n" + text.substr(first, second - first + 5) + "#\r\n");
  spit(path("cut-in-exponent.nxc"), "1\r\n1.5E");
  spit(path("bad-count.nxc"), "six\r\n" + coefficients);
  spit(path("negative-count.nxc"), "-6\r\n" + coefficients);
  spit(path("huge-count.nxc"), "2147483647\r\n" + coefficients);
  spit(path("count-overflow.nxc"), "4294967302\r\n" + coefficients);
  spit(path("exponent-overflow.nxc"), "1\r\n1.0E+99999999999\r\n");
  spit(path("nul-in-line.nxc"), std::string("1\r\n1.5\0junk\r\n", 13));
  spit(path("unreadable.nxc"), text);
  ::chmod(path("unreadable.nxc").c_str(), 0);
  const bool root = ::geteuid() == 0;

  const fs::path names[] = {
      "",
      path("missing.nxc"),
      path("sub"),
      good / "coeff.nxc",
      path("count-only.nxc"),
      path("short.nxc"),
      path("cut-and-garbage.nxc"),
      path("cut-in-exponent.nxc"),
      path("bad-count.nxc"),
      path("negative-count.nxc"),
      path("huge-count.nxc"),
      path("count-overflow.nxc"),
      path("exponent-overflow.nxc"),
      path("nul-in-line.nxc"),
      "/dev/zero",  // endless: must fail, not keep reading
      root ? fs::path() : path("unreadable.nxc"),
  };
  for (const fs::path& name : names) {
    SCOPED_TRACE(name.string());
    // The file is read before X is looked at, and the message is the read's.
    const CalculateResult r = calc(name, "not a number", kForty);
    ASSERT_TRUE(r.failure.has_value());
    EXPECT_EQ(r.failure->stage, FlowStage::file_read);
    EXPECT_EQ(r.failure->message, kMsgReadError);
    ++g_tally.file_faults;
  }
  EXPECT_EQ(slurp(good), text);
}

// ---- Numbers at the limits ---------------------------------------------------------------

// The highest precision a command can take is 65535 (all 16 bits); it is
// clamped to 120000 bits. A 300-coefficient file written at a small precision
// evaluates there to what a small precision gives.
TEST_F(Reliability, CalculateAtTheHighestPrecisionOn300Coefficients) {
  const fs::path file = path("c300.nxc");
  std::string bytes = "300\r\n";
  long double sum = 0, scale = 1;
  for (int i = 0; i < 300; ++i) {
    const int c = i % 7 - 3;
    bytes += std::to_string(c) + ".25\r\n";
    sum += (c + (c < 0 ? -0.25L : 0.25L)) * scale;
    scale /= 2;
  }
  spit(file, bytes);
  const std::string at_max = calc_text(file, "0.5", "65535");
  ASSERT_EQ(at_max.find("failure"), std::string::npos) << at_max;
  EXPECT_EQ(mpf_default_bits, 120000);
  EXPECT_EQ(calc_text(file, "0.5", "30"), at_max);
  const auto shown = parse_ext(at_max, ".");
  ASSERT_TRUE(shown.has_value());
  EXPECT_NEAR(static_cast<double>(*shown / sum), 1.0, 1e-14) << at_max;
}

// The extreme values of the extended format, as points and as X: the largest
// finite value, the smallest denormal and negative zero, and X beyond the
// range.
TEST_F(Reliability, ExtendedRangeEdges) {
  const std::string max = "1.18973149535723176502e4932";
  const std::string denorm = "3.64519953188247460253e-4951";
  ASSERT_EQ(parse_ext(max, "."), LDBL_MAX);
  ASSERT_EQ(parse_ext(denorm, "."), LDBL_TRUE_MIN);
  ASSERT_TRUE(std::signbit(*parse_ext("-0", ".")));

  struct Case {
    const char* what;
    std::vector<PointText> points;
    std::vector<std::pair<std::string, std::string>> values;  // X, shown result
  };
  const Case cases[] = {
      {"negative zero", {{"-0", "-0"}, {"1", "2"}}, {{"-0", "0"}, {"0", "0"}, {"2", "4"}, {"-0.5", "-1"}}},
      {"largest Y",
       {{"0", max}, {"1", "-" + max}},
       {{"0", "1.18973149535723E4932"},
        {"1", "-1.18973149535723E4932"},
        {"0.5", "0"},
        {"2", "-INF"},
        {"-1", "INF"}}},
      {"largest X", {{"-" + max, "0"}, {max, "1"}}, {{"0", "0.5"}, {max, "1"}}},
      {"smallest denormal X",
       {{"0", "0"}, {denorm, "1"}},
       {{denorm, "1"}, {"7.29039906376494920506e-4951", "2"}, {"1", "INF"}, {"-1", "-INF"}, {"0", "0"}}},
      {"smallest denormal Y",
       {{"0", denorm}, {"1", "0"}},
       {{"0", "3.64519953188247E-4951"}, {"1", "0"}, {"-1", "7.29039906376495E-4951"}}},
      {"X and Y of both extremes", {{denorm, max}, {max, denorm}}, {{"0", "1.18973149535723E4932"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = path("edge.nxc");
    ASSERT_FALSE(approximate(approx_request(c.points, file, kForty)));
    for (const auto& [x, shown] : c.values) {
      EXPECT_EQ(calc_text(file, x, kForty), shown) << "X = " << x;
    }
  }

  // X beyond the range in either direction is no number, nor is an exponent
  // whose reading stopped before its last digit; far below the range X is zero.
  const fs::path file = path("line.nxc");
  ASSERT_FALSE(approximate(approx_request({{"0", "1"}, {"1", "3"}}, file, kForty)));
  for (const char* x : {"1.19e4932", "-1.19e4932", "1e4933", "-1e4999", "6e4932", "1e-5000"}) {
    SCOPED_TRACE(x);
    const CalculateResult r = calc(file, x, kForty);
    ASSERT_TRUE(r.failure.has_value());
    EXPECT_EQ(r.failure->stage, FlowStage::x_text);
    EXPECT_EQ(r.failure->message, kMsgXNumber);
  }
  EXPECT_EQ(calc_text(file, "1e-4999", kForty), "1");
  EXPECT_EQ(calc_text(file, "-1e-4952", kForty), "1");
  EXPECT_EQ(calc_text(file, "5e4931", kForty), "1E4932");
  EXPECT_EQ(calc_text(file, "1e4932", kForty), "INF");  // a result beyond the range

  // The same edges as points in the grid.
  for (const std::string& bad : {std::string("1.19e4932"), std::string("-1e5000")}) {
    const auto failure = approximate(approx_request({{"0", "1"}, {bad, "1"}}, file, kForty));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->stage, FlowStage::x_cell);
    EXPECT_EQ(failure->row, 2);
  }
}

// ---- Writes that are interrupted or cannot make a new file -------------------

bool is_temporary_name(const std::string& name) { return name.rfind(".nodalix-", 0) == 0; }

// Waits until a temporary of a write shows in the directory (or the child
// has ended); false when none showed.
bool temporary_shows(const fs::path& dir, pid_t child) {
  for (int i = 0; i < 30000; ++i) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (is_temporary_name(it->path().filename().string())) return true;
    if (::waitpid(child, nullptr, WNOHANG) != 0) return false;
    ::usleep(1000);
  }
  return false;
}

// A child that writes the file again and again, with the programs' cleanup
// installed, until a signal ends it.
pid_t fork_endless_writer(const fs::path& target, const tarr& cs, std::uint16_t digits, int sig,
                          bool cpu_limit) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  std::signal(sig, SIG_DFL);
  install_write_interrupt_cleanup();
  if (cpu_limit) {
    rlimit limit{};
    ::getrlimit(RLIMIT_CPU, &limit);
    limit.rlim_cur = 1;
    ::setrlimit(RLIMIT_CPU, &limit);
  }
  try {
    for (;;) write_coeff_file(target.string(), cs, digits);
  } catch (...) {
  }
  ::_exit(3);
}

// The signals that end a program by default, sent in the middle of a write:
// the program still ends by that signal, and the directory holds the target
// only, with either its previous or its new text.
TEST_F(Reliability, InterruptedWriteLeavesNoTemporary) {
  const fs::path target = path("coeff.nxc");
  const fs::path reference = path("reference.nxc");
  constexpr std::uint16_t digits = 3000;
  mpf_set_default_digits(digits);
  tarr cs;
  tarr_resize(cs, 40);
  for (std::size_t i = 0; i < cs.size(); ++i) mpf_set_ext(cs[i], 1.0L / static_cast<long double>(i + 3));
  write_coeff_file(reference.string(), cs, digits);
  const std::string written = slurp(reference);
  fs::remove(reference);
  const std::string previous = "1\r\n5.\r\n";

  struct Case {
    const char* what;
    int sig;
    bool cpu_limit;  // the kernel sends it when the CPU time limit is reached
  };
  const Case cases[] = {
      {"SIGINT", SIGINT, false},   {"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false},
      {"SIGQUIT", SIGQUIT, false}, {"SIGXCPU", SIGXCPU, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    spit(target, previous);
    const pid_t child = fork_endless_writer(target, cs, digits, c.sig, c.cpu_limit);
    ASSERT_GT(child, 0);
    if (!c.cpu_limit) {
      ASSERT_TRUE(temporary_shows(dir_, child));
      ::kill(child, c.sig);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.sig);
    EXPECT_EQ(entries(dir_), std::set<std::string>{"coeff.nxc"});
    const std::string now = slurp(target);
    EXPECT_TRUE(now == previous || now == written) << now.size() << " bytes";
    ++g_tally.file_faults;
  }
}

void set_age(const fs::path& p, int seconds) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Temporaries that a killed run left (SIGKILL cannot be caught) go with the
// next write beside them; anything else that only looks like one stays.
TEST_F(Reliability, WriteRemovesStaleTemporariesOfItsOwn) {
  const bool root = ::geteuid() == 0;
  const int hour = 3600;
  struct Entry {
    const char* name;
    int age;
    enum { file, directory, link } kind;
    bool other_owner;
    bool removed;
  };
  const Entry stale[] = {
      {".nodalix-Ab12Cd", hour, Entry::file, false, true},
      {".nodalix-zz99ZZ", 24 * hour, Entry::file, false, true},
      {".nodalix-Fresh1", 60, Entry::file, false, false},
      {".nodalix-Other1", hour, Entry::file, true, false},
      {".nodalix-Dir001", hour, Entry::directory, false, false},
      {".nodalix-Link01", hour, Entry::link, false, false},
      {".nodalix-old.txt", hour, Entry::file, false, false},
      {".nodalix-Ab12Cd7", hour, Entry::file, false, false},
      {"nodalix-Ab12Cd", hour, Entry::file, false, false},
  };
  std::set<std::string> expected{"coeff.nxc"};
  for (const Entry& e : stale) {
    if (e.other_owner && !root) continue;
    const fs::path p = path(e.name);
    if (e.kind == Entry::directory) fs::create_directory(p);
    else if (e.kind == Entry::link) fs::create_symlink("coeff.nxc", p);
    else spit(p, "2\r\n1.0\r\n");
    if (e.other_owner) {
      ASSERT_EQ(::chown(p.c_str(), 4242, 4242), 0);
    }
    set_age(p, e.age);
    if (!e.removed) expected.insert(e.name);
  }
  ASSERT_FALSE(approximate(approx_request(kSixPoints, path("coeff.nxc"), kForty)));
  EXPECT_EQ(entries(dir_), expected);
}

// Runs f in a child process as another user when the test runs as root (as
// the test's own user otherwise); returns its exit status.
int run_as(uid_t uid, gid_t gid, const std::function<int()>& f) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
      ::_exit(100);
    int rc = 101;
    try {
      rc = f();
    } catch (...) {
    }
    ::_exit(rc);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Where no new file can be made beside the target, or the new file cannot
// take the target's name, but the target itself may be written, the write
// rewrites it in place: the text is the new one, the file keeps its owner,
// group and mode, and nothing else is left in the directory.
TEST_F(Reliability, WritableFileWhereNoReplacementCanBeMade) {
  const bool root = ::geteuid() == 0;
  const uid_t writer = root ? 4242 : ::geteuid();
  const gid_t writer_group = root ? 4242 : ::getegid();
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  const fs::path reference = path("reference.nxc");
  ASSERT_FALSE(approximate(approx_request(kSixPoints, reference, kForty)));
  const std::string written = slurp(reference);

  struct Case {
    const char* what;
    mode_t dir_mode;
    bool other_owner;  // the file belongs to neither the writer nor the directory's owner
    mode_t file_mode;
  };
  const Case cases[] = {
      {"the writer's file in a directory it cannot write to", 0755, false, 0640},
      {"another user's world-writable file in a sticky directory", 01777, true, 0666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other_owner && !root) continue;
    const fs::path sub = path(c.other_owner ? "sticky" : "closed");
    fs::create_directory(sub);
    const fs::path target = sub / "coeff.nxc";
    spit(target, std::string(100000, 'x'));  // longer than the new text
    const uid_t owner = c.other_owner ? 4343 : writer;
    const gid_t group = c.other_owner ? 4343 : writer_group;
    if (root) {
      ASSERT_EQ(::chown(target.c_str(), owner, group), 0);
    }
    ASSERT_EQ(::chmod(target.c_str(), c.file_mode), 0);
    ASSERT_EQ(::chmod(sub.c_str(), c.dir_mode), 0);

    const int rc = run_as(writer, writer_group, [&] {
      const auto failure = approximate(approx_request(kSixPoints, target, kForty));
      return failure ? 1 : 0;
    });
    ::chmod(sub.c_str(), 0755);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(slurp(target) == written) << slurp(target).size() << " bytes";
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_mode & 07777, c.file_mode);
    EXPECT_EQ(entries(sub), std::set<std::string>{"coeff.nxc"});
    ++g_tally.file_faults;
  }
}

// Root replacing another user's file keeps the file that user's, with its
// group and mode (set-group-ID included).
TEST_F(Reliability, RootReplacingAFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const fs::path target = path("coeff.nxc");
  spit(target, "1\r\n5.\r\n");
  ASSERT_EQ(::chown(target.c_str(), 4242, 4343), 0);
  ASSERT_EQ(::chmod(target.c_str(), 02750), 0);
  ASSERT_FALSE(approximate(approx_request(kSixPoints, target, kForty)));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
  EXPECT_EQ(st.st_mode & 07777, 02750u);
  EXPECT_NE(slurp(target), "1\r\n5.\r\n");
  EXPECT_EQ(entries(dir_), std::set<std::string>{"coeff.nxc"});
}

}  // namespace
