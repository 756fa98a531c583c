// Points as text, outside the grid: a block pasted from a spreadsheet or a
// text editor, and the points files that Open points reads and Save points
// writes (the command line's format, so either front end reads the other's).
// Free of any toolkit; all text is UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "flows.h"

using TextRow = std::vector<std::string>;

// Splits a pasted block into rows of fields. A leading byte-order mark and
// blank lines before and after the block are dropped; a blank line inside it
// stays, as a row without fields, so the rows below keep their places. The
// fields are separated by tabs when the block has any, else by semicolons,
// else by commas (unless the comma is the decimal separator), else by runs of
// blanks; blanks around a field are dropped. A first row none of whose fields
// is a number (with `decimal_separator` or ".") is a header and is dropped
// when more rows follow.
std::vector<TextRow> split_pasted_block(std::string_view text, std::string_view decimal_separator);

// More than one cell's worth of text: what a paste into a cell being edited
// must spread over the grid instead of putting into that one cell.
bool is_block(const std::vector<TextRow>& rows);

// One point a line: X and Y separated by blanks, or by a comma or semicolon
// with optional blanks around it; blank lines and lines starting with "#" are
// skipped; a leading byte-order mark is skipped. Numbers keep their text.
std::vector<PointText> parse_points_file(std::string_view text);

// "X Y" a line, LF ended, blanks around each number dropped.
std::string format_points_file(const std::vector<PointText>& points);

// Number text with its decimal separator `from` replaced by `to`.
std::string replace_separator(std::string text, std::string_view from, std::string_view to);
