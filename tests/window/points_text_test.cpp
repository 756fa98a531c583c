// Points as text: the pasted blocks, the points files, and their round trip.
#include "points_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

// Found by the standard algorithms through the type's own namespace.
bool operator==(const PointText& a, const PointText& b) { return a.x == b.x && a.y == b.y; }
// GoogleTest finds this by the type's namespace and uses it in failure messages. The bar shows
// where X ends, so {1|2 3} can't be mistaken for {1 2|3}.
void PrintTo(const PointText& p, std::ostream* os) { *os << '{' << p.x << '|' << p.y << '}'; }

namespace {

using Rows = std::vector<TextRow>;

// One pasted text and the cells expected from it. The cells stay text as pasted, with the user's
// decimal separator still in them, and a dropped header has no row.
struct BlockCase {
  const char* name;
  std::string text;
  std::string separator;  // the user's decimal separator
  Rows rows;
};

TEST(PastedBlock, SplitsAsASpreadsheetOrAnEditorWroteIt) {
  // The cases fix the order in which separators are tried: tab, semicolon, comma unless it is the
  // decimal separator, then runs of blanks. So "1;5\t2" splits at the tab only and keeps "1;5"
  // whole. A first line counts as a header only if it has several cells and none is a number;
  // blank lines go at the ends but stay as empty rows between data.
  const BlockCase cases[] = {
      {"tabs, CR LF, last line end", "1\t2\r\n3\t4\r\n", ".", {{"1", "2"}, {"3", "4"}}},
      {"header of words", "X\tY\n1\t2\n", ".", {{"1", "2"}}},
      {"byte-order mark and header", "\xEF\xBB\xBFx;y\n1;2\n", ".", {{"1", "2"}}},
      {"byte-order mark, no header",
       "\xEF\xBB\xBF"
       "1,2\n3,4",
       ".",
       {{"1", "2"}, {"3", "4"}}},
      {"commas with blanks", " 1 , 2 \n3,  4\n", ".", {{"1", "2"}, {"3", "4"}}},
      {"semicolons before commas", "1,5;2,5\n", ",", {{"1,5", "2,5"}}},
      {"tabs before semicolons", "1;5\t2\n", ".", {{"1;5", "2"}}},
      {"a decimal comma is no separator", "1,5 2,5\n3 4\n", ",", {{"1,5", "2,5"}, {"3", "4"}}},
      {"runs of blanks", "  1   2\n3 4  \n", ".", {{"1", "2"}, {"3", "4"}}},
      {"blank lines around dropped", "\n\n1\t2\n\n", ".", {{"1", "2"}}},
      {"a blank line inside stays", "1\t2\n\n3\t4\n", ".", {{"1", "2"}, {}, {"3", "4"}}},
      {"empty cells stay", "1\t\n\t4\n", ".", {{"1", ""}, {"", "4"}}},
      {"a header with a number is data", "X\t1\n2\t3\n", ".", {{"X", "1"}, {"2", "3"}}},
      {"a lone word is no header", "abc\n", ".", {{"abc"}}},
      {"a header in the other separator", "a;b\n1.5;2\n", ",", {{"1.5", "2"}}},
      {"one column", "7\n8\n9\n", ".", {{"7"}, {"8"}, {"9"}}},
      {"nothing", "\r\n \n", ".", {}},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_pasted_block(c.text, c.separator), c.rows);
  }
}

TEST(PastedBlock, IsABlockWhenMoreThanOneCell) {
  // A single number must not count as a block, even with blanks or a line end around it. The same
  // "1,5" is one number when the comma is the decimal separator and two cells when it is the
  // point.
  EXPECT_FALSE(is_block(split_pasted_block("1.5", ".")));
  EXPECT_FALSE(is_block(split_pasted_block(" 1.5 \n", ".")));
  EXPECT_FALSE(is_block(split_pasted_block("1,5", ",")));
  EXPECT_TRUE(is_block(split_pasted_block("1,5", ".")));
  EXPECT_TRUE(is_block(split_pasted_block("1\n2", ".")));
  EXPECT_TRUE(is_block(split_pasted_block("1\t2", ",")));
}

// A file's whole text and its points. There is no decimal separator here, unlike in a pasted
// block, because the format of the file doesn't depend on the user's settings.
struct FileCase {
  const char* name;
  std::string text;
  std::vector<PointText> points;
};

// The command line's reader, line for line.
TEST(PointsFile, ReadsTheCommandLinesFormat) {
  // X ends at the first blank, comma or semicolon; one separator with the blanks around it is
  // skipped, and what is left of the line is Y, even if it isn't a number. Hence "1,,2" gives Y
  // ",2", and "5" gives an empty Y instead of being dropped.
  const FileCase cases[] = {
      {"blanks", "1 2\n3\t4\n", {{"1", "2"}, {"3", "4"}}},
      {"comma and semicolon with blanks",
       "1, 2\n3 ;4\n5,6\n",
       {{"1", "2"}, {"3", "4"}, {"5", "6"}}},
      {"comments, blank lines, CR LF", "# X Y\r\n\r\n  \n1 2\r\n  # more\n", {{"1", "2"}}},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "1 2\n",
       {{"1", "2"}}},
      {"no last line end", "1 2", {{"1", "2"}}},
      {"a lone X", "5\n", {{"5", ""}}},
      {"the rest of the line is Y", "1 2 3\n", {{"1", "2 3"}}},
      {"two commas", "1,,2\n", {{"1", ",2"}}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_points_file(c.text), c.points);
  }
}

std::uint64_t test_seed() {
  // Read as in a C literal, so both 12 and 0x0c work; the trace in the test below prints the seed
  // to set here.
  const char* s = std::getenv("NODALIX_SEED");
  return s != nullptr ? std::strtoull(s, nullptr, 0) : 20261216u;
}

// What Save points writes, Open points reads back as the same numbers.
TEST(PointsFile, WritesWhatItReads) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  // One generator feeds all of these, so the sequence of draws, and with it every point, follows
  // from the seed.
  std::uniform_int_distribution<int> digit(0, 9), length(1, 12), exponent(-40, 40), pick(0, 5);
  // Makes a text such as "-07.250E-12": a minus in one case of six, a fraction in half of them, an
  // exponent in one of six. There is at least one digit and no blank, comma or semicolon, since
  // the reader would take those as the end of X.
  const auto number = [&] {
    std::string t;
    if (pick(rng) == 0) t += '-';
    for (int i = length(rng); i > 0; --i) t += static_cast<char>('0' + digit(rng));
    if (pick(rng) < 3) {
      t += '.';
      for (int i = length(rng); i > 0; --i) t += static_cast<char>('0' + digit(rng));
    }
    if (pick(rng) == 0) {
      t += 'E';
      t += std::to_string(exponent(rng));
    }
    return t;
  };
  for (int round = 0; round < 50 * NODALIX_TEST_VOLUME; ++round) {
    std::vector<PointText> points(static_cast<std::size_t>(length(rng)));
    // Braces evaluate from left to right, so X is drawn before Y and a seed gives the same points
    // with any compiler.
    for (PointText& p : points) p = {number(), number()};
    // Compares text and not values, so leading and trailing zeros must survive as well: "007" may
    // not come back as "7".
    EXPECT_EQ(parse_points_file(format_points_file(points)), points);
  }
}

TEST(PointsFile, WritesOnePointALine) {
  // Blanks around a number are trimmed and one blank is put between X and Y; a blank left in front
  // of Y or X would blur where the line is split.
  EXPECT_EQ(format_points_file({{" 1.5", "2 "}, {"-3", "4E2"}}), "1.5 2\n-3 4E2\n");
}

TEST(NumberText, SwapsTheDecimalSeparator) {
  EXPECT_EQ(replace_separator("1,5E-3", ",", "."), "1.5E-3");
  EXPECT_EQ(replace_separator("12.5", ".", ","), "12,5");
  EXPECT_EQ(replace_separator("12.5", ".", "."), "12.5");
  // Every occurrence is replaced, and the search must go on behind the inserted text: looking
  // again at the ".." just put in would find a separator in it without end.
  EXPECT_EQ(replace_separator("1.2.3", ".", ".."), "1..2..3");
}

}  // namespace
