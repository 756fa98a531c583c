// Linear-time integer operations: comparison, addition and subtraction,
// digit operations, shifts and bits, and products and quotients by one digit.
// Fixed tables for the boundaries, then randomised comparison with GMP.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "gmp_support.h"

namespace {

using nxt::alias;
using nxt::gen;
using nxt::kHalf;
using nxt::kTop;
using nxt::num;
using nxt::same;
using nxt::same_digits;
using nxt::valid;
using nxt::zint;

using nxt::error_text;

// ---- Fixed cases -------------------------------------------------------------

TEST(IntCompare, SignsAndMagnitudes) {
  // The signed and the absolute verdict are listed apart because they can disagree: 0 is above -1
  // by sign but below it by magnitude, and -0x80000000 ties with 0x80000000 once signs are
  // dropped. A digit holds 31 bits, so 0x80000000 against 0x7fffffff also sets a two-digit number
  // against a one-digit one.
  const struct {
    const char *a, *b;
    int cmp, cmp_abs;
  } rows[] = {{"0", "-1", 1, -1},  {"-5", "-3", -1, 1}, {"7", "7", 0, 0},
              {"-5", "3", -1, 1},  {"0", "0", 0, 0},    {"-0x80000000", "0x80000000", -1, 0},
              {"0x80000000", "0x7fffffff", 1, 1}, {"0x100000000", "0x80000001", 1, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
    num a(row.a), b(row.b);
    // The results are compared with exactly -1, 0 or 1, so a comparison that returned some other
    // positive or negative number would fail here.
    EXPECT_EQ(mp_compare(a.v, b.v), row.cmp);
    EXPECT_EQ(mp_compare_abs(a.v, b.v), row.cmp_abs);
    EXPECT_EQ(mp_equal(a.v, b.v), row.cmp == 0);
  }
}

TEST(IntAddSub, SignedTable) {
  // The last two rows cross the digit boundary: 0x7fffffff fills one 31-bit digit, so adding 1
  // carries into a second digit, and subtracting 1 from 0x80000000 borrows it back and must drop
  // the emptied top digit.
  const struct {
    const char* op;
    const char *a, *b, *want;
  } rows[] = {{"+", "5", "-5", "0"},   {"+", "0", "-7", "-7"}, {"+", "-3", "5", "2"},
              {"+", "-7", "0", "-7"},  {"-", "-3", "-3", "0"}, {"-", "3", "5", "-2"},
              {"-", "-3", "5", "-8"},  {"-", "0", "7", "-7"},  {"-", "0", "0", "0"},
              {"+", "0x7fffffff", "1", "0x80000000"},
              {"-", "0x80000000", "1", "0x7fffffff"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.a) + row.op + row.b);
    num a(row.a), b(row.b), c;
    if (*row.op == '+') mp_sum(a.v, b.v, c.v); else mp_diff(a.v, b.v, c.v);
    EXPECT_TRUE(same(c.v, row.want));
  }
  // One record serves as both operands and as the destination. The value takes two digits, so a
  // routine that overwrote a digit before its last read of it would spoil the sum.
  num a("-0x123456789abcdef");
  mp_sum(a.v, a.v, a.v);
  EXPECT_TRUE(same(a.v, "-0x2468acf13579bde"));
  mp_diff(a.v, a.v, a.v);
  EXPECT_TRUE(same(a.v, "0"));
}

TEST(IntAddSub, MagnitudeWorkers) {
  // Each operand is 2^31 - 1, so the sum is 2^32 - 2 = 1 * 2^31 + (2^31 - 2). That gives the low
  // digit kTop - 1 and a carry digit of 1, listed low digit first.
  num a({kTop}, 0), c;
  s_mp_add_mag(a.v, a.v, c.v);
  EXPECT_TRUE(same_digits(c.v, {kTop - 1, 1}, 0));

  // big is 2^31, stored as the digits 0 and 1, and taking 1 away leaves the single digit kTop. The
  // destination starts as -7, so the expected sign of 1 is the one it had before the call.
  num big({0, 1}, 0), one("1"), d("-7");
  s_mp_sub(big.v, one.v, d.v);  // the worker leaves the sign alone
  EXPECT_TRUE(same_digits(d.v, {kTop}, 1));
  // A zero result is the exception to keeping the sign: d is negative on entry and must still come
  // out as plain zero.
  s_mp_sub(one.v, one.v, d.v);
  EXPECT_TRUE(same(d.v, "0"));
}

TEST(IntAddSub, SubtractingTheLargerMagnitudeFailsTheConsistencyCheck) {
  // s_mp_sub needs |a| >= |b|, and here 3 stands against 2^32. The sign of b has no bearing on
  // that, since the worker deals in magnitudes.
  num a("3"), b("-0x100000000"), c;
  const std::string text = error_text<EAssertionFailed>([&] { s_mp_sub(a.v, b.v, c.v); });
  // The message goes on with a source line number, which moves whenever the routine's file is
  // edited. Comparing just this prefix and the closing bracket keeps the test independent of it.
  const std::string prefix = "|a| >= |b| in s_mp_sub (mp_base, line ";
  EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
  EXPECT_EQ(text.back(), ')') << text;
  // The failed call may not leave the destination half written; it has to remain a well-formed
  // record that its owner can go on using.
  EXPECT_TRUE(valid(c.v));
}

TEST(IntDigitOps, AddAndSubtractADigit) {
  // The long rows make a carry or borrow run through full digits. 0x3fffffffffffffffffffffff is
  // 2^94 - 1, three full digits under a top digit of 1, so adding 1 clears three digits and turns
  // the top one into 2. Subtracting 1 from -(2^62 - 1) has to grow the number from two digits to
  // three. The short rows cross zero, as in -3 + 5, where an addition becomes a subtraction of
  // magnitudes.
  const struct {
    const char* op;
    const char* a;
    mp_digit d;
    const char* want;
  } rows[] = {{"+", "-3", 5, "2"},         {"+", "-5", 3, "-2"},   {"+", "-5", 5, "0"},
              {"+", "0x7fffffff", 1, "0x80000000"}, {"+", "0", 0, "0"},
              {"+", "0", kTop, "0x7fffffff"},        {"+", "-0x80000000", 1, "-0x7fffffff"},
              {"+", "0x3fffffffffffffffffffffff", 1, "0x400000000000000000000000"},
              {"-", "0", 5, "-5"},         {"-", "3", 5, "-2"},    {"-", "5", 5, "0"},
              {"-", "-3", 5, "-8"},        {"-", "0x80000000", 1, "0x7fffffff"},
              {"-", "0x400000000000000000000000", 1, "0x3fffffffffffffffffffffff"},
              {"-", "-0x3fffffffffffffff", 1, "-0x4000000000000000"}, {"-", "7", 0, "7"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.a) + row.op + std::to_string(row.d));
    for (bool in_place : {false, true}) {
      // The separate destination starts out longer than the results and negative, so a stale high
      // digit or a sign left behind would show up in the comparison.
      num a(row.a), c("-0x55555555555555555555555555555555555555");
      mp_int& dst = in_place ? a.v : c.v;
      if (*row.op == '+') mp_add_digit(a.v, row.d, dst); else mp_sub_digit(a.v, row.d, dst);
      EXPECT_TRUE(same(dst, row.want)) << (in_place ? "in place" : "separate");
    }
  }
  // Both steps touch zero from the negative side: -1 + 1 must lose its sign, and 0 - 1 must gain
  // one.
  num m("-1"), z("0");
  mp_increment(m.v);
  EXPECT_TRUE(same(m.v, "0"));
  mp_decrement(z.v);
  EXPECT_TRUE(same(z.v, "-1"));
}

TEST(IntDigitOps, SmallValuesSignsAndTests) {
  num a;
  // The smallest 32-bit integer is written as a difference because 2147483648 does not fit an int
  // literal. Its magnitude 2^31 is one more than a digit can hold, hence the digits 0 and 1 with
  // sign 1.
  mp_set_long(a.v, -2147483647 - 1);
  EXPECT_TRUE(same_digits(a.v, {0, 1}, 1));
  mp_set_long(a.v, 2147483647);
  EXPECT_TRUE(same_digits(a.v, {kTop}, 0));
  mp_set_long(a.v, -1);
  EXPECT_TRUE(same(a.v, "-1"));
  mp_set_long(a.v, 0);
  EXPECT_TRUE(same(a.v, "0"));
  mp_set1(a.v);
  EXPECT_TRUE(same(a.v, "1"));

  num m3("-3"), zero, neg;
  EXPECT_TRUE(mp_test_odd(m3.v));
  EXPECT_FALSE(mp_test_zero(m3.v));
  EXPECT_TRUE(mp_test_zero(zero.v));
  EXPECT_FALSE(mp_test_odd(zero.v));
  // Zero has no negative form: negating it here, and flipping its sign further down, must both
  // leave sign 0.
  mp_negate(zero.v, neg.v);
  EXPECT_TRUE(same(neg.v, "0"));
  mp_negate(m3.v, neg.v);
  EXPECT_TRUE(same(neg.v, "3"));
  // Source and destination are the same record, so the value has to survive the in-place form
  // before the sign flip restores -3.
  mp_magnitude(m3.v, m3.v);
  EXPECT_TRUE(same(m3.v, "3"));
  mp_flip_sign(m3.v);
  EXPECT_TRUE(same(m3.v, "-3"));
  mp_flip_sign(zero.v);
  EXPECT_TRUE(same(zero.v, "0"));

  // A released record holds no number, so it answers false to both tests: it is neither zero nor
  // odd. Flipping its sign must do nothing, and in particular must not make its marker look live
  // again.
  mp_int released{};
  mp_init_default(released);
  mp_release(released);
  EXPECT_FALSE(mp_test_zero(released));
  EXPECT_FALSE(mp_test_odd(released));
  mp_flip_sign(released);
  EXPECT_EQ(released.sign, 0);
  EXPECT_EQ(released.marker, 0);
}

TEST(IntDigitOps, BitLengthAndCheckedAddition) {
  // Lengths are those of the magnitude, so -5 has 3 bits. 0x80000000 spans two digits: 31 bits for
  // the full lower one plus 1 for the top digit.
  const struct {
    const char* a;
    std::int32_t bits;
  } rows[] = {{"0", 0}, {"1", 1}, {"0x80000000", 32}, {"-5", 3}, {"0x7fffffff", 31}};
  for (const auto& row : rows) {
    num a(row.a);
    EXPECT_EQ(mp_bit_length(a.v), row.bits) << row.a;
  }
  // bitlen32 works on a whole 32-bit word rather than a 31-bit digit, so bit 31 counts and the
  // result can reach 32.
  EXPECT_EQ(bitlen32(0), 0);
  EXPECT_EQ(bitlen32(1), 1);
  EXPECT_EQ(bitlen32(0x80000000u), 32);
  EXPECT_EQ(bitlen32(0xFFFFFFFFu), 32);

  // The sum is specified even when overflow is reported: s receives the result wrapped to 32 bits,
  // as with 2147483647 + 1 giving the smallest integer. The last two rows sit on either side of
  // the limit, 2^30 + (2^30 - 1) fitting and 2^30 + 2^30 not.
  const struct {
    std::int32_t x, y, s;
    bool overflow;
  } sums[] = {{2147483647, 1, -2147483647 - 1, true},
              {-1, 1, 0, false},
              {-2147483647 - 1, -1, 2147483647, true},
              {-2147483647 - 1, 2147483647, -1, false},
              {1073741824, 1073741823, 2147483647, false},
              {1073741824, 1073741824, -2147483647 - 1, true}};
  for (const auto& row : sums) {
    // The starting value matches none of the expected sums, so a call that reported overflow
    // without storing s would be caught.
    std::int32_t s = 12345;
    EXPECT_EQ(add32_checked(row.x, row.y, s), row.overflow) << row.x << " + " << row.y;
    EXPECT_EQ(s, row.s) << row.x << " + " << row.y;
  }
}

TEST(IntShifts, ShiftTable) {
  num a;
  // Right shifts truncate toward zero, so -5 by 1 gives -2 and not the -3 of an arithmetic shift.
  // Counts of 30, 31 and 62 stay inside a digit, move by exactly one and by exactly two. A zero or
  // negative count is a plain copy in both directions, and a null shl marks a left shift that must
  // be refused.
  const struct {
    const char* a;
    std::int32_t n;
    const char *shl, *shr;
  } rows[] = {{"1", 30, "0x40000000", "0"},
              {"1", 31, "0x80000000", "0"},
              {"1", 62, "0x4000000000000000", "0"},
              {"-3", 2, "-12", "0"},
              {"-5", 1, "-10", "-2"},
              {"0x80000000", 31, "0x4000000000000000", "1"},
              {"-0x123456789", 0, "-0x123456789", "-0x123456789"},
              {"-0x123456789", -4, "-0x123456789", "-0x123456789"},
              {"0", 100, "0", "0"},
              {"0x7fffffff", MP_MAXBIT + 1, nullptr, "0"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " by " + std::to_string(row.n));
    num x(row.a), b("-99999999999999999999999");
    if (row.shl != nullptr) {
      mp_shl(x.v, row.n, b.v);
      EXPECT_TRUE(same(b.v, row.shl));
    } else {
      // The count is refused before a result exists, but b must stay a valid record because the
      // right shift below writes to it next.
      EXPECT_EQ(error_text<MPXRange>([&] { mp_shl(x.v, row.n, b.v); }), "mp_shl: b>MP_MAXBIT");
      EXPECT_TRUE(valid(b.v));
    }
    // The count that is an error for a left shift is legal here and shifts everything out, leaving
    // zero.
    mp_shr_bits(x.v, row.n, b.v);
    EXPECT_TRUE(same(b.v, row.shr));
  }
}

TEST(IntShifts, DigitShifts) {
  num zero, b("5");
  // Shifting zero must not prepend digits: a number made of three zero digits would break the rule
  // that the top digit is nonzero.
  mp_lshd(zero.v, 3);
  EXPECT_TRUE(same(zero.v, "0"));
  mp_lshd2(zero.v, b.v, 3);
  EXPECT_TRUE(same(b.v, "0"));

  // Digits are listed low first, so a shift by two puts two zeros in front of the list. The sign
  // is carried along unchanged, and the shift by -1 that follows is a no-op, not a right shift.
  num a({1, 2, 3}, 1);
  mp_lshd(a.v, 2);
  EXPECT_TRUE(same_digits(a.v, {0, 0, 1, 2, 3}, 1));
  mp_lshd(a.v, -1);
  EXPECT_TRUE(same_digits(a.v, {0, 0, 1, 2, 3}, 1));
  mp_lshd2(a.v, a.v, 1);
  EXPECT_TRUE(same_digits(a.v, {0, 0, 0, 1, 2, 3}, 1));
  // The destination is longer than the six digits copied into it and has the opposite sign, so a
  // zero shift must still replace the sign and clear the four digits left over.
  num c({9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 0);
  mp_lshd2(a.v, c.v, 0);
  EXPECT_TRUE(same_digits(c.v, {0, 0, 0, 1, 2, 3}, 1));
  mp_shr_digits(c.v, 4);
  EXPECT_TRUE(same_digits(c.v, {2, 3}, 1));
  mp_shr_digits(c.v, -2);
  EXPECT_TRUE(same_digits(c.v, {2, 3}, 1));
  mp_shr_digits(c.v, 2);
  EXPECT_TRUE(same(c.v, "0"));  // sign 0 and every word cleared

  num big("1");
  // One digit moved up by MP_DIGIT_LIMIT places would need one digit more than the limit. Each
  // routine reports this under its own name, which is how the two calls are told apart.
  EXPECT_EQ(error_text<MPXMaxDigits>([&] { mp_lshd(big.v, MP_DIGIT_LIMIT); }), "mp_lshd");
  EXPECT_EQ(error_text<MPXMaxDigits>([&] { mp_lshd2(big.v, c.v, MP_DIGIT_LIMIT); }), "mp_lshd2");
}

TEST(IntShifts, DoubleAndHalve) {
  // Halving drops the low bit of the magnitude, so -7 gives -3 and -1 gives zero without a sign.
  // Doubling 0x40000000 pushes a bit into a new digit, and halving 0x80000000 brings one back
  // down.
  const struct {
    const char *a, *twice, *half;
  } rows[] = {{"0x40000000", "0x80000000", "0x20000000"},
              {"-7", "-14", "-3"},
              {"1", "2", "0"},
              {"-5", "-10", "-2"},
              {"0x80000000", "0x100000000", "0x40000000"},
              {"0", "0", "0"},
              {"-1", "-2", "0"}};
  for (const auto& row : rows) {
    num a(row.a), b(row.a);
    mp_double(a.v);
    EXPECT_TRUE(same(a.v, row.twice)) << row.a;
    mp_halve(b.v);
    EXPECT_TRUE(same(b.v, row.half)) << row.a;
  }
  // 2^31 / 2 = 2^30: the top digit 1 becomes 0 while its bit lands in bit 30 of the digit below,
  // so the length must shrink to one.
  num h({0, 1}, 0);
  mp_halve(h.v);
  EXPECT_TRUE(same_digits(h.v, {kHalf}, 0));
}

TEST(IntBits, SetTestAndCount) {
  num a;
  // Bit 31 is bit 0 of the second digit, since 31 = 1 * 31 + 0. Setting it in a zero record has to
  // extend the number and clear the digit beneath.
  mp_setbit(a.v, 31);
  EXPECT_TRUE(same_digits(a.v, {0, 1}, 0));
  num m("-1");
  // Bits belong to the magnitude: 1 with bit 1 added is 3, so -1 becomes -3. In two's complement
  // the bit would already be set and nothing would change.
  mp_setbit(m.v, 1);
  EXPECT_TRUE(same(m.v, "-3"));
  EXPECT_EQ(error_text<MPXRange>([&] { mp_setbit(m.v, -1); }),
            "mp_setbit: (n<0) or (n>MP_MAXBIT)");
  EXPECT_EQ(error_text<MPXRange>([&] { mp_setbit(m.v, MP_MAXBIT + 1); }),
            "mp_setbit: (n<0) or (n>MP_MAXBIT)");
  // MP_MAXBIT itself passes the index check, so the error comes later, from the attempt to grow
  // the record to that size. The number must be intact after it.
  EXPECT_EQ(error_text<MPXMaxDigits>([&] { mp_setbit(m.v, MP_MAXBIT); }), "mp_grow");
  EXPECT_TRUE(valid(m.v));
  // mp_power_of_two has no range message of its own; a bad exponent surfaces through mp_setbit's
  // check.
  EXPECT_EQ(error_text<MPXRange>([&] { mp_power_of_two(m.v, -3); }),
            "mp_setbit: (n<0) or (n>MP_MAXBIT)");
  mp_power_of_two(m.v, 100);
  EXPECT_TRUE(same(m.v, "0x10000000000000000000000000"));

  // Both queries ignore the sign, so -8 counts as 2^3. 0x80000001 has the digits 1 and 1, each a
  // power of two while the whole is not, so a test of the top digit alone would be fooled. Zero
  // reports no low zero bits and is not a power of two.
  const struct {
    const char* a;
    std::int32_t low_zeros;
    bool pow2;
    std::int32_t k;
  } rows[] = {{"0", 0, false, 0},           {"12", 2, false, 0},
              {"0x80000000", 31, true, 31}, {"0x10000000000", 40, true, 40},
              {"1", 0, true, 0},            {"-8", 3, true, 3},
              {"6", 1, false, 0},           {"0x80000001", 0, false, 0},
              {"-0x4000000000000000", 62, true, 62}, {"0x100000000000000010000", 16, false, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.a);
    num x(row.a);
    EXPECT_EQ(mp_low_zero_bits(x.v), row.low_zeros);
    // k is written only on success; the odd starting value shows that a negative answer leaves it
    // alone.
    std::int32_t k = -77;
    EXPECT_EQ(mp_test_pow2(x.v, k), row.pow2);
    EXPECT_EQ(k, row.pow2 ? row.k : -77);
  }

  num p("-0x80000000");
  // The tests read the magnitude 2^31. Bit 62 lies past its last digit and is clear, where sign
  // extension would have set it. Indexes outside the legal range are answered with false, not with
  // an error.
  EXPECT_TRUE(mp_test_bit(p.v, 31));
  EXPECT_FALSE(mp_test_bit(p.v, 30));
  EXPECT_FALSE(mp_test_bit(p.v, 62));
  EXPECT_FALSE(mp_test_bit(p.v, -1));
  EXPECT_FALSE(mp_test_bit(p.v, MP_MAXBIT + 1));
}

TEST(IntBits, DigitViews) {
  // The negative source with zeros in the middle shows how a view is formed. It is cut at the
  // source's top digit (3..100 gives two digits), stripped of zeros at its own top (0..2 gives
  // just 10, 1..2 gives zero), and left without the sign. A range that is reversed or starts past
  // the end yields an empty view at offset 0.
  num src({10, 0, 0, 13, 14}, 1);
  const struct {
    std::int32_t lo, hi;
    std::int32_t offset;
    std::initializer_list<mp_digit> digits;
  } rows[] = {{0, 4, 0, {10, 0, 0, 13, 14}}, {1, 2, 1, {}},        {0, 2, 0, {10}},
              {3, 100, 3, {13, 14}},         {5, 9, 0, {}},         {3, 2, 0, {}},
              {4, 4, 4, {14}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.lo) + ".." + std::to_string(row.hi));
    mp_int v;
    // The record is filled with a nonzero pattern first, so a field that mp_digit_view forgot to
    // set would not pass by luck.
    std::memset(&v, 0x5A, sizeof v);
    mp_digit_view(src.v, row.lo, row.hi, v);
    // Equal pointers prove that the view shares the source's digits and does not copy them. It
    // owns nothing, which is why it is a bare mp_int with no release.
    EXPECT_EQ(v.pdigits, src.v.pdigits + row.offset);
    EXPECT_EQ(v.marker, MP_MARKER);
    EXPECT_EQ(v.sign, 0);
    // This check stops the test on a mismatch because the loop below reads one digit for each
    // expected entry.
    ASSERT_EQ(v.used, static_cast<std::int32_t>(row.digits.size()));
    EXPECT_LE(v.used, v.capacity);
    std::int32_t i = 0;
    for (mp_digit d : row.digits) EXPECT_EQ(v.pdigits[i++], d);
  }
}

TEST(IntOneDigit, ProductsQuotientsAndPowerIndex) {
  // Three full digits times kTop give the longest carry: (2^93 - 1)(2^31 - 1) = 2^124 - 2^93 -
  // 2^31 + 1, which just fits four digits. A zero factor must also remove the minus sign of
  // -12345.
  const struct {
    const char* a;
    mp_digit d;
    const char* want;
  } products[] = {{"-12345", 0, "0"},
                  {"-12345", 1, "-12345"},
                  {"0x1fffffffffffffffffffffff", kTop, "0xfffffffdfffffffffffffff80000001"},
                  {"0", 77, "0"},
                  {"-3", 5, "-15"}};
  for (const auto& row : products) {
    SCOPED_TRACE(row.a);
    num a(row.a), c("-0xffffffffffffffffffffffffffffffffffffffffffffff");
    mp_mul_digit(a.v, row.d, c.v);
    EXPECT_TRUE(same(c.v, row.want));
    mp_mul_digit(a.v, row.d, a.v);
    EXPECT_TRUE(same(a.v, row.want));
  }

  // The divisor is a full 32-bit word and may exceed a digit. The quotient truncates toward zero,
  // and the remainder is that of the magnitude and not negative: -13 / 8 gives -1 and 5. In the
  // 0xFFFFFFFF row, 2^62 - 1 = 2^30 * (2^32 - 1) + (2^30 - 1).
  const struct {
    const char* a;
    std::uint32_t d;
    const char* q;
    std::uint32_t r;
  } quotients[] = {{"-13", 8, "-1", 5},    {"-13", 3, "-4", 1},     {"0", 7, "0", 0},
                   {"-99", 1, "-99", 0},   {"0x180000001", 0x80000000u, "3", 1},
                   {"-0x3fffffffffffffff", 0xFFFFFFFFu, "-0x40000000", 0x3fffffff},
                   {"5", 7, "0", 5},       {"-0x123456789", 0x40000000u, "-0x4", 0x23456789}};
  for (const auto& row : quotients) {
    SCOPED_TRACE(std::string(row.a) + " / " + std::to_string(row.d));
    // Worker and public routine have the same signature and must agree, so the rows run through
    // both by pointer.
    for (auto* div : {&s_mp_div_d, &mp_div_digit}) {
      num a(row.a), q("0x7777777777777777777777777777777777");
      std::uint32_t r = 999;
      div(a.v, row.d, &q.v, r);
      EXPECT_TRUE(same(q.v, row.q));
      EXPECT_EQ(r, row.r);
      // A null quotient asks for the remainder alone. r is reset first, or the value from the call
      // before would satisfy the check. The in-place division comes last because it destroys a.
      r = 999;
      div(a.v, row.d, nullptr, r);
      EXPECT_EQ(r, row.r);
      div(a.v, row.d, &a.v, r);
      EXPECT_TRUE(same(a.v, row.q));
    }
  }
  num zero, q;
  std::uint32_t r = 0;
  // The dividend is zero on purpose: the divisor has to be checked before a shortcut for zero
  // could return. Both entry points give the worker's message.
  EXPECT_EQ(error_text<MPXRange>([&] { s_mp_div_d(zero.v, 0, &q.v, r); }), "s_mp_div_d: b=0");
  EXPECT_EQ(error_text<MPXRange>([&] { mp_div_digit(zero.v, 0, nullptr, r); }),
            "s_mp_div_d: b=0");

  // The index must be one that fits a digit, so 2^30 is accepted while 2^31 is refused, although
  // it is a power of two. Zero is refused too.
  const struct {
    std::uint32_t d;
    bool ok;
    std::int32_t i;
  } powers[] = {{1, true, 0}, {kHalf, true, 30}, {0x80000000u, false, 0},
                {0, false, 0}, {6, false, 0},     {64, true, 6}};
  for (const auto& row : powers) {
    std::int32_t i = -1;
    EXPECT_EQ(pow2_index32(row.d, i), row.ok) << row.d;
    if (row.ok) {
      EXPECT_EQ(i, row.i) << row.d;
    }
  }
}

// ---- Randomised comparison with GMP -------------------------------------------

class IntLinearRandom : public nxt::seeded_test {
 protected:
  int rounds = 150 * nxt::kVolume;
  // About one operand in eight is drawn with a size bound of 300 and the rest with 12, so many
  // short cases run while long carry chains still occur.
  void operand(mpz_ptr z) { g.value(g.size(g.below(8) == 0 ? 300 : 12), z); }
};

TEST_F(IntLinearRandom, CompareAndSignedSumDifference) {
  zint za, zb;
  for (int i = 0; i < rounds; ++i) {
    operand(za);
    // Independent random values would hardly ever be equal, so a quarter of the rounds copy the
    // first operand. The negation that may follow adds pairs of equal magnitude and opposite sign.
    if (g.below(4) == 0) mpz_set(zb, za); else operand(zb);
    if (g.below(8) == 0) mpz_neg(zb, zb);
    num a(za), b(zb);
    const int cmp = mpz_cmp(za, zb), cmp_abs = mpz_cmpabs(za, zb);
    // GMP promises only the sign of a comparison result, not its size, so it is reduced to -1, 0
    // or 1 first; a result of 5 becomes 1 - 0 = 1.
    ASSERT_EQ(mp_compare(a.v, b.v), (cmp > 0) - (cmp < 0)) << i;
    ASSERT_EQ(mp_compare_abs(a.v, b.v), (cmp_abs > 0) - (cmp_abs < 0)) << i;
    ASSERT_EQ(mp_equal(a.v, b.v), cmp == 0) << i;
    for (alias mode : nxt::kAliases) {
      ASSERT_TRUE(nxt::check_binary(g, za, zb, mode, mp_sum,
                                    [](mpz_ptr w, mpz_srcptr x, mpz_srcptr y) { mpz_add(w, x, y); }))
          << "sum, round " << i;
      ASSERT_TRUE(nxt::check_binary(g, za, zb, mode, mp_diff,
                                    [](mpz_ptr w, mpz_srcptr x, mpz_srcptr y) { mpz_sub(w, x, y); }))
          << "diff, round " << i;
    }
  }
}

// The magnitude workers leave the destination's sign alone, except that zero
// always has sign 0.
TEST_F(IntLinearRandom, MagnitudeWorkers) {
  zint za, zb, want;
  for (int i = 0; i < rounds; ++i) {
    operand(za);
    operand(zb);
    // s_mp_sub requires the larger magnitude first. The swap makes each pair legal without
    // discarding the round.
    if (mpz_cmpabs(za, zb) < 0) mpz_swap(za, zb);
    for (int mode = 0; mode < 3; ++mode) {  // c separate, c = a, c = b
      num a(za), b(zb), c;
      zint junk;
      operand(junk);
      from_mpz(junk, c.v);
      mp_int& dst = mode == 0 ? c.v : mode == 1 ? a.v : b.v;
      // This is read before the first call because the expected result takes the destination's old
      // sign. With a = -5, b = 2 and the result going to a, the sum must be -7 and the difference
      // -3.
      const std::uint16_t old_sign = dst.sign;
      for (bool add : {true, false}) {
        zint abs_b;
        mpz_abs(want, za);
        mpz_abs(abs_b, zb);
        if (add) mpz_add(want, want, abs_b); else mpz_sub(want, want, abs_b);
        if (old_sign != 0) mpz_neg(want, want);
        // The pass before may have overwritten an operand, so both are reloaded. The sign is then
        // set again, since a zero result would have cleared it in a separate destination.
        from_mpz(za, a.v);
        from_mpz(zb, b.v);
        dst.sign = old_sign;
        if (add) s_mp_add_mag(a.v, b.v, dst); else s_mp_sub(a.v, b.v, dst);
        ASSERT_TRUE(same(dst, want)) << (add ? "add_mag" : "sub") << " mode " << mode << " round "
                                     << i;
      }
    }
  }
}

TEST_F(IntLinearRandom, DigitAdditionAndSubtraction) {
  zint za, want;
  for (int i = 0; i < rounds * 2; ++i) {
    operand(za);
    const mp_digit d = g.digit();
    for (bool in_place : {false, true}) {
      for (int op = 0; op < 5; ++op) {
        num a(za), c("0x123456789abcdef0123456789abcdef0123456789abcdef");
        mp_int& dst = in_place ? a.v : c.v;
        switch (op) {
          case 0: mp_add_digit(a.v, d, dst); mpz_add_ui(want, za, d); break;
          case 1: mp_sub_digit(a.v, d, dst); mpz_sub_ui(want, za, d); break;
          case 2:
            // The worker is exercised with nonzero digits only. The continue belongs to the loop
            // over op, so just this operation is skipped.
            if (d == 0) continue;
            s_mp_add_digit(a.v, d, dst);
            mpz_add_ui(want, za, d);
            break;
          case 3: mp_increment(a.v); mpz_add_ui(want, za, 1); break;
          case 4: mp_decrement(a.v); mpz_sub_ui(want, za, 1); break;
        }
        // Increment and decrement take no destination and change a itself, so their result is read
        // from a even when dst is c.
        const mp_int& got = op >= 3 ? a.v : dst;
        ASSERT_TRUE(same(got, want)) << "op " << op << " d " << d << (in_place ? " in place" : "")
                                     << " round " << i;
      }
    }
  }
}

TEST_F(IntLinearRandom, SignsAndSmallValues) {
  zint za, want;
  for (int i = 0; i < rounds; ++i) {
    operand(za);
    num a(za), b("-77777777777777777777777777777777777777777");
    mp_magnitude(a.v, b.v);
    mpz_abs(want, za);
    ASSERT_TRUE(same(b.v, want));
    mp_negate(a.v, b.v);
    mpz_neg(want, za);
    ASSERT_TRUE(same(b.v, want));
    mp_negate(a.v, a.v);
    ASSERT_TRUE(same(a.v, want));
    mp_flip_sign(a.v);
    ASSERT_TRUE(same(a.v, za));
    // mpz_sizeinbase returns 1 for zero, while mp_bit_length returns 0, hence the separate case.
    ASSERT_EQ(mp_bit_length(a.v), mpz_sgn(za.z) == 0 ? 0 : std::int32_t(mpz_sizeinbase(za, 2)));
    ASSERT_EQ(mp_test_odd(a.v), mpz_odd_p(za.z) != 0);
    ASSERT_EQ(mp_test_zero(a.v), mpz_sgn(za.z) == 0);

    // Shifting by 0, 10, 20 or 30 bits spreads the sizes, down to values of 0 to 3. With no shift
    // the top bit may be set, and the value is then already negative.
    const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(g.next()) >>
                                             (g.below(4) * 10));
    // The negation is done in unsigned arithmetic because negating the smallest 32-bit integer
    // would overflow a signed one.
    const std::int32_t sv = g.coin() ? v : static_cast<std::int32_t>(0u - std::uint32_t(v));
    mp_set_long(b.v, sv);
    mpz_set_si(want, sv);
    ASSERT_TRUE(same(b.v, want)) << sv;
    const std::uint32_t w = static_cast<std::uint32_t>(g.next());
    mp_set(b.v, w);
    // mp_set does not reject a word wider than a digit; it keeps the bits under MP_DIGIT_MASK.
    mpz_set_ui(want, w & MP_DIGIT_MASK);
    ASSERT_TRUE(same(b.v, want)) << w;
    // __builtin_clz is undefined for 0, so that case is answered by hand.
    ASSERT_EQ(bitlen32(w), w == 0 ? 0 : 32 - __builtin_clz(w));

    const std::int32_t x = static_cast<std::int32_t>(g.next()), y = static_cast<std::int32_t>(g.next());
    std::int32_t s = 0;
    const std::int64_t exact = std::int64_t(x) + y;
    // The 64-bit sum is exact, and overflow is precisely the case where it does not survive the
    // trip through 32 bits.
    ASSERT_EQ(add32_checked(x, y, s), exact != std::int32_t(exact));
    ASSERT_EQ(s, static_cast<std::int32_t>(static_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(y)));
  }
}

// The counts favour the special cases: whole digits from 0 to 217 bits, shifts inside one digit,
// and zero or negative counts that must act as a copy. Half of the draws are general counts below
// 400.
std::int32_t shift_count(gen& g) {
  switch (g.below(6)) {
    case 0: return 31 * static_cast<std::int32_t>(g.below(8));
    case 1: return static_cast<std::int32_t>(g.below(31));
    case 2: return -static_cast<std::int32_t>(g.below(40));
    default: return static_cast<std::int32_t>(g.below(400));
  }
}

TEST_F(IntLinearRandom, BitAndDigitShifts) {
  zint za, want;
  for (int i = 0; i < rounds * 2; ++i) {
    operand(za);
    const std::int32_t n = shift_count(g);
    SCOPED_TRACE("n " + std::to_string(n) + " round " + std::to_string(i));
    const std::int32_t digits = n / 8;  // digit shifts stay modest
    for (bool in_place : {false, true}) {
      num a(za), c("-0x123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
      mp_int& dst = in_place ? a.v : c.v;
      mp_shl(a.v, n, dst);
      // GMP's shift counts are unsigned, so a negative n must not reach it; the expected result is
      // then the operand itself.
      if (n > 0) mpz_mul_2exp(want, za, n); else mpz_set(want, za);
      ASSERT_TRUE(same(dst, want)) << "shl";

      from_mpz(za, a.v);
      mp_shr_bits(a.v, n, dst);
      if (n > 0) mpz_tdiv_q_2exp(want, za, n); else mpz_set(want, za);
      ASSERT_TRUE(same(dst, want)) << "shr_bits";

      from_mpz(za, a.v);
      mp_lshd2(a.v, dst, digits);
      if (digits > 0) mpz_mul_2exp(want, za, 31 * digits); else mpz_set(want, za);
      ASSERT_TRUE(same(dst, want)) << "lshd2";
    }
    num a(za);
    mp_lshd(a.v, digits);
    if (digits > 0) mpz_mul_2exp(want, za, 31 * digits); else mpz_set(want, za);
    ASSERT_TRUE(same(a.v, want)) << "lshd";
    from_mpz(za, a.v);
    // The largest digit count here is 399 / 8 = 49, which would empty the usual short operand. The
    // remainder keeps the drop at 11 or less, and it stays negative when digits is, so the no-op
    // case is covered too.
    const std::int32_t drop = digits % 12;
    mp_shr_digits(a.v, drop);
    if (drop > 0) mpz_tdiv_q_2exp(want, za, 31 * drop); else mpz_set(want, za);
    ASSERT_TRUE(same(a.v, want)) << "shr_digits";
    from_mpz(za, a.v);
    mp_double(a.v);
    mpz_mul_2exp(want, za, 1);
    ASSERT_TRUE(same(a.v, want)) << "double";
    from_mpz(za, a.v);
    mp_halve(a.v);
    mpz_tdiv_q_2exp(want, za, 1);
    ASSERT_TRUE(same(a.v, want)) << "halve";
  }
}

TEST_F(IntLinearRandom, SingleBitsAndViews) {
  zint za, want;
  for (int i = 0; i < rounds; ++i) {
    operand(za);
    SCOPED_TRACE(i);
    num a(za);
    const std::int32_t n = std::abs(shift_count(g));
    zint mag;
    // GMP treats negative numbers as two's complement in its bit functions, while the library
    // works on the magnitude, so the reference runs on |za| and puts the sign back later.
    mpz_abs(mag, za);
    ASSERT_EQ(mp_test_bit(a.v, n), mpz_tstbit(mag, n) != 0) << n;
    // For zero, mpz_scan1 finds no set bit and returns a huge index, so the expected 0 is given
    // directly.
    ASSERT_EQ(mp_low_zero_bits(a.v), mpz_sgn(za.z) == 0 ? 0 : std::int32_t(mpz_scan1(mag, 0)));
    std::int32_t k = -1;
    const bool pow2 = mpz_sgn(za.z) != 0 && mpz_popcount(mag) == 1;
    ASSERT_EQ(mp_test_pow2(a.v, k), pow2);
    if (pow2) {
      ASSERT_EQ(k, std::int32_t(mpz_scan1(mag, 0)));
    }

    mp_setbit(a.v, n);
    mpz_setbit(mag, n);
    mpz_set(want, mag);
    if (mpz_sgn(za.z) < 0) mpz_neg(want, want);
    ASSERT_TRUE(same(a.v, want)) << "setbit " << n;
    mp_power_of_two(a.v, n);
    mpz_set_ui(want, 0);
    mpz_setbit(want, n);
    ASSERT_TRUE(same(a.v, want)) << "power_of_two " << n;

    from_mpz(za, a.v);
    const std::int32_t lo = static_cast<std::int32_t>(g.below(12));
    // hi runs from lo - 2 to lo + 9, so reversed ranges turn up along with ordinary ones and ones
    // past the end.
    const std::int32_t hi = lo + static_cast<std::int32_t>(g.below(12)) - 2;
    mp_int view;
    mp_digit_view(a.v, lo, hi, view);
    ASSERT_TRUE(valid(view));
    if (lo >= 0 && hi >= lo) {
      mpz_abs(want, za);
      // The expected view drops lo digits and then keeps hi - lo + 1 of them: for 2..3 it discards
      // 62 bits and keeps the next 62.
      mpz_tdiv_q_2exp(want, want, 31 * lo);
      mpz_tdiv_r_2exp(want, want, 31 * (hi - lo + 1));
    } else {
      mpz_set_ui(want, 0);
    }
    ASSERT_TRUE(same(view, want)) << lo << ".." << hi;
  }
}

// The divisors cluster where a 32-bit division is delicate: powers of two, 2^31 as the first value
// beyond a digit, the three largest words, and small numbers. Zero cannot occur; in the default
// case the remainder is at most 0xFFFFFFFE before 1 is added.
std::uint32_t divisor(gen& g) {
  switch (g.below(7)) {
    case 0: return 1u << g.below(32);
    case 1: return 0x80000000u;
    case 2: return 0xFFFFFFFFu - g.below(3);
    case 3: return 1 + g.below(10);
    case 4: return 3;
    default: return 1 + static_cast<std::uint32_t>(g.next() % 0xFFFFFFFFu);
  }
}

TEST_F(IntLinearRandom, ProductsAndQuotientsByOneDigit) {
  zint za, want, wq;
  for (int i = 0; i < rounds * 2; ++i) {
    operand(za);
    SCOPED_TRACE(i);
    const mp_digit d = g.digit();
    for (bool in_place : {false, true}) {
      num a(za), c("0x1000000000000000000000000000000000000000000000001");
      mp_int& dst = in_place ? a.v : c.v;
      mp_mul_digit(a.v, d, dst);
      mpz_mul_ui(want, za, d);
      ASSERT_TRUE(same(dst, want)) << "mul_digit " << d;
    }
    const std::uint32_t dv = divisor(g);
    mpz_tdiv_q_ui(wq, za, dv);
    // The remainder is defined on the magnitude, so the reference takes it from |za|, while the
    // quotient above keeps the operand's sign.
    mpz_abs(want, za);
    const std::uint32_t wr = static_cast<std::uint32_t>(mpz_tdiv_ui(want, dv));
    for (int mode = 0; mode < 3; ++mode) {  // q separate, q = a, q absent
      num a(za), q("-0x1000000000000000000000000000000000000000000000001");
      std::uint32_t r = 12345;
      mp_int* qd = mode == 0 ? &q.v : mode == 1 ? &a.v : nullptr;
      // Both entry points promise the same result, so a coin picks one per case instead of
      // doubling the run time.
      if (g.coin()) s_mp_div_d(a.v, dv, qd, r); else mp_div_digit(a.v, dv, qd, r);
      ASSERT_EQ(r, wr) << "div " << dv << " mode " << mode;
      if (qd != nullptr) {
        ASSERT_TRUE(same(*qd, wq)) << "div " << dv << " mode " << mode;
      }
    }
  }
}

}  // namespace
