// Text the command line reads (points, X values): from a named file, a named
// pipe, or standard input. A source that cannot be a stream of text lines
// (a directory, /dev/zero) is refused before it is read, a line longer than
// the bound is refused before more of it is held, and a read error is an
// error, never the end of the input.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// Far above any line of points: two numbers of 65260 digits take 131 kB.
inline constexpr std::size_t kMaxInputLineBytes = std::size_t{1} << 20;

// what() is "NAME: reason", NAME being the file name as given or
// "standard input".
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TextInput {
  int fd = -1;
  bool owned = false;  // closed with the input (standard input is not)
  std::string name;    // as messages show it
  std::size_t max_line = kMaxInputLineBytes;
  long line = 0;  // the number of the line last returned

  // Bytes read and not yet returned are [begin, end) of the buffer.
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0, begin = 0, end = 0;
  bool at_end = false;

  TextInput() = default;
  ~TextInput();
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;
};

// Opens the named file, or standard input for "-". Regular files, pipes,
// sockets and terminals are read; anything else raises InputError. Opening
// never waits, except on a named pipe, which waits for its writer as a pipe
// would.
void open_text_input(const std::string& path, TextInput& in, std::size_t max_line = kMaxInputLineBytes);

// The same for a descriptor already open (standard input, a pipe), which
// the input closes when `owned`.
void open_text_descriptor(int fd, bool owned, const std::string& name, TextInput& in,
                          std::size_t max_line = kMaxInputLineBytes);

// The next line without its line end (LF, or CR LF), valid until the next
// call; false at the end of the input. Raises InputError on a read error or
// on a line longer than in.max_line bytes.
bool read_text_line(TextInput& in, std::string_view& line);
