// The coefficients file. Writing never exposes a half-written file: the text
// goes to a new file beside the target and replaces it by one rename only
// when every byte is on disk. Reading believes the count only as far as the
// file's size allows, grows the vector geometrically, and holds no line
// longer than its bound.

#include "coeff_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "numtext.h"

namespace {

constexpr std::uint16_t kMaxDigits = 65260;  // the number writer's largest digit count
constexpr std::size_t kCountTokenMax = 32;

// Messages name the file as it was given, then the reason.
[[noreturn]] void fail(const std::string& reason, const std::string& name) {
  throw CoeffFileError(name.empty() ? "empty file name" : name + ": " + reason);
}

// The system's reason, after what was being done when that says more.
[[noreturn]] void fail_errno(const char* doing, const std::string& name, int err = errno) {
  fail(doing != nullptr ? std::string(doing) + ": " + std::strerror(err) : std::strerror(err), name);
}

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Closes a descriptor that no stream owns yet.
struct fd_guard {
  int fd = -1;
  ~fd_guard() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// A stream on the descriptor, which it then owns.
file_ptr stream_on(fd_guard& fd, const char* mode, const std::string& name) {
  file_ptr f(::fdopen(fd.fd, mode));
  if (!f) fail_errno(nullptr, name);
  fd.release();
  return f;
}

// ---- The new file of a write in progress, for the signal handlers ---------------

// The handler may run at any moment, in any thread: it only reads this
// buffer once the flag says the name in it is complete.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU};
constexpr std::size_t kPendingRoom = 4096 + 64;
char g_pending_path[kPendingRoom];
std::atomic<bool> g_pending{false};
// Set while a thread makes the new file and names it here. The making
// thread holds the signals back meanwhile, but a signal sent to the process
// may be taken by another thread (the arithmetic's helper, the window's
// interface): that one waits until the name is in.
std::atomic<bool> g_creating{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the flag");

void register_pending(const std::string& path) {
  if (path.size() >= kPendingRoom) return;  // longer than any name the system opens
  std::memcpy(g_pending_path, path.c_str(), path.size() + 1);
  g_pending.store(true, std::memory_order_release);
}

void unregister_pending() { g_pending.store(false, std::memory_order_release); }

// Holds the cleanup signals back for a scope, so that the new file never
// exists without its name registered.
class cleanup_signals_held {
 public:
  cleanup_signals_held() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kCleanupSignals) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~cleanup_signals_held() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  cleanup_signals_held(const cleanup_signals_held&) = delete;
  cleanup_signals_held& operator=(const cleanup_signals_held&) = delete;

 private:
  sigset_t old_;
};

// Removes the new file, then lets the signal do what it would have done: the
// signal is blocked while its handler runs, so the raise takes effect as the
// handler returns, with the default action back in place.
void on_interrupt(int sig) {
  const int saved = errno;
  remove_pending_temporary();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  errno = saved;
}

// ---- Writing ------------------------------------------------------------------

// Where the text finally goes, and what it should carry of the old file.
struct write_target {
  std::string path;  // a symbolic link is followed, so the link itself survives
  bool exists = false;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

// What a newly created file would get. The mask can only be read by setting
// it; the program has a single thread, so putting it back at once is safe.
mode_t creation_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Only a regular file (or a new name) can be replaced by a rename; a device,
// a pipe or a directory under the name would be destroyed or would not take
// a file, so those are refused.
write_target resolve_target(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) {
    if (errno != ENOENT) fail_errno(nullptr, name);
    write_target fresh;
    fresh.path = name;
    fresh.mode = creation_mode();
    return fresh;
  }
  std::string path = name;
  if (S_ISLNK(st.st_mode)) {
    char* real = ::realpath(name.c_str(), nullptr);
    if (real == nullptr) fail_errno("cannot follow the link", name);
    path = real;
    std::free(real);
    if (::stat(path.c_str(), &st) != 0) fail_errno(nullptr, name);
  }
  if (!S_ISREG(st.st_mode)) fail("not a regular file", name);
  // The rename would get past a file's own write protection; honour it.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) fail_errno(nullptr, name);
  return {path, true, static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The names mkostemp makes from ".nodalix-XXXXXX".
constexpr char kTempPrefix[] = ".nodalix-";
constexpr std::size_t kTempPrefixLength = sizeof kTempPrefix - 1;
constexpr std::size_t kTempSuffixLength = 6;
// An active write touches its file at every coefficient, which takes
// seconds at most; a file left alone this long is no write in progress.
constexpr std::time_t kStaleSeconds = 5 * 60;

bool is_temporary_name(const char* name) {
  if (std::strncmp(name, kTempPrefix, kTempPrefixLength) != 0) return false;
  const char* suffix = name + kTempPrefixLength;
  if (std::strlen(suffix) != kTempSuffixLength) return false;
  return std::all_of(suffix, suffix + kTempSuffixLength, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

struct dir_closer {
  void operator()(DIR* d) const { ::closedir(d); }
};

// New files of killed runs, by their name, kind, owner and age. Whatever
// cannot be looked at or removed is left alone: this is tidying, not the write.
void remove_stale_temporaries(const std::string& directory) {
  const std::unique_ptr<DIR, dir_closer> dir(::opendir(directory.c_str()));
  if (!dir) return;
  const int dfd = ::dirfd(dir.get());
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!is_temporary_name(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || now - st.st_mtime < kStaleSeconds) continue;
    ::unlinkat(dfd, entry->d_name, 0);
  }
}

// A file name that is removed when the scope ends unless it was kept, and
// that the signal handlers know of meanwhile.
struct temp_name {
  std::string path;
  bool created = false;
  bool kept = false;
  ~temp_name() {
    if (created && !kept) ::unlink(path.c_str());
    if (created) unregister_pending();
  }
};

// Raised when no new file can be made beside the target for want of
// permission, which a rewrite in place may get around.
struct no_room_beside {};

bool is_permission_error(int err) { return err == EACCES || err == EPERM; }

void put(std::FILE* f, const char* text, const std::string& name) {
  if (std::fputs(text, f) == EOF) fail_errno(nullptr, name);
}

// Flushes the stream and puts its bytes on the disk.
void flush_to_disk(std::FILE* f, const std::string& name) {
  if (std::fflush(f) != 0 || ::fsync(::fileno(f)) != 0) fail_errno(nullptr, name);
}

// The new file beside the target. Unless committed, it is closed and removed
// when the scope ends (constructor failures included), so a failed write
// leaves no trace.
class replacement_file {
 public:
  replacement_file(const write_target& target, const std::string& name)
      : target_(target), name_(name), temp_{directory_of(target.path) + "/" + kTempPrefix + "XXXXXX"} {
    fd_guard fd;
    {
      const cleanup_signals_held held;
      g_creating.store(true, std::memory_order_seq_cst);
      fd.fd = ::mkostemp(temp_.path.data(), O_CLOEXEC);
      const int made_errno = errno;
      if (fd.fd >= 0) {
        temp_.created = true;
        register_pending(temp_.path);
      }
      g_creating.store(false, std::memory_order_release);
      errno = made_errno;
    }
    if (fd.fd < 0) {
      if (target.exists && is_permission_error(errno)) throw no_room_beside{};
      fail_errno(nullptr, name_);
    }
    keep_owner(fd.fd);
    if (::fchmod(fd.fd, target.mode) != 0) fail_errno("cannot set permissions", name_);
    file_ = stream_on(fd, "wb", name_);
  }

  std::FILE* file() const { return file_.get(); }

  // Gives the target its new text; throws no_room_beside when the new file
  // may not take the target's name but the target may be rewritten.
  void commit() {
    flush_to_disk(file(), name_);
    if (std::fclose(file_.release()) != 0) fail_errno(nullptr, name_);
    if (std::rename(temp_.path.c_str(), target_.path.c_str()) != 0) {
      if (target_.exists && (is_permission_error(errno) || errno == EBUSY)) throw no_room_beside{};
      fail_errno("cannot replace", name_);
    }
    temp_.kept = true;
    sync_directory();
  }

 private:
  // A file made by root would otherwise pass to root; a user may at least
  // keep a group of theirs. Where neither is allowed the file becomes the
  // writer's, as any replaced file does.
  void keep_owner(int fd) const {
    if (!target_.exists) return;
    if (::fchown(fd, target_.owner, target_.group) != 0) ::fchown(fd, static_cast<uid_t>(-1), target_.group);
  }

  // Makes the rename itself durable; the file is already complete either
  // way, so a directory that cannot be synced is no failure.
  void sync_directory() const {
    const int dfd = ::open(directory_of(target_.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }

  write_target target_;
  std::string name_;
  temp_name temp_;  // declared before file_: the file is closed before the name goes
  file_ptr file_;
};

// The target itself, emptied for its new text. The name was checked as a
// regular file, but opening it must not wait on a FIFO put there since.
file_ptr open_in_place(const write_target& target, const std::string& name) {
  fd_guard fd{::open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (fd.fd < 0) fail_errno(nullptr, name);
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) fail_errno(nullptr, name);
  if (!S_ISREG(st.st_mode)) fail("not a regular file", name);
  if (::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK) != 0 || ::ftruncate(fd.fd, 0) != 0)
    fail_errno(nullptr, name);
  return stream_on(fd, "wb", name);
}

// A value whose order does not fit 32 bits is written as "*overflow*",
// which no reader accepts.
bool has_writable_exponent(const mp_float& a) {
  std::int32_t order = 0;
  return !add32_checked(a.exponent, mp_bit_length(a.mantissa), order);
}

// The text of each coefficient is made in a buffer of the number writer's
// size (the digits and 20 more) and written as it is: a text that came out
// empty could never be read back, and a stream that cannot tell its position
// (a pipe) must still be checked. When asked, the texts written are handed
// back, so that what is certified is exactly what the file holds.
void write_coefficients(std::FILE* out, const tarr& cs, std::uint16_t digits, const std::string& name,
                        std::vector<std::string>* written) {
  char count[24];
  *std::to_chars(count, count + sizeof count - 1, cs.size()).ptr = '\0';
  put(out, count, name);
  put(out, "\r\n", name);
  const std::int32_t size = digits + 20;
  const std::unique_ptr<char[]> text(new char[static_cast<std::size_t>(size)]);
  for (std::size_t i = 0; i < cs.size(); ++i) {
    if (!has_writable_exponent(cs[i])) fail("a coefficient is out of the writable range", name);
    std::int32_t room = size;
    char* str = text.get();
    mpf_toradix_n(cs[i], 10, digits, room, str);
    if (text[0] == '\0') fail("a coefficient gave no text", name);
    put(out, text.get(), name);
    put(out, "\r\n", name);
    if (written != nullptr) written->emplace_back(text.get());
  }
}

// Ready-made lines, each followed by the line end.
void write_lines(std::FILE* out, const std::vector<std::string>& lines, const char* line_end,
                 const std::string& name) {
  for (const std::string& line : lines) {
    put(out, line.c_str(), name);
    put(out, line_end, name);
  }
}

// What goes into the file, whichever way it is opened.
using body_writer = std::function<void(std::FILE*)>;

// Returns false when the target has to be rewritten in place instead.
bool write_beside(const write_target& target, const body_writer& body, const std::string& name) {
  try {
    replacement_file out(target, name);
    body(out.file());
    out.commit();
    return true;
  } catch (const no_room_beside&) {
    return false;
  }
}

void write_in_place(const write_target& target, const body_writer& body, const std::string& name) {
  file_ptr out = open_in_place(target, name);
  body(out.get());
  flush_to_disk(out.get(), name);
  if (std::fclose(out.release()) != 0) fail_errno(nullptr, name);
}

// The whole replacement of a named file, with every failure named after it.
void replace_file(const std::string& name, const body_writer& body) {
  try {
    const write_target target = resolve_target(name);
    remove_stale_temporaries(directory_of(target.path));
    if (!write_beside(target, body, name)) write_in_place(target, body, name);
  } catch (const CoeffFileError&) {
    throw;
  } catch (const std::exception& e) {
    fail(e.what(), name);
  }
}

// The same on an open stream, flushed.
void write_stream(std::FILE* out, const std::string& name, const body_writer& body) {
  try {
    body(out);
    if (std::fflush(out) != 0) fail_errno(nullptr, name);
  } catch (const CoeffFileError&) {
    throw;
  } catch (const std::exception& e) {
    fail(e.what(), name);
  }
}

// A line may hold anything but a line end or a NUL, which would split it or
// cut it short.
void check_plain_lines(const std::vector<std::string>& lines, const std::string& name) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      fail("line " + std::to_string(i + 1) + " holds a line end or a NUL", name);
}

// Lines of a coefficients file: the count of the others first, then no line
// that no reader would take back (an empty one, or the writer's mark of a
// value beyond its range). Checked before anything is written.
void check_coefficient_lines(const std::vector<std::string>& lines, const std::string& name) {
  if (lines.empty() || parse_int32(lines[0]) != static_cast<std::int32_t>(lines.size() - 1))
    fail("the first line is not the count of the coefficients", name);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) fail("a coefficient gave no text", name);
    if (lines[i] == "*overflow*") fail("a coefficient is out of the writable range", name);
  }
  check_plain_lines(lines, name);
}

// ---- Reading ----------------------------------------------------------------

// The file's bytes through a stream, and the bound of a line.
struct line_source {
  std::FILE* f;
  const std::string& name;
  std::size_t max_line;
  long line = 1;  // the number of the line being read, for messages
};

int next_byte(line_source& in) {
  const int c = getc_unlocked(in.f);
  if (c == '\n') ++in.line;
  return c;
}

void check_read(const line_source& in) {
  if (std::ferror(in.f) != 0) fail_errno(nullptr, in.name);
}

[[noreturn]] void fail_long_line(const line_source& in, long line) {
  fail("line " + std::to_string(line) + " is longer than " + std::to_string(in.max_line) + " bytes", in.name);
}

// A regular file only, opened without waiting: opening a FIFO for reading
// would wait for a writer, and a device can be endless (/dev/zero would keep
// the count reader skipping NUL bytes for ever).
file_ptr open_regular(const std::string& name, off_t& size) {
  fd_guard fd{::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (fd.fd < 0) fail_errno(nullptr, name);
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) fail_errno(nullptr, name);
  if (!S_ISREG(st.st_mode)) fail("not a regular file", name);
  size = st.st_size;
  return stream_on(fd, "rb", name);
}

// The count line: blanks and control codes first (end of file here means
// no coefficients), then a token of at most 32 characters, then the rest of
// the line is skipped. The blanks, and the count line, are bounded like any
// line, so that no file keeps the reader skipping for long.
std::int32_t read_count(line_source& in) {
  int c;
  std::size_t blanks = 0;
  while ((c = next_byte(in)) != EOF && c <= ' ')
    if (++blanks > in.max_line)
      fail("more than " + std::to_string(in.max_line) + " bytes of blanks before the count", in.name);
  check_read(in);
  if (c == EOF) return 0;

  const long number = in.line;
  std::string token;
  std::size_t length = 0;  // of the count line, its CR LF not counted
  int previous = 0;
  while (c != EOF && c != '\n') {
    if (c > ' ' && token.size() == length && token.size() < kCountTokenMax) token += static_cast<char>(c);
    if (++length > in.max_line + 1) fail_long_line(in, number);
    previous = c;
    c = next_byte(in);
  }
  check_read(in);
  if (c == '\n' && previous == '\r') --length;
  if (length > in.max_line) fail_long_line(in, number);

  const auto count = parse_int32(token);
  if (!count) fail("the count is not an integer", in.name);
  if (*count < 0) fail("negative count", in.name);
  return *count;
}

// Each coefficient takes at least one byte, so a count beyond the bytes left
// is forged or truncated; refusing it here keeps it from sizing anything.
void check_count_fits(const line_source& in, std::int32_t count, off_t size) {
  const long pos = std::ftell(in.f);
  if (pos < 0) return;
  if (count > size - pos) fail("fewer lines than the count", in.name);
}

// The line buffer: the bound plus the line end, or the whole file when that
// is less, so a small file costs a small buffer.
struct line_buffer {
  std::unique_ptr<char[]> text;
  std::size_t room;  // characters it may hold before the NUL
};

line_buffer make_line_buffer(std::size_t max_line, off_t file_size) {
  const std::size_t room = std::min(max_line, static_cast<std::size_t>(file_size)) + 1;
  return {std::unique_ptr<char[]>(new char[room + 1]), room};
}

// The rest of the current line without its line end (LF, with or without a
// CR before it), NUL-terminated. The file must not end before the line.
void read_line(line_source& in, line_buffer& buf) {
  const long number = in.line;
  std::size_t n = 0;
  int c;
  while ((c = next_byte(in)) != EOF && c != '\n') {
    if (n == buf.room) fail_long_line(in, number);
    // The number reader stops at a NUL: "1.5", NUL, "junk" must not read as 1.5.
    if (c == '\0') fail("a NUL byte in line " + std::to_string(number), in.name);
    buf.text[n++] = static_cast<char>(c);
  }
  check_read(in);
  if (c == EOF && n == 0) fail("line " + std::to_string(number) + " is missing", in.name);
  if (c == '\n' && n > 0 && buf.text[n - 1] == '\r') --n;
  if (n > in.max_line) fail_long_line(in, number);
  buf.text[n] = '\0';
}

// Room for one more element. Reserving only what each line needs would
// move the whole vector at every line.
void grow_by_one(tarr& cs) {
  if (cs.v.size() == cs.v.capacity()) cs.v.reserve(std::max<std::size_t>(16, 2 * cs.v.capacity()));
  tarr_resize(cs, cs.v.size() + 1);
}

// Called with the text of the first coefficient line before any value is
// made, so that it can set the default precision they are made at.
using first_line_step = std::function<void(const char*)>;

// A line that is no number names its line; running out of memory stays what
// it is.
void read_coefficient(line_source& in, long line, const char* text, mp_float& a) {
  try {
    mpf_read_decimal(a, text);
  } catch (const MPXMemory&) {
    throw;
  } catch (const MPXError& e) {
    fail("line " + std::to_string(line) + " is not a number: " + e.what(), in.name);
  }
}

// Empties the vector (and the lines) when the read does not complete.
struct clear_unless_done {
  tarr& cs;
  std::vector<std::string>* lines = nullptr;
  bool done = false;
  ~clear_unless_done() {
    if (done) return;
    tarr_clear(cs);
    if (lines != nullptr) lines->clear();
  }
};

// With `lines`, the coefficient lines as read (line ends dropped) are kept
// there too, one for each value.
void read_coefficients(const std::string& name, tarr& cs, std::size_t max_line, const first_line_step& first,
                       std::vector<std::string>* lines = nullptr) {
  clear_unless_done guard{cs, lines};
  tarr_clear(cs);
  if (lines != nullptr) lines->clear();
  off_t size = 0;
  const file_ptr f = open_regular(name, size);
  line_source in{f.get(), name, max_line};

  const std::int32_t count = read_count(in);
  check_count_fits(in, count, size);
  line_buffer line = make_line_buffer(max_line, size);
  // The vector grows line by line, so memory follows what the file holds.
  for (std::int32_t i = 0; i < count; ++i) {
    const long number = in.line;
    read_line(in, line);
    if (i == 0 && first) first(line.text.get());
    grow_by_one(cs);
    read_coefficient(in, number, line.text.get(), cs[static_cast<std::size_t>(i)]);
    if (lines != nullptr) lines->emplace_back(line.text.get());
  }
  guard.done = true;
}

// Sets the default precision, before the first value is made, to the larger
// of `digits` and the first coefficient line's own digits, and leaves the
// precision chosen in `digits`.
first_line_step to_own_precision(std::uint16_t& digits) {
  return [&digits](const char* first_line) {
    const std::uint32_t own = coefficient_line_digits(first_line);
    if (own > digits) digits = static_cast<std::uint16_t>(std::min<std::uint32_t>(own, 65535));
    mpf_set_default_digits(digits);
  };
}

}  // namespace

void remove_pending_temporary() noexcept {
  // A making of the new file takes a system call; five seconds is far beyond
  // it, and a bound keeps a stopped thread from holding the exit up forever.
  for (int waited = 0; g_creating.load(std::memory_order_acquire) && waited < 5000; ++waited) {
    const timespec ms{0, 1000000};
    ::nanosleep(&ms, nullptr);
  }
  if (g_pending.load(std::memory_order_acquire)) ::unlink(g_pending_path);
}

void install_write_interrupt_cleanup() {
  for (const int sig : kCleanupSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(sig, &action, nullptr);
  }
}

void write_coeff_file(const std::string& name, const tarr& cs, std::uint16_t digits) {
  write_coeff_file(name, cs, digits, nullptr);
}

void write_coeff_file(const std::string& name, const tarr& cs, std::uint16_t digits,
                      std::vector<std::string>* written) {
  if (name.empty()) fail("empty name", name);
  if (digits == 0 || digits > kMaxDigits) fail("no text for this number of digits", name);
  replace_file(name, [&](std::FILE* out) {
    // A write that falls back to the target in place starts the texts again.
    if (written != nullptr) written->clear();
    write_coefficients(out, cs, digits, name, written);
  });
}

void write_coeff_stream(std::FILE* out, const std::string& name, const tarr& cs, std::uint16_t digits) {
  write_coeff_stream(out, name, cs, digits, nullptr);
}

void write_coeff_stream(std::FILE* out, const std::string& name, const tarr& cs, std::uint16_t digits,
                        std::vector<std::string>* written) {
  if (digits == 0 || digits > kMaxDigits) fail("no text for this number of digits", name);
  write_stream(out, name, [&](std::FILE* f) { write_coefficients(f, cs, digits, name, written); });
}

void write_coeff_lines(const std::string& name, const std::vector<std::string>& lines) {
  if (name.empty()) fail("empty name", name);
  check_coefficient_lines(lines, name);
  replace_file(name, [&](std::FILE* out) { write_lines(out, lines, "\r\n", name); });
}

void write_coeff_lines_stream(std::FILE* out, const std::string& name, const std::vector<std::string>& lines) {
  check_coefficient_lines(lines, name);
  write_stream(out, name, [&](std::FILE* f) { write_lines(f, lines, "\r\n", name); });
}

void write_text_lines(const std::string& name, const std::vector<std::string>& lines) {
  if (name.empty()) fail("empty name", name);
  check_plain_lines(lines, name);
  replace_file(name, [&](std::FILE* out) { write_lines(out, lines, "\n", name); });
}

void write_text_lines_stream(std::FILE* out, const std::string& name, const std::vector<std::string>& lines) {
  check_plain_lines(lines, name);
  write_stream(out, name, [&](std::FILE* f) { write_lines(f, lines, "\n", name); });
}

std::uint32_t coefficient_line_digits(std::string_view line) {
  std::uint32_t digits = 0;
  for (const char c : line) {
    if (c == 'e' || c == 'E' || c == '@') break;
    if (c >= '0' && c <= '9') ++digits;
  }
  return digits;
}

void read_coeff_file(const std::string& name, tarr& cs, std::size_t max_line) {
  read_coefficients(name, cs, max_line, {});
}

void read_coeff_file(const std::string& name, tarr& cs, std::vector<std::string>& lines, std::size_t max_line) {
  read_coefficients(name, cs, max_line, {}, &lines);
}

std::uint16_t read_coeff_file_at_own_precision(const std::string& name, tarr& cs, std::uint16_t at_least,
                                               std::size_t max_line) {
  std::uint16_t digits = at_least;
  mpf_set_default_digits(digits);
  read_coefficients(name, cs, max_line, to_own_precision(digits));
  return digits;
}

std::uint16_t read_coeff_file_at_own_precision(const std::string& name, tarr& cs, std::vector<std::string>& lines,
                                               std::uint16_t at_least, std::size_t max_line) {
  std::uint16_t digits = at_least;
  mpf_set_default_digits(digits);
  read_coefficients(name, cs, max_line, to_own_precision(digits), &lines);
  return digits;
}
