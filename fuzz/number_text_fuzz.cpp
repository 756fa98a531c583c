// The typed number text: the precision reader against a reference reader of
// its own, and the point reader with "." and with "," as the separator. Any
// disagreement aborts.
//
// The first byte picks what the rest is read as; the rest is the text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "numtext.h"

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The integer forms written out one by one, values kept in 64 bits with a
// saturating bound so that any length of digits is fine.
std::optional<std::int32_t> reference_int32(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const std::string rest = text.substr(i);
  std::size_t skip = 0;
  if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) skip = 1;
  else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) skip = 2;
  if (skip != 0) {
    const std::string digits = rest.substr(skip);
    if (digits.empty()) return std::nullopt;
    std::int64_t v = 0;
    for (char c : digits) {
      if (hex_digit(c) < 0) return std::nullopt;
      v = std::min<std::int64_t>(v * 16 + hex_digit(c), std::int64_t{1} << 40);
    }
    if (v > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  std::size_t j = 0;
  bool negative = false;
  if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) negative = rest[j++] == '-';
  if (j == rest.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; j < rest.size(); ++j) {
    if (!digit(rest[j])) return std::nullopt;
    v = std::min<std::int64_t>(v * 10 + (rest[j] - '0'), std::int64_t{1} << 40);
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

void check_integer(const std::string& text) {
  const auto got = parse_int32(text);
  const auto want = reference_int32(text);
  if (got != want) std::abort();
  const auto precision = parse_precision(text);
  if (precision.has_value() != want.has_value()) std::abort();
  if (want && *precision != static_cast<std::uint16_t>(static_cast<std::uint32_t>(*want) & 0xFFFF))
    std::abort();
}

bool same(const std::optional<long double>& a, const std::optional<long double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || std::memcmp(&*a, &*b, 10) == 0;
}

// Whether the point reader may accept the text at all: spaces, a sign, a
// mantissa with at least one digit or the separator, an exponent whose
// reading stops at 500, spaces. A value beyond the range may still be
// refused.
bool well_formed(const std::string& text, char separator) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  bool mantissa = false;
  while (i < n && digit(text[i])) ++i, mantissa = true;
  if (i < n && text[i] == separator) {
    ++i;
    mantissa = true;
    while (i < n && digit(text[i])) ++i;
  }
  if (!mantissa) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    int exponent = 0;
    while (i < n && digit(text[i]) && exponent < 500) exponent = exponent * 10 + (text[i++] - '0');
  }
  while (i < n && text[i] == ' ') ++i;
  return i == n;
}

void check_point(const std::string& text) {
  const auto dot = parse_ext(text, ".");
  if (dot.has_value() && !well_formed(text, '.')) std::abort();
  if (dot && !std::isfinite(*dot)) std::abort();

  // The same text with the two separators exchanged reads the same.
  std::string swapped = text;
  for (char& c : swapped) c = c == '.' ? ',' : c == ',' ? '.' : c;
  if (!same(parse_ext(swapped, ","), dot)) std::abort();

  // What is accepted shows as text that reads back to the same text.
  if (dot) {
    const std::string shown = format_ext(*dot, ".");
    const auto back = parse_ext(shown, ".");
    if (!back || format_ext(*back, ".") != shown) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    check_integer(text);
  } else {
    check_point(text);
  }
  return 0;
}
