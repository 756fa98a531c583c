/*
 * Splits text into rows of fields for pasting, and reads and writes the plain points file.
 * split_pasted_block cuts the text into lines, drops blank lines at both ends, chooses one
 * separator for the whole block, and removes a heading row. parse_points_file works line by line
 * instead and finds the end of X in each. Numbers stay as text throughout; parsing serves only to
 * tell a heading from data.
 */
#include "points_text.h"

#include <algorithm>

#include "numtext.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view without_bom(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    text.remove_prefix(kByteOrderMark.size());
  return text;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Lines without their LF or CR LF ends; a last line end adds no line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool is_blank_line(std::string_view line) { return trimmed(line).empty(); }

// One tab anywhere decides for the whole block, then a semicolon, then a comma. With a decimal
// comma, "1,5 2,5" falls through to the space and gives "1,5" and "2,5".
char field_separator(const std::vector<std::string_view>& lines,
                     std::string_view decimal_separator) {
  const auto any_has = [&](char c) {
    return std::any_of(lines.begin(), lines.end(),
                       [c](std::string_view l) { return l.find(c) != std::string_view::npos; });
  };
  if (any_has('\t')) return '\t';
  if (any_has(';')) return ';';
  if (decimal_separator != "," && any_has(',')) return ',';
  return ' ';
}

// A run of spaces counts as one separator, but every tab, semicolon or comma ends a field: "1;;3"
// gives three fields with the middle one empty, so columns keep their places.
TextRow split_fields(std::string_view line, char separator) {
  TextRow fields;
  if (separator == ' ') {
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && line[i] == ' ') ++i;
      const std::size_t start = i;
      while (i < line.size() && line[i] != ' ') ++i;
      if (i > start) fields.emplace_back(line.substr(start, i - start));
    }
    return fields;
  }
  // A blank line within a block becomes a row without fields, not one with an empty field.
  if (is_blank_line(line)) return fields;
  for (;;) {
    const std::size_t end = line.find(separator);
    fields.emplace_back(trimmed(line.substr(0, end)));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end + 1);
  }
  return fields;
}

// Accepts the point as well as the given separator, so data in either notation is not mistaken for
// a heading.
bool is_number(const std::string& field, std::string_view decimal_separator) {
  return parse_ext(field, decimal_separator).has_value() || parse_ext(field, ".").has_value();
}

bool is_header(const TextRow& row, std::string_view decimal_separator) {
  return std::none_of(row.begin(), row.end(),
                      [&](const std::string& f) { return is_number(f, decimal_separator); });
}

}  // namespace

std::vector<TextRow> split_pasted_block(std::string_view text, std::string_view decimal_separator) {
  std::vector<std::string_view> lines = split_lines(without_bom(text));
  while (!lines.empty() && is_blank_line(lines.back())) lines.pop_back();
  const auto first = std::find_if_not(lines.begin(), lines.end(), is_blank_line);
  // The first row must hold text, since is_header would be true for a row without fields.
  lines.erase(lines.begin(), first);

  const char separator = field_separator(lines, decimal_separator);
  std::vector<TextRow> rows;
  rows.reserve(lines.size());
  for (std::string_view line : lines) rows.push_back(split_fields(line, separator));
  // A heading goes only when other rows follow; a single line of words is kept as data.
  if (rows.size() > 1 && is_header(rows.front(), decimal_separator)) rows.erase(rows.begin());
  return rows;
}

// A single value is no block, which lets a cell editor paste it as ordinary text.
bool is_block(const std::vector<TextRow>& rows) {
  return rows.size() > 1 || (rows.size() == 1 && rows.front().size() > 1);
}

std::vector<PointText> parse_points_file(std::string_view text) {
  std::vector<PointText> points;
  for (std::string_view line : split_lines(without_bom(text))) {
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    // Blank lines and lines starting with "#" give no point.
    if (i == line.size() || line[i] == '#') continue;
    const std::size_t x_start = i;
    while (i < line.size() && !is_blank(line[i]) && line[i] != ',' && line[i] != ';') ++i;
    PointText point;
    point.x = std::string(line.substr(x_start, i - x_start));
    while (i < line.size() && is_blank(line[i])) ++i;
    // Skips one separator at most, with blanks around it: "1.5 , 2" gives "1.5" and "2". A line
    // holding only X gives an empty Y.
    if (i < line.size() && (line[i] == ',' || line[i] == ';')) ++i;
    point.y = std::string(trimmed(line.substr(i)));
    points.push_back(std::move(point));
  }
  return points;
}

// Writes what parse_points_file reads back: X, a space, Y and LF, trimmed so that stray blanks do
// not shift the split.
std::string format_points_file(const std::vector<PointText>& points) {
  std::string text;
  for (const PointText& p : points) {
    text += trimmed(p.x);
    text += ' ';
    text += trimmed(p.y);
    text += '\n';
  }
  return text;
}

std::string replace_separator(std::string text, std::string_view from, std::string_view to) {
  // An empty `from` matches at every position, so the loop would not end.
  if (from.empty() || from == to) return text;
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}
