// The command line's line reader against a plain splitter: the lines of a
// file are its pieces between LF bytes, less one CR before each LF, and the
// read fails at the first piece longer than the bound, after returning the
// ones before it. The first byte picks the bound; the rest is the file.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "text_input.h"

namespace {

// One scratch file for the whole run, removed at exit.
const std::string& scratch_path() {
  static const std::string path = [] {
    std::string p = "/tmp/nodalix-fuzz-input-XXXXXX";
    const int fd = ::mkstemp(p.data());
    if (fd < 0) std::abort();
    ::close(fd);
    std::atexit([] { ::unlink(scratch_path().c_str()); });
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
    }
  } catch (const InputError&) {
    got.too_long = true;
  }
  if (got.lines != want.lines || got.too_long != want.too_long) std::abort();
  return 0;
}
