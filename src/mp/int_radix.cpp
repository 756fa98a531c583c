// Integer text in radix 2 to 36: reading a digit run, writing the digits of a
// value, and sizing the buffer for it. Short runs and values move a whole
// chunk of k digits (the largest radix power that fits a 31-bit digit)
// through one machine word, one digit operation a chunk. Long ones go by
// halves on 64-bit words: a run is the high half times a power of the radix
// plus the low half, and a value's digits are those of its quotient and
// remainder by such a power, so the work is that of a few long products and
// divisions instead of one pass over the value a chunk. Radices that are
// powers of two take their digits straight from the bits.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "int_internal.h"
#include "wmul_internal.h"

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

// Radices 2, 4, 8, 16 and 32 carry a whole number of bits a digit: 1 to 5;
// 0 for the others.
int bits_per_digit(std::uint16_t radix) {
  std::int32_t s = 0;
  return pow2_index32(radix, s) ? s : 0;
}

// ---- Reading ---------------------------------------------------------------------

// Appends one pending chunk of n digits (value acc) to a: a := a * radix^n + acc.
void append_chunk(mp_int& a, std::uint32_t radix_pow, std::uint32_t acc) {
  mp_mul_digit(a, radix_pow, a);
  mp_add_digit(a, acc, a);
}

// a = the digits p[0..n) (checked), k at a time through one machine word.
void read_chunks(mp_int& a, const char* p, std::int64_t n, std::uint16_t radix) {
  const std::int32_t k = mp_radix_power_exp[radix];
  const auto pk = static_cast<std::uint32_t>(mp_radix_power[radix]);
  std::int32_t pending = 0;
  std::uint32_t acc = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    acc = (pending == 0) ? digit_value(p[i]) : acc * radix + digit_value(p[i]);
    if (++pending == k) {
      append_chunk(a, pk, acc);
      pending = 0;
    }
  }
  if (pending > 0) {
    std::uint32_t pn = 1;
    for (std::int32_t i = 0; i < pending; ++i) pn *= radix;
    append_chunk(a, pn, acc);
  }
}

// The largest power of the radix in a word: B = radix^m.
struct word_base {
  int m = 0;
  mpw::word B = 1;
  explicit word_base(std::uint16_t radix) {
    while (B <= ~mpw::word{0} / radix) {
      B *= radix;
      ++m;
    }
  }
};

// Powers B^(2^j), j = 0..count-1, each normalised, in one work area.
struct power_table {
  static constexpr int kMax = 32;
  const mpw::word* p[kMax] = {};
  int len[kMax] = {};
  int count = 0;
};

// Words for the powers B^(2^j) of j < count: at most 2^j + 1 words each.
std::size_t power_words(int count) { return (std::size_t{1} << count) + 2 * static_cast<std::size_t>(count); }

void make_powers(mpw::word B, int count, mpw::word* space, power_table& t) {
  space[0] = B;
  t.p[0] = space;
  t.len[0] = 1;
  mpw::word* next = space + 1;
  for (int j = 1; j < count; ++j) {
    mpw::sqr(next, t.p[j - 1], t.len[j - 1]);
    t.p[j] = next;
    t.len[j] = mpw::norm(next, 2 * t.len[j - 1]);
    next += t.len[j];
  }
  t.count = count;
}

int floor_log2(std::int64_t x) { return 63 - __builtin_clzll(static_cast<unsigned long long>(x)); }

// out[0..n) = the value of the base-B chunks c[0..n), least significant first.
// The low half is a power of two of chunks, so its scale is a table power.
void chunks_to_words(mpw::word* out, const mpw::word* c, int n, mpw::word B, const power_table& t) {
  constexpr int kBase = 24;
  if (n <= kBase) {
    int len = 0;
    for (int i = n - 1; i >= 0; --i) {
      if (len == 0) {
        if (c[i] != 0) out[len++] = c[i];
        continue;
      }
      mpw::word carry = mpw::mul_1(out, out, len, B);
      if (carry != 0) out[len++] = carry;
      carry = mpw::add_word(out, out, len, c[i]);
      if (carry != 0) out[len++] = carry;
    }
    mpw::zero(out + len, n - len);
    return;
  }
  const int j = floor_log2(n - 1);
  const int low = 1 << j, high = n - low;
  chunks_to_words(out, c, low, B, t);
  mpw::scratch s(static_cast<std::size_t>(2 * high + t.len[j]));
  mpw::word* h = s.get();
  mpw::word* prod = h + high;
  chunks_to_words(h, c + low, high, B, t);
  mpw::zero(out + low, high);
  const int hn = mpw::norm(h, high);
  if (hn == 0) return;
  mpw::mul_ordered(prod, t.p[j], t.len[j], h, hn);
  mpw::add(out, out, n, prod, std::min(mpw::norm(prod, t.len[j] + hn), n));
}

// a = the digits p[0..n) of a radix that is not a power of two, n long.
void read_long(mp_int& a, const char* p, std::int64_t n, std::uint16_t radix) {
  while (n > 0 && *p == '0') {
    ++p;
    --n;
  }
  if (n == 0) return;
  // The value needs about n log2(radix) bits; far beyond the digit limit
  // the record could not take it anyway.
  if (static_cast<double>(n) * std::log2(static_cast<double>(radix)) >
      (static_cast<double>(MP_DIGIT_LIMIT) + 64) * DIGIT_BIT)
    throw MPXMaxDigits("mp_grow");
  const word_base base(radix);
  const std::int64_t chunks64 = (n + base.m - 1) / base.m;
  if (chunks64 > INT32_MAX / 4) throw MPXMaxDigits("mp_grow");
  const int chunks = static_cast<int>(chunks64);
  const int count = chunks > 1 ? floor_log2(chunks - 1) + 1 : 1;
  const std::size_t out_words = static_cast<std::size_t>(chunks);
  mpw::scratch s(2 * out_words + power_words(count));
  mpw::word* c = s.get();
  mpw::word* out = c + chunks;
  // chunk i holds the digits that end m i characters before the end
  for (int i = 0; i < chunks; ++i) {
    const std::int64_t end = n - std::int64_t{base.m} * i;
    const std::int64_t begin = std::max<std::int64_t>(0, end - base.m);
    mpw::word v = 0;
    for (std::int64_t q = begin; q < end; ++q) v = v * radix + digit_value(p[q]);
    c[i] = v;
  }
  power_table t;
  make_powers(base.B, count, out + chunks, t);
  chunks_to_words(out, c, chunks, base.B, t);
  const int wn = mpw::norm(out, chunks);
  const std::int64_t dn = mpw::digits_for_words(wn);
  if (dn > MP_DIGIT_LIMIT) throw MPXMaxDigits("mp_grow");
  mp_grow(a, static_cast<std::int32_t>(dn));
  mpw::words_to_digits(a.pdigits, static_cast<int>(dn), out, wn);
  a.used = static_cast<std::int32_t>(dn);
  mp_trim(a);
}

// a = the digits p[0..n) of radix 2^s: every digit is s bits of the value.
void read_bits(mp_int& a, const char* p, std::int64_t n, int s) {
  while (n > 0 && *p == '0') {
    ++p;
    --n;
  }
  if (n == 0) return;
  const std::int64_t dn = (n * s + DIGIT_BIT - 1) / DIGIT_BIT;
  if (dn > MP_DIGIT_LIMIT) throw MPXMaxDigits("mp_grow");
  mp_grow(a, static_cast<std::int32_t>(dn));
  mpk::zero(a.pdigits, static_cast<int>(dn));
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t pos = (n - 1 - i) * s;  // the lowest bit of digit i from the top
    const mp_word v = digit_value(p[i]);
    const std::int64_t q = pos / DIGIT_BIT;
    const int r = static_cast<int>(pos % DIGIT_BIT);
    a.pdigits[q] |= static_cast<mp_digit>((v << r) & MP_DIGIT_MASK);
    if (r + s > DIGIT_BIT) a.pdigits[q + 1] |= static_cast<mp_digit>(v >> (DIGIT_BIT - r));
  }
  a.used = static_cast<std::int32_t>(dn);
  mp_trim(a);
}

// ---- Writing ---------------------------------------------------------------------

// The digits of a value, most significant first, into a character area.
class digit_writer {
 public:
  digit_writer(std::uint16_t radix, char* out) : radix_(radix), base_(radix), out_(out) {}
  char* end() const { return out_; }

  // v without leading zeros; v != 0.
  void unpadded(const mpw::word* v, int vn) {
    vn = mpw::norm(v, vn);
    if (vn <= kBaseWords) return small(v, vn, -1);
    // the largest table power not above v: then v < its square
    int j = 0;
    while (j + 1 < t_.count && !above(t_.p[j + 1], t_.len[j + 1], v, vn)) ++j;
    split(v, vn, j, false);
  }

  // v < B^(2^j) in exactly m 2^j digits.
  void padded(const mpw::word* v, int vn, int j) {
    vn = mpw::norm(v, vn);
    if ((1 << j) <= kBaseWords) return small(v, vn, base_.m << j);
    split(v, vn, j - 1, true);
  }

  // Powers up to the one whose square passes a value of vn words.
  void prepare(mpw::word* space, int count) { make_powers(base_.B, count, space, t_); }

  static constexpr int kBaseWords = 16;

 private:
  // Whether the power (pn words) is above v (vn words).
  static bool above(const mpw::word* p, int pn, const mpw::word* v, int vn) {
    if (pn != vn) return pn > vn;
    return mpw::cmp(p, v, pn) > 0;
  }

  // v = q B^(2^j) + r: q first (padded or not), then r in m 2^j digits.
  void split(const mpw::word* v, int vn, int j, bool pad) {
    const mpw::word* p = t_.p[j];
    const int pn = t_.len[j];
    if (vn < pn) {
      if (pad) zeros(base_.m << j);
      return padded(v, vn, j);
    }
    mpw::scratch s(static_cast<std::size_t>(vn + 1));
    mpw::word* q = s.get();
    mpw::word* r = q + (vn - pn + 1);
    mpw::divrem(q, r, v, vn, p, pn);
    if (pad)
      padded(q, vn - pn + 1, j);
    else
      unpadded(q, vn - pn + 1);
    padded(r, pn, j);
  }

  void zeros(std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) *out_++ = '0';
  }

  // v (vn <= kBaseWords words) by repeated division by B: exactly `count`
  // digits, or all of them without leading zeros when count < 0.
  void small(const mpw::word* v, int vn, std::int64_t count) {
    mpw::word w[kBaseWords];
    mpw::copy(w, v, vn);
    char buf[kBaseWords * 64 + 64];
    char* p = buf + sizeof buf;
    int len = vn;
    while (len > 0) {
      mpw::word chunk = mpw::divrem_1(w, w, len, base_.B);
      len = mpw::norm(w, len);
      for (int d = 0; d < base_.m && (len > 0 || chunk != 0 || count >= 0); ++d) {
        *--p = mp_digit_chars[chunk % radix_];
        chunk /= radix_;
      }
    }
    // v < B^(count / m), so its chunks never hold more than count digits
    if (count >= 0) zeros(count - (buf + sizeof buf - p));
    for (; p < buf + sizeof buf; ++p) *out_++ = *p;
  }

  std::uint16_t radix_;
  word_base base_;
  power_table t_;
  char* out_;
};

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

// The digit run is checked in full before any arithmetic, so a bad character
// is reported whatever the run's length; long runs are then converted by
// halves (a product by a power of the radix joins them), short ones a chunk
// at a time.
void s_mp_read_radix(mp_int& a, const char*& str, std::uint16_t radix, const char* terminators,
                     bool sign_allowed) {
  if (!radix_in_range(radix)) throw MPXRange("s_mp_read_radix: radix out of range");
  mp_make_zero(a);

  char c;
  do {
    c = upper(*str);
    if (c == '\0') invalid_char();
    ++str;
  } while (is_blank(c));

  bool neg = false;
  const char* run = str;  // the first digit
  if (digit_value(c) < radix) {
    run = str - 1;
  } else if (c == '-' || c == '+') {
    if (!sign_allowed) throw MPXBadArg("s_mp_read_radix: invalid number syntax (sign not allowed)");
    neg = (c == '-');
  } else {
    throw MPXBadArg("s_mp_read_radix: invalid number syntax");
  }
  for (;;) {
    c = *str;
    if (c == '\0' || is_terminator(c, terminators)) break;
    ++str;
    if (digit_value(c) >= radix) invalid_char();
  }
  const std::int64_t n = str - run;
  if (n == 0) throw MPXBadArg("s_mp_read_radix: invalid number syntax");

  const int s = bits_per_digit(radix);
  if (n < mpw::tuning.text_read)
    read_chunks(a, run, n, radix);
  else if (s != 0)
    read_bits(a, run, n, s);
  else
    read_long(a, run, n, radix);
  if (neg && !mp_test_zero(a)) a.sign = 1;
}

void s_mp_reverse(char* s, std::int32_t n) {
  for (std::int32_t i = 0, j = n - 1; i < j; ++i, --j) std::swap(s[i], s[j]);
}

namespace {

// The digits of t (non-zero), least significant first, chunk by chunk through
// one machine word; stops when room reaches 1. Returns the digits written.
std::int32_t write_chunks(mp_int& t, std::uint16_t radix, std::int32_t& room, char*& str) {
  char* const start = str;
  std::int32_t count = 0;
  const std::int32_t k = mp_radix_power_exp[radix];
  const auto pk = static_cast<std::uint32_t>(mp_radix_power[radix]);
  while (!mp_test_zero(t) && room > 1) {
    std::uint32_t r;
    mp_div_digit(t, pk, &t, r);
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
  return count;
}

// |a| in radix 2^s: digit i is bits s i .. s i + s - 1. Writes the lowest
// digits that fit the room.
void write_bits(const mp_int& a, int s, std::int32_t& room, char*& str) {
  const std::int64_t bits = mp_bit_length(a);
  const std::int64_t n = (bits + s - 1) / s;
  const std::int64_t fit = std::min<std::int64_t>(n, room - 1);
  for (std::int64_t i = fit - 1; i >= 0; --i) {
    const std::int64_t pos = i * s;
    const std::int64_t q = pos / DIGIT_BIT;
    const int r = static_cast<int>(pos % DIGIT_BIT);
    mp_word v = a.pdigits[q] >> r;
    if (r + s > DIGIT_BIT && q + 1 < a.used) v |= static_cast<mp_word>(a.pdigits[q + 1]) << (DIGIT_BIT - r);
    *str++ = mp_digit_chars[v & ((mp_word{1} << s) - 1)];
  }
  room -= static_cast<std::int32_t>(fit);
}

// The digits of |a| for a radix that is not a power of two, formed by
// halves: the quotient and remainder by a power B^(2^j) of the word base
// give the high and the low digits. All work is done on construction.
class long_text {
 public:
  long_text(const mp_int& a, std::uint16_t radix)
      : wn_(mpw::words_for_digits(a.used)), count_(power_count(wn_)), space_(size(wn_, radix, count_)) {
    mpw::word* w = space_.get();
    mpw::word* powers = w + wn_;
    text_ = reinterpret_cast<char*>(powers + power_words(count_));
    mpw::digits_to_words(w, a.pdigits, a.used);
    digit_writer out(radix, text_);
    out.prepare(powers, count_);
    out.unpadded(w, wn_);
    n_ = out.end() - text_;
  }

  // The lowest digits that fit the room.
  void copy_to(std::int32_t& room, char*& str) const {
    const std::int64_t fit = std::min<std::int64_t>(n_, room - 1);
    std::memcpy(str, text_ + (n_ - fit), static_cast<std::size_t>(fit));
    str += fit;
    room -= static_cast<std::int32_t>(fit);
  }

 private:
  // Powers up to B^(2^(count-1)), whose square is above any value of wn words.
  static int power_count(int wn) {
    int count = 1;
    while ((std::int64_t{63} << count) <= std::int64_t{64} * wn) ++count;
    return count;
  }
  static std::size_t size(int wn, std::uint16_t radix, int count) {
    const auto most = static_cast<std::size_t>(static_cast<long double>(64) * wn * mp_radix_log2[radix]) + 2;
    const std::size_t chars = most + 8 * digit_writer::kBaseWords + 64;
    return static_cast<std::size_t>(wn) + power_words(count) + chars / 8 + 1;
  }

  int wn_, count_;
  mpw::scratch space_;
  char* text_ = nullptr;
  std::int64_t n_ = 0;
};

}  // namespace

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

  // Whatever storage the digits need is taken before the sign is written; the
  // text holds the lowest digits that fit the room, whichever way they are
  // formed.
  auto sign = [&] {
    if (negative || plus) {
      *str++ = negative ? '-' : '+';
      --room;
    }
  };
  const int s = bits_per_digit(radix);
  if (s != 0) {
    sign();
    write_bits(a, s, room, str);
  } else if (a.used >= mpw::tuning.text_write) {
    const long_text text(a, radix);
    sign();
    text.copy_to(room, str);
  } else {
    mp_temp t;
    mp_magnitude(a, t);
    sign();
    write_chunks(t, radix, room, str);
  }
  *str = '\0';
}
