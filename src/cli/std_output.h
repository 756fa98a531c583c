// Standard output of the command line. A result that does not reach its
// destination (a full disk, a closed stream) is a failure of the command,
// not a silent loss: every write is checked, and so are the final flush and
// the close.
#pragma once

#include <string_view>

// Any of the three standard descriptors that is closed is taken by
// /dev/null opened the wrong way round, so that no file the program opens
// later lands on it (and gets results or messages written into it), and a
// write to a closed standard output still fails.
void guard_standard_descriptors();

// Writes to standard output; false once anything written to it was lost.
bool write_output(std::string_view text);

// Writes one line on standard error, after what standard output holds so
// far (flushed, and checked like every write to it).
void error_line(std::string_view text);

// Flushes and closes standard output. Returns the exit status: 0, or 1
// after "nodalix-cli: standard output: REASON" on standard error (unless
// the command has reported a failure of its own already).
int finish_output(bool failed_already = false);
