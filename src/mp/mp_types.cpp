#include "mp_types.h"

#include <array>
#include <cstdio>

namespace {

struct radix_tables {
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
std::int32_t mp_alloc_granule = 16;

std::int32_t mp_radix_power[37] = {
    kRadix.power[0],  kRadix.power[1],  kRadix.power[2],  kRadix.power[3],  kRadix.power[4],
    kRadix.power[5],  kRadix.power[6],  kRadix.power[7],  kRadix.power[8],  kRadix.power[9],
    kRadix.power[10], kRadix.power[11], kRadix.power[12], kRadix.power[13], kRadix.power[14],
    kRadix.power[15], kRadix.power[16], kRadix.power[17], kRadix.power[18], kRadix.power[19],
    kRadix.power[20], kRadix.power[21], kRadix.power[22], kRadix.power[23], kRadix.power[24],
    kRadix.power[25], kRadix.power[26], kRadix.power[27], kRadix.power[28], kRadix.power[29],
    kRadix.power[30], kRadix.power[31], kRadix.power[32], kRadix.power[33], kRadix.power[34],
    kRadix.power[35], kRadix.power[36]};
std::int32_t mp_radix_power_exp[37] = {
    kRadix.exp[0],  kRadix.exp[1],  kRadix.exp[2],  kRadix.exp[3],  kRadix.exp[4],
    kRadix.exp[5],  kRadix.exp[6],  kRadix.exp[7],  kRadix.exp[8],  kRadix.exp[9],
    kRadix.exp[10], kRadix.exp[11], kRadix.exp[12], kRadix.exp[13], kRadix.exp[14],
    kRadix.exp[15], kRadix.exp[16], kRadix.exp[17], kRadix.exp[18], kRadix.exp[19],
    kRadix.exp[20], kRadix.exp[21], kRadix.exp[22], kRadix.exp[23], kRadix.exp[24],
    kRadix.exp[25], kRadix.exp[26], kRadix.exp[27], kRadix.exp[28], kRadix.exp[29],
    kRadix.exp[30], kRadix.exp[31], kRadix.exp[32], kRadix.exp[33], kRadix.exp[34],
    kRadix.exp[35], kRadix.exp[36]};

void mp_assertion_failed(const char* message, int line) {
  char text[256];
  std::snprintf(text, sizeof text, "%s (%s, line %d)", message, "mp_base", line);
  throw EAssertionFailed(text);
}
