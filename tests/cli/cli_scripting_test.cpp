// nodalix-cli as scripts use it: every option, both directions of the
// streams, each input format and each error as a table of command lines
// with their standard output, standard error and status; full-precision
// input checked against exact rationals (MPFR as the oracle); full-precision
// output against the file's own lines; the golden cases through the
// command line; one read of the coefficients file per command.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "coeff_file.h"
#include "flows.h"
#include "cli_process.h"
#include "file_bytes.h"
#include "float_internal.h"
#include "golden_dirs.h"

// gmp.h maps the names of its own mpf_ layer onto __gmpf_ symbols by macro,
// several of them names of mp_float operations; GMP's mpf_ layer is not used.
#include <gmp.h>
#include <mpfr.h>
#undef mpf_clear
#undef mpf_init
#undef mpf_sub

namespace fs = std::filesystem;

namespace {

using nxtest::slurp;
using nxtest::spit;

class CliScripting : public CliProcess {};

// y = x^2 + 1 through four points, in every separator.
const char* const kParabola = "# x, y\n-1 2\n\n0,1\r\n  1 ; 2\n2\t5\n   \n";
// Its file at 20 digits.
const char* const kParabola20 =
    "4\r\n1.0000000000000000000\r\n0.0000000000000000000\r\n1.0000000000000000000\r\n0.0000000000000000000\r\n";

struct Case {
  std::string args;
  std::string input;  // standard input
  std::string out;
  std::string err;
  int status;
};

TEST_F(CliScripting, CommandTable) {
  spit(path("points.txt"), kParabola);
  // A spreadsheet's export: byte-order mark, header, quotes, a third column,
  // CR LF, and a comment, a semicolon and tabs on the way.
  spit(path("sheet.csv"),
       "\xEF\xBB\xBF\"x\",\"y\",\"weight\"\r\n\"-1\",\"2\",\"1\"\r\n0,1,1 # the vertex\r\n"
       "\"1\";\"2\";\"1\"\r\n2\t5\t1\r\n");
  spit(path("xs.txt"), "2\n# two more\n\n  -2  \n3\r\n");
  spit(path("xbad.txt"), "2\nabc\n");
  ASSERT_EQ(run("approximate -p 30 -o p.nxc points.txt").status, 0);
  ASSERT_EQ(run("approximate -p 1200 -o big.nxc", "0 1\n1 2\n").status, 0);
  const std::string ones30 = "1.01000000000000000000000000000\n";

  const Case cases[] = {
      // Calculate: formats and full precision out.
      {"calculate -p 30 -f p.nxc 3 -1.5", "", "10\n3.25\n", "", 0},
      {"calculate -p 30 -f p.nxc --with-x 3 -1.5", "", "3\t10\n-1.5\t3.25\n", "", 0},
      {"calculate -p 30 -f p.nxc --format text 3", "", "10\n", "", 0},
      {"calculate -p 30 -f p.nxc --format csv 3 -.5", "", "x,y\n3,10\n-.5,1.25\n", "", 0},
      {"calculate -p 30 -f p.nxc --format json 3 0.5", "",
       "{\"precision\":30,\"results\":[{\"x\":\"3\",\"y\":\"10\"},{\"x\":\"0.5\",\"y\":\"1.25\"}]}\n", "", 0},
      {"calculate -p 30 -f p.nxc --digits 5 3 0.5", "", "1.0000E+1\n1.2500\n", "", 0},
      {"calculate -p 30 -f p.nxc --digits all 2", "", "5." + std::string(29, '0') + "\n", "", 0},
      // Full precision in: 0.1 read straight at 30 digits, or through the extended type.
      {"calculate -p 30 -f p.nxc --exact-input --digits 30 0.1", "", ones30, "", 0},
      {"calculate -p 30 -f p.nxc --digits 30 0.1", "", "1.01000000000000000000027105054\n", "", 0},
      // X from standard input, a file, and after "--", in order.
      {"calculate -p 30 -f p.nxc -", "2\n# c\n\n 3 \n", "5\n10\n", "", 0},
      {"calculate -p 30 -f p.nxc 1 - 4", "2\n", "2\n5\n17\n", "", 0},
      {"calculate -p 30 -f p.nxc --x-file xs.txt 1", "", "2\n5\n5\n10\n", "", 0},
      {"calculate -p 30 -f p.nxc 1 -- -2 -.5", "", "2\n5\n1.25\n", "", 0},
      {"calculate -p 20 -f p.nxc 1 -- -1.05", "", "2\n2.1025\n", "", 0},
      // Without -p: at least 1000 digits, the file's own when it has more,
      // and at least the digits asked for.
      {"calculate -f p.nxc --format json 3", "", "{\"precision\":1000,\"results\":[{\"x\":\"3\",\"y\":\"10\"}]}\n",
       "", 0},
      {"calculate -f big.nxc --format json 0", "", "{\"precision\":1200,\"results\":[{\"x\":\"0\",\"y\":\"1\"}]}\n",
       "", 0},
      {"calculate -f p.nxc --digits 1100 --format csv 0", "", "x,y\n0,1." + std::string(1099, '0') + "\n", "", 0},

      // Approximate: the file's text to standard output, points in each format.
      {"approximate -p 20 -o - points.txt", "", kParabola20, "", 0},
      {"approximate -p 20 -o /dev/stdout points.txt", "", kParabola20, "", 0},
      {"approximate -p 20 -o - -", kParabola, kParabola20, "", 0},
      {"approximate -p 20 -o -", kParabola, kParabola20, "", 0},
      {"approximate -p 20 -o - --columns 1,2 sheet.csv", "", kParabola20, "", 0},
      {"approximate -p 20 -o - --columns 2,3", "id,x,y\n1,-1,2\n2,0,1\n3,1,2\n4,2,5\n", kParabola20, "", 0},
      {"approximate -p 20 -o -", "x1 y1\n\"-1\" \"2\"\n0 1 # \"#\"\n1 2\n2 5\n", kParabola20, "", 0},
      {"approximate -p 25 -o - --exact-input", "0 0.1\n1 0.1\n",
       "2\r\n9.999999999999999999999999E-2\r\n0.000000000000000000000000\r\n", "", 0},
      {"approximate -p 25 -o -", "0 0.1\n1 0.1\n",
       "2\r\n1.000000000000000000013552E-1\r\n0.000000000000000000000000\r\n", "", 0},

      // Errors: the program's name, the window's message, what and where.
      {"approximate -p 20 -o c.nxc", "", "", "nodalix-cli: no points (standard input)\n", 1},
      {"approximate -p 20 -o c.nxc", "x,y\n", "", "nodalix-cli: no points (standard input)\n", 1},
      {"approximate -p 20 -o c.nxc", "1 2\n", "",
       "nodalix-cli: at least 2 points are needed (standard input: 1 point)\n", 1},
      {"approximate -p abc -o c.nxc", "1 2\n", "", "nodalix-cli: Precision must be integer! (-p 'abc')\n", 1},
      {"approximate -p 20 -o c.nxc sheet.csv", "", "",
       "nodalix-cli: Y must be number! (sheet.csv: line 2: 3 fields; --columns picks two)\n", 1},
      {"approximate -p 20 -o c.nxc --columns 1,4 sheet.csv", "", "",
       "nodalix-cli: Y must be number! (sheet.csv: line 2: no column 4)\n", 1},
      {"approximate -p 20 -o c.nxc --exact-input", "1 2\n2 0x10\n", "",
       "nodalix-cli: Y must be number! (standard input: line 2)\n", 1},
      {"approximate -p 20 -o c.nxc nosuch.txt", "", "", "nodalix-cli: nosuch.txt: No such file or directory\n", 1},
      {"approximate -p 20 -o c.nxc --columns 2", "", "",
       "nodalix-cli: --columns needs two column numbers from 1, as in --columns 2,3\n", 2},
      {"aproximate -p 20", "", "", "nodalix-cli: unknown command 'aproximate'; did you mean 'approximate'?\n", 2},
      {"calculat 1", "", "", "nodalix-cli: unknown command 'calculat'; did you mean 'calculate'?\n", 2},
      {"frobnicate", "", "", "nodalix-cli: unknown command 'frobnicate'; the commands are 'approximate' and 'calculate'\n",
       2},
      {"", "", "", "nodalix-cli: a command is needed, 'approximate' or 'calculate' (see nodalix-cli --help)\n", 2},
      {"calculate -p 30 -f p.nxc", "", "",
       "nodalix-cli: no X to evaluate at (give X values, - for standard input, or --x-file)\n", 2},
      {"calculate -p 30 -f p.nxc --format xml 1", "", "", "nodalix-cli: --format is text, csv or json, not 'xml'\n", 2},
      {"calculate -p 30 -f p.nxc --digits 31 1", "", "", "nodalix-cli: --digits 31 is more than the precision, 30\n",
       2},
      {"calculate -p 30 -f p.nxc --digits 0 1", "", "",
       "nodalix-cli: --digits is a count of digits from 1, or all, not '0'\n", 2},
      {"calculate -p 30 -f p.nxc --bogus 1", "", "",
       "nodalix-cli: unknown option '--bogus' (see nodalix-cli calculate --help)\n", 2},
      {"calculate -p 30 -f p.nxc 2 abc 3", "", "5\n", "nodalix-cli: X must be number! (argument 'abc')\n", 1},
      // No half JSON document.
      {"calculate -p 30 -f p.nxc --format json 2 abc", "", "", "nodalix-cli: X must be number! (argument 'abc')\n", 1},
      {"calculate -p 30 -f p.nxc --x-file xbad.txt", "", "5\n", "nodalix-cli: X must be number! (xbad.txt: line 2)\n",
       1},
      {"calculate -p 30 -f p.nxc -", "1\n1 2\n", "2\n", "nodalix-cli: X must be number! (standard input: line 2)\n", 1},
      {"calculate -p 30 -f p.nxc --exact-input 1e", "", "", "nodalix-cli: X must be number! (argument '1e')\n", 1},
      {"calculate -p 30 -f p.nxc --x-file missing.txt", "", "", "nodalix-cli: missing.txt: No such file or directory\n",
       1},
      {"calculate -f missing.nxc 1", "", "",
       "nodalix-cli: Coefficients file read error! (missing.nxc: No such file or directory)\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = run(c.args, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
  EXPECT_FALSE(fs::exists(path("c.nxc")));
}

// ---- Full precision in -------------------------------------------------------

// A value to `digits` significant digits in the file's number syntax.
std::string decimal_text(const mpfr_t v, int digits) {
  mpfr_exp_t exponent = 0;
  char* s = mpfr_get_str(nullptr, &exponent, 10, static_cast<std::size_t>(digits), v, MPFR_RNDN);
  std::string text = s;
  mpfr_free_str(s);
  const bool negative = text[0] == '-';
  if (negative) text.erase(0, 1);
  return (negative ? "-0." : "0.") + text + "E" + std::to_string(exponent);
}

// Points whose Y are the 1000-digit values of a degree-9 polynomial with
// coefficients (3 - 2i)/7, at X = -0.9, -0.7, ..., 0.9: read exactly at 1000
// digits, the file gives back every coefficient within 10^-990.
TEST_F(CliScripting, ExactInputGivesBackADegreeNinePolynomial) {
  constexpr int kDigits = 1000;
  mpq_t c[10], x, y, power, term;
  for (mpq_t& q : c) mpq_init(q);
  mpq_inits(x, y, power, term, nullptr);
  for (int i = 0; i < 10; ++i) {
    mpq_set_si(c[i], 3 - 2 * i, 7);
    mpq_canonicalize(c[i]);
  }
  mpfr_t v;
  mpfr_init2(v, 4000);
  std::string points;
  for (int k = 0; k < 10; ++k) {
    mpq_set_si(x, 2 * k - 9, 10);
    mpq_canonicalize(x);
    mpq_set_ui(y, 0, 1);
    mpq_set_ui(power, 1, 1);
    for (int i = 0; i < 10; ++i) {
      mpq_mul(term, c[i], power);
      mpq_add(y, y, term);
      mpq_mul(power, power, x);
    }
    mpfr_set_q(v, y, MPFR_RNDN);
    const std::string x_text = (k < 5 ? "-0." : "0.") + std::to_string(std::abs(2 * k - 9));
    points += x_text + " " + decimal_text(v, kDigits) + "\n";
  }
  spit(path("points.txt"), points);
  const Outcome r = run("approximate --exact-input -p 1000 -o c.nxc points.txt");
  ASSERT_EQ(r.status, 0) << r.err;

  mpf_set_default_digits(1100);
  tarr got;
  read_coeff_file(path("c.nxc").string(), got);
  ASSERT_EQ(got.size(), 10u);
  // 2^-3289 < 10^-990.
  mpf_temp exact, diff;
  for (int i = 0; i < 10; ++i) {
    mpfr_set_q(v, c[i], MPFR_RNDN);
    mpf_read_decimal(exact, decimal_text(v, 1100).c_str());
    mpf_sub(got[static_cast<std::size_t>(i)], exact, diff);
    EXPECT_TRUE(mpf_is_zero(diff) || s_mpf_order(diff) <= -3289)
        << "coefficient " << i << " is off by about 2^" << s_mpf_order(diff);
  }
  mpf_set_default_bits(240);
  mpfr_clear(v);
  for (mpq_t& q : c) mpq_clear(q);
  mpq_clears(x, y, power, term, nullptr);
}

// ---- Full precision out --------------------------------------------------------

// At X = 0 the value is the constant term as read, so all P digits give back
// the file's constant line wherever reading and writing at P digits is a
// round trip: for constants of decimal exponent 0 or above (values with few
// digits, and others). Below, the reader's rounded power of ten can leave
// the value a unit of the last bit or two off, which the writer, rounding on
// the first dropped digit, may show in the last digit (README, "Scripting").
TEST_F(CliScripting, AllDigitsGiveBackTheConstantLine) {
  struct FileCase {
    const char* points;
    const char* approximate;  // options
    const char* calculate;    // options; without -p the file's own precision
  };
  const FileCase cases[] = {
      {"0 3.25\n3 -7\n", "-p 20", "-p 20"},
      {"0 -2.5\n1 150\n2 0.00123\n", "-p 100", "-p 100"},
      {"0 1e15\n1 0\n", "-p 30", "-p 30"},
      {"0 17.125\n1 1\n", "-p 1000 --exact-input", "-p 1000"},
      {"0 123.456\n0.5 -1\n", "-p 1200", ""},
      {"-1 3\n1 -0.1\n5 2\n", "-p 2000", ""},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(std::string(c.points) + " " + c.approximate);
    spit(path("points.txt"), c.points);
    ASSERT_EQ(run(std::string("approximate ") + c.approximate + " -o c.nxc points.txt").status, 0);
    const std::string text = slurp(path("c.nxc"));
    const std::size_t start = text.find('\n') + 1;
    const std::string constant = text.substr(start, text.find('\r', start) - start);
    const Outcome r = run(std::string("calculate --digits all -f c.nxc ") + c.calculate + " 0");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, constant + "\n");
  }
}

// ---- Today's results through the command line ---------------------------------------------

// Every golden file comes out of the command line byte for byte, and every
// shown result with it (each file read once for all its X).
// "P<digits>.nxc": the digits, or "" for another name.
std::string golden_precision(const std::string& name) {
  if (name.size() < 6 || name[0] != 'P' || name.substr(name.size() - 4) != ".nxc") return "";
  const std::string digits = name.substr(1, name.size() - 5);
  return digits.find_first_not_of("0123456789") == std::string::npos ? digits : "";
}

// "file=F read_P=P X=X -> TEXT" taken apart; false for another line.
bool golden_result(const std::string& line, std::string& file, std::string& precision, std::string& x,
                   std::string& shown) {
  std::istringstream in(line);
  std::string f, p, xx, arrow;
  if (!(in >> f >> p >> xx >> arrow >> shown) || arrow != "->") return false;
  if (f.rfind("file=", 0) != 0 || p.rfind("read_P=", 0) != 0 || xx.rfind("X=", 0) != 0) return false;
  file = f.substr(5);
  precision = p.substr(7);
  x = xx.substr(2);
  return true;
}

TEST_F(CliScripting, GoldenCases) {
  int files = 0, results = 0;
  for (const fs::path& dir : nxtest::golden_case_dirs()) {
    SCOPED_TRACE(dir.string());
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      const std::string precision = golden_precision(name);
      if (precision.empty()) continue;
      const Outcome r = run("approximate -p " + precision + " -o - '" + (dir / "points.txt").string() + "'");
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out == slurp(e.path())) << name << " differs";
      ++files;
    }
    // (file, precision) -> the X values and the texts expected.
    std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> runs;
    std::ifstream in(dir / "calculate_results.txt");
    std::string line, file, precision, x, shown;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      ASSERT_TRUE(golden_result(line, file, precision, x, shown)) << line;
      auto& [xs, texts] = runs[{file, precision}];
      xs += " '" + x + "'";
      texts += shown + "\n";
      ++results;
    }
    for (const auto& [key, expected] : runs) {
      const Outcome r =
          run("calculate -p " + key.second + " -f '" + (dir / key.first).string() + "' --" + expected.first);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, expected.second) << key.first << " at " << key.second;
    }
  }
  EXPECT_GT(files, 0);
  EXPECT_GT(results, 0);
}

// ---- Certificates ----------------------------------------------------------------

// 40 equally spaced points, X = i/8 + 1/8 with small integer Y: at 30 digits
// the power basis keeps only a few digits of some coefficients.
std::vector<PointText> equally_spaced_40() {
  std::vector<PointText> points;
  for (int i = 0; i < 40; ++i) points.push_back({std::to_string((i + 1) / 8.0), std::to_string(i * 7 % 5)});
  return points;
}

TEST_F(CliScripting, CertificateCommands) {
  spit(path("points.txt"), kParabola);
  std::string eq40;
  for (const PointText& p : equally_spaced_40()) eq40 += p.x + " " + p.y + "\n";
  spit(path("eq40.txt"), eq40);
  ASSERT_EQ(run("approximate -p 30 -o p.nxc points.txt").status, 0);
  ASSERT_EQ(run("approximate -p 30 -o e.nxc eq40.txt").status, 0);
  ASSERT_EQ(run("approximate -p 20 --exact-input -o z.nxc", "0 0.1\n1 0\n").status, 0);  // 0.1 - 0.1 X
  const std::string all20 = "certified: at least 20 of 20 digits in every coefficient (weakest: coefficient 0)\n";
  const std::string few30 = "certified: at least 8 of 30 digits in every coefficient (weakest: coefficient 26)\n";

  const Case cases[] = {
      // The summary after the write; on standard error when the file goes out.
      {"approximate -p 20 -o - --certify points.txt", "", kParabola20, all20, 0},
      {"approximate -p 20 -o q.nxc --certify --certificate - points.txt", "",
       all20 + "0\t0.00000\n1\t0.00000\n2\t0.00000\n3\t0.00000\n", "", 0},
      {"approximate -p 20 -o q.nxc --certificate - --format csv points.txt", "",
       "index,bound,digits\n0,0.00000,20\n1,0.00000,20\n2,0.00000,20\n3,0.00000,20\n", "", 0},
      {"approximate -p 20 -o q.nxc --certificate - --format json -", "0 1\n1 2\n",
       "{\"precision\":20,\"certified\":20,\"weakest\":0,\"coefficients\":[{\"index\":0,\"bound\":\"0.00000\","
       "\"digits\":20},{\"index\":1,\"bound\":\"0.00000\",\"digits\":20}]}\n",
       "", 0},
      {"approximate -p 20 -o q.nxc --certificate - --format xml points.txt", "", "",
       "nodalix-cli: --format is text, csv or json, not 'xml'\n", 2},
      {"approximate -p 30 -o c.nxc --certify eq40.txt", "", few30, "", 0},
      {"approximate -p 30 -o c.nxc --correct-digits --certify eq40.txt", "",
       "certified: at least 30 of 30 digits in every coefficient (weakest: coefficient 0)\n", "", 0},
      {"approximate -p 30 -o - --certificate - eq40.txt", "", "",
       "nodalix-cli: the coefficients and the certificate cannot both go to standard output\n", 2},

      // Each Y with its certain digits: all of an exact parabola's, few of
      // the 40 points' at their own 30 digits.
      {"calculate -p 30 -f p.nxc --certify 3 0.1", "", "10\t15\n1.01\t15\n", "", 0},
      {"calculate -p 30 -f p.nxc --certify --with-x --format csv 3", "", "x,y,certain\n3,10,15\n", "", 0},
      {"calculate -p 30 -f e.nxc --certify 3.1", "", "2.70058934704866\t2\n", "", 0},
      {"calculate -p 30 -f e.nxc --certify --format json 3.1", "",
       "{\"precision\":30,\"results\":[{\"x\":\"3.1\",\"y\":\"2.70058934704866\",\"certain\":2}]}\n", "", 0},
      // Without -p the precision rises until every printed digit is certain.
      {"calculate -f e.nxc --certify 3.1", "", "2.70788640773844\t15\n", "", 0},
      {"calculate -f e.nxc --certify --digits 5 3.1", "", "2.7079\t5\n", "", 0},
      // An exact zero from inexact readings: no precision proves it.
      {"calculate -f z.nxc 1 2", "", "0\n-0.1\n",
       "nodalix-cli: none of the 15 digits of Y is certain; more precision would not certify more of this "
       "text (argument '1')\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = run(c.args, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }

  // --certify and --certificate leave the file as it is without them.
  const std::string plain = slurp(path("e.nxc"));
  ASSERT_EQ(run("approximate -p 30 -o c.nxc --certify --certificate bounds.txt eq40.txt").status, 0);
  EXPECT_EQ(slurp(path("c.nxc")), plain);
  std::istringstream bounds(slurp(path("bounds.txt")));
  std::string line;
  int k = 0;
  for (; std::getline(bounds, line); ++k) EXPECT_EQ(line.substr(0, line.find('\t')), std::to_string(k));
  EXPECT_EQ(k, 40);

  // --correct-digits writes what the flow writes with correct digits.
  ASSERT_EQ(run("approximate -p 30 -o c.nxc --correct-digits eq40.txt").status, 0);
  ApproximateRequest request;
  request.precision_text = "30";
  request.file_name = path("flow.nxc").string();
  request.correct_digits = true;
  request.points = equally_spaced_40();
  const ApproximateResult flow = approximate_certified(request);
  ASSERT_FALSE(flow.failure);
  EXPECT_TRUE(flow.rounding_decided);
  EXPECT_EQ(slurp(path("c.nxc")), slurp(path("flow.nxc")));
  EXPECT_NE(slurp(path("c.nxc")), plain);

  // 1000 digits of Y need more than 1000 digits of precision here.
  const Outcome r = run("calculate -f e.nxc --digits 1000 --format json 3.1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"precision\":2000"), std::string::npos) << r.out.substr(0, 80);
}

// ---- Streams and limits ---------------------------------------------------------------

// The coefficients file is read once, before any X: X values that come from
// a named pipe after the file was replaced still see the polynomial read.
TEST_F(CliScripting, OneReadOfTheCoefficientsFile) {
  ASSERT_EQ(run("approximate -p 30 -o p.nxc", "0 1\n1 3\n").status, 0);  // y = 2x + 1
  ASSERT_EQ(::mkfifo(path("xs").c_str(), 0600), 0);
  const std::string cmd = "cd '" + dir_.string() + "' && timeout 120 '" NODALIX_CLI
                          "' calculate -p 30 -f p.nxc --x-file xs >stdout.txt 2>stderr.txt";
  std::atomic<bool> ended{false};
  int status = -1;
  std::thread tool([&] {
    status = std::system(cmd.c_str());
    ended = true;
  });
  // The tool opens the pipe after its read; until then there is no reader.
  int fd = -1;
  while (fd < 0 && !ended) {
    fd = ::open(path("xs").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) ::usleep(1000);
  }
  if (fd >= 0) {
    spit(path("other.nxc"), "1\r\n7.\r\n");
    fs::rename(path("other.nxc"), path("p.nxc"));
    ::fcntl(fd, F_SETFL, 0);
    EXPECT_EQ(::write(fd, "1\n2\n", 4), 4);
    ::close(fd);
  }
  tool.join();
  ASSERT_GE(fd, 0) << "the tool ended without opening the pipe: " << slurp(path("stderr.txt"));
  EXPECT_EQ(status, 0) << slurp(path("stderr.txt"));
  EXPECT_EQ(slurp(path("stdout.txt")), "3\n5\n");
}

// More points than the window's grid holds are taken.
TEST_F(CliScripting, MoreThan300Points) {
  std::string points;
  for (int i = 0; i <= 300; ++i) points += std::to_string(i) + " " + std::to_string(i * 7 % 11) + "\n";
  const Outcome r = run("approximate -p 5 -o - -", points);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 5), "301\r\n");
}

}  // namespace
