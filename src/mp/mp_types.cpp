/*
 * Works out at compile time, for each radix 2 to 36, its largest power below 2^31 and the
 * exponent. The results are copied into writable globals beside the algorithm thresholds. Failed
 * assertions become exceptions here.
 */
#include "mp_types.h"

#include <array>
#include <cstdio>

namespace {

struct radix_tables {
  // Indexed by the radix itself; entries 0 and 1 stay zero.
  std::array<std::int32_t, 37> power{};
  std::array<std::int32_t, 37> exp{};
};

// For each radix: start from the limit 2^31 - 1 and keep multiplying while the
// radix still fits under what is left of the limit.
constexpr radix_tables make_radix_tables() {
  radix_tables t;
  for (std::int32_t r = 2; r <= 36; ++r) {
    std::int64_t limit = 0x7FFFFFFF, power = 1;
    std::int32_t k = 0;
    // Dividing the limit avoids overflow in the power: for radix 10, nine divisions leave 2, so it
    // stops at 10^9.
    while (r <= limit) {
      power *= r;
      ++k;
      limit /= r;
    }
    t.power[r] = static_cast<std::int32_t>(power);
    t.exp[r] = k;
  }
  return t;
}

constexpr radix_tables kRadix = make_radix_tables();
static_assert(kRadix.power[2] == 1073741824 && kRadix.exp[2] == 30);
static_assert(kRadix.power[10] == 1000000000 && kRadix.exp[10] == 9);
static_assert(kRadix.power[36] == 60466176 && kRadix.exp[36] == 5);

constexpr std::uint16_t kKaratsubaMul = 16;
constexpr std::uint16_t kKaratsubaSqr = 32;

}  // namespace

std::uint16_t mp_karatsuba_mul_min = kKaratsubaMul;
std::uint16_t mp_toom3_mul_min = 2 * kKaratsubaMul;
std::uint16_t mp_karatsuba_sqr_min = kKaratsubaSqr;
std::uint16_t mp_toom3_sqr_min = 2 * kKaratsubaSqr;
std::uint16_t mp_recursive_div_min = 32;
// Must stay a power of two, since capacity rounding masks with this value minus one.
std::int32_t mp_alloc_granule = 16;

std::array<std::int32_t, 37> mp_radix_power = kRadix.power;
std::array<std::int32_t, 37> mp_radix_power_exp = kRadix.exp;

void mp_assertion_failed(const char* message, int line) {
  // Longer text is cut to 255 characters.
  char text[256];
  std::snprintf(text, sizeof text, "%s (%s, line %d)", message, "mp_base", line);
  throw EAssertionFailed(text);
}
