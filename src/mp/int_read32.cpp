// The one reader of 32-bit integer text, for every place that takes one: a
// precision, the count line of a coefficients file, the exponent of a number.
#include <cstdint>
#include <string_view>

#include "mp_base.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the hexadecimal prefix at the start ("$", "x", "X", "0x", "0X"), or 0.
std::size_t hex_prefix(std::string_view text) {
  if (text.empty()) return 0;
  const char c = text[0];
  if (c == '$' || c == 'x' || c == 'X') return 1;
  if (c == '0' && text.size() > 1 && (text[1] == 'x' || text[1] == 'X')) return 2;
  return 0;
}

bool read_hex(std::string_view digits, std::int32_t& value) {
  if (digits.empty()) return false;
  std::uint64_t v = 0;
  for (char c : digits) {
    const int h = hex_value(c);
    if (h < 0) return false;
    v = v * 16 + static_cast<unsigned>(h);
    if (v > 0x7FFFFFFFu) return false;
  }
  value = static_cast<std::int32_t>(v);
  return true;
}

bool read_decimal(std::string_view text, std::int32_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    if (v > limit) return false;
  }
  value = static_cast<std::int32_t>(negative ? -v : v);
  return true;
}

}  // namespace

bool mp_read_int32(std::string_view text, std::int32_t& value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  text.remove_prefix(i);
  if (const std::size_t prefix = hex_prefix(text)) return read_hex(text.substr(prefix), value);
  return read_decimal(text, value);
}
