// The command line's line reader against a plain splitter: the lines of a
// file are its pieces between LF bytes, less one CR before each LF, and the
// read fails at the first piece longer than the bound, after returning the
// ones before it. The first byte picks the bound; the rest is the file.
// Each line is also split into the fields of a point, checked against a
// plain splitter on lines without quotes.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "point_table.h"
#include "text_input.h"

namespace {

// One scratch name for the whole run. The file is removed after each input:
// libFuzzer ends a timed run without the exit handlers.
const std::string& scratch_path() {
  static const std::string path = [] {
    std::string p = "/tmp/nodalix-fuzz-input-XXXXXX";
    const int fd = ::mkstemp(p.data());
    if (fd < 0) std::abort();
    ::close(fd);
    return p;
  }();
  return path;
}

struct Split {
  std::vector<std::string> lines;
  bool too_long = false;
};

Split reference_split(const std::string& text, std::size_t max_line) {
  Split s;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    std::string piece = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    if (lf != std::string::npos && !piece.empty() && piece.back() == '\r') piece.pop_back();
    if (piece.size() > max_line) {
      s.too_long = true;
      return s;
    }
    s.lines.push_back(piece);
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return s;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Fields of a line without quotes: up to a "#"; at each comma or semicolon
// when there is one, blanks around each field dropped; else at blank runs.
std::vector<std::string> reference_fields(std::string line) {
  line = line.substr(0, line.find('#'));
  std::vector<std::string> fields;
  if (line.find_first_of(",;") != std::string::npos) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = line.find_first_of(",;", start);
      fields.push_back(trimmed(line.substr(start, end == std::string::npos ? std::string::npos : end - start)));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return fields;
  }
  std::string field;
  for (const char c : line + ' ') {
    if (!is_blank(c)) {
      field += c;
    } else if (!field.empty()) {
      fields.push_back(field);
      field.clear();
    }
  }
  return fields;
}

void check_fields(std::string_view line) {
  const std::vector<std::string> fields = split_fields(line);
  if (line.find('"') == std::string_view::npos && fields != reference_fields(std::string(line))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t max_line = data[0] % 64;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::FILE* f = std::fopen(scratch_path().c_str(), "wb");
  if (f == nullptr) std::abort();
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
  std::fclose(f);

  const Split want = reference_split(text, max_line);
  Split got;
  try {
    TextInput in;
    open_text_input(scratch_path(), in, max_line);
    std::string_view line;
    while (read_text_line(in, line)) {
      if (line.size() > max_line) std::abort();
      if (in.line != static_cast<long>(got.lines.size()) + 1) std::abort();
      got.lines.emplace_back(line);
      check_fields(line);
    }
  } catch (const InputError&) {
    got.too_long = true;
  }
  if (got.lines != want.lines || got.too_long != want.too_long) std::abort();
  ::unlink(scratch_path().c_str());
  return 0;
}
