// Integer text in radix 2 to 36: reading a digit run, writing the digits of a
// value, and sizing the buffer for it. Both directions move a whole chunk of
// k digits (the largest radix power that fits a 31-bit digit) through one
// machine word, so the multi-precision work is one digit operation per chunk.

#include <cstring>
#include <utility>

#include "int_internal.h"

const char mp_digit_chars[37] = "0123456789abcdefghijklmnopqrstuvwxyz";

// ln 2 / ln r, each the double nearest the exact quotient (hexadecimal so
// that no decimal-to-binary conversion can move a bit). Radix 2 is 1.
const double mp_radix_log2[37] = {
    0.0,
    0.0,
    1.0,
    0x1.430939835353dp-1,
    0x1p-1,
    0x1.b903469050f73p-2,
    0x1.8c23246dc0a9fp-2,
    0x1.6cc193acea9b5p-2,
    0x1.5555555555555p-2,
    0x1.430939835353dp-2,
    0x1.34413509f79ffp-2,  // 10
    0x1.28009c1dd6454p-2,
    0x1.1da3383416064p-2,
    0x1.14b94f8d9641fp-2,
    0x1.0cf3ffed2d6acp-2,
    0x1.0619dc46d3e15p-2,
    0x1p-2,
    0x1.f50b57eac5885p-3,
    0x1.eb22cc68aa6e2p-3,
    0x1.e21e1180c5dabp-3,
    0x1.d9dcd21439835p-3,  // 20
    0x1.d244c78367a0dp-3,
    0x1.cb40589ac173ep-3,
    0x1.c4bd95ba8d72bp-3,
    0x1.bead76898f8cep-3,
    0x1.b903469050f73p-3,
    0x1.b3b433f2eb06fp-3,
    0x1.aeb6f759c46fcp-3,
    0x1.aa038eb0e3bfdp-3,
    0x1.a593062b38d8cp-3,
    0x1.a15f4c32b95a3p-3,  // 30
    0x1.9d630dccc7ddfp-3,
    0x1.999999999999ap-3,
    0x1.95fec808a6094p-3,
    0x1.928ee7b0b4f23p-3,
    0x1.8f46acf8c06e3p-3,
    0x1.8c23246dc0a9fp-3,
};

namespace {

bool radix_in_range(std::uint16_t radix) { return radix >= 2 && radix <= 36; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Value of an input character (letters in either case), or 36 for anything
// that is not a digit in any radix.
std::uint32_t digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A' + 10);
  return 36;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_terminator(char c, const char* terminators) {
  return terminators != nullptr && c != '\0' && std::strchr(terminators, upper(c)) != nullptr;
}

[[noreturn]] void invalid_char() { throw MPXBadArg("s_mp_read_radix: invalid char in str"); }

// Appends one pending chunk of n digits (value acc) to a: a := a * radix^n + acc.
void append_chunk(mp_int& a, std::uint32_t radix_pow, std::uint32_t acc) {
  mp_mul_digit(a, radix_pow, a);
  mp_add_digit(a, acc, a);
}

}  // namespace

std::int32_t mp_radix_size(const mp_int& a, std::uint16_t radix) {
  if (!radix_in_range(radix)) throw MPXRange("mp_radix_size: radix out of range");
  const std::int32_t s = (a.sign != 0 && a.used > 0) ? 2 : 1;
  const std::int32_t b = mp_bit_length(a);
  // Zero still takes one digit ("0"), which the bit length does not count.
  if (radix == 2) return s + (b > 0 ? b : 1);
  const long double digits = static_cast<long double>(b) * mp_radix_log2[radix];
  return s + static_cast<std::int32_t>(digits) + 1;
}

void s_mp_read_radix(mp_int& a, const char*& str, std::uint16_t radix, const char* terminators,
                     bool sign_allowed) {
  if (!radix_in_range(radix)) throw MPXRange("s_mp_read_radix: radix out of range");
  mp_make_zero(a);
  const std::int32_t k = mp_radix_power_exp[radix];
  const auto pk = static_cast<std::uint32_t>(mp_radix_power[radix]);

  char c;
  do {
    c = upper(*str);
    if (c == '\0') invalid_char();
    ++str;
  } while (is_blank(c));

  bool neg = false;
  std::int32_t n = 0;       // digits in the pending chunk
  std::uint32_t acc = 0;    // value of the pending chunk
  if (digit_value(c) < radix) {
    n = 1;
    acc = digit_value(c);
  } else if (c == '-' || c == '+') {
    if (!sign_allowed) throw MPXBadArg("s_mp_read_radix: invalid number syntax (sign not allowed)");
    neg = (c == '-');
  } else {
    throw MPXBadArg("s_mp_read_radix: invalid number syntax");
  }
  bool seen = (n > 0);

  for (;;) {
    while (n < k) {
      c = *str;
      if (c == '\0' || is_terminator(c, terminators)) break;
      ++str;
      const std::uint32_t v = digit_value(c);
      if (v >= radix) invalid_char();
      seen = true;
      acc = (n == 0) ? v : acc * radix + v;
      ++n;
    }
    if (n < k) break;
    append_chunk(a, pk, acc);
    n = 0;
  }
  if (!seen) throw MPXBadArg("s_mp_read_radix: invalid number syntax");
  if (n > 0) {
    std::uint32_t pn = 1;
    for (std::int32_t i = 0; i < n; ++i) pn *= radix;
    append_chunk(a, pn, acc);
  }
  if (neg && !mp_test_zero(a)) a.sign = 1;
}

void s_mp_reverse(char* s, std::int32_t n) {
  for (std::int32_t i = 0, j = n - 1; i < j; ++i, --j) std::swap(s[i], s[j]);
}

void s_mp_toradix_n(const mp_int& a, std::uint16_t radix, bool plus, std::int32_t& room,
                    char*& str) {
  const bool negative = a.sign != 0 && a.used > 0;
  const std::int32_t need = (negative || plus) ? 3 : 2;
  if (!radix_in_range(radix) || room < need)
    throw MPXRange("s_mp_toradix_n: radix out of range or maxlen too small");

  if (mp_test_zero(a)) {
    if (plus) *str++ = '+';
    *str++ = '0';
    *str = '\0';
    return;
  }

  mp_temp t;
  mp_magnitude(a, t);
  if (negative || plus) {
    *str++ = negative ? '-' : '+';
    --room;
  }

  char* const start = str;
  std::int32_t count = 0;
  const std::int32_t k = mp_radix_power_exp[radix];
  const auto pk = static_cast<std::uint32_t>(mp_radix_power[radix]);
  // Radices 2, 4, 8, 16 and 32 take each chunk off by a mask and a shift.
  const bool binary = (pk & (pk - 1)) == 0;
  const std::int32_t shift = bitlen32(pk) - 1;

  while (!mp_test_zero(t) && room > 1) {
    std::uint32_t r;
    if (binary) {
      r = t.v.pdigits[0] & (pk - 1);
      mp_shr_bits(t, shift, t);
    } else {
      mp_div_digit(t, pk, &t.v, r);
    }
    const bool last = mp_test_zero(t);
    for (std::int32_t i = 0; i < k; ++i) {
      *str++ = mp_digit_chars[r % radix];
      r /= radix;
      ++count;
      --room;
      if ((last && r == 0) || room <= 1) break;
    }
  }
  s_mp_reverse(start, count);
  *str = '\0';
}
