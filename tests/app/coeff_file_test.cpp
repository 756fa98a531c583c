// The coefficients file on real files: exact bytes, the reader's rules, and
// that a failed write leaves the previous file and nothing else behind.

#include "coeff_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "error_text.h"
#include "file_bytes.h"
#include "float_internal.h"
#include "golden_dirs.h"

namespace fs = std::filesystem;

namespace {

// The seed parses with base 0, so NODALIX_SEED may be decimal, 0x hexadecimal or octal with a
// leading 0; text that is no number gives 0. Without the variable each run uses the same fixed
// seed.
std::uint64_t test_seed() {
  const char* s = std::getenv("NODALIX_SEED");
  return s != nullptr ? std::strtoull(s, nullptr, 0) : 20261215u;
}

// Resizing first drops whatever the vector held, so a test can call this again on a vector it has
// already used. Tests that depend on a precision set the default before calling it.
void set_values(tarr& cs, const std::vector<long double>& values) {
  tarr_resize(cs, values.size());
  for (std::size_t i = 0; i < values.size(); ++i) mpf_set_ext(cs[i], values[i]);
}

// Names only, without descending into subdirectories; a symbolic link counts under its own name.
// Comparing two of these sets shows whether a write left a temporary file behind.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Gives each test a fresh directory of its own, so the checks on its entries see just what that
// test created. The default precision is global and many tests change it, hence the reset to 240
// bits both before and after.
class CoeffFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nodalix-coeff-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, which is why the pattern is a modifiable string and
    // dir_ is set only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    mpf_set_default_bits(240);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    mpf_set_default_bits(240);
  }

  fs::path path(const char* name) const { return dir_ / name; }

  // Reads the text as a file; returns the values written back at `digits`
  // (one per line), or the reason of the failure.
  std::string read_back(const std::string& bytes, std::uint16_t digits = 5) {
    nxtest::spit(path("in.nxc"), bytes);
    tarr cs;
    try {
      read_coeff_file(path("in.nxc").string(), cs);
    } catch (const CoeffFileError& e) {
      // Checked on both failure paths: whichever exception ends the read, the caller must be left
      // with an empty vector.
      EXPECT_EQ(cs.size(), 0u);
      // The reason, after the file's name.
      const std::string prefix = path("in.nxc").string() + ": ";
      const std::string what = e.what();
      // rfind with position 0 can match only at the start, so this demands that the message begins
      // with the file's name; the prefix is then cut off so that expected results need not know
      // the temporary directory.
      EXPECT_EQ(what.rfind(prefix, 0), 0u) << what;
      return what.substr(prefix.size());
    } catch (const MPXError& e) {
      EXPECT_EQ(cs.size(), 0u);
      return e.what();
    }
    std::string out = std::to_string(cs.size());
    for (std::size_t i = 0; i < cs.size(); ++i) {
      // Twenty characters beyond the digits leave room for sign, point, exponent and the closing
      // NUL: at 5 digits, -2.5000E-1 takes 10 characters and the NUL out of 25.
      std::vector<char> buf(digits + 20u);
      char* str = buf.data();
      std::int32_t room = digits + 20;
      mpf_toradix_n(cs[i], 10, digits, room, str);
      out += ' ';
      out += buf.data();
    }
    return out;
  }

  fs::path dir_;
};

}  // namespace

TEST_F(CoeffFile, WritesExactBytes) {
  struct Case {
    std::vector<long double> values;
    std::uint16_t digits;
    const char* bytes;
  };
  // The digits are significant digits, trailing zeros included: 150 at 5 digits is 1.5000E+2,
  // while 1 needs no exponent and stays 1.0000. One digit keeps its point, as in "7.", and an
  // empty vector still writes its count.
  const Case cases[] = {
      {{1, 2}, 5, "2\r\n1.0000\r\n2.0000\r\n"},
      {{-0.25, 150, 0}, 5, "3\r\n-2.5000E-1\r\n1.5000E+2\r\n0.0000\r\n"},
      {{7}, 1, "1\r\n7.\r\n"},
      {{}, 5, "0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    tarr cs;
    set_values(cs, c.values);
    write_coeff_file(path("out.nxc").string(), cs, c.digits);
    EXPECT_EQ(nxtest::slurp(path("out.nxc")), c.bytes);
  }
  // One entry after several writes to the same name: any temporary file the writer may use is gone
  // once it returns.
  EXPECT_EQ(entries(dir_), std::set<std::string>{"out.nxc"});
}

TEST_F(CoeffFile, NumberTextIgnoresTheLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string it returned. When neither
  // locale is installed nothing has changed, so the skip needs no restoring.
  const std::string saved = old != nullptr ? old : "C";
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && std::setlocale(LC_ALL, "fr_FR.UTF-8") == nullptr)
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  tarr cs;
  set_values(cs, {1.5L, -0.25L});
  write_coeff_file(path("out.nxc").string(), cs, 3);
  // Runs while the decimal comma is still in force, so it covers the reader as well as the writer:
  // a comma in the file would fail as an invalid character, and a reader expecting one would stop
  // at the point.
  EXPECT_EQ(read_back(nxtest::slurp(path("out.nxc")), 3), "2 1.50 -2.50E-1");
  std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(CoeffFile, ReplacesAnExistingFileKeepingItsModeAndLinks) {
  const fs::path target = path("coeff.nxc");
  // Much longer than the new text, so a writer that overwrote the start without dropping the rest
  // would leave a visible tail.
  nxtest::spit(target, std::string(5000, 'x'));
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  fs::create_symlink("coeff.nxc", path("link.nxc"));
  tarr cs;
  set_values(cs, {3});
  // Writes through the link: the file it points to must get the new text, while the link itself
  // stays a link instead of being replaced by a regular file.
  write_coeff_file(path("link.nxc").string(), cs, 2);
  EXPECT_TRUE(fs::is_symlink(path("link.nxc")));
  EXPECT_EQ(nxtest::slurp(target), "1\r\n3.0\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask removes the file type and keeps the permission, set-id and sticky bits, so 0640 must
  // come back exactly.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(dir_), (std::set<std::string>{"coeff.nxc", "link.nxc"}));
}

// Every failed write raises CoeffFileError, keeps the previous file byte for
// byte and leaves no new file in its directory.
TEST_F(CoeffFile, FailedWritesLeaveThePreviousFile) {
  const std::string previous = "2\r\n1.0000\r\n2.0000\r\n";
  const fs::path target = path("coeff.nxc");
  fs::create_directory(path("sub"));
  tarr good, huge;
  set_values(good, {1, 2});
  set_values(huge, {1, 2});
  mpf_set_one(huge[1]);
  // Moves the exponent to 2147483647 - 240 + 1 = 2147483408. With the 240 bits of the mantissa the
  // order is 2147483648, one more than a signed 32-bit integer holds, so the number has no
  // writable text. It sits second, after a value that can be written.
  s_mpf_incexp(huge[1], 2147483647 - 240 + 1 - huge[1].exponent);  // order beyond 32 bits

  struct Case {
    const char* what;
    std::string name;
    const tarr* cs;
    std::uint16_t digits;
  };
  // The first three fail because of the digits or a value although the target is writable; the
  // others fail because of the name, and there the untouched coeff.nxc shows that nothing was
  // written elsewhere.
  const Case cases[] = {
      {"no digits", target.string(), &good, 0},
      {"too many digits", target.string(), &good, 65261},
      {"unwritable value", target.string(), &huge, 5},
      {"directory", path("sub").string(), &good, 5},
      {"missing directory", path("missing/coeff.nxc").string(), &good, 5},
      {"empty name", "", &good, 5},
      {"device", "/dev/full", &good, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, so one case cannot hide or cause the failure of the next.
    nxtest::spit(target, previous);
    const auto before = entries(dir_);
    EXPECT_THROW(write_coeff_file(c.name, *c.cs, c.digits), CoeffFileError);
    EXPECT_EQ(nxtest::slurp(target), previous);
    EXPECT_EQ(entries(dir_), before);
    EXPECT_TRUE(fs::is_empty(path("sub")));
  }
  struct stat st {};
  if (::stat("/dev/full", &st) == 0) {
    // A writer that replaced its target by renaming could, with enough rights, put a regular file
    // in the device's place; it must still be a character device.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

TEST_F(CoeffFile, ReadOnlyFileIsNotReplaced) {
  // Permission bits do not stop root, so the expected refusal would not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write to any file";
  const fs::path target = path("coeff.nxc");
  nxtest::spit(target, "1\r\n5.\r\n");
  // Renaming over a file needs write permission on the directory, not on the file, so the refusal
  // has to come from the writer respecting the file's own mode.
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  tarr cs;
  set_values(cs, {1});
  EXPECT_THROW(write_coeff_file(target.string(), cs, 3), CoeffFileError);
  EXPECT_EQ(nxtest::slurp(target), "1\r\n5.\r\n");
  EXPECT_EQ(entries(dir_), std::set<std::string>{"coeff.nxc"});
}

// The disk filling up in the middle of the text: a file size limit makes the
// writes fail after the first few kilobytes.
TEST_F(CoeffFile, WriteErrorMidwayLeavesThePreviousFile) {
  const fs::path target = path("coeff.nxc");
  const std::string previous = "1\r\n5.\r\n";
  nxtest::spit(target, previous);
  tarr cs;
  // Twenty values at 1000 digits make more than 20000 bytes, well past the 4096 allowed below, so
  // some of the text can be written before the limit is hit.
  set_values(cs, std::vector<long double>(20, 1.0L / 3));

  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Exceeding the limit raises SIGXFSZ, which by default ends the process; ignored, it lets the
  // write fail with an error instead. It is set before the limit and restored after the limit is
  // lifted.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered, since an unprivileged process could not raise a lowered hard
  // limit again.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(write_coeff_file(target.string(), cs, 1000), CoeffFileError);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(nxtest::slurp(target), previous);
  EXPECT_EQ(entries(dir_), std::set<std::string>{"coeff.nxc"});
}

TEST_F(CoeffFile, ReadCases) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* result;
  };
  const Case cases[] = {
      {"CR LF", "2\r\n1.0000\r\n2.0000\r\n", "2 1.0000 2.0000"},
      {"LF only", "2\n1.0000\n-2.5E-1\n", "2 1.0000 -2.5000E-1"},
      {"no final line end", "2\n1\n2", "2 1.0000 2.0000"},
      {"blank only", " \r\n\t\r\n  ", "0"},
      {"empty", "", "0"},
      {"blank lines before the count", "\r\n\r\n  1\r\n7\r\n", "1 7.0000"},
      {"count with words", "2 coefficients here\r\n1\r\n2\r\n", "2 1.0000 2.0000"},
      {"count in hexadecimal", "$2\r\n1\r\n2\r\n", "2 1.0000 2.0000"},
      {"count with a sign", "+1\r\n3\r\n", "1 3.0000"},
      {"count only", "0\r\n", "0"},
      {"count only, no line end", "0", "0"},
      {"more lines than the count", "2\r\n1\r\n2\r\n3\r\n", "2 1.0000 2.0000"},
      {"garbage after the lines used", "1\r\n1\r\nnot a number\r\n", "1 1.0000"},
      {"count of 32 characters", std::string(31, '0') + "1\r\n9\r\n", "1 9.0000"},
      // Only the first 32 characters of the token are the count.
      {"count of 33 characters", std::string(32, '0') + "1\r\n9\r\n", "0"},
      {"too few lines", "3\r\n1\r\n2\r\n", "line 4 is missing"},
      {"empty line", "2\r\n1\r\n\r\n", "line 3 is not a number: mpf_read_radix: invalid syntax"},
      {"blank line", "1\r\n  \r\n", "line 2 is not a number: s_mp_read_radix: invalid char in str"},
      {"blank after the number", "1\r\n1.5 \r\n", "line 2 is not a number: s_mp_read_radix: invalid char in str"},
      {"comma", "\n\n1\r\n1,5\r\n", "line 4 is not a number: s_mp_read_radix: invalid char in str"},
      {"bad count", "two\r\n1\r\n2\r\n", "the count is not an integer"},
      {"negative count", "-1\r\n", "negative count"},
      {"count beyond 32 bits", "2147483648\r\n", "the count is not an integer"},
      {"count beyond the file", "2147483647\r\n1\r\n", "fewer lines than the count"},
      {"count one beyond the bytes", "5\r\n1\n2\n", "fewer lines than the count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_back(c.bytes), c.result);
  }
}

TEST_F(CoeffFile, ReadFailuresEmptyTheVector) {
  tarr cs;
  // Starts with values, so the size 0 must come from the reader. The bad file's first number is
  // valid and its second is not, so a partly filled vector has to be emptied too.
  set_values(cs, {1, 2, 3});
  nxtest::spit(path("bad.nxc"), "2\r\n1\r\nx\r\n");
  EXPECT_THROW(read_coeff_file(path("bad.nxc").string(), cs), CoeffFileError);
  EXPECT_EQ(cs.size(), 0u);
  set_values(cs, {1});
  for (const std::string& name : {path("missing.nxc").string(), std::string(), dir_.string()}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(read_coeff_file(name, cs), CoeffFileError);
    EXPECT_EQ(cs.size(), 0u);
  }
}

TEST_F(CoeffFile, ReadsAtTheDefaultPrecision) {
  // Written with far more digits than it is read with, to show that the default precision decides
  // and not the length of the text.
  mpf_set_default_digits(1000);
  tarr cs;
  set_values(cs, {1.0L / 3, -2.0L / 7});
  write_coeff_file(path("c.nxc").string(), cs, 1000);
  mpf_set_default_digits(20);
  read_coeff_file(path("c.nxc").string(), cs);
  ASSERT_EQ(cs.size(), 2u);
  // 20 digits need 20 * log2(10) = 66.4 bits, rounded up to 67.
  EXPECT_EQ(cs[0].bitprec, 67);
  EXPECT_EQ(cs[1].bitprec, 67);
}

// Written with P digits and read back with a few bits to spare for the
// powers of ten, random values write the same bytes again.
TEST_F(CoeffFile, RandomRoundTrips) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> mant(-10, 10);
  for (int iter = 0; iter < 10 * NODALIX_TEST_VOLUME; ++iter) {
    // About a third of the rounds use up to 400 digits, the rest up to 30, so short texts, where
    // one wrong last digit matters most, come up often.
    const auto digits = static_cast<std::uint16_t>(rng() % 3 == 0 ? 1 + rng() % 400 : 1 + rng() % 30);
    SCOPED_TRACE(std::to_string(digits) + " digits");
    mpf_set_default_digits(digits);
    tarr cs;
    // Zero to eleven values, so the file with only a count is covered as well.
    std::vector<long double> values(rng() % 12);
    for (auto& v : values) v = std::ldexp(static_cast<long double>(mant(rng)), static_cast<int>(rng() % 400) - 200);
    set_values(cs, values);
    write_coeff_file(path("a.nxc").string(), cs, digits);
    tarr back;
    // Reading decimal text rounds to binary; at the bare precision that error could change the
    // last digit written again. The 24 bits are added to the default set for this round's digits,
    // and the next round sets the default afresh.
    mpf_set_default_bits(mpf_default_bits + 24);
    read_coeff_file(path("a.nxc").string(), back);
    ASSERT_EQ(back.size(), values.size());
    write_coeff_file(path("b.nxc").string(), back, digits);
    EXPECT_EQ(nxtest::slurp(path("a.nxc")), nxtest::slurp(path("b.nxc")));
  }
}

// Each reference file, read at its precision and written again at it, gives
// back the same bytes.
TEST_F(CoeffFile, GoldenFilesReadAndWriteBack) {
  int files = 0;
  for (const fs::path& dir : nxtest::golden_case_dirs()) {
    for (const auto& file : fs::directory_iterator(dir)) {
      const std::string name = file.path().filename().string();
      // Takes names such as P40.nxc; six characters is the shortest possible, as in P1.nxc. stoi
      // then reads the digits after the P and stops at the first other character, giving 40.
      if (name.size() < 6 || name[0] != 'P' || file.path().extension() != ".nxc") continue;
      SCOPED_TRACE(file.path().string());
      const auto digits = static_cast<std::uint16_t>(std::stoi(name.substr(1)));
      mpf_set_default_digits(digits);
      tarr cs;
      read_coeff_file(file.path().string(), cs);
      write_coeff_file(path("out.nxc").string(), cs, digits);
      EXPECT_EQ(nxtest::slurp(path("out.nxc")), nxtest::slurp(file.path()));
      ++files;
    }
  }
  // Without this the test would pass having compared nothing, for example when the reference
  // directories are not found.
  EXPECT_GT(files, 0);
}

// Every failure names the file as given and says why, in the system's words
// where the system refused.
TEST_F(CoeffFile, MessagesNameTheFileAndTheReason) {
  fs::create_directory(path("sub"));
  tarr cs;
  set_values(cs, {1});
  const std::string missing = path("missing.nxc").string();
  const std::string sub = path("sub").string();
  struct Case {
    std::function<void()> run;
    std::string message;
  };
  // The lambdas hold references to the locals above and run only in the loop below. The failing
  // reads empty cs, but the writes here fail because of their names, whatever cs holds. An empty
  // name has nothing to put before the reason, so that message has no prefix.
  const Case cases[] = {
      {[&] { read_coeff_file(missing, cs); }, missing + ": No such file or directory"},
      {[&] { read_coeff_file(sub, cs); }, sub + ": not a regular file"},
      {[&] { read_coeff_file("", cs); }, "empty file name"},
      {[&] { write_coeff_file(path("missing/c.nxc").string(), cs, 5); },
       path("missing/c.nxc").string() + ": No such file or directory"},
      {[&] { write_coeff_file(sub, cs, 5); }, sub + ": not a regular file"},
      {[&] { write_coeff_file("/dev/full", cs, 5); }, "/dev/full: not a regular file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nxtest::error_text<CoeffFileError>(c.run), c.message);
  }
}

// The same text on a stream as in a file; a stream that fails is an error.
TEST_F(CoeffFile, WritesToAStream) {
  tarr cs;
  set_values(cs, {-0.25, 150, 0});
  write_coeff_file(path("file.nxc").string(), cs, 5);
  std::FILE* out = std::fopen(path("stream.nxc").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  write_coeff_stream(out, "the stream", cs, 5);
  // The caller opens and closes the stream; closing also flushes it, so it must come before the
  // file is read back.
  std::fclose(out);
  EXPECT_EQ(nxtest::slurp(path("stream.nxc")), nxtest::slurp(path("file.nxc")));

  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // /dev/full refuses written data with "no space left", but text this short fits in the stream's
  // buffer. The error can only be reported from this call if the writer flushes before it returns.
  EXPECT_EQ(nxtest::error_text<CoeffFileError>([&] { write_coeff_stream(full, "the stream", cs, 5); }),
            "the stream: No space left on device");
  std::fclose(full);
}

// Without a precision the file's own decides when it holds more digits than
// the floor: the first coefficient line's significant digits.
TEST_F(CoeffFile, ReadsAtItsOwnPrecision) {
  struct Digits {
    const char* line;
    std::uint32_t digits;
  };
  // Digits count before and after the point, zeros included, while sign, point and exponent do
  // not: 1234567890.5e-3 has 10 + 1 = 11. Both e and @ start an exponent, and an empty line has 0.
  const Digits lines[] = {{"1.0000", 5},          {"-2.5000E-1", 5}, {"7.", 1},   {"0.0000", 5},
                          {"1.5000E+2", 5},       {"15E1", 2},       {".15@3", 2}, {"", 0},
                          {"1234567890.5e-3", 11}};
  for (const Digits& d : lines) EXPECT_EQ(coefficient_line_digits(d.line), d.digits) << d.line;

  struct Case {
    std::uint16_t written;
    std::uint16_t at_least;
    std::uint16_t read_at;
  };
  // The precision is the larger of the file's digits and the floor: 1200 against 1000 reads at
  // 1200, 999 against 1000 at 1000.
  const Case cases[] = {{20, 30, 30}, {30, 30, 30}, {1200, 1000, 1200}, {999, 1000, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.written) + " digits written");
    mpf_set_default_digits(c.written);
    tarr cs;
    set_values(cs, {1.0L / 3, 2});
    write_coeff_file(path("c.nxc").string(), cs, c.written);
    // A low default between writing and reading, so the expected precision cannot simply be left
    // over from the write.
    mpf_set_default_digits(7);
    tarr back;
    EXPECT_EQ(read_coeff_file_at_own_precision(path("c.nxc").string(), back, c.at_least), c.read_at);
    ASSERT_EQ(back.size(), 2u);
    // Sets the default only to learn how many bits read_at digits mean, for comparison with the
    // precision the values were given.
    mpf_set_default_digits(c.read_at);
    EXPECT_EQ(back[0].bitprec, mpf_default_bits);
    EXPECT_EQ(back[1].bitprec, mpf_default_bits);
  }
  nxtest::spit(path("empty.nxc"), "0\r\n");
  tarr none;
  // With a count of 0 there is no coefficient line to take digits from, so the floor is returned.
  EXPECT_EQ(read_coeff_file_at_own_precision(path("empty.nxc").string(), none, 1000), 1000);
  EXPECT_EQ(none.size(), 0u);
}
