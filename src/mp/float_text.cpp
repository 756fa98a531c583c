// mp_float text in radix 2 to 36: scientific notation with a chosen number of
// significant digits on output, and the same form (plus a few liberties) on
// input. The point is always "." whatever the locale: the coefficients file
// must read back the same on every machine.

#include <charconv>
#include <climits>
#include <cstring>
#include <ios>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "float_internal.h"
#include "mp_words.h"

namespace {

// Longest exponent part: a marker, a sign and ten decimal digits.
constexpr std::int32_t kExponentPartMax = 20;
// mpf_write_radix's buffer is digits + 20 characters; above this it writes nothing.
constexpr std::int32_t kWriteRoomMax = 65280;

// Two mp_float at one precision, released on every exit.
struct mpf_pair {
  mp_float a{}, b{};
  explicit mpf_pair(std::int32_t bits) { mpf_init_pair_prec(a, b, bits); }
  ~mpf_pair() { mpf_clear_pair(a, b); }
  mpf_pair(const mpf_pair&) = delete;
  mpf_pair& operator=(const mpf_pair&) = delete;
};

char exponent_marker(std::uint16_t radix) {
  switch (radix) {
    case 10: return 'E';
    case 2: return 'B';
    case 16: return 'H';
    default: return '@';
  }
}

// Markers accepted on input. The same string serves as the digit reader's
// terminator set, which is compared with the upper-cased character.
const char* exponent_markers(std::uint16_t radix) {
  switch (radix) {
    case 10: return "@eE";
    case 2: return "@bB";
    case 16: return "@hH";
    default: return "@";
  }
}

const char* integer_terminators(std::uint16_t radix) {
  switch (radix) {
    case 10: return ".@eE";
    case 2: return ".@bB";
    case 16: return ".@hH";
    default: return ".@";
  }
}

bool is_marker(char c, std::uint16_t radix) {
  return c != '\0' && std::strchr(exponent_markers(radix), c) != nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

[[noreturn]] void invalid_syntax() { throw MPXBadArg("mpf_read_radix: invalid syntax"); }

// The exponent part of the text ("" for e = 0), NUL-terminated in buf.
std::int32_t exponent_part(std::int32_t e, std::uint16_t radix, char (&buf)[kExponentPartMax + 1]) {
  if (e == 0) {
    buf[0] = '\0';
    return 0;
  }
  char* p = buf;
  *p++ = exponent_marker(radix);
  if (e > 0) *p++ = '+';
  p = std::to_chars(p, buf + kExponentPartMax, e).ptr;
  *p = '\0';
  return static_cast<std::int32_t>(p - buf);
}

// radix^digits, kept from one call to the next: a file's coefficients all
// want the same one.
class kept_radix_power {
 public:
  const mp_int& get(std::uint16_t radix, std::uint16_t digits) {
    if (!value_ || radix_ != radix || digits_ != digits) {
      radix_ = 0;  // until the new power is complete
      if (!value_) value_.emplace();
      mp_set_power(*value_, radix, digits);
      radix_ = radix;
      digits_ = digits;
    }
    return *value_;
  }
  void clear() {
    value_.reset();
    radix_ = 0;
  }

 private:
  std::optional<mp_temp> value_;
  std::uint16_t radix_ = 0, digits_ = 0;
};

// The squarings radix^(2^i), or (1/radix)^(2^i), at one precision, each
// rounded as mpf_expt_int rounds it. They do not depend on the power asked
// for, so they are kept from one call to the next: the lines of a file
// differ in their exponents but share the chain, and at thousands of digits
// the squarings of a reciprocal cost more than the rest of a line's reading.
class power_chain {
 public:
  const mp_float& square(std::size_t i) {
    while (squares_.size() <= i) {
      auto next = std::make_unique<mpf_temp>(bits_);
      if (squares_.empty() && reciprocal_) {
        mpf_temp base(bits_);
        mpf_set_int(base, radix_);
        mpf_recip(base, *next);
      } else if (squares_.empty()) {
        mpf_set_int(*next, radix_);
      } else {
        mpf_sqr(*squares_.back(), *next);
      }
      squares_.push_back(std::move(next));
    }
    return *squares_[i];
  }

  // Starts again unless the chain is this one. mpf_recip's quotient may
  // depend on the default precision, which is part of its key.
  void keep_only(std::uint16_t radix, bool reciprocal, std::int32_t bits) {
    const std::int32_t default_bits = reciprocal ? mpf_default_bits : 0;
    if (radix == radix_ && reciprocal == reciprocal_ && bits == bits_ && default_bits == default_bits_) return;
    squares_.clear();
    radix_ = radix;
    reciprocal_ = reciprocal;
    bits_ = bits;
    default_bits_ = default_bits;
  }
  void clear() { squares_.clear(); }

 private:
  std::vector<std::unique_ptr<mpf_temp>> squares_;
  std::uint16_t radix_ = 0;
  bool reciprocal_ = false;
  std::int32_t bits_ = 0, default_bits_ = 0;
};

// What this thread's text conversions keep; mpf_scratch_release hands it back.
struct kept_powers {
  kept_radix_power significand;
  power_chain chains[2];  // of radix, of 1/radix
};
thread_local kept_powers t_kept;

const mp_int& radix_power(std::uint16_t radix, std::uint16_t digits) {
  return t_kept.significand.get(radix, digits);
}

// c = radix^n at c's precision, rounded step by step exactly as
// mpf_set_int(c, radix) and mpf_expt_int(c, n, c) round it: the same
// squarings and the same products in the same order.
void rounded_radix_power(std::uint16_t radix, std::int32_t n, mp_float& c) {
  if (n == 0) return mpf_set_one(c);
  if (n == INT32_MIN || n == -INT32_MAX) {  // refused there, and said so
    mpf_set_int(c, radix);
    return mpf_expt_int(c, n, c);
  }
  power_chain& chain = t_kept.chains[n < 0 ? 1 : 0];
  chain.keep_only(radix, n < 0, c.bitprec);
  auto k = static_cast<std::uint32_t>(n < 0 ? -n : n);
  if (k == 1) return mpf_copy(chain.square(0), c);
  mpf_set_one(c);
  for (std::size_t i = 0;; ++i) {
    if ((k & 1u) != 0) mpf_mul(c, chain.square(i), c);
    k >>= 1;
    if (k == 0) break;
  }
}

// The d-digit significand M of |a| = M * radix^(e - d + 1), rounded on the
// first dropped digit only; x and r work at a's precision + 32 bits.
void scale_to_significand(const mp_float& a, std::uint16_t radix, std::uint16_t digits,
                          std::int32_t e2, mp_int& M, std::int32_t& e) {
  mpf_pair xr(a.bitprec + 32);
  mp_float& x = xr.a;
  mp_float& r = xr.b;
  mpf_set_int(r, radix);

  e = (radix == 2) ? e2
                   : static_cast<std::int32_t>(static_cast<long double>(e2) * mp_radix_log2[radix]);
  if (e != 0) {
    rounded_radix_power(radix, e, x);
    mpf_div(a, x, x);
    mpf_clear_sign(x);
  } else {
    mpf_abs(a, x);
  }
  // The estimate from the bit length may be off by one either way.
  while (mpf_is_ge(x, r)) {
    mpf_div(x, r, x);
    ++e;
  }
  while (s_mpf_order(x) <= 0) {
    mpf_mul_int(x, radix, x);
    --e;
  }

  const mp_int& Q = radix_power(radix, digits);
  if (mpf_is_one(x)) {
    mp_assign(Q, M);
  } else {
    mpf_mul_mp(x, Q, x);
    mpf_trunc_mp(x, M);
  }
  std::uint32_t g = 0;
  mp_div_digit(M, radix, &M, g);
  if (2 * g > radix || (2 * g == radix && mp_test_odd(M))) {
    mp_increment(M);
    if (mp_equal(M, Q)) {
      ++e;
      mp_div_digit(M, radix, &M, g);
    }
  }
}

}  // namespace

void mpf_init_pair_prec(mp_float& a, mp_float& b, std::int32_t bits) {
  mpf_init_prec(a, bits);
  try {
    mpf_init_prec(b, bits);
  } catch (...) {
    mpf_clear(a);
    throw;
  }
}

void mpf_clear_pair(mp_float& a, mp_float& b) {
  mpf_clear(a);
  mpf_clear(b);
}

bool mpf_is_one(const mp_float& a) {
  std::int32_t k = 0;
  return a.mantissa.sign == 0 && mp_test_pow2(a.mantissa, k) &&
         static_cast<std::int64_t>(k) + a.exponent == 0;
}

bool mpf_is_ge(const mp_float& a, const mp_float& b) { return mpf_compare(a, b) >= 0; }

bool mpf_is_negative(const mp_float& a) { return a.mantissa.sign != 0 && a.mantissa.used > 0; }

void mpf_clear_sign(mp_float& a) { a.mantissa.sign = 0; }

void mpf_trunc_mp(const mp_float& a, mp_int& m) {
  if (a.exponent >= 0) {
    mp_shl(a.mantissa, a.exponent, m);
  } else {
    // -INT32_MIN does not fit; any shift beyond the bit length gives 0 anyway.
    const std::int32_t n = (a.exponent == std::numeric_limits<std::int32_t>::min())
                               ? std::numeric_limits<std::int32_t>::max()
                               : -a.exponent;
    mp_shr_bits(a.mantissa, n, m);
  }
}

void mpf_toradix_n(const mp_float& a, std::uint16_t radix, std::uint16_t digits,
                   std::int32_t& room, char*& str) {
  if (radix < 2 || radix > 36 || room <= digits)
    throw MPXRange("mpf_toradix_n: radix out of range or maxlen too small");
  *str = '\0';
  if (digits == 0) return;

  // Characters that do not fit are dropped; the NUL's place is always kept.
  auto append = [&room, &str](char c) {
    if (room >= 2) {
      *str++ = c;
      --room;
    }
  };
  auto terminate = [&room, &str] {
    *str = '\0';
    --room;
  };

  if (mp_test_zero(a.mantissa)) {
    if (digits + 2 >= room) return;
    append('0');
    append('.');
    for (std::int32_t i = 1; i < digits; ++i) append('0');
    terminate();
    return;
  }

  std::int32_t e2 = 0;
  if (add32_checked(a.exponent, mp_bit_length(a.mantissa), e2)) {
    for (const char* p = "*overflow*"; *p != '\0'; ++p) append(*p);
    terminate();
    return;
  }

  mp_temp M;
  std::int32_t e = 0;
  scale_to_significand(a, radix, digits, e2, M, e);

  char expo[kExponentPartMax + 1];
  const std::int32_t explen = exponent_part(e, radix, expo);
  if (mp_radix_size(M, radix) + explen + 2 >= room) return;

  if (mpf_is_negative(a)) append('-');
  char* const p0 = str;
  append('.');
  s_mp_toradix_n(M, radix, false, room, str);
  if (str > p0 + 1) {
    p0[0] = p0[1];
    p0[1] = '.';
  }
  for (const char* p = expo; *p != '\0'; ++p) append(*p);
  terminate();
}

void mpf_write_radix(std::FILE* file, const mp_float& a, std::uint16_t radix,
                     std::uint16_t digits) {
  const std::int32_t size = digits + kExponentPartMax;
  if (size > kWriteRoomMax) return;
  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<std::size_t>(size)]);
  if (!buffer) return;
  std::int32_t room = size;
  char* str = buffer.get();
  mpf_toradix_n(a, radix, digits, room, str);
  if (std::fputs(buffer.get(), file) == EOF || std::fflush(file) != 0 || std::ferror(file) != 0)
    throw std::ios_base::failure("mpf_write_radix: write error");
}

void mpf_write_decimal(std::FILE* file, const mp_float& a, std::uint16_t digits) {
  mpf_write_radix(file, a, 10, digits);
}

void mpf_read_radix(mp_float& a, const char* text, std::uint16_t radix) {
  mp_temp ip, fp;
  mpf_temp r(a.bitprec);
  const char* p = text;

  if (*p == '\0') invalid_syntax();
  while (is_blank(*p)) ++p;
  bool neg = false;
  if (*p == '-') {
    neg = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }

  std::int32_t intlen = 0;
  if (*p != '.' && !is_marker(*p, radix)) {
    const char* const q = p;
    s_mp_read_radix(ip, p, radix, integer_terminators(radix), false);
    intlen = static_cast<std::int32_t>(p - q);
  }

  // The scale of the fraction is the number of its digits; blanks the digit
  // reader skips before them do not count.
  std::int32_t fraclen = 0;
  if (*p == '.') ++p;
  if (*p != '\0' && !is_marker(*p, radix)) {
    const char* q = p;
    while (is_blank(*q)) ++q;
    s_mp_read_radix(fp, p, radix, exponent_markers(radix), false);
    fraclen = static_cast<std::int32_t>(p - q);
  }

  std::int32_t expo = 0;
  if (*p != '\0' && !mp_read_int32(p + 1, expo)) invalid_syntax();

  if (fraclen > 0) {
    mpf_set_mp(a, fp);
    rounded_radix_power(radix, fraclen, r);
    mpf_div(a, r, a);
    mpf_add_mp(a, ip, a);
  } else if (intlen != 0) {
    mpf_set_mp(a, ip);
  } else {
    invalid_syntax();
  }
  if (expo != 0) {
    rounded_radix_power(radix, expo, r);
    mpf_mul(r, a, a);
  }
  if (neg) mpf_flip_sign(a);
}

void mpf_read_decimal(mp_float& a, const char* text) { mpf_read_radix(a, text, 10); }

void mpf_scratch_release() {
  mp_scratch_release();
  mpw::release_kept_words();
  t_kept.significand.clear();
  for (power_chain& chain : t_kept.chains) chain.clear();
}
