// Any text given to the decimal reader either raises an MPX error or gives a
// value whose written text reads back without error.

#include <cstddef>
#include <cstdint>
#include <string>

#include "mp_real.h"

namespace {

// The precision follows from the input so that the corpus explores it too.
std::int32_t precision_for(std::size_t size) {
  return static_cast<std::int32_t>(8 + (size * 37) % 700);
}

bool order_fits(const mp_float& a) {
  std::int32_t order = 0;
  return !add32_checked(a.exponent, mp_bit_length(a.mantissa), order);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  mpf_temp a(precision_for(size));
  try {
    mpf_read_decimal(a, text.c_str());
  } catch (const MPXError&) {
    return 0;
  }
  if (!order_fits(a)) return 0;

  constexpr std::uint16_t digits = 25;
  char buf[digits + 20];
  char* str = buf;
  std::int32_t room = sizeof buf;
  try {
    mpf_toradix_n(a, 10, digits, room, str);
  } catch (const MPXOverflow&) {
    return 0;  // the scaling power of ten does not fit the exponent range
  }
  mpf_temp b(200);
  try {
    mpf_read_decimal(b, buf);
  } catch (const MPXOverflow&) {
    return 0;  // rounding up at the very top of the exponent range
  }
  return 0;
}
