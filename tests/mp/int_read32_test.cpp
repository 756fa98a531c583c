// The one reader of 32-bit integer text: precisions, count lines and the
// exponents of numbers all take exactly these forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "mp_base.h"

namespace {

// Turns the reader's status and output parameter into one optional, so a single table can list
// accepted values and refusals alike. The preset -12345 makes a write during a refusal visible,
// unless it happens to store that same number.
std::optional<std::int32_t> read(const char* text) {
  std::int32_t value = -12345;
  if (!mp_read_int32(text, value)) {
    EXPECT_EQ(value, -12345) << "a refused text leaves the value alone";
    return std::nullopt;
  }
  return value;
}

TEST(ReadInt32, BothEdgesOfEveryForm) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  };
  // Hex text is bounded by INT32_MAX and does not wrap: $80000000 and $FFFFFFFF are refused
  // instead of turning negative. Leading spaces are accepted but a tab or a trailing space is not,
  // and a sign may precede decimal digits only.
  const Case cases[] = {
      {"2147483647", INT32_MAX},  {"2147483648", std::nullopt},
      {"-2147483648", INT32_MIN}, {"-2147483649", std::nullopt},
      {"$7FFFFFFF", INT32_MAX},   {"$80000000", std::nullopt},
      {"0x7fffffff", INT32_MAX},  {"$FFFFFFFF", std::nullopt},
      {"0X10", 16},               {"x1f", 31},
      {"X1F", 31},                {"$0", 0},
      {"  -12", -12},             {"+0007", 7},
      {"-0", 0},                  {"99999999999999999999", std::nullopt},
      {"", std::nullopt},         {"  ", std::nullopt},
      {"-", std::nullopt},        {"$", std::nullopt},
      {"0x", std::nullopt},       {"-$10", std::nullopt},
      {"+x10", std::nullopt},     {"12 ", std::nullopt},
      {"\t12", std::nullopt},     {"1.0", std::nullopt},
      {"$1G", std::nullopt},      {"1e3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
