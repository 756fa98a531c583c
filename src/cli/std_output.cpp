/*
 * Writes pass through stdio's buffer, so a loss may show only at a later flush or the close. The
 * first one is kept in g_lost, which makes later write_output calls return false and decides the
 * final status. guard_standard_descriptors has to run before other files are opened, and
 * finish_output comes last because it closes stdout.
 */
#include "std_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The reason of the first loss; later failures are its consequences.
int g_lost = 0;

void note_loss() {
  if (g_lost == 0) g_lost = errno != 0 ? errno : EIO;
}

void flush_output() {
  // Successful calls need not reset errno, so a stale value could pass for the reason.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) note_loss();
}

}  // namespace

void guard_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Reads from a closed input and writes to a closed output keep failing.
    const int taken = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    // open returns the lowest free number, usually fd itself; any other is moved onto fd.
    if (taken >= 0 && taken != fd) {
      ::dup2(taken, fd);
      ::close(taken);
    }
  }
}

bool write_output(std::string_view text) {
  if (g_lost != 0) return false;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::ferror(stdout) != 0) {
    note_loss();
    return false;
  }
  return true;
}

void error_line(std::string_view text) {
  flush_output();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

int finish_output(bool failed_already) {
  flush_output();
  errno = 0;
  if (std::fclose(stdout) != 0) note_loss();
  if (g_lost == 0) return 0;
  if (!failed_already) std::fprintf(stderr, "nodalix-cli: standard output: %s\n", std::strerror(g_lost));
  return 1;
}
