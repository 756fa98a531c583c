// The golden cases (the repository's, and the shared set when present): for
// each folder, Approximate of points.txt at the precision of every
// P<digits>.nxc writes exactly those bytes, and Calculate reproduces every
// line of calculate_results.txt.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "golden_dirs.h"
#include "flows.h"

namespace fs = std::filesystem;

namespace {

using nxtest::golden_case_dirs;
using nxtest::slurp;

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

TEST(Golden, ApproximateWritesTheExactBytes) {
  const fs::path out =
      fs::temp_directory_path() / ("nodalix_golden_" + std::to_string(::getpid()) + ".nxc");
  int files = 0;
  for (const fs::path& dir : golden_case_dirs()) {
    const auto points = read_points(dir / "points.txt");
    ASSERT_FALSE(points.empty()) << dir;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      std::smatch m;
      if (!std::regex_match(name, m, std::regex(R"(P(\d+)\.nxc)"))) continue;
      SCOPED_TRACE(dir.filename().string() + "/" + name);
      ApproximateRequest r;
      r.precision_text = m[1];
      r.points = points;
      r.file_name = out.string();
      const auto failure = approximate(r);
      ASSERT_FALSE(failure.has_value()) << failure->message;
      EXPECT_TRUE(slurp(out) == slurp(e.path())) << "the written file differs";
      ++files;
    }
  }
  fs::remove(out);
  EXPECT_GT(files, 0);
}

TEST(Golden, CalculateShowsTheExactTexts) {
  const std::regex line_form(R"(file=(\S+) read_P=(\S+) X=(\S+) -> (\S+))");
  int lines = 0;
  for (const fs::path& dir : golden_case_dirs()) {
    std::ifstream in(dir / "calculate_results.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, line_form)) << line;
      CalculateRequest r;
      r.file_name = (dir / m[1].str()).string();
      r.precision_text = m[2];
      r.x_text = m[3];
      const CalculateResult result = calculate(r);
      ASSERT_FALSE(result.failure.has_value()) << line << ": " << result.failure->message;
      EXPECT_EQ(result.text, m[4].str()) << dir.filename().string() << ": " << line;
      ++lines;
    }
  }
  EXPECT_GT(lines, 0);
}

}  // namespace
