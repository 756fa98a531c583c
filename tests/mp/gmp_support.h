// Shared helpers of the integer tests: conversion between mp_int and GMP's
// mpz_t (the oracle), the record invariants, a seeded generator of operands
// that favours the values where digit arithmetic goes wrong, and owners that
// keep every record and mpz_t released on every exit of a test.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "error_text.h"
#include "int_internal.h"

namespace nxt {

inline constexpr mp_digit kTop = 0x7FFFFFFFu;     // 2^31 - 1
inline constexpr mp_digit kHalf = 0x40000000u;    // 2^30
inline constexpr std::uint64_t kRadix = 1ull << 31;

#ifndef NODALIX_TEST_VOLUME
#define NODALIX_TEST_VOLUME 1
#endif
inline constexpr int kVolume = NODALIX_TEST_VOLUME;

// Fixed by default so a failure repeats; NODALIX_SEED picks another run.
inline std::uint64_t test_seed() {
  const char* s = std::getenv("NODALIX_SEED");
  if (s != nullptr && *s != '\0') return std::strtoull(s, nullptr, 0);
  return 0x5EED2026u;
}

inline std::string seed_text(std::uint64_t seed) {
  return "seed " + std::to_string(seed) + " (set NODALIX_SEED to repeat)";
}

// An mpz_t that clears itself.
struct zint {
  mpz_t z;
  zint() { mpz_init(z); }
  explicit zint(const char* text) {
    mpz_init(z);
    if (mpz_set_str(z, text, 0) != 0) ADD_FAILURE() << "bad test constant " << text;
  }
  ~zint() { mpz_clear(z); }
  zint(const zint&) = delete;
  zint& operator=(const zint&) = delete;
  operator mpz_ptr() { return z; }
  operator mpz_srcptr() const { return z; }
};

inline void to_mpz(const mp_int& a, mpz_ptr z) {
  if (a.used <= 0) {
    mpz_set_ui(z, 0);
    return;
  }
  mpz_import(z, static_cast<size_t>(a.used), -1, sizeof(mp_digit), 0, 1, a.pdigits);
  if (a.sign != 0) mpz_neg(z, z);
}

// Writes the value into an initialised record through the record protocol
// only (make zero, grow, then the digits), so the helper does not rest on the
// arithmetic under test.
inline void from_mpz(mpz_srcptr z, mp_int& a) {
  const size_t bits = mpz_sizeinbase(z, 2);
  const std::int32_t n = mpz_sgn(z) == 0 ? 0 : static_cast<std::int32_t>((bits + 30) / 31);
  mp_make_zero(a);
  mp_grow(a, n);
  size_t count = 0;
  if (n > 0) mpz_export(a.pdigits, &count, -1, sizeof(mp_digit), 0, 1, z);
  a.used = static_cast<std::int32_t>(count);
  a.sign = mpz_sgn(z) < 0 ? 1 : 0;
}

// A record that owns itself for the test's scope, optionally holding a value.
struct num : mp_temp {
  num() = default;
  explicit num(mpz_srcptr z) { from_mpz(z, v); }
  explicit num(const char* text) {
    zint z(text);
    from_mpz(z, v);
  }
  explicit num(std::initializer_list<mp_digit> digits, std::uint16_t sign = 0) {
    set_digits(digits, sign);
  }
  void set_digits(std::initializer_list<mp_digit> digits, std::uint16_t sign) {
    mp_make_zero(v);
    mp_grow(v, static_cast<std::int32_t>(digits.size()));
    std::int32_t i = 0;
    for (mp_digit d : digits) v.pdigits[i++] = d;
    v.used = i;
    v.sign = sign;
  }
};

inline std::string short_text(mpz_srcptr z) {
  char* s = mpz_get_str(nullptr, 16, z);
  std::string t(s);
  void (*release)(void*, size_t);
  mp_get_memory_functions(nullptr, nullptr, &release);
  release(s, std::strlen(s) + 1);
  if (t.size() > 120) t = t.substr(0, 56) + "..." + t.substr(t.size() - 56);
  return "0x" + t;
}

// The invariants every value handed back by an operation satisfies.
inline ::testing::AssertionResult valid(const mp_int& a) {
  if (a.marker != MP_MARKER) return ::testing::AssertionFailure() << "marker " << a.marker;
  if (a.pdigits == nullptr) return ::testing::AssertionFailure() << "no digit block";
  if (a.used < 0 || a.used > a.capacity)
    return ::testing::AssertionFailure() << "used " << a.used << " capacity " << a.capacity;
  if (a.sign > 1) return ::testing::AssertionFailure() << "sign " << a.sign;
  if (a.used > 0 && a.pdigits[a.used - 1] == 0)
    return ::testing::AssertionFailure() << "leading zero digit at " << a.used - 1;
  if (a.used == 0 && a.sign != 0) return ::testing::AssertionFailure() << "negative zero";
  for (std::int32_t i = 0; i < a.used; ++i)
    if ((a.pdigits[i] & ~MP_DIGIT_MASK) != 0)
      return ::testing::AssertionFailure() << "bit 31 set in digit " << i;
  for (std::int32_t i = a.used; i < a.capacity; ++i)
    if (a.pdigits[i] != 0)
      return ::testing::AssertionFailure() << "word " << i << " above used " << a.used << " is "
                                           << a.pdigits[i];
  return ::testing::AssertionSuccess();
}

// Valid and equal to the oracle's value.
inline ::testing::AssertionResult same(const mp_int& a, mpz_srcptr want) {
  ::testing::AssertionResult ok = valid(a);
  if (!ok) return ok;
  zint got;
  to_mpz(a, got);
  if (mpz_cmp(got, want) != 0)
    return ::testing::AssertionFailure() << "got " << short_text(got) << " want "
                                         << short_text(want);
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult same(const mp_int& a, const char* want) {
  zint z(want);
  return same(a, z);
}

inline ::testing::AssertionResult same_digits(const mp_int& a,
                                              std::initializer_list<mp_digit> digits,
                                              std::uint16_t sign) {
  ::testing::AssertionResult ok = valid(a);
  if (!ok) return ok;
  if (a.used != static_cast<std::int32_t>(digits.size()) || a.sign != sign)
    return ::testing::AssertionFailure() << "used " << a.used << " sign " << a.sign;
  std::int32_t i = 0;
  for (mp_digit d : digits)
    if (a.pdigits[i++] != d) return ::testing::AssertionFailure() << "digit " << i - 1;
  return ::testing::AssertionSuccess();
}

// Operands: mostly uniform digits, but often the boundary digits 0, 1, 2^30,
// 2^31 - 1 and long runs of equal bits, where carries and estimates misbehave.
class gen {
 public:
  explicit gen(std::uint64_t seed) : g_(seed) {}

  std::uint64_t next() { return g_(); }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(g_() % n); }
  bool coin() { return (g_() & 1) != 0; }

  mp_digit digit() {
    switch (below(10)) {
      case 0: return 0;
      case 1: return 1;
      case 2: return kHalf;
      case 3: return kTop;
      case 4: return kHalf - 1;
      default: return static_cast<mp_digit>(g_()) & MP_DIGIT_MASK;
    }
  }

  // Digit counts up to max, with 0, 1 and 2 much more likely than uniform.
  std::int32_t size(std::int32_t max) {
    switch (below(8)) {
      case 0: return 0;
      case 1: return 1;
      case 2: return 2;
      case 3: return static_cast<std::int32_t>(below(6));
      default: return static_cast<std::int32_t>(below(static_cast<std::uint32_t>(max) + 1));
    }
  }

  std::vector<mp_digit> digits(std::int32_t n, bool top_nonzero) {
    std::vector<mp_digit> d(static_cast<size_t>(n));
    switch (below(4)) {
      case 0:  // boundary digits
        for (auto& x : d) x = digit();
        break;
      case 1: {  // runs of equal bits
        std::uint32_t bit = below(2), left = 0;
        for (auto& x : d) {
          x = 0;
          for (int b = 0; b < 31; ++b) {
            if (left == 0) {
              bit ^= 1;
              left = 1 + below(below(4) == 0 ? 400 : 40);
            }
            x |= bit << b;
            --left;
          }
        }
        break;
      }
      default:
        for (auto& x : d) x = static_cast<mp_digit>(g_()) & MP_DIGIT_MASK;
    }
    if (top_nonzero && n > 0 && d.back() == 0) d.back() = 1 + below(kTop);
    return d;
  }

  // A value of n digits (exactly n when top_nonzero) with a random sign.
  void value(std::int32_t n, mpz_ptr z, bool top_nonzero = false) {
    std::vector<mp_digit> d = digits(n, top_nonzero);
    mpz_import(z, d.size(), -1, sizeof(mp_digit), 0, 1, d.data());
    if (coin()) mpz_neg(z, z);
  }

 private:
  std::mt19937_64 g_;
};

// The ways a result record can relate to the operands of c = f(a, b).
enum class alias { none, c_is_a, c_is_b, a_is_b, all };
inline const char* alias_name(alias m) {
  switch (m) {
    case alias::none: return "c separate";
    case alias::c_is_a: return "c = a";
    case alias::c_is_b: return "c = b";
    case alias::a_is_b: return "a = b, c separate";
    case alias::all: return "a = b = c";
  }
  return "?";
}
inline constexpr alias kAliases[] = {alias::none, alias::c_is_a, alias::c_is_b, alias::a_is_b,
                                     alias::all};

// Runs c = op(a, b) in the given aliasing pattern and checks it against
// ref(want, a, b). A separate result starts out holding an unrelated value so
// that words it must clear are really there. Operands that are not the result
// must come back unchanged.
template <class Op, class Ref>
::testing::AssertionResult check_binary(gen& g, mpz_srcptr za, mpz_srcptr zb, alias mode, Op op,
                                        Ref ref) {
  const bool one_operand = mode == alias::a_is_b || mode == alias::all;
  mpz_srcptr zb_eff = one_operand ? za : zb;
  zint want;
  ref(want.z, za, zb_eff);
  num a(za), b(zb_eff), c;
  zint junk;
  g.value(g.size(40), junk);
  from_mpz(junk, c);
  switch (mode) {
    case alias::none: op(a.v, b.v, c.v); break;
    case alias::c_is_a: op(a.v, b.v, a.v); break;
    case alias::c_is_b: op(a.v, b.v, b.v); break;
    case alias::a_is_b: op(a.v, a.v, c.v); break;
    case alias::all: op(a.v, a.v, a.v); break;
  }
  const mp_int& result = mode == alias::none || mode == alias::a_is_b ? c.v
                         : mode == alias::c_is_b                      ? b.v
                                                                      : a.v;
  ::testing::AssertionResult ok = same(result, want);
  if (!ok) return ok << " [" << alias_name(mode) << "]";
  if (&result != &a.v && !same(a.v, za)) return ::testing::AssertionFailure() << "a changed";
  if (!one_operand && &result != &b.v && !same(b.v, zb))
    return ::testing::AssertionFailure() << "b changed";
  return ::testing::AssertionSuccess();
}

using nxtest::error_text;

// A test with a seeded generator: every failure names the seed, and the
// scratch stacks are handed back after each test.
class seeded_test : public ::testing::Test {
 protected:
  std::uint64_t seed = test_seed();
  gen g{seed};
  void SetUp() override {
    trace_ = std::make_unique<::testing::ScopedTrace>(__FILE__, __LINE__, seed_text(seed));
  }
  void TearDown() override { mp_scratch_release(); }

 private:
  std::unique_ptr<::testing::ScopedTrace> trace_;
};

}  // namespace nxt
