#include "text_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Lines up to this long are read without the buffer ever growing.
constexpr std::size_t kChunk = 64 * 1024;

[[noreturn]] void fail(const TextInput& in, const std::string& reason) {
  throw InputError(in.name + ": " + reason);
}

[[noreturn]] void fail_errno(const TextInput& in, int err = errno) { fail(in, std::strerror(err)); }

[[noreturn]] void fail_long_line(const TextInput& in) {
  fail(in, "line " + std::to_string(in.line + 1) + " is longer than " + std::to_string(in.max_line) +
               " bytes");
}

bool is_text_stream(int fd, const struct stat& st) {
  return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
         (S_ISCHR(st.st_mode) && ::isatty(fd) != 0);
}

void check_kind(const TextInput& in, struct stat& st) {
  if (::fstat(in.fd, &st) != 0) fail_errno(in);
  if (!is_text_stream(in.fd, st)) fail(in, "not a regular file, pipe or terminal");
}

// A named pipe is opened as `cat` opens it, waiting for its writer: opened
// without waiting it would read as empty until a writer comes, and opening
// it again once one has come could miss a writer that was quick.
bool names_a_fifo(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Waits until a descriptor that was left non-blocking has something to read.
void wait_readable(const TextInput& in) {
  pollfd p{in.fd, POLLIN, 0};
  while (::poll(&p, 1, -1) < 0)
    if (errno != EINTR) fail_errno(in);
}

// Reads more after end; false at the end of the input.
bool fill(TextInput& in) {
  for (;;) {
    const ssize_t n = ::read(in.fd, in.buffer.get() + in.end, in.capacity - in.end);
    if (n > 0) {
      in.end += static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_readable(in);
      continue;
    }
    fail_errno(in);
  }
}

// Room after the partial line: moved to the front, and the buffer grown once
// to the whole bound when the line needs it (so a refused line costs the
// bound, not half as much again for a doubling).
void make_room(TextInput& in) {
  if (in.begin > 0) {
    std::memmove(in.buffer.get(), in.buffer.get() + in.begin, in.end - in.begin);
    in.end -= in.begin;
    in.begin = 0;
  }
  if (in.end < in.capacity) return;
  const std::size_t grown = std::max(in.capacity, in.max_line + 2);
  if (grown == in.capacity) fail_long_line(in);
  std::unique_ptr<char[]> bigger(new char[grown]);
  std::memcpy(bigger.get(), in.buffer.get(), in.end);
  in.buffer = std::move(bigger);
  in.capacity = grown;
}

std::string_view take_line(TextInput& in, std::size_t stop, std::size_t next) {
  std::size_t length = stop - in.begin;
  const char* start = in.buffer.get() + in.begin;
  if (next > stop && length > 0 && start[length - 1] == '\r') --length;
  if (length > in.max_line) fail_long_line(in);
  in.begin = next;
  ++in.line;
  return {start, length};
}

}  // namespace

TextInput::~TextInput() {
  if (owned && fd >= 0) ::close(fd);
}

void open_text_descriptor(int fd, bool owned, const std::string& name, TextInput& in, std::size_t max_line) {
  in.fd = fd;
  in.owned = owned;
  in.name = name;
  in.max_line = max_line;
  in.capacity = kChunk;
  in.buffer.reset(new char[in.capacity]);
  struct stat st {};
  check_kind(in, st);
}

void open_text_input(const std::string& path, TextInput& in, std::size_t max_line) {
  if (path == "-") {
    open_text_descriptor(STDIN_FILENO, false, "standard input", in, max_line);
    return;
  }
  in.max_line = max_line;
  in.capacity = kChunk;
  in.buffer.reset(new char[in.capacity]);
  struct stat st {};
  in.name = path;
  // Anything else is opened without waiting, and looked at before it is read.
  const int no_wait = names_a_fifo(path) ? 0 : O_NONBLOCK;
  in.fd = ::open(path.c_str(), O_RDONLY | no_wait | O_NOCTTY | O_CLOEXEC);
  if (in.fd < 0) fail_errno(in);
  in.owned = true;
  check_kind(in, st);
  if (no_wait != 0 && ::fcntl(in.fd, F_SETFL, ::fcntl(in.fd, F_GETFL) & ~O_NONBLOCK) != 0) fail_errno(in);
}

bool read_text_line(TextInput& in, std::string_view& line) {
  std::size_t scanned = in.begin;
  for (;;) {
    const char* base = in.buffer.get();
    const void* lf = std::memchr(base + scanned, '\n', in.end - scanned);
    if (lf != nullptr) {
      const std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
      line = take_line(in, stop, stop + 1);
      return true;
    }
    // The line end may still follow a CR, so one byte over the bound waits.
    if (in.end - in.begin > in.max_line + 1) fail_long_line(in);
    if (in.at_end) {
      if (in.begin == in.end) return false;
      line = take_line(in, in.end, in.end);
      return true;
    }
    scanned = in.end - in.begin;
    make_room(in);
    if (!fill(in)) in.at_end = true;
  }
}
