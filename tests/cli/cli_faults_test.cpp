// The command-line tool as a process under file faults: each ends with the
// write error on standard error and exit status 1, the previous file as it
// was, and nothing left in its directory.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "file_bytes.h"

namespace fs = std::filesystem;

namespace {

fs::path cli_path() { return NODALIX_CLI; }

using nxtest::slurp;
using nxtest::spit;

using nxtest::entries;

struct Outcome {
  int status = -1;  // exit status, or 128 + the signal that ended the tool
  std::string err;
};

class CliFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    cli_ = cli_path();
    ASSERT_TRUE(fs::exists(cli_)) << cli_;
    std::string pattern = (fs::temp_directory_path() / "nodalix-cli-faults-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    spit(dir_ / "points.txt", "1 2\n3 7\n5 -1\n");
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // `setup` is shell text run first in the same shell (limits, traps).
  Outcome run(const std::string& args, const std::string& setup = "") {
    const std::string cmd = "cd '" + dir_.string() + "' && " + setup + " '" + cli_.string() + "' " +
                            args + " </dev/null >/dev/null 2>stderr.txt";
    const int raw = std::system(cmd.c_str());
    Outcome r;
    if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.err = slurp(dir_ / "stderr.txt");
    fs::remove(dir_ / "stderr.txt");
    return r;
  }

  fs::path cli_;
  fs::path dir_;
};

TEST_F(CliFaults, WriteFaults) {
  fs::create_directory(dir_ / "sub");
  spit(dir_ / "c.nxc", "old");
  const auto before = entries(dir_);
  for (const char* output : {"/dev/full", "sub", "sub/", "c.nxc/x.nxc", "''", "missing/c.nxc"}) {
    SCOPED_TRACE(output);
    const Outcome r = run(std::string("approximate -p 50 -o ") + output + " points.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Coefficients file write error!\n");
    EXPECT_EQ(slurp(dir_ / "c.nxc"), "old");
    EXPECT_EQ(entries(dir_), before);
    EXPECT_TRUE(fs::is_empty(dir_ / "sub"));
  }
}

// A file size limit stands for a disk that fills up while the text is
// written. With the signal ignored by the shell, and with it at its default
// (the tool ignores it itself, so it is not killed halfway through the write
// with its scratch file left behind), the write fails and is reported.
TEST_F(CliFaults, DiskFullMidWrite) {
  for (const char* limit : {"trap '' XFSZ; ulimit -f 4;", "ulimit -f 4;"}) {
    SCOPED_TRACE(limit);
    spit(dir_ / "c.nxc", "old");
    const auto before = entries(dir_);
    const Outcome r = run("approximate -p 5000 -o c.nxc points.txt", limit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Coefficients file write error!\n");
    EXPECT_EQ(slurp(dir_ / "c.nxc"), "old");
    EXPECT_EQ(entries(dir_), before);
  }
}

TEST_F(CliFaults, ReadFaultsAndXBeyondTheRange) {
  fs::create_directory(dir_ / "sub");
  for (const char* file : {"sub", "missing.nxc", "points.txt/x", "''", "points.txt"}) {
    SCOPED_TRACE(file);
    const Outcome r = run(std::string("calculate -p 20 -f ") + file + " 1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Coefficients file read error!\n");
  }
  ASSERT_EQ(run("approximate -p 20 -o c.nxc points.txt").status, 0);
  for (const char* x : {"1.19e4932", "-1e4933", "1e5000"}) {
    SCOPED_TRACE(x);
    const Outcome r = run(std::string("calculate -p 20 -f c.nxc -- ") + x);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "X must be number!\n");
  }
}

}  // namespace
