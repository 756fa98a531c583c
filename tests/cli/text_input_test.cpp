// The command line's text input on real descriptors: line ends and the line
// bound, what a refused line made it hold, read errors in mid-stream, and
// the kinds of file it reads or refuses.

#include "text_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "broken_terminal.h"
#include "file_bytes.h"
#include "heap_meter.h"

namespace fs = std::filesystem;

namespace {

class TextInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nodalix-input-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Every line of the file, or "error: " and the message.
  std::vector<std::string> lines_of(const std::string& bytes, std::size_t max_line) {
    const fs::path file = dir_ / "in.txt";
    nxtest::spit(file, bytes);
    std::vector<std::string> lines;
    try {
      TextInput in;
      open_text_input(file.string(), in, max_line);
      std::string_view line;
      while (read_text_line(in, line)) lines.emplace_back(line);
    } catch (const InputError& e) {
      lines.push_back(std::string("error: ") + e.what());
    }
    return lines;
  }

  fs::path dir_;
};

using Lines = std::vector<std::string>;

TEST_F(TextInputTest, LineEndsAndTheBound) {
  const std::string in = (dir_ / "in.txt").string();
  struct Case {
    std::string bytes;
    Lines lines;
  };
  const std::string at(8, '7'), over(9, '7');
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\n", {"a\r"}},
      {"a\rb\n", {"a\rb"}},
      {at + "\r\n" + at + "\n" + at, {at, at, at}},
      {"1 2\n" + over + "\n", {"1 2", "error: " + in + ": line 2 is longer than 8 bytes"}},
      {over, {"error: " + in + ": line 1 is longer than 8 bytes"}},
      {at + "\r\r\n", {"error: " + in + ": line 1 is longer than 8 bytes"}},
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(lines_of(c.bytes, 8), c.lines);
  }
}

// Lines longer than the reader's first buffer, and longer than any buffer
// it would grow to for a smaller bound, come through whole.
TEST_F(TextInputTest, LongLinesUnderTheBound) {
  const std::string a(200000, 'a'), b(70000, 'b');
  EXPECT_EQ(lines_of(a + "\n" + b + "\r\nc", kMaxInputLineBytes), (Lines{a, b, "c"}));
  EXPECT_EQ(lines_of(std::string(kMaxInputLineBytes, 'x') + "\r\n", kMaxInputLineBytes),
            (Lines{std::string(kMaxInputLineBytes, 'x')}));
}

// A line without end from a pipe is refused once it passes the bound,
// having made the reader hold little more than the bound.
TEST_F(TextInputTest, EndlessLineHoldsAtMostTheBound) {
  // The writer learns that the reader is gone from a failed write.
  const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string zeros(1 << 16, '\0');  // made before the meter starts
  std::thread writer([fd = fds[1], &zeros] {
    for (int i = 0; i < 128; ++i)
      if (::write(fd, zeros.data(), zeros.size()) < 0) break;  // the reader is gone
    ::close(fd);
  });
  {
    nxtest::HeapMeter meter;
    TextInput in;
    open_text_descriptor(fds[0], true, "the pipe", in);
    std::string_view line;
    try {
      read_text_line(in, line);
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_STREQ(e.what(), "the pipe: line 1 is longer than 1048576 bytes");
    }
    EXPECT_LT(meter.peak_bytes(), static_cast<long long>(kMaxInputLineBytes + (128 << 10)));
  }
  writer.join();
  std::signal(SIGPIPE, old_pipe);
}

// A pseudo-terminal whose other end closed after two lines: the lines come,
// then the read error, never a quiet end of input.
TEST_F(TextInputTest, ReadErrorAfterSomeLines) {
  const int master = broken_terminal("1 2\n3 7\n");
  ASSERT_GE(master, 0);
  TextInput in;
  open_text_descriptor(master, true, "the terminal", in);
  std::string_view line;
  std::vector<std::string> lines;
  try {
    while (read_text_line(in, line)) lines.emplace_back(line);
    ADD_FAILURE() << "no error";
  } catch (const InputError& e) {
    EXPECT_STREQ(e.what(), "the terminal: Input/output error");
  }
  EXPECT_EQ(lines, (Lines{"1 2", "3 7"}));
}

TEST_F(TextInputTest, KindsOfFile) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  nxtest::spit(dir_ / "plain.txt", "1 2\n");
  struct Case {
    std::string path;
    const char* error;  // nullptr when it is read
  };
  const Case cases[] = {
      {(dir_ / "plain.txt").string(), nullptr},
      {fifo.string(), nullptr},
      {"/dev/zero", "not a regular file, pipe or terminal"},
      {"/dev/null", "not a regular file, pipe or terminal"},
      {dir_.string(), "not a regular file, pipe or terminal"},
      {(dir_ / "missing.txt").string(), "No such file or directory"},
      {(dir_ / "plain.txt" / "x").string(), "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A named pipe waits for its writer, which comes a little later.
    std::thread writer;
    if (c.path == fifo.string()) {
      writer = std::thread([&] {
        ::usleep(100000);
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) {
          EXPECT_EQ(::write(fd, "3 4\n", 4), 4);
          ::close(fd);
        }
      });
    }
    try {
      TextInput in;
      open_text_input(c.path, in);
      std::string_view line;
      EXPECT_TRUE(read_text_line(in, line));
      EXPECT_EQ(c.error, nullptr);
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()), c.path + ": " + (c.error ? c.error : "(read)"));
    }
    if (writer.joinable()) writer.join();
  }
}

// Standard input left non-blocking by whoever started the program is waited
// on, not taken for an error or the end.
TEST_F(TextInputTest, NonBlockingStandardInput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  const int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  ::close(fds[0]);
  std::thread writer([fd = fds[1]] {
    ::usleep(50000);
    EXPECT_EQ(::write(fd, "1 2\n", 4), 4);
    ::usleep(50000);
    EXPECT_EQ(::write(fd, "3 7", 3), 3);
    ::close(fd);
  });
  std::vector<std::string> lines;
  {
    TextInput in;
    open_text_input("-", in);
    EXPECT_EQ(in.name, "standard input");
    std::string_view line;
    while (read_text_line(in, line)) lines.emplace_back(line);
  }
  writer.join();
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  EXPECT_EQ(lines, (Lines{"1 2", "3 7"}));
}

}  // namespace
