#include "numtext.h"

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "mp_base.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_spaces(std::string_view text, std::size_t i) {
  while (i < text.size() && text[i] == ' ') ++i;
  return i;
}

// The syntax of a typed number, taken apart by our own scanner so that the
// conversion afterwards sees only forms we accept, in "C" notation.
struct DecimalParts {
  bool negative = false;
  std::string_view int_digits;
  std::string_view frac_digits;
  bool exp_negative = false;
  int exponent = 0;
};

// Exponent digits stop being read once the exponent reaches this value; the
// rest of the text must then be trailing spaces.
constexpr int kExponentStop = 500;

std::optional<DecimalParts> scan_decimal(std::string_view text, std::string_view separator) {
  DecimalParts parts;
  std::size_t i = skip_spaces(text, 0);
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) parts.negative = text[i++] == '-';
  std::size_t start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  parts.int_digits = text.substr(start, i - start);
  bool has_separator = false;
  if (!separator.empty() && text.substr(i, separator.size()) == separator) {
    has_separator = true;
    i += separator.size();
    start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    parts.frac_digits = text.substr(start, i - start);
  }
  if (parts.int_digits.empty() && !has_separator) return std::nullopt;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) parts.exp_negative = text[i++] == '-';
    while (i < text.size() && is_digit(text[i]) && parts.exponent < kExponentStop)
      parts.exponent = parts.exponent * 10 + (text[i++] - '0');
  }
  i = skip_spaces(text, i);
  if (i != text.size()) return std::nullopt;
  return parts;
}

locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::optional<std::int32_t> parse_int32(std::string_view text) {
  std::int32_t value = 0;
  if (!mp_read_int32(text, value)) return std::nullopt;
  return value;
}

std::optional<std::uint16_t> parse_precision(std::string_view text) {
  const auto value = parse_int32(text);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(*value) & 0xFFFFu);
}

// Rounding is left to the C library's correctly rounded conversion, called
// with a "C" locale object: the process locale follows the user's (the window
// toolkit sets it) and must not change what the scanner already accepted.
std::optional<long double> parse_ext(std::string_view text, std::string_view separator) {
  const auto parts = scan_decimal(text, separator);
  if (!parts) return std::nullopt;
  std::string c_text;
  c_text.reserve(parts->int_digits.size() + parts->frac_digits.size() + 16);
  if (parts->negative) c_text += '-';
  c_text += '0';
  c_text += parts->int_digits;
  c_text += '.';
  c_text += parts->frac_digits;
  c_text += parts->exp_negative ? "e-" : "e";
  c_text += std::to_string(parts->exponent);
  errno = 0;
  const long double value = strtold_l(c_text.c_str(), nullptr, c_locale());
  // Underflow to zero or a denormal is a value like any other; only a result
  // beyond the largest extended value is refused.
  if (std::isinf(value) || std::isnan(value)) return std::nullopt;
  return value;
}

std::string format_ext(long double value, std::string_view separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  // The exact binary value rounded once to 15 significant digits.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14Le", std::fabs(value));
  std::string digits;
  digits += buf[0];
  digits.append(buf + 2, 14);
  const int exp10 = std::atoi(buf + 17) + 1;  // value = 0.d1d2... * 10^exp10
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int n = static_cast<int>(digits.size());

  std::string out = value < 0 ? "-" : "";
  if (exp10 >= -3 && exp10 <= 15) {
    if (exp10 <= 0) {
      out += '0';
      out += separator;
      out.append(static_cast<std::size_t>(-exp10), '0');
      out += digits;
    } else if (n <= exp10) {
      out += digits;
      out.append(static_cast<std::size_t>(exp10 - n), '0');
    } else {
      out += digits.substr(0, static_cast<std::size_t>(exp10));
      out += separator;
      out += digits.substr(static_cast<std::size_t>(exp10));
    }
  } else {
    out += digits[0];
    if (n > 1) {
      out += separator;
      out += digits.substr(1);
    }
    out += 'E';
    const int e = exp10 - 1;
    if (e < 0) out += '-';
    out += std::to_string(e < 0 ? -e : e);
  }
  return out;
}
