// The coefficients file. Writing never exposes a half-written file: the text
// goes to a new file beside the target and replaces it by one rename only
// when every byte is on disk. Reading believes the count only as far as the
// file's size allows, and grows the vector line by line.

#include "coeff_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "numtext.h"

namespace {

constexpr std::uint16_t kMaxDigits = 65260;  // the number writer's largest digit count
constexpr std::size_t kCountTokenMax = 32;

[[noreturn]] void fail(const std::string& what, const std::string& name) {
  throw CoeffFileError("coefficients file \"" + name + "\": " + what);
}

[[noreturn]] void fail_errno(const std::string& what, const std::string& name, int err = errno) {
  fail(what + ": " + std::strerror(err), name);
}

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// ---- Writing ------------------------------------------------------------------

// Where the text finally goes, and the permissions it should carry.
struct write_target {
  std::string path;  // a symbolic link is followed, so the link itself survives
  mode_t mode;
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
    if (errno != ENOENT) fail_errno("cannot examine", name);
    return {name, creation_mode()};
  }
  std::string path = name;
  if (S_ISLNK(st.st_mode)) {
    char* real = ::realpath(name.c_str(), nullptr);
    if (real == nullptr) fail_errno("cannot follow the link", name);
    path = real;
    std::free(real);
    if (::stat(path.c_str(), &st) != 0) fail_errno("cannot examine", name);
  }
  if (!S_ISREG(st.st_mode)) fail("not a regular file", name);
  // The rename would get past a file's own write protection; honour it.
  if (::access(path.c_str(), W_OK) != 0) fail_errno("not writable", name);
  return {path, st.st_mode & 07777};
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A file name that is removed when the scope ends unless it was kept.
struct temp_name {
  std::string path;
  bool created = false;
  bool kept = false;
  ~temp_name() {
    if (created && !kept) ::unlink(path.c_str());
  }
};

// The new file beside the target. Unless committed, it is closed and removed
// when the scope ends (constructor failures included), so a failed write
// leaves no trace.
class replacement_file {
 public:
  replacement_file(const write_target& target, const std::string& name)
      : target_(target), name_(name), temp_{directory_of(target.path) + "/.nodalix-XXXXXX"} {
    const int fd = ::mkostemp(temp_.path.data(), O_CLOEXEC);
    if (fd < 0) fail_errno("cannot create", name_);
    temp_.created = true;
    file_.reset(::fdopen(fd, "wb"));
    if (!file_) {
      const int err = errno;
      ::close(fd);
      fail_errno("cannot open", name_, err);
    }
    if (::fchmod(fd, target.mode) != 0) fail_errno("cannot set permissions", name_);
  }

  std::FILE* file() const { return file_.get(); }

  void put(const char* text) {
    if (std::fputs(text, file()) == EOF) fail_errno("write error", name_);
  }

  void commit() {
    if (std::fflush(file()) != 0 || ::fsync(::fileno(file())) != 0) fail_errno("write error", name_);
    if (std::fclose(file_.release()) != 0) fail_errno("write error", name_);
    if (std::rename(temp_.path.c_str(), target_.path.c_str()) != 0) fail_errno("cannot replace", name_);
    temp_.kept = true;
    sync_directory();
  }

 private:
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

// A value whose order does not fit 32 bits is written as "*overflow*",
// which no reader accepts.
bool has_writable_exponent(const mp_float& a) {
  std::int32_t order = 0;
  return !add32_checked(a.exponent, mp_bit_length(a.mantissa), order);
}

void write_coefficients(replacement_file& out, const tarr& cs, std::uint16_t digits,
                        const std::string& name) {
  char count[24];
  *std::to_chars(count, count + sizeof count - 1, cs.size()).ptr = '\0';
  out.put(count);
  out.put("\r\n");
  for (std::size_t i = 0; i < cs.size(); ++i) {
    if (!has_writable_exponent(cs[i])) fail("a coefficient is out of the writable range", name);
    const long before = std::ftell(out.file());
    mpf_write_decimal(out.file(), cs[i], digits);
    // An empty line could never be read back.
    if (std::ftell(out.file()) <= before) fail("a coefficient gave no text", name);
    out.put("\r\n");
  }
}

// ---- Reading ----------------------------------------------------------------

void check_read(std::FILE* f, const std::string& name) {
  if (std::ferror(f) != 0) fail_errno("read error", name);
}

// The count line: blanks and control codes first (end of file here means
// no coefficients), then a token of at most 32 characters, then the rest of
// the line is skipped.
std::int32_t read_count(std::FILE* f, const std::string& name) {
  int c;
  do c = std::getc(f);
  while (c != EOF && c <= ' ');
  check_read(f, name);
  if (c == EOF) return 0;

  std::string token;
  while (c != EOF && c > ' ' && token.size() < kCountTokenMax) {
    token += static_cast<char>(c);
    c = std::getc(f);
  }
  while (c != EOF && c != '\n') c = std::getc(f);
  check_read(f, name);

  const auto count = parse_int32(token);
  if (!count) fail("the count is not an integer", name);
  if (*count < 0) fail("negative count", name);
  return *count;
}

// Each coefficient takes at least one byte, so a count beyond the bytes left
// is forged or truncated; refusing it here keeps it from sizing anything.
void check_count_fits(std::FILE* f, std::int32_t count, const std::string& name) {
  struct stat st {};
  if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const long pos = std::ftell(f);
  if (pos < 0) return;
  if (count > st.st_size - pos) fail("fewer lines than the count", name);
}

// The rest of the current line without its line end (LF, with or without a
// CR before it). Past the end of the file the line is empty.
void read_line(std::FILE* f, std::string& line, const std::string& name) {
  line.clear();
  int c;
  while ((c = std::getc(f)) != EOF && c != '\n') line += static_cast<char>(c);
  check_read(f, name);
  if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
  // The number reader stops at a NUL: "1.5", NUL, "junk" must not read as 1.5.
  if (line.find('\0') != std::string::npos) fail("a NUL byte in a coefficient line", name);
}

// Empties the vector when the read does not complete.
struct clear_unless_done {
  tarr& cs;
  bool done = false;
  ~clear_unless_done() {
    if (!done) tarr_clear(cs);
  }
};

}  // namespace

void write_coeff_file(const std::string& name, const tarr& cs, std::uint16_t digits) {
  if (name.empty()) fail("empty name", name);
  if (digits == 0 || digits > kMaxDigits) fail("no text for this number of digits", name);
  try {
    replacement_file out(resolve_target(name), name);
    write_coefficients(out, cs, digits, name);
    out.commit();
  } catch (const CoeffFileError&) {
    throw;
  } catch (const std::exception& e) {
    fail(e.what(), name);
  }
}

void read_coeff_file(const std::string& name, tarr& cs) {
  clear_unless_done guard{cs};
  tarr_clear(cs);
  const file_ptr f(std::fopen(name.c_str(), "rb"));
  if (!f) fail_errno("cannot open", name);
  // A device or a pipe can be endless (/dev/zero would keep the count reader
  // skipping NUL bytes for ever): only a regular file is a coefficients file.
  struct stat st {};
  if (::fstat(::fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) fail("not a regular file", name);

  const std::int32_t count = read_count(f.get(), name);
  check_count_fits(f.get(), count, name);
  std::string line;
  // The vector grows line by line, so memory follows what the file holds.
  for (std::int32_t i = 0; i < count; ++i) {
    read_line(f.get(), line, name);
    tarr_resize(cs, static_cast<std::size_t>(i) + 1);
    mpf_read_decimal(cs[static_cast<std::size_t>(i)], line.c_str());
  }
  guard.done = true;
}
