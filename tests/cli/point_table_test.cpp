// Points as scripts give them: the fields of a line in each format, and a
// whole table with its byte-order mark, header, comments, columns and the
// notes that go with a line that does not give both values.

#include "point_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_bytes.h"

namespace fs = std::filesystem;

namespace {

using Fields = std::vector<std::string>;

// Checks the reading of point tables from the smallest piece up: one line split into fields, the
// text of a column choice parsed, then whole files read into a table. The first two call plain
// functions on strings. The last goes through a real file in a temporary directory, and rows_of
// turns the resulting table into Row values that can be compared in one step. The cases are tables
// of input and expected result, so a new rule is usually one more entry.
TEST(PointTable, FieldsOfALine) {
  struct Case {
    std::string line;
    Fields fields;
  };
  // Spaces and tabs separate fields only when no comma or semicolon does: "1 2" is two fields, but
  // "1 2,3" is "1 2" and "3". Blanks run together, while each comma counts, so "1,,2" keeps an
  // empty middle field and "1,2," an empty last one. Quotes protect separators, blanks and the #
  // sign.
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"# only a comment", {}},
      {"1 2", {"1", "2"}},
      {"  -1.5e3\t \t2  ", {"-1.5e3", "2"}},
      {"1\t\t2", {"1", "2"}},  // columns aligned by tabs
      {"1  2   3", {"1", "2", "3"}},
      {"1,2", {"1", "2"}},
      {" 1 , 2 ", {"1", "2"}},
      {"1;2", {"1", "2"}},
      {"1\t2", {"1", "2"}},
      {"1\t,\t2", {"1", "2"}},
      {"1,,2", {"1", "", "2"}},
      {"1,2,", {"1", "2", ""}},
      {",3", {"", "3"}},
      {"1 2 # a note, with a comma", {"1", "2"}},
      {"1,2#3", {"1", "2"}},
      {"\"1\",\"2\"", {"1", "2"}},
      {"\"1\" \"2\"", {"1", "2"}},
      {"\"1,5\";\"2\"", {"1,5", "2"}},
      {"\"a \"\"b\"\"\",2", {"a \"b\"", "2"}},
      {"\"#1\",2 # real", {"#1", "2"}},
      {"\" 1 \",2", {" 1 ", "2"}},
      {"\"1\"5,2", {"15", "2"}},
      {"\"unclosed,2", {"unclosed,2"}},
      {"1 2,3", {"1 2", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(split_fields(c.line), c.fields);
  }
}

TEST(PointTable, Columns) {
  struct Case {
    const char* text;
    bool ok;
    int x, y;
  };
  // Columns count from 1, and X and Y may name the same one. Anything besides two positive numbers
  // and a comma is refused, even a leading space.
  const Case cases[] = {{"1,2", true, 1, 2}, {"3,1", true, 3, 1}, {"2,2", true, 2, 2}, {"10,11", true, 10, 11},
                        {"2", false, 0, 0},  {"0,1", false, 0, 0}, {"1,-2", false, 0, 0}, {"a,b", false, 0, 0},
                        {"1,2,3", false, 0, 0}, {"", false, 0, 0},  {" 1,2", false, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto columns = parse_columns(c.text);
    // Stops the test on a mismatch; the if below then skips the refused texts, which have no value
    // to look at.
    ASSERT_EQ(columns.has_value(), c.ok);
    if (columns) {
      EXPECT_EQ(columns->x, c.x);
      EXPECT_EQ(columns->y, c.y);
      EXPECT_TRUE(columns->chosen);
    }
  }
}

struct Row {
  std::string x, y;
  long line;
  std::string note;
  // Lets EXPECT_EQ compare whole vectors of rows, the note and line number included.
  bool operator==(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints readable rows on a failure.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.x << ", " << r.y << ", line " << r.line << ", " << r.note << "}";
}

class PointTableFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nodalix-points-XXXXXX").string();
    // mkdtemp overwrites the X's in place, which is why the pattern is a modifiable string. On
    // failure dir_ stays empty, and TearDown then removes nothing.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Joins the table's points, line_of and note by index, so the three must stay equally long. Each
  // call overwrites the same points.txt.
  std::vector<Row> rows_of(const std::string& bytes, const PointColumns& columns, long* header = nullptr) {
    nxtest::spit(dir_ / "points.txt", bytes);
    TextInput in;
    open_text_input((dir_ / "points.txt").string(), in);
    PointTable table;
    read_point_table(in, columns, table);
    if (header != nullptr) *header = table.header_line;
    std::vector<Row> rows;
    for (std::size_t i = 0; i < table.points.size(); ++i)
      rows.push_back({table.points[i].x, table.points[i].y, table.line_of[i], table.note[i]});
    return rows;
  }

  fs::path dir_;
};

TEST_F(PointTableFile, HeaderMarkCommentsAndNotes) {
  const PointColumns two;
  PointColumns chosen;
  chosen.x = 3;
  chosen.y = 1;
  chosen.chosen = true;
  struct Case {
    std::string bytes;
    PointColumns columns;
    std::vector<Row> rows;
    long header;
  };
  // A header of 0 means none was found. In the last case X is column 3 and Y column 1, so "1,2,3"
  // gives ("3", "1"), while "4,5" keeps its Y of "4", leaves X empty and notes the absent column.
  const Case cases[] = {
      {"1 2\n3 4\n", two, {{"1", "2", 1, ""}, {"3", "4", 2, ""}}, 0},
      {"\xEF\xBB\xBFx,y\r\n1,2\r\n", two, {{"1", "2", 2, ""}}, 1},
      {"# about\n\n\"time\";\"value\"\n1;2\n", two, {{"1", "2", 4, ""}}, 3},
      // A first line with a number is data, so its bad field is reported.
      {"x,1\n2,3\n", two, {{"x", "1", 1, ""}, {"2", "3", 2, ""}}, 0},
      // Numbers out of range, or mistyped, are no header: the line is data.
      {"1e5000 1e5000\n1 2\n", two, {{"1e5000", "1e5000", 1, ""}, {"1", "2", 2, ""}}, 0},
      {"x -.5\n1 2\n", two, {{"x", "-.5", 1, ""}, {"1", "2", 2, ""}}, 0},
      {"x1 +y\n1 2\n", two, {{"1", "2", 2, ""}}, 1},
      // Only the first line with fields can be a header.
      {"1 2\nx y\n", two, {{"1", "2", 1, ""}, {"x", "y", 2, ""}}, 0},
      // A byte-order mark later is no mark.
      {"1 2\n\xEF\xBB\xBF" "3 4\n", two, {{"1", "2", 1, ""}, {"\xEF\xBB\xBF" "3", "4", 2, ""}}, 0},
      {"1 2\n5\n", two, {{"1", "2", 1, ""}, {"5", "", 2, "no Y"}}, 0},
      {"1 2 3\n", two, {{"1", "", 1, "3 fields; --columns picks two"}}, 0},
      {"a,b,c\n1,2,3\n4,5\n7\n", chosen,
       {{"3", "1", 2, ""}, {"", "4", 3, "no column 3"}, {"", "7", 4, "no column 3"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Starts at a value no case expects, so a header line that was never set shows up.
    long header = -1;
    EXPECT_EQ(rows_of(c.bytes, c.columns, &header), c.rows);
    EXPECT_EQ(header, c.header);
  }
}

}  // namespace
