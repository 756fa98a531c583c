// A pseudo-terminal whose other end has gone after some typing: reading it
// gives the typed lines, then an I/O error rather than an end of input.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// The terminal's descriptor to read, after `typed` went in and the other end
// closed; -1 when no terminal could be had.
inline int broken_terminal(const std::string& typed) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return -1;
  const int slave =
      ::grantpt(master) == 0 && ::unlockpt(master) == 0 ? ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  const bool typed_in =
      slave >= 0 && ::write(slave, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
  if (slave >= 0) ::close(slave);
  if (!typed_in) {
    ::close(master);
    return -1;
  }
  return master;
}
