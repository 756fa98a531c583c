// Number text of the window and the command line: the precision, point
// values and X as typed, and the shown result. The decimal separator is a
// parameter (the user's locale in the window, "." on the command line).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A 32-bit signed integer: leading spaces, an optional sign and decimal
// digits, or a hexadecimal form after "$", "x", "X", "0x" or "0X" (no sign);
// nothing may follow.
std::optional<std::int32_t> parse_int32(std::string_view text);

// The precision P: the low 16 bits, unsigned, of the integer text.
std::optional<std::uint16_t> parse_precision(std::string_view text);

// Decimal text to an 80-bit extended value, correctly rounded; empty or
// malformed text, and values beyond the extended range, give nothing.
std::optional<long double> parse_ext(std::string_view text, std::string_view separator);

// The extended value rounded to 15 significant digits in the general form:
// fixed notation for decimal exponents -3..15, scientific otherwise,
// "INF" / "-INF" for infinities.
std::string format_ext(long double value, std::string_view separator);
