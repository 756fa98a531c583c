// The golden cases (the repository's, and the shared set when present): for
// each folder, Approximate of points.txt at the precision of every
// P<digits>.nxc writes exactly those bytes, and Calculate reproduces every
// line of calculate_results.txt.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "file_bytes.h"
#include "golden_dirs.h"
#include "flows.h"

namespace fs = std::filesystem;

namespace {

using nxtest::golden_case_dirs;
using nxtest::slurp;

// Fields are split at white space and kept as text, so the conversion under test is the one
// approximate() does. Lines with fewer than two fields are skipped and further fields ignored. A
// file that cannot be opened gives an empty list, which the caller asserts against.
std::vector<PointText> read_points(const fs::path& file) {
  std::vector<PointText> points;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    PointText p;
    if (fields >> p.x >> p.y) points.push_back(p);
  }
  return points;
}

// The precision of a golden file named "P<digits>.nxc"; nothing for any
// other name.
std::optional<std::string> golden_precision(const std::string& name) {
  const std::string_view suffix = ".nxc";
  // The length check requires at least one character between the P and the suffix, so "P.nxc" is
  // refused, and it keeps front() from being called on an empty name.
  if (name.size() <= 1 + suffix.size() || name.front() != 'P' || !name.ends_with(suffix)) return std::nullopt;
  // For "P20.nxc", 7 - 1 - 4 = 2 characters are taken from position 1, giving "20".
  std::string digits = name.substr(1, name.size() - 1 - suffix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
    return std::nullopt;
  return digits;
}

// A line "file=F read_P=P X=X -> Y" of calculate_results.txt: five fields
// without blanks, one space apart.
struct calculate_line {
  std::string file, precision, x, y;
};

std::optional<calculate_line> parse_calculate_line(const std::string& line) {
  // Other white space is refused, a CR included, so the results file must have plain LF line ends.
  if (line.find_first_of("\t\r\n\f\v") != std::string::npos) return std::nullopt;
  std::vector<std::string> fields;
  std::size_t start = 0;
  // Splits at every single space. Two spaces in a row yield an empty field and push the count past
  // five, so such a line is rejected below rather than read leniently.
  for (std::size_t space; (space = line.find(' ', start)) != std::string::npos; start = space + 1)
    fields.push_back(line.substr(start, space - start));
  fields.push_back(line.substr(start));
  if (fields.size() != 5 || fields[3] != "->" || fields[4].empty()) return std::nullopt;
  calculate_line c;
  // Strips the key from a field and fails when nothing follows it: "X=2" gives "2", while "X=" is
  // refused.
  const auto value = [](const std::string& field, std::string_view key, std::string& out) {
    if (field.size() <= key.size() || !field.starts_with(key)) return false;
    out = field.substr(key.size());
    return true;
  };
  if (!value(fields[0], "file=", c.file) || !value(fields[1], "read_P=", c.precision) ||
      !value(fields[2], "X=", c.x))
    return std::nullopt;
  c.y = fields[4];
  return c;
}

TEST(Golden, ApproximateWritesTheExactBytes) {
  const fs::path out =
      fs::temp_directory_path() / ("nodalix_golden_" + std::to_string(::getpid()) + ".nxc");
  // Counts the comparisons made, so that the test cannot pass when no folder or no golden file was
  // found.
  int files = 0;
  for (const fs::path& dir : golden_case_dirs()) {
    const auto points = read_points(dir / "points.txt");
    ASSERT_FALSE(points.empty()) << dir;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      const auto precision = golden_precision(name);
      if (!precision) continue;
      SCOPED_TRACE(dir.filename().string() + "/" + name);
      ApproximateRequest r;
      r.precision_text = *precision;
      r.points = points;
      r.file_name = out.string();
      const auto failure = approximate(r);
      ASSERT_FALSE(failure.has_value()) << failure->message;
      // Compared inside EXPECT_TRUE so that a mismatch does not print two whole files; the trace
      // above names the case.
      EXPECT_TRUE(slurp(out) == slurp(e.path())) << "the written file differs";
      ++files;
    }
  }
  fs::remove(out);
  EXPECT_GT(files, 0);
}

TEST(Golden, CalculateShowsTheExactTexts) {
  int lines = 0;
  for (const fs::path& dir : golden_case_dirs()) {
    std::ifstream in(dir / "calculate_results.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const auto c = parse_calculate_line(line);
      // Anything other than a blank line or a # line has to parse. A malformed line fails the test
      // instead of quietly dropping a case.
      ASSERT_TRUE(c.has_value()) << line;
      CalculateRequest r;
      // Reads the golden file itself and not one written by approximate(), so this test does not
      // depend on the other flow.
      r.file_name = (dir / c->file).string();
      r.precision_text = c->precision;
      r.x_text = c->x;
      const CalculateResult result = calculate(r);
      ASSERT_FALSE(result.failure.has_value()) << line << ": " << result.failure->message;
      EXPECT_EQ(result.text, c->y) << dir.filename().string() << ": " << line;
      ++lines;
    }
  }
  EXPECT_GT(lines, 0);
}

}  // namespace
