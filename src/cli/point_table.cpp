#include "point_table.h"

#include <charconv>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Tabs are blanks: a run of them (as in columns aligned by tabs) is one
// separator, as a run of spaces is.
bool is_delimiter(char c) { return c == ',' || c == ';'; }

// The line up to a `#` outside quotes.
std::string_view without_comment(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '#' && !quoted) return line.substr(0, i);
  }
  return line;
}

bool has_delimiter(std::string_view line) {
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') quoted = !quoted;
    if (is_delimiter(c) && !quoted) return true;
  }
  return false;
}

// One field from i: blanks before it skipped, a quoted part unquoted, up to
// the field's end (a delimiter, or a blank outside quotes when blanks
// separate); trailing blanks dropped. i is left at the field's end.
std::string next_field(std::string_view line, std::size_t& i, bool delimited) {
  while (i < line.size() && is_blank(line[i])) ++i;
  std::string field;
  std::size_t kept = 0;  // length without trailing blanks outside quotes
  while (i < line.size()) {
    const char c = line[i];
    if (c == '"') {
      for (++i; i < line.size(); ++i) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            ++i;
            continue;
          }
          break;
        }
        field += line[i];
      }
      if (i < line.size()) ++i;  // the closing quote
      kept = field.size();
      continue;
    }
    if (delimited ? is_delimiter(c) : is_blank(c)) break;
    field += c;
    if (!is_blank(c)) kept = field.size();
    ++i;
  }
  field.resize(kept);
  return field;
}

// The note for a line whose fields do not give both X and Y.
std::string field_note(std::size_t count, const PointColumns& columns, bool& x_missing, bool& y_missing) {
  x_missing = static_cast<std::size_t>(columns.x) > count;
  y_missing = static_cast<std::size_t>(columns.y) > count;
  if (!columns.chosen && count > 2) {
    y_missing = true;  // a third value is no Y; refusing it beats taking the wrong two
    return std::to_string(count) + " fields; --columns picks two";
  }
  if (x_missing || y_missing) {
    const int column = x_missing ? columns.x : columns.y;
    return count == 1 && !columns.chosen ? "no Y" : "no column " + std::to_string(column);
  }
  return {};
}

bool is_header(const std::vector<std::string>& fields) {
  for (const std::string& f : fields)
    if (starts_like_number(f)) return false;
  return true;
}

}  // namespace

std::optional<PointColumns> parse_columns(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  PointColumns columns;
  columns.chosen = true;
  const auto read = [](std::string_view part, int& value) {
    const auto [end, err] = std::from_chars(part.data(), part.data() + part.size(), value);
    return err == std::errc() && end == part.data() + part.size() && value >= 1;
  };
  if (!read(text.substr(0, comma), columns.x) || !read(text.substr(comma + 1), columns.y)) return std::nullopt;
  return columns;
}

std::vector<std::string> split_fields(std::string_view line) {
  line = without_comment(line);
  std::vector<std::string> fields;
  const bool delimited = has_delimiter(line);
  std::size_t i = 0;
  if (!delimited) {
    for (;;) {
      while (i < line.size() && is_blank(line[i])) ++i;
      if (i == line.size()) break;
      fields.push_back(next_field(line, i, false));
    }
    return fields;
  }
  for (;;) {
    fields.push_back(next_field(line, i, true));
    if (i >= line.size()) break;
    ++i;  // the delimiter
  }
  return fields;
}

std::string_view without_byte_order_mark(std::string_view line) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  return line.substr(0, bom.size()) == bom ? line.substr(bom.size()) : line;
}

bool starts_like_number(std::string_view field) {
  std::size_t i = 0;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) ++i;
  return i < field.size() && ((field[i] >= '0' && field[i] <= '9') || field[i] == '.');
}

void read_point_table(TextInput& in, const PointColumns& columns, PointTable& table) {
  std::string_view line;
  bool first_fields = true;
  while (read_text_line(in, line)) {
    if (in.line == 1) line = without_byte_order_mark(line);
    std::vector<std::string> fields = split_fields(line);
    if (fields.empty()) continue;
    if (first_fields) {
      first_fields = false;
      if (is_header(fields)) {
        table.header_line = in.line;
        continue;
      }
    }
    bool x_missing = false, y_missing = false;
    std::string note = field_note(fields.size(), columns, x_missing, y_missing);
    PointText point;
    if (!x_missing) point.x = fields[static_cast<std::size_t>(columns.x - 1)];
    if (!y_missing) point.y = fields[static_cast<std::size_t>(columns.y - 1)];
    table.points.push_back(std::move(point));
    table.line_of.push_back(in.line);
    table.note.push_back(std::move(note));
  }
}
