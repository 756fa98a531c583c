// The shown result: every extended value, written with "." or "," as the
// separator, reads back to a value that writes the same text and lies within
// the 15-digit rounding of the value written; infinities show as "INF" and
// "-INF", zeros as "0". Any disagreement aborts.
//
// The first 10 bytes are the value's sign, exponent and significand; the
// integer bit is set as a canonical value of that exponent has it, so every
// input is a real extended number (or an infinity, or a NaN, which is
// skipped).

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "numtext.h"

namespace {

long double extended_from(const std::uint8_t* bytes) {
  std::uint64_t significand = 0;
  std::memcpy(&significand, bytes, 8);
  std::uint16_t sign_exponent = 0;
  std::memcpy(&sign_exponent, bytes + 8, 2);
  const bool normal = (sign_exponent & 0x7FFF) != 0;
  significand = normal ? significand | (std::uint64_t{1} << 63) : significand & ~(std::uint64_t{1} << 63);
  unsigned char raw[sizeof(long double)] = {};
  std::memcpy(raw, &significand, 8);
  std::memcpy(raw + 8, &sign_exponent, 2);
  long double v;
  std::memcpy(&v, raw, sizeof v);
  return v;
}

// The text has a sign only in front, digits, at most one separator, and an
// exponent "E", "E-" followed by digits; at most 15 significant digits.
void check_shape(const std::string& text, const char* separator) {
  std::size_t i = text[0] == '-' ? 1 : 0;
  int significant = 0;
  bool leading = true, seen_separator = false;
  for (; i < text.size() && text[i] != 'E'; ++i) {
    const char c = text[i];
    if (c == separator[0]) {
      if (seen_separator) std::abort();
      seen_separator = true;
    } else if (c >= '0' && c <= '9') {
      if (c != '0') leading = false;
      if (!leading) ++significant;
    } else {
      std::abort();
    }
  }
  if (significant > 15 || significant == 0) std::abort();
  if (i < text.size()) {
    ++i;
    if (i < text.size() && text[i] == '-') ++i;
    if (i == text.size()) std::abort();
    for (; i < text.size(); ++i)
      if (text[i] < '0' || text[i] > '9') std::abort();
  }
}

// The decimal exponent of the leading digit of |v| rounded to 15 digits.
int rounded_exponent(long double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14Le", std::fabs(v));
  return std::atoi(std::strchr(buf, 'e') + 1);
}

void check_value(long double v, const char* separator) {
  const std::string shown = format_ext(v, separator);
  if (std::isinf(v)) {
    if (shown != (v < 0 ? "-INF" : "INF")) std::abort();
    return;
  }
  if (v == 0) {
    if (shown != "0") std::abort();
    return;
  }
  check_shape(shown, separator);
  const auto back = parse_ext(shown, separator);
  if (!back) std::abort();
  if (format_ext(*back, separator) != shown) std::abort();
  if (std::signbit(*back) != std::signbit(v)) std::abort();

  // |back - v| is at most half a unit of the 15th digit (v to its rounding)
  // plus half a unit in the last place of back (the rounding to the nearest
  // extended value).
  const long double half_digit = 0.5L * std::pow(10.0L, static_cast<long double>(rounded_exponent(v) - 14));
  const long double a = std::fabs(*back);
  long double ulp = std::nextafter(a, HUGE_VALL) - a;
  if (std::isinf(ulp)) ulp = a - std::nextafter(a, 0.0L);
  const long double error = std::fabs(*back - v);
  if (!(error <= half_digit * (1 + 1e-15L) + ulp)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  const long double v = extended_from(data);
  if (std::isnan(v)) return 0;
  check_value(v, ".");
  check_value(v, ",");
  return 0;
}
