// The coefficients reader against files made to hurt it: what it costs is
// bounded by what it can use. A long file costs time in proportion to its
// lines, a refused file costs at most about one line's bound of memory, and
// a file that is no regular file is refused before anything waits on it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "coeff_file.h"
#include "file_bytes.h"
#include "flows.h"
#include "heap_meter.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

class HostileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nodalix-hostile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    mpf_set_default_digits(20);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    mpf_set_default_bits(240);
  }
  fs::path path(const std::string& name) const { return dir_ / name; }

  // The text, then `sparse` bytes of NUL that take no room on the disk.
  fs::path make(const std::string& name, const std::string& text, std::size_t sparse = 0) const {
    const fs::path p = path(name);
    nxtest::spit(p, text);
    if (sparse > 0) fs::resize_file(p, text.size() + sparse);
    return p;
  }

  fs::path dir_;
};

std::optional<FlowFailure> calculate_failure(const fs::path& file) {
  const CalculateRequest r{"20", file.string(), "1"};
  return calculate(r).failure;
}

// Every line costs the same whatever came before it: the bytes requested
// while reading n lines grow with n, not with n squared (which is what
// sizing the vector anew at every line costs).
TEST_F(HostileFiles, ManyLinesCostInProportion) {
  constexpr std::size_t n = 20000;
  std::string text = std::to_string(n) + "\r\n";
  for (std::size_t i = 0; i < n; ++i) text += (i % 3 == 0 ? "1\r\n" : "-2.5E-1\n");
  const fs::path file = make("many.nxc", text);
  tarr cs;
  nxtest::HeapMeter meter;
  read_coeff_file(file.string(), cs);
  const long long total = meter.total_bytes();
  ASSERT_EQ(cs.size(), n);
  EXPECT_LT(total, static_cast<long long>(4 * n * sizeof(mp_float) + 64 * 1024))
      << "bytes requested while reading " << n << " lines";
}

// Each file is refused having made the reader hold little more than the
// line bound, however much the file holds.
TEST_F(HostileFiles, RefusedFilesHoldAtMostTheLineBound) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t sparse;
  };
  const std::string digits(kMaxCoeffLineBytes + 1, '7');
  const Case cases[] = {
      {"a line of NUL bytes after the count", "1\r\n", 64 * kMiB},
      {"a line of digits one byte over the bound", "1\r\n" + digits + "\r\n", 0},
      {"a second line over the bound", "2\r\n1.5\r\n" + digits, 0},
      {"blanks before the count", "", 64 * kMiB},
      {"a count line that never ends", "2 coefficients", 64 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = make("hostile.nxc", c.text, c.sparse);
    tarr cs;
    nxtest::HeapMeter meter;
    EXPECT_THROW(read_coeff_file(file.string(), cs), CoeffFileError);
    std::printf("[ hostile ] %s: %lld bytes held at most\n", c.what, meter.peak_bytes());
    EXPECT_LT(meter.peak_bytes(), static_cast<long long>(kMaxCoeffLineBytes + 64 * 1024));
    EXPECT_EQ(cs.size(), 0u);
    // The command reports the reader's own message.
    const std::optional<FlowFailure> failure = calculate_failure(file);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message, kMsgReadError);
  }
}

// The bound is on the text of a line, its line end not counted; a smaller
// bound shows the edge without megabytes of digits.
TEST_F(HostileFiles, LineBoundEdge) {
  struct Case {
    std::string text;
    bool reads;
  };
  const std::string at(16, '1'), over(17, '1');
  const Case cases[] = {
      {"1\r\n" + at + "\r\n", true},
      {"1\n" + at + "\n", true},
      {"1\n" + at, true},
      {"1\r\n" + over + "\r\n", false},
      {"1\n" + over, false},
      {"1\n" + at + "\r\r\n", false},
      {"1" + std::string(15, ' ') + "\r\n5\r\n", true},
      {"1" + std::string(16, ' ') + "\r\n5\r\n", false},
      {std::string(16, ' ') + "1\r\n5\r\n", true},
      {std::string(17, '\n') + "1\r\n5\r\n", false},
      {"2\r\n5\r\n" + over + "\r\n", false},
      {"1\r\n5\r\n" + over + "\r\n", true},  // lines after the last one used are not read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path file = make("edge.nxc", c.text);
    tarr cs;
    if (c.reads) {
      EXPECT_NO_THROW(read_coeff_file(file.string(), cs, 16));
      EXPECT_EQ(cs.size(), 1u);
    } else {
      EXPECT_THROW(read_coeff_file(file.string(), cs, 16), CoeffFileError);
    }
  }
}

// Opens the writing end of a FIFO when a reader is still waiting on it after
// a while, so that a reader that blocks fails the test instead of hanging it.
class FifoRescue {
 public:
  explicit FifoRescue(fs::path fifo) : fifo_(std::move(fifo)), thread_([this] { watch(); }) {}
  ~FifoRescue() { finish(); }
  // Whether the reader had to be let go.
  bool finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return rescued_;
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (cv_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) return;
    rescued_ = true;
    const int fd = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
    cv_.wait(lock, [this] { return done_; });
    if (fd >= 0) ::close(fd);
  }

  fs::path fifo_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool rescued_ = false;
  std::thread thread_;
};

TEST_F(HostileFiles, NoRegularFileIsRefusedWithoutWaiting) {
  const fs::path fifo = path("fifo.nxc");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, path("link-to-fifo.nxc"));
  for (const fs::path& name : {fifo, path("link-to-fifo.nxc"), fs::path("/dev/zero"), fs::path("/dev/null"),
                               dir_}) {
    SCOPED_TRACE(name.string());
    FifoRescue rescue(fifo);
    tarr cs;
    EXPECT_THROW(read_coeff_file(name.string(), cs), CoeffFileError);
    EXPECT_FALSE(rescue.finish()) << "the reader waited for a writer";
  }
}

}  // namespace
