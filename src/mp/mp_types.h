// Shared types of the multi-precision code: digits, limits, the exception
// classes with their fixed messages, the assertion failure, and the
// module-wide settings that are written once at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

using mp_digit = std::uint32_t;  // one 31-bit digit in a 32-bit word
using mp_word = std::uint64_t;   // digit products and carries

inline constexpr int DIGIT_BIT = 31;
inline constexpr mp_digit MP_DIGIT_MASK = 0x7FFFFFFFu;
inline constexpr std::int32_t MP_DIGIT_LIMIT = 16777216;  // 2^24 digits
inline constexpr std::int32_t MP_MAXBIT = 520093696;      // 31 * 2^24
inline constexpr std::uint16_t MP_MARKER = 0xBAF5;

// Every failure of the multi-precision code is one of these, with a fixed text.
class MPXError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class MPXMemory : public MPXError {
 public:
  using MPXError::MPXError;
};
class MPXRange : public MPXError {
 public:
  using MPXError::MPXError;
};
class MPXBadArg : public MPXError {
 public:
  using MPXError::MPXError;
};
class MPXMaxDigits : public MPXError {
 public:
  using MPXError::MPXError;
};
class MPXNotInit : public MPXError {
 public:
  using MPXError::MPXError;
};
class MPXOverflow : public MPXError {
 public:
  using MPXError::MPXError;
};

// Internal consistency checks: they guard what callers already ensure and
// never fire in correct use. Text: "<message> (mp_base, line <n>)".
class EAssertionFailed : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};
[[noreturn]] void mp_assertion_failed(const char* message, int line);
#define MP_ASSERT(cond, message) \
  do {                                                \
    if (!(cond)) mp_assertion_failed(message, __LINE__); \
  } while (0)

// Module-wide settings. They take their start-up values before main() runs
// (constant initialisation) and are only read afterwards.
extern std::uint16_t mp_karatsuba_mul_min;  // 16
extern std::uint16_t mp_toom3_mul_min;      // 2 * mp_karatsuba_mul_min
extern std::uint16_t mp_karatsuba_sqr_min;  // 32
extern std::uint16_t mp_toom3_sqr_min;      // 2 * mp_karatsuba_sqr_min
extern std::uint16_t mp_recursive_div_min;  // 32
extern std::int32_t mp_alloc_granule;       // 16

// For radix r in 2..36 (indexed by r itself): the largest power r^k that does
// not exceed 2^31 - 1, and k.
extern std::array<std::int32_t, 37> mp_radix_power;
extern std::array<std::int32_t, 37> mp_radix_power_exp;
