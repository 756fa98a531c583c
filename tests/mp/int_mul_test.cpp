// Products, squares and powers: which algorithm each size reaches, and exact
// results against GMP for every algorithm, size, sign and aliasing pattern.
#include <climits>
#include <memory>
#include <string>

#include "gmp_support.h"

namespace {

using nxt::alias;
using nxt::gen;
using nxt::num;
using nxt::same;
using nxt::zint;

class IntMul : public nxt::seeded_test {};

// This is text for failure messages: when a route check fails, the full set of counts shows where
// the product went instead.
std::string route_counts(std::initializer_list<mp_route> routes) {
  std::string s;
  for (mp_route r : routes) s += std::to_string(mp_route_taken(r)) + " ";
  return s;
}

// With the default thresholds: the shorter operand picks schoolbook,
// Karatsuba or Toom-3 unless the longer has at least twice its digits and it
// reaches the Karatsuba threshold, which makes the product unbalanced.
TEST_F(IntMul, ProductRoutesAtEveryThreshold) {
  enum expect { digit, schoolbook, karatsuba, toom3, unbalanced };
  // The thresholds are 16 digits for Karatsuba and 32 for Toom-3. 16 x 31 stays Karatsuba because
  // 31 < 2 * 16, while 16 x 32 is unbalanced. 15 x 1000 remains schoolbook however lopsided it is,
  // and a one-digit operand goes to the digit routine before the other rules apply.
  const struct {
    std::int32_t x, y;
    expect top;
  } rows[] = {{1, 1, digit},         {1, 1000, digit},        {2, 2, schoolbook},
              {15, 15, schoolbook},  {15, 1000, schoolbook},  {16, 16, karatsuba},
              {16, 31, karatsuba},   {16, 32, unbalanced},    {17, 33, karatsuba},
              {31, 31, karatsuba},   {31, 62, unbalanced},    {32, 32, toom3},
              {32, 63, toom3},       {32, 64, unbalanced},    {100, 199, toom3},
              {100, 200, unbalanced}, {16, 1000, unbalanced}, {700, 701, toom3}};
  zint za, zb, want;
  for (const auto& row : rows) {
    // The choice rests on the shorter and longer length, not on argument order, so each row must
    // take the same route both ways round.
    for (bool swapped : {false, true}) {
      SCOPED_TRACE(std::to_string(row.x) + " x " + std::to_string(row.y) +
                   (swapped ? " swapped" : ""));
      g.value(swapped ? row.y : row.x, za, true);
      g.value(swapped ? row.x : row.y, zb, true);
      mpz_mul(want, za, zb);
      num a(za), b(zb), c;
      // The route counters accumulate across calls, so they are cleared directly before the
      // product under test.
      mp_route_reset();
      mp_product(a.v, b.v, c.v);
      EXPECT_TRUE(same(c.v, want));
      const std::uint64_t n_digit = mp_route_taken(MP_ROUTE_MUL_DIGIT),
                          n_school = mp_route_taken(MP_ROUTE_MUL_SCHOOLBOOK),
                          n_kara = mp_route_taken(MP_ROUTE_MUL_KARATSUBA),
                          n_toom = mp_route_taken(MP_ROUTE_MUL_TOOM3),
                          n_unbal = mp_route_taken(MP_ROUTE_MUL_UNBALANCED);
      const std::string counts = "digit/school/kara/toom/unbal " +
                                 route_counts({MP_ROUTE_MUL_DIGIT, MP_ROUTE_MUL_SCHOOLBOOK,
                                               MP_ROUTE_MUL_KARATSUBA, MP_ROUTE_MUL_TOOM3,
                                               MP_ROUTE_MUL_UNBALANCED});
      switch (row.top) {
        case digit:
          EXPECT_EQ(n_digit, 1u) << counts;
          EXPECT_EQ(n_school + n_kara + n_toom + n_unbal, 0u) << counts;
          break;
        case schoolbook:
          // Schoolbook does not recurse, so its count is exactly one. Karatsuba and Toom-3 may
          // reach themselves again through their pieces, so further down they are held to at least
          // one, and their smaller pieces may use the simpler routes.
          EXPECT_EQ(n_school, 1u) << counts;
          EXPECT_EQ(n_kara + n_toom + n_unbal, 0u) << counts;
          break;
        case karatsuba:
          EXPECT_GE(n_kara, 1u) << counts;
          EXPECT_EQ(n_toom + n_unbal, 0u) << counts;
          break;
        case toom3:
          EXPECT_GE(n_toom, 1u) << counts;
          EXPECT_EQ(n_unbal, 0u) << counts;
          break;
        case unbalanced:  // its pieces are balanced, so it never recurses into itself
          EXPECT_EQ(n_unbal, 1u) << counts;
          break;
      }
      EXPECT_EQ(mp_route_taken(MP_ROUTE_SQR_SCHOOLBOOK) + mp_route_taken(MP_ROUTE_SQR_KARATSUBA) +
                    mp_route_taken(MP_ROUTE_SQR_TOOM3),
                0u)
          << "distinct operands are never squared";
    }
  }
}

TEST_F(IntMul, SquareRoutesAtEveryThreshold) {
  // Squaring switches at twice the lengths of multiplication: Karatsuba from 32 digits and Toom-3
  // from 64. The rows sit on both sides of each switch.
  const struct {
    std::int32_t n;
    mp_route top;
  } rows[] = {{1, MP_ROUTE_SQR_SCHOOLBOOK},  {31, MP_ROUTE_SQR_SCHOOLBOOK},
              {32, MP_ROUTE_SQR_KARATSUBA},  {63, MP_ROUTE_SQR_KARATSUBA},
              {64, MP_ROUTE_SQR_TOOM3},      {500, MP_ROUTE_SQR_TOOM3}};
  zint za, want;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.n);
    g.value(row.n, za, true);
    mpz_mul(want, za, za);
    for (bool through_product : {false, true}) {
      num a(za), b;
      mp_route_reset();
      // Passing the same record twice must be recognised as a square, so both calls are expected
      // to leave the same routes behind.
      if (through_product) mp_product(a.v, a.v, b.v); else mp_square(a.v, b.v);
      EXPECT_TRUE(same(b.v, want)) << through_product;
      EXPECT_GE(mp_route_taken(row.top), 1u);
      // A larger algorithm may hand its pieces down to a smaller one but not up, so what is ruled
      // out is the routes above the expected one.
      if (row.top != MP_ROUTE_SQR_TOOM3) {
        EXPECT_EQ(mp_route_taken(MP_ROUTE_SQR_TOOM3), 0u);
      }
      if (row.top == MP_ROUTE_SQR_SCHOOLBOOK) {
        EXPECT_EQ(mp_route_taken(MP_ROUTE_SQR_KARATSUBA), 0u);
      }
      // The inner products of a square are squares themselves, so none of these four
      // multiplication routes may appear, even deep in the recursion.
      EXPECT_EQ(mp_route_taken(MP_ROUTE_MUL_SCHOOLBOOK) + mp_route_taken(MP_ROUTE_MUL_KARATSUBA) +
                    mp_route_taken(MP_ROUTE_MUL_TOOM3) + mp_route_taken(MP_ROUTE_MUL_UNBALANCED),
                0u);
    }
  }
}

TEST_F(IntMul, SignsAndZeros) {
  const struct {
    const char *a, *b, *want;
  } rows[] = {{"-3", "5", "-15"},
              {"-3", "-5", "15"},
              {"0", "-5", "0"},
              {"-0x123456789abcdef0123456789abcdef0123456789abcdef0123456789", "0", "0"},
              {"-1", "-0x7fffffff7fffffff", "0x7fffffff7fffffff"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " * " + row.b);
    // The two operands differ in each row, so just the patterns with distinct operands are used. A
    // negative number times itself is checked separately below.
    for (nxt::alias mode : {alias::none, alias::c_is_a, alias::c_is_b}) {
      zint za(row.a), zb(row.b);
      EXPECT_TRUE(nxt::check_binary(g, za, zb, mode, mp_product,
                                    [](mpz_ptr w, mpz_srcptr x, mpz_srcptr y) { mpz_mul(w, x, y); }));
    }
  }
  num m("-3"), b;
  mp_product(m.v, m.v, b.v);
  EXPECT_TRUE(same(b.v, "9"));
  mp_square(m.v, m.v);
  EXPECT_TRUE(same(m.v, "9"));
}

// Each algorithm on its own, at sizes around its pieces' boundaries, including
// Toom-3 with an empty top piece (32 x 63: h = 21).
TEST_F(IntMul, EachAlgorithmIsExactOnItsOwn) {
  zint za, zb, want;
  // The pairs run in both orders and include lengths the dispatcher would not send to these
  // routines, such as 50 x 1 for Toom-3, where two of the three pieces of one operand are empty.
  const std::int32_t sizes[][2] = {{0, 5},   {1, 1},   {2, 3},   {16, 31}, {31, 16}, {32, 63},
                                   {63, 32}, {40, 41}, {50, 1},  {1, 50},  {64, 64}, {65, 130},
                                   {97, 98}, {3, 200}, {200, 3}};
  for (const auto& s : sizes) {
    for (int round = 0; round < nxt::kVolume; ++round) {
      SCOPED_TRACE(std::to_string(s[0]) + " x " + std::to_string(s[1]));
      g.value(s[0], za, true);
      g.value(s[1], zb, true);
      mpz_mul(want, za, zb);
      // The workers multiply magnitudes, so the reference drops its sign. Schoolbook must clear
      // the sign of the negative destination by itself; for the others the test sets it to 0.
      mpz_abs(want, want);
      num a(za), b(zb), c("-0x7fffffff7fffffff7fffffff7fffffff7fffffff7fffffff");
      // The last argument limits how many digits are produced. One more than the two lengths
      // together is beyond the longest product, so nothing is cut off.
      s_mp_schoolbook_product(a.v, b.v, c.v, a.v.used + b.v.used + 1);
      EXPECT_TRUE(same(c.v, want)) << "schoolbook";
      // Karatsuba and Toom-3 are called with nonzero operands only, so the 0 x 5 pair exercises
      // schoolbook alone.
      if (s[0] > 0 && s[1] > 0) {  // the algorithms' own signs are not relied on
        s_mp_karatsuba_product(a.v, b.v, c.v);
        c.v.sign = 0;
        EXPECT_TRUE(same(c.v, want)) << "karatsuba";
        s_mp_toom3_product(a.v, b.v, a.v);
        a.v.sign = 0;
        EXPECT_TRUE(same(a.v, want)) << "toom3 in place";
      }
      // The in-place Toom-3 product has replaced a, so it is loaded again before the squares. The
      // in-place square comes last for the same reason.
      from_mpz(za, a.v);
      mpz_mul(want, za, za);
      s_mp_schoolbook_square(a.v, c.v);
      EXPECT_TRUE(same(c.v, want)) << "schoolbook square";
      if (s[0] > 0) {
        s_mp_karatsuba_square(a.v, c.v);
        c.v.sign = 0;
        EXPECT_TRUE(same(c.v, want)) << "karatsuba square";
        s_mp_toom3_square(a.v, a.v);
        a.v.sign = 0;
        EXPECT_TRUE(same(a.v, want)) << "toom3 square in place";
      }
    }
  }
}

TEST_F(IntMul, SchoolbookKeepsTheLowDigitsAskedFor) {
  zint za, zb, want;
  for (int round = 0; round < 20 * nxt::kVolume; ++round) {
    g.value(1 + g.below(30), za, true);
    g.value(1 + g.below(30), zb, true);
    num a(za), b(zb), c("0x5555555555555555555555555555555555555555555555555555555555");
    // The limit runs from 0 digits to one beyond the full length, so it covers an empty result, a
    // true cut and no cut at all.
    const std::int32_t digs = static_cast<std::int32_t>(g.below(a.v.used + b.v.used + 2));
    s_mp_schoolbook_product(a.v, b.v, c.v, digs);
    mpz_mul(want, za, zb);
    mpz_abs(want, want);
    // Keeping the low digs digits is the product modulo 2^(31 * digs): with digs = 1 just the
    // lowest 31 bits remain, and with digs = 0 the result is zero.
    mpz_tdiv_r_2exp(want, want, 31 * digs);
    ASSERT_TRUE(same(c.v, want)) << "digs " << digs << " round " << round;
  }
}

std::int32_t product_size(gen& g) {
  // These lengths surround the switching points at 16, 32 and 64 digits, plus 128, where halves
  // land on 64 again.
  static const std::int32_t edges[] = {0, 1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128};
  switch (g.below(4)) {
    case 0: return edges[g.below(sizeof edges / sizeof edges[0])];
    case 1: return static_cast<std::int32_t>(g.below(3000));
    default: return static_cast<std::int32_t>(g.below(300));
  }
}

TEST_F(IntMul, RandomProductsInEveryAliasingPattern) {
  zint za, zb;
  const auto ref = [](mpz_ptr w, mpz_srcptr x, mpz_srcptr y) { mpz_mul(w, x, y); };
  for (int round = 0; round < 40 * nxt::kVolume; ++round) {
    std::int32_t x = product_size(g), y = product_size(g);
    // Two independent lengths are often far apart and would mostly take the unbalanced route.
    // Keeping y within one digit of x in a third of the rounds reaches the balanced algorithms.
    // When x is 0 this can give -1, hence the clamp below.
    if (g.below(3) == 0) y = x + static_cast<std::int32_t>(g.below(3)) - 1;  // balanced
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    g.value(x, za);
    g.value(y, zb);
    for (alias mode : nxt::kAliases)
      ASSERT_TRUE(nxt::check_binary(g, za, zb, mode, mp_product, ref))
          << x << " x " << y << " round " << round;
  }
}

TEST_F(IntMul, RandomSquares) {
  zint za, want;
  for (int round = 0; round < 40 * nxt::kVolume; ++round) {
    const std::int32_t n = product_size(g);
    g.value(n, za);
    mpz_mul(want, za, za);
    num a(za), b("-0x123456789abcdef0123456789abcdef0123456789abcdef");
    mp_square(a.v, b.v);
    ASSERT_TRUE(same(b.v, want)) << n << " round " << round;
    // The in-place square follows the separate one because it consumes the operand.
    mp_square(a.v, a.v);
    ASSERT_TRUE(same(a.v, want)) << n << " in place, round " << round;
  }
}

// Callers multiply pieces of a record into that same record: the operands
// are views of the destination's own digits, which the product overwrites.
TEST_F(IntMul, OperandsThatAreViewsOfTheDestination) {
  zint zc, lo, hi, want;
  for (int round = 0; round < 30 * nxt::kVolume; ++round) {
    const std::int32_t n = 2 + product_size(g);
    // With n at least 2 and k between 1 and n - 1, neither view has an empty range.
    const std::int32_t k = 1 + static_cast<std::int32_t>(g.below(static_cast<std::uint32_t>(n - 1)));
    g.value(n, zc, true);
    mpz_abs(lo, zc);
    // lo still holds the whole magnitude here, so hi must be taken from it before the next line
    // cuts lo down to its low k digits.
    mpz_tdiv_q_2exp(hi, lo, 31ul * k);
    mpz_tdiv_r_2exp(lo, lo, 31ul * k);
    SCOPED_TRACE(std::to_string(n) + " digits split at " + std::to_string(k) + ", round " +
                 std::to_string(round));
    for (int op = 0; op < 4; ++op) {
      // The product overwrites the digits that the views describe, so each operation needs a fresh
      // value and fresh views.
      num c(zc);
      mp_int vlo, vhi, vlo2;
      mp_digit_view(c.v, 0, k - 1, vlo);
      mp_digit_view(c.v, k, n - 1, vhi);
      // vlo2 is a second record over the same digits as vlo, so case 2 multiplies two operands
      // that are distinct records but share their storage. Views have no sign, so the result is
      // positive even when c was negative.
      mp_digit_view(c.v, 0, k - 1, vlo2);
      switch (op) {
        case 0: mp_product(vlo, vhi, c.v); mpz_mul(want, lo, hi); break;
        case 1: mp_product(vhi, vlo, c.v); mpz_mul(want, hi, lo); break;
        case 2: mp_product(vlo, vlo2, c.v); mpz_mul(want, lo, lo); break;
        case 3: mp_square(vhi, c.v); mpz_mul(want, hi, hi); break;
      }
      ASSERT_TRUE(same(c.v, want)) << "op " << op;
    }
  }
}

void power_ref(std::int32_t base, std::int32_t e, mpz_ptr w) {
  // The base is widened before it is negated, because the magnitude of the smallest 32-bit integer
  // does not fit in 32 bits.
  const std::int64_t b = base;
  const std::uint64_t mag = static_cast<std::uint64_t>(b < 0 ? -b : b);
  // This comes first so that 0^0 is 1 and a base of 1 or -1 keeps magnitude 1 even under a
  // negative exponent. The other negative powers are fractions below 1 and truncate to zero.
  if (mag == 1 || e == 0) {
    mpz_set_ui(w, 1);
  } else if (base == 0 || e < 0) {
    mpz_set_ui(w, 0);
    return;
  } else {
    mpz_ui_pow_ui(w, mag, static_cast<unsigned long>(e));
  }
  // The parity test also holds for negative exponents, since -3 & 1 is 1 in two's complement;
  // (-1)^-3 is therefore -1.
  if (base < 0 && (e & 1) != 0) mpz_neg(w, w);
}

TEST_F(IntMul, PowerTable) {
  const struct {
    std::int32_t base, e;
    const char* want;
  } rows[] = {{-2, 3, "-8"},   {-3, 2, "9"},     {0, 0, "1"},
              {0, 5, "0"},     {5, -1, "0"},     {-1, 7, "-1"},
              {-2147483647 - 1, 1, "-0x80000000"}, {-2147483647 - 1, 2, "0x4000000000000000"},
              {10, 3, "1000"}, {7, 1, "7"},      {1, -3, "1"},
              {-1, -3, "-1"},  {-1, -2, "1"},    {2, 0, "1"},
              {2, 100, "0x10000000000000000000000000"}, {-8, 3, "-512"},
              {2147483647, 2, "0x3fffffff00000001"}, {-2147483647, 3, "-0x1fffffff400000017fffffff"},
              {3, 40, "12157665459056928801"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.base) + "^" + std::to_string(row.e));
    // The destination starts out long and negative, so even the results 0 and 1 have to clear many
    // digits and the sign.
    num a("-0x1234567890abcdef1234567890abcdef1234567890abcdef1234567890abcdef");
    mp_set_power(a.v, row.base, row.e);
    EXPECT_TRUE(same(a.v, row.want));
  }
  const struct {
    std::int32_t c, e;
    const char* want;
  } workers[] = {{1, 9, "1"}, {5, 0, "1"}, {0, 3, "0"}, {6, -2, "0"},
                 {2, 62, "0x4000000000000000"}, {3, 5, "243"}, {12, 1, "12"}};
  for (const auto& row : workers) {
    SCOPED_TRACE(std::to_string(row.c) + "^" + std::to_string(row.e));
    num a("-0x1234567890abcdef1234567890abcdef");
    s_mp_set_power(row.c, row.e, a.v);
    EXPECT_TRUE(same(a.v, row.want));
  }
}

// A power-of-two base becomes one bit at index e * log2|base|. When that
// index leaves the 32-bit range it must not wrap to a small valid index
// (65536^(2^28 + 1) is not 65536): the bit is out of range.
TEST_F(IntMul, PowerOfTwoBaseWithAnIndexBeyondTheRange) {
  // In the first row the index is 16 * (2^28 + 1) = 2^32 + 16, which would wrap to 16 and quietly
  // give 65536. For 4 with the largest exponent it is 2^32 - 2, which would wrap to -2. The base 2
  // row does not wrap; it is just one past the last legal bit.
  const struct {
    std::int32_t base, e;
  } rows[] = {{65536, (1 << 28) + 1}, {256, (1 << 29) + 1}, {-65536, (1 << 28) + 1},
              {4, INT32_MAX}, {2, MP_MAXBIT + 1}, {-2147483647 - 1, (1 << 27) + 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.base) + "^" + std::to_string(row.e));
    num a;
    // The exception is caught by hand so that, if none comes, the failure can report how long the
    // wrong value is.
    try {
      mp_set_power(a.v, row.base, row.e);
      ADD_FAILURE() << "no error, value has " << mp_bit_length(a.v) << " bits";
    } catch (const MPXRange& e) {
      EXPECT_STREQ(e.what(), "mp_setbit: (n<0) or (n>MP_MAXBIT)");
    }
    EXPECT_EQ(a.v.marker, MP_MARKER);
  }
}

TEST_F(IntMul, RandomPowers) {
  zint want;
  for (int round = 0; round < 60 * nxt::kVolume; ++round) {
    std::int32_t base;
    switch (g.below(6)) {
      case 0: base = (g.coin() ? -1 : 1) * static_cast<std::int32_t>(1u << g.below(31)); break;
      // The smallest integer gets its own case because its magnitude 2^31 is a power of two that
      // the case above, ending at 2^30, cannot produce.
      case 1: base = -2147483647 - 1; break;
      case 2: base = static_cast<std::int32_t>(g.below(21)) - 10; break;
      default: base = static_cast<std::int32_t>(g.next());
    }
    const std::int32_t bits = bitlen32(static_cast<std::uint32_t>(base < 0 ? -std::int64_t(base) : base));
    std::int32_t e;
    switch (g.below(4)) {
      case 0: e = static_cast<std::int32_t>(g.below(8)) - 4; break;
      // The exponent shrinks as the base grows, which holds results to about 60000 bits: a 31-bit
      // base gets at most 60000 / 32 = 1875, or 58125 bits. The added 1 keeps the division defined
      // for base 0, whose length is 0.
      default: e = static_cast<std::int32_t>(g.below(60000 / (bits + 1) + 1));
    }
    SCOPED_TRACE(std::to_string(base) + "^" + std::to_string(e) + " round " + std::to_string(round));
    power_ref(base, e, want);
    num a("0x7fffffff7fffffff7fffffff7fffffff7fffffff7fffffff7fffffff");
    mp_set_power(a.v, base, e);
    ASSERT_TRUE(same(a.v, want));
  }
}

}  // namespace
