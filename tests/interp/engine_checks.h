// Checks shared by the engine tests: the seed, a scoped default precision
// and bit-for-bit comparison of values and vectors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "approx.h"
#include "mp_real.h"

// Gives the engine tests repeatable random input and strict result checks. The seed comes from the
// environment, or a fixed default when unset, so a failing run can be repeated. The vector check
// applies the single-value check element by element and stops at the first mismatch, adding its
// index.
inline std::uint64_t test_seed() {
  const char* env = std::getenv("NODALIX_SEED");
  return env ? std::strtoull(env, nullptr, 10) : 20261215u;
}

// Sets the default precision for one test and puts back the start-up value.
struct default_bits_scope {
  // Initialized before the constructor body runs, so it holds the default in force when the scope
  // opens; nested scopes therefore unwind correctly.
  std::int32_t saved = mpf_default_bits;
  explicit default_bits_scope(std::int32_t bits) { mpf_set_default_bits(bits); }
  ~default_bits_scope() { mpf_set_default_bits(saved); }
};

inline void fill(tarr& t, const std::vector<long double>& values) {
  tarr_resize(t, values.size());
  for (std::size_t i = 0; i < values.size(); ++i) mpf_set_ext(t[i], values[i]);
}

// Compares representation, not numeric value: equal numbers held at different precisions fail.
// Precision and exponent go first, so a mantissa message means both already agree.
inline ::testing::AssertionResult same_bits(const mp_float& a, const mp_float& b) {
  if (a.bitprec != b.bitprec)
    return ::testing::AssertionFailure() << "precision " << a.bitprec << " vs " << b.bitprec;
  if (a.exponent != b.exponent)
    return ::testing::AssertionFailure() << "exponent " << a.exponent << " vs " << b.exponent;
  if (a.mantissa.sign != b.mantissa.sign || mp_compare(a.mantissa, b.mantissa) != 0)
    return ::testing::AssertionFailure()
           << "mantissa differs (" << static_cast<double>(mpf_get_ext(a)) << " vs "
           << static_cast<double>(mpf_get_ext(b)) << ")";
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult same_vectors(const tarr& a, const tarr& b) {
  // Lengths must match before the loop, which indexes b by a's size.
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << "length " << a.size() << " vs " << b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto r = same_bits(a[i], b[i]);
    if (!r) return r << " at element " << i;
  }
  return ::testing::AssertionSuccess();
}
