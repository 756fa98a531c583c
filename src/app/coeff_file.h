// The coefficients file: a count line, then one coefficient per line in
// decimal scientific notation, constant term first, every line ended by CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "approx.h"

// what() is "NAME: reason", NAME being the file name as given, the reason
// the system's (strerror) or the reader's ("line 3 is not a number: ...").
class CoeffFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes cs with `digits` significant decimal digits per coefficient. The file
// is replaced as a whole: the text goes to a new file beside the target,
// which takes the target's name only once every byte is on disk; on any
// failure the previous file is left as it was and CoeffFileError is raised.
// The replacement keeps the target's mode, and its owner and group where the
// process may give them (as root).
//
// Only when no new file can be made beside the target (a directory the user
// may not write to), or it cannot take the target's name (another user's file
// in a sticky directory), while the target itself may be written, is the
// target rewritten in place (truncated, written, flushed, synced); a failure
// then leaves it damaged.
//
// New files left beside the target by a run that was killed (SIGKILL cannot
// be caught) are removed by the next write there once they are a few minutes
// old, when they belong to the same user.
void write_coeff_file(const std::string& name, const tarr& cs, std::uint16_t digits);
// The same, handing back in `written` the text of each coefficient line as
// written (without its line end), for a certificate of exactly those texts.
void write_coeff_file(const std::string& name, const tarr& cs, std::uint16_t digits,
                      std::vector<std::string>* written);

// The same text on an open stream (standard output), flushed; `name` is what
// messages call it. A failure may leave part of the text written.
void write_coeff_stream(std::FILE* out, const std::string& name, const tarr& cs, std::uint16_t digits);
void write_coeff_stream(std::FILE* out, const std::string& name, const tarr& cs, std::uint16_t digits,
                        std::vector<std::string>* written);

// A coefficients file from ready-made lines (the count, then each
// coefficient's text, as a correctly rounded build gives them), each line
// ended by CR LF, with the same replacement and fallbacks as
// write_coeff_file. Lines no reader would take back are refused before
// anything is written: a first line that is not the count of the others, an
// empty line, "*overflow*" (the number writer's text for a value beyond its
// range), a line holding a line end or a NUL.
void write_coeff_lines(const std::string& name, const std::vector<std::string>& lines);
void write_coeff_lines_stream(std::FILE* out, const std::string& name, const std::vector<std::string>& lines);

// Any other text file of lines (a certificate), each line ended by LF, with
// the same replacement; a line holding a line end or a NUL is refused.
void write_text_lines(const std::string& name, const std::vector<std::string>& lines);
void write_text_lines_stream(std::FILE* out, const std::string& name, const std::vector<std::string>& lines);

// The longest line the reader takes: far above the 65280 characters the
// writer ever puts on a line, and small enough that a refused file costs
// little. The count line, and the blanks before it, are bounded alike.
inline constexpr std::size_t kMaxCoeffLineBytes = std::size_t{1} << 20;

// Reads the file into cs, each element at the current default precision.
// Only a regular file is read (a FIFO or a device is refused before anything
// waits on it). A line longer than max_line bytes, its line end not counted,
// fails the read having held no more than that. Any failure raises
// CoeffFileError (MPXMemory when memory runs out) and leaves cs empty.
void read_coeff_file(const std::string& name, tarr& cs, std::size_t max_line = kMaxCoeffLineBytes);
// The same, also handing back each coefficient line as read (its line end
// dropped), one for each value: the texts a Calculate certificate takes
// exactly. On failure `lines` is left empty too.
void read_coeff_file(const std::string& name, tarr& cs, std::vector<std::string>& lines,
                     std::size_t max_line = kMaxCoeffLineBytes);

// Reads at the file's own precision, at least `at_least` digits: the default
// precision is set to the larger of the two before any value is made, the
// file's being the significant digits of its first coefficient line. Returns
// that precision.
std::uint16_t read_coeff_file_at_own_precision(const std::string& name, tarr& cs, std::uint16_t at_least,
                                               std::size_t max_line = kMaxCoeffLineBytes);
std::uint16_t read_coeff_file_at_own_precision(const std::string& name, tarr& cs, std::vector<std::string>& lines,
                                               std::uint16_t at_least, std::size_t max_line = kMaxCoeffLineBytes);

// The significant digits of a coefficient line: its digits before the
// exponent marker (P for every line written with P digits).
std::uint32_t coefficient_line_digits(std::string_view line);

// Makes SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGXCPU remove the new file of
// a write in progress before they end the program as they would have. Only
// signals still at their default action are taken over (one that is ignored,
// as under nohup, stays ignored). Call once at start-up, before any thread.
void install_write_interrupt_cleanup();

// Removes the new file of a write in progress, if there is one. Safe to call
// from a signal handler, for a program with handlers of its own.
void remove_pending_temporary() noexcept;
