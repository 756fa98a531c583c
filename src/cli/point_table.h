// Points as scripts and spreadsheets give them: one point a line, fields
// separated by commas or semicolons (or by runs of blanks, spaces and tabs,
// when a line has neither), fields in double quotes, a `#` starting a comment anywhere, a
// UTF-8 byte-order mark at the start, and a header row.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flows.h"
#include "text_input.h"

// The 1-based columns of X and Y. Unless chosen (--columns), a line holds
// exactly two fields.
struct PointColumns {
  int x = 1;
  int y = 2;
  bool chosen = false;
};

// "X,Y": two column numbers from 1, as in "2,3".
std::optional<PointColumns> parse_columns(std::string_view text);

// The fields of a line: what a `#` outside quotes starts is dropped; the
// line is split at every comma or semicolon outside quotes when it has one,
// at runs of blanks (spaces, tabs) otherwise; blanks around a field are
// dropped, and a quoted field loses its quotes ("" inside stands for one).
// A line with nothing but blanks and a comment has no fields.
std::vector<std::string> split_fields(std::string_view line);

struct PointTable {
  std::vector<PointText> points;
  std::vector<long> line_of;      // the input line of each point
  std::vector<std::string> note;  // what is wrong with a point's fields, shown with its failure
  long header_line = 0;           // the line skipped as a header, or 0
};

// Whether a field starts as a number does: after an optional sign, a digit
// or a point. A header is told by its having no such field, so that no line
// that may hold numbers (even out of range) is ever dropped as one.
bool starts_like_number(std::string_view field);

// Reads every line of the input. The first line with fields is a header,
// and skipped, when none of its fields starts like a number. A line whose fields do
// not give both X and Y still gives a point, with an empty text where a
// value is missing (which no number reader accepts) and a note saying why.
// Raises InputError.
void read_point_table(TextInput& in, const PointColumns& columns, PointTable& table);

// Strips a UTF-8 byte-order mark from the first line of an input.
std::string_view without_byte_order_mark(std::string_view line);
