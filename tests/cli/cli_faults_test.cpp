// The command-line tool as a process under file faults: each ends with the
// write error on standard error and exit status 1, the previous file as it
// was, and nothing left in its directory. Lost output, broken input streams
// and signals in the middle of a write are handled as faults too.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "broken_terminal.h"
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

  // `setup` is shell text run first in the same shell (limits, traps);
  // `streams` the redirections of standard input and output.
  Outcome run(const std::string& args, const std::string& setup = "",
              const std::string& streams = "</dev/null >/dev/null") {
    const std::string cmd = "cd '" + dir_.string() + "' && " + setup + " '" + cli_.string() + "' " +
                            args + " " + streams + " 2>stderr.txt";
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
  struct Case {
    const char* output;
    const char* reason;
  };
  const Case cases[] = {
      {"/dev/full", "/dev/full: not a regular file"},
      {"sub", "sub: not a regular file"},
      {"sub/", "sub/: not a regular file"},
      {"c.nxc/x.nxc", "c.nxc/x.nxc: Not a directory"},
      {"''", "empty file name"},
      {"missing/c.nxc", "missing/c.nxc: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const Outcome r = run(std::string("approximate -p 50 -o ") + c.output + " points.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("nodalix-cli: Coefficients file write error! (") + c.reason + ")\n");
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
    EXPECT_EQ(r.err, "nodalix-cli: Coefficients file write error! (c.nxc: File too large)\n");
    EXPECT_EQ(slurp(dir_ / "c.nxc"), "old");
    EXPECT_EQ(entries(dir_), before);
  }
}

TEST_F(CliFaults, ReadFaultsAndXBeyondTheRange) {
  fs::create_directory(dir_ / "sub");
  struct Case {
    const char* file;
    const char* reason;
  };
  const Case cases[] = {
      {"sub", "sub: not a regular file"},
      {"missing.nxc", "missing.nxc: No such file or directory"},
      {"points.txt/x", "points.txt/x: Not a directory"},
      {"''", "empty file name"},
      {"points.txt", "points.txt: line 2 is not a number: s_mp_read_radix: invalid char in str"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Outcome r = run(std::string("calculate -p 20 -f ") + c.file + " 1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("nodalix-cli: Coefficients file read error! (") + c.reason + ")\n");
  }
  ASSERT_EQ(run("approximate -p 20 -o c.nxc points.txt").status, 0);
  for (const char* x : {"1.19e4932", "-1e4933", "1e5000"}) {
    SCOPED_TRACE(x);
    const Outcome r = run(std::string("calculate -p 20 -f c.nxc -- ") + x);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("nodalix-cli: X must be number! (argument '") + x + "')\n");
  }
}

// Output that does not reach its destination is a failure, whatever the
// command printed.
TEST_F(CliFaults, LostOutputFails) {
  ASSERT_EQ(run("approximate -p 20 -o c.nxc points.txt").status, 0);
  struct Case {
    const char* args;
    const char* streams;
    const char* err;
  };
  const Case cases[] = {
      {"calculate -p 20 -f c.nxc 2", ">/dev/full", "nodalix-cli: standard output: No space left on device\n"},
      {"calculate -p 20 -f c.nxc 2", ">&-", "nodalix-cli: standard output: Bad file descriptor\n"},
      {"--version", ">/dev/full", "nodalix-cli: standard output: No space left on device\n"},
      {"calculate --help", ">/dev/full", "nodalix-cli: standard output: No space left on device\n"},
      {"approximate -p 20 -o - points.txt", ">/dev/full",
       "nodalix-cli: Coefficients file write error! (standard output: No space left on device)\n"},
      {"approximate -p 20 -o - points.txt", ">&-",
       "nodalix-cli: Coefficients file write error! (standard output: Bad file descriptor)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " " + c.streams);
    const Outcome r = run(c.args, "", std::string("</dev/null ") + c.streams);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// Standard input is a pseudo-terminal whose other end is gone once two
// points were typed: reading goes on to an I/O error, which fails the
// command instead of ending its input.
TEST_F(CliFaults, ReadErrorOnStandardInputFails) {
  const int master = broken_terminal("1 2\n3 7\n");
  ASSERT_GE(master, 0);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(master, 0);
    const int out = ::open("/dev/null", O_WRONLY);
    const int err = ::open((dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::alarm(60);  // a reader that waited for ever would hang the test
    const std::string output = (dir_ / "c.nxc").string();
    ::execl(cli_.c_str(), "nodalix-cli", "approximate", "-p", "20", "-o", output.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(master);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(slurp(dir_ / "stderr.txt"), "nodalix-cli: standard input: Input/output error\n");
  EXPECT_FALSE(fs::exists(dir_ / "c.nxc"));
}

// Points that are no stream of text, or a line that never ends, are refused
// at once (the timeout only keeps a hang from stopping the test run).
TEST_F(CliFaults, HostilePointInputsAreRefused) {
  fs::create_directory(dir_ / "sub");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* setup;
    const char* args;
    const char* streams;
    const char* err;
  };
  const Case cases[] = {
      {"", "approximate -o c.nxc /dev/zero", "</dev/null >/dev/null",
       "nodalix-cli: /dev/zero: not a regular file, pipe or terminal\n"},
      {"", "approximate -o c.nxc sub", "</dev/null >/dev/null",
       "nodalix-cli: sub: not a regular file, pipe or terminal\n"},
      {"", "approximate -o c.nxc", "</dev/zero >/dev/null",
       "nodalix-cli: standard input: not a regular file, pipe or terminal\n"},
      {"head -c 67108864 /dev/zero |", "approximate -o c.nxc", ">/dev/null",
       "nodalix-cli: standard input: line 1 is longer than 1048576 bytes\n"},
      {"(echo '1 2'; head -c 2000000 /dev/zero | tr '\\0' 7) >long.txt;", "approximate -o c.nxc long.txt",
       "</dev/null >/dev/null", "nodalix-cli: long.txt: line 2 is longer than 1048576 bytes\n"},
      // A named pipe is read once a writer comes, like a pipe.
      {"( (sleep 1; printf '1 2\\n3 7\\n' >fifo) & );", "approximate -o c.nxc fifo", "</dev/null >/dev/null", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove(dir_ / "c.nxc");
    const Outcome r = run(c.args,
                          std::string(c.setup) + " timeout 120", c.streams);
    EXPECT_EQ(r.status, c.err[0] == '\0' ? 0 : 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(fs::exists(dir_ / "c.nxc"), c.err[0] == '\0');
  }
}

// A signal in the middle of the write ends the tool by that signal, and
// leaves the previous file and no temporary.
TEST_F(CliFaults, SignalDuringTheWriteLeavesNoTemporary) {
  std::string points;
  for (int i = 0; i < 12; ++i) points += std::to_string(i) + " " + std::to_string(i * i % 7) + "\n";
  spit(dir_ / "points.txt", points);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(sig));
    spit(dir_ / "c.nxc", "old");
    const auto before = entries(dir_);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::chdir(dir_.c_str());
      // A shell may have left these ignored for a background job.
      for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(cli_.c_str(), "nodalix-cli", "approximate", "-p", "30000", "-o", "c.nxc", "points.txt",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    bool seen = false;
    for (int i = 0; i < 120000 && !seen; ++i) {
      for (const std::string& name : entries(dir_))
        if (name.rfind(".nodalix-", 0) == 0) seen = true;
      if (!seen) ::usleep(500);
    }
    EXPECT_TRUE(seen) << "no temporary showed";
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(entries(dir_), before);
    EXPECT_EQ(slurp(dir_ / "c.nxc"), "old");
  }
}

}  // namespace
