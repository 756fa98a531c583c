// Runs the real nodalix-cli executable: a full approximate -> calculate round
// trip, and each failure with its message and exit status.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cli_process.h"
#include "file_bytes.h"

namespace fs = std::filesystem;

namespace {

using nxtest::slurp;
using nxtest::spit;

// Drives the command line from outside: a test calls run with an argument string, and sometimes
// text for standard input, then checks the status, out and err of the Outcome. The coefficients
// file links the two commands, because approximate writes it and calculate reads it, so the
// calculate steps that succeed depend on an earlier approximate in the same test. File names in
// the arguments are relative and must land in the directory that path() gives. Status 1 stands for
// bad data or values, 2 for a command line that cannot be understood.
class Cli : public CliProcess {};

// y = x^2 + 1, with every separator, a comment, blank lines and CR LF ends.
const char* kParabola =
    "# x, y\n"
    "-1 2\n"
    "\n"
    "0,1\r\n"
    "  1 ; 2\n"
    "2\t5\n"
    "   \n";

// Four points on a parabola must give back exact short decimals, with no rounding tail: 0.1 gives
// 0.01 + 1 = 1.01, and 1e3 gives 1000001.
TEST_F(Cli, RoundTrip) {
  spit(path("points.txt"), kParabola);
  Outcome a = run("approximate -p 30 -o p.nxc points.txt");
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, "");
  EXPECT_EQ(a.err, "");  // no progress bar when standard error is not a terminal
  // An ASSERT, since the next line reads this file.
  ASSERT_TRUE(fs::exists(path("p.nxc")));
  EXPECT_EQ(slurp(path("p.nxc")).substr(0, 3), "4\r\n");

  // The negative values -1.5 and -.5 must be taken as X, not as options, even without the "--"
  // used further down.
  Outcome c = run("calculate -p 30 -f p.nxc 3 -1.5 -.5 1e3 0.1");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "10\n3.25\n1.25\n1000001\n1.01\n");
  EXPECT_EQ(c.err, "");

  Outcome d = run("calculate -f p.nxc -- -2");
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.out, "5\n");
}

TEST_F(Cli, DefaultsAndStandardInput) {
  Outcome a = run("approximate", "1 2\n3 7\n");
  EXPECT_EQ(a.status, 0) << a.err;
  const std::string written = slurp(path("coeff.nxc"));
  // Default precision 1000: the constant line holds 1000 digits, a point, "E-1".
  EXPECT_EQ(written.substr(0, 3), "2\r\n");
  // The line through (1,2) and (3,7) is 2.5x - 0.5. The constant takes a minus sign, 1000 digits,
  // a point, "E-1" and CR LF, 1007 bytes; the slope has no sign or exponent, 1003 bytes. With the
  // 3 bytes of the first line that makes 2013.
  EXPECT_EQ(written.size(), 3 + (1 + 1000 + 1 + 3 + 2) + (1000 + 1 + 2));
  Outcome b = run("approximate -o dash.nxc -", "1 2\n3 7\n");
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(slurp(path("dash.nxc")), written);
  // With no -f this reads the coeff.nxc left by the first run: 2.5 * 2 - 0.5 = 4.5.
  Outcome c = run("calculate 2");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "4.5\n");
}

TEST_F(Cli, PointFailuresNameTheLine) {
  spit(path("c.nxc"), "old");
  struct Case {
    const char* points;
    const char* err;
  };
  const Case cases[] = {
      {"# t\n1 2\n\n2 3\n3 4\n4 5\n5 6\nx 7\n", "nodalix-cli: X must be number! (standard input: line 8)\n"},
      {"1 2\n2\n", "nodalix-cli: Y must be number! (standard input: line 2: no Y)\n"},
      {"1 2\n2 3 4\n", "nodalix-cli: Y must be number! (standard input: line 2: 3 fields; --columns picks two)\n"},
      {"1 2\n,3\n", "nodalix-cli: X must be number! (standard input: line 2)\n"},
      {"1 1e5000\n2 3\n", "nodalix-cli: Y must be number! (standard input: line 1)\n"},
      {"# nothing\n\n", "nodalix-cli: no points (standard input)\n"},
  };
  for (const Case& c : cases) {
    Outcome r = run("approximate -p 20 -o c.nxc", c.points);
    EXPECT_EQ(r.status, 1) << c.points;
    EXPECT_EQ(r.err, c.err) << c.points;
    // A failed run must leave an existing output file as it was. The file is written once, before
    // the loop, so damage by one case would show in the later ones too.
    EXPECT_EQ(slurp(path("c.nxc")), "old");
  }
}

TEST_F(Cli, CommandFailures) {
  spit(path("points.txt"), "1 2\n3 7\n");
  struct Case {
    const char* args;
    const char* err;
  };
  // The values 0 and 65261 sit just outside the accepted precision range, one on each side.
  const Case cases[] = {
      {"approximate -p abc points.txt", "nodalix-cli: Precision must be integer! (-p 'abc')\n"},
      {"approximate -p 0 points.txt", "nodalix-cli: Precision must be from 1 to 65260! (-p '0')\n"},
      {"approximate -p 65261 points.txt", "nodalix-cli: Precision must be from 1 to 65260! (-p '65261')\n"},
      {"approximate -p 20 -o no/such/dir.nxc points.txt",
       "nodalix-cli: Coefficients file write error! (no/such/dir.nxc: No such file or directory)\n"},
      {"calculate -p x -f points.txt 1", "nodalix-cli: Precision must be integer! (-p 'x')\n"},
      {"calculate -f missing.nxc 1",
       "nodalix-cli: Coefficients file read error! (missing.nxc: No such file or directory)\n"},
      {"calculate -f points.txt 1",
       "nodalix-cli: Coefficients file read error! (points.txt: line 2 is not a number: "
       "s_mp_read_radix: invalid char in str)\n"},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
  }
  // The first three cases name no output file, so a run that wrote before checking -p would have
  // left the default one here.
  EXPECT_FALSE(fs::exists(path("coeff.nxc")));

  Outcome missing = run("approximate -o x.nxc nosuch.txt");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "nodalix-cli: nosuch.txt: No such file or directory\n");
  EXPECT_FALSE(fs::exists(path("x.nxc")));

  // The runs above all failed, so calculate needs this file made first.
  ASSERT_EQ(run("approximate -p 20 -o p.nxc points.txt").status, 0);
  // Results before a bad X are printed; the bad one ends the run.
  Outcome bad_x = run("calculate -p 20 -f p.nxc 2 abc 3");
  EXPECT_EQ(bad_x.status, 1);
  EXPECT_EQ(bad_x.out, "4.5\n");
  EXPECT_EQ(bad_x.err, "nodalix-cli: X must be number! (argument 'abc')\n");
}

TEST_F(Cli, UsageErrorsHelpAndVersion) {
  for (const char* args : {"", "frobnicate", "approximate --bogus", "calculate",
                           "approximate -p", "approximate a.txt b.txt"}) {
    Outcome r = run(args);
    EXPECT_EQ(r.status, 2) << args;
    // One line, in the program's name.
    EXPECT_EQ(r.err.rfind("nodalix-cli: ", 0), 0u) << args << ": " << r.err;
    // The first newline must also be the last character. An empty message would pass here, as npos
    // equals size() - 1 when the size is 0, but the prefix check above catches it.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << args << ": " << r.err;
  }
  Outcome v = run("--version");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "Nodalix 1.00\n");
  Outcome h = run("--help");
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("approximate"), std::string::npos);
  // The window's limits, and what going past them costs.
  EXPECT_NE(h.out.find("More than 300 points are taken"), std::string::npos);
  EXPECT_NE(h.out.find("N^3"), std::string::npos);
  EXPECT_NE(h.out.find("Fewer than 2 points is an error"), std::string::npos);
  Outcome sub = run("calculate --help");
  EXPECT_EQ(sub.status, 0);
  EXPECT_NE(sub.out.find("--file"), std::string::npos);
}

}  // namespace
