// Division: long and recursive division and their entry points, the
// quotient-digit estimate, and the bit-block helpers of the recursive
// division. Which algorithm a size reaches, the rare correction paths, and
// exact quotients and remainders against GMP.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gmp_support.h"

namespace {

using nxt::gen;
using nxt::kHalf;
using nxt::kTop;
using nxt::num;
using nxt::same;
using nxt::zint;

using nxt::error_text;

// The fixture is built anew for each test, so g starts from the same seed every time and a test's
// operands do not depend on which tests ran before it.
class IntDiv : public nxt::seeded_test {};

using divider = std::function<void(const mp_int&, const mp_int&, mp_int*, mp_int*)>;

// Gives the division entry points one pointer-based signature, so the same checks can loop over
// all of them.
struct named_divider {
  const char* name;
  divider f;
  // False where the entry point takes its quotient by reference: the mp_divrem adapter
  // dereferences q, so a null q must not reach it.
  bool q_optional;
};

// The order matters: later tests pick entries by index, [0] for mp_divrem, [1] for s_mp_div and
// [2] for s_mp_divide.
const named_divider kDividers[] = {
    {"mp_divrem", [](const mp_int& a, const mp_int& b, mp_int* q, mp_int* r) { mp_divrem(a, b, *q, r); },
     false},
    {"s_mp_div", [](const mp_int& a, const mp_int& b, mp_int* q, mp_int* r) { s_mp_div(a, b, q, r); },
     true},
    {"s_mp_divide",
     [](const mp_int& a, const mp_int& b, mp_int* q, mp_int* r) { s_mp_divide(a, b, q, r); }, true},
};

// Where quotient and remainder go relative to the operands.
enum class dest { separate, q_is_a, q_is_b, r_is_a, r_is_b, no_r, no_q };
// Each enumerator of dest has to be listed here to be exercised, since the tests loop over this
// array and not over the enum.
const dest kDests[] = {dest::separate, dest::q_is_a, dest::q_is_b, dest::r_is_a,
                       dest::r_is_b,   dest::no_r,   dest::no_q};

// Truncating quotient and remainder of a by b, checked against GMP.
::testing::AssertionResult check_division(const named_divider& d, mpz_srcptr za, mpz_srcptr zb,
                                          dest where) {
  // A pattern the divider cannot express counts as a success, so callers can run every divider
  // against every destination without filtering.
  if (where == dest::no_q && !d.q_optional) return ::testing::AssertionSuccess();
  zint wq, wr;
  // The expected values come from za and zb, not from the records, because the call below may
  // overwrite a or b with a result.
  mpz_tdiv_qr(wq, wr, za, zb);
  // The destinations start out holding long values, q a negative one. A division that leaves an
  // old digit above used, or keeps the old sign, then fails in same().
  num a(za), b(zb), q("-0x123456789abcdef0123456789abcdef0123456789abcdef"),
      r("0x7fffffff7fffffff7fffffff7fffffff7fffffff7fffffff7fffffff");
  mp_int* qd = &q.v;
  mp_int* rd = &r.v;
  switch (where) {
    case dest::separate: break;
    case dest::q_is_a: qd = &a.v; break;
    case dest::q_is_b: qd = &b.v; break;
    case dest::r_is_a: rd = &a.v; break;
    case dest::r_is_b: rd = &b.v; break;
    case dest::no_r: rd = nullptr; break;
    case dest::no_q: qd = nullptr; break;
  }
  d.f(a.v, b.v, qd, rd);
  // Indexed by the numeric value of where, so the texts must stay in the order of the dest
  // enumerators.
  const char* where_text[] = {"separate", "q = a", "q = b", "r = a", "r = b", "no r", "no q"};
  if (qd != nullptr) {
    ::testing::AssertionResult ok = same(*qd, wq);
    if (!ok) return ok << " quotient, " << d.name << ", " << where_text[int(where)];
  }
  if (rd != nullptr) {
    ::testing::AssertionResult ok = same(*rd, wr);
    if (!ok) return ok << " remainder, " << d.name << ", " << where_text[int(where)];
  }
  return ::testing::AssertionSuccess();
}

TEST_F(IntDiv, SignTable) {
  // Division truncates toward zero and the remainder takes the sign of the dividend: -7 / 2 gives
  // -3 and -1, 7 / -2 gives -3 and 1. With -3 / 5 the quotient is 0, which must not come back as a
  // negative zero, and the remainder is the whole dividend, -3.
  const struct {
    const char *a, *b;
  } rows[] = {{"7", "2"},   {"-7", "2"},  {"7", "-2"},   {"-7", "-2"}, {"-3", "5"},
              {"0", "-5"},  {"6", "-3"},  {"-0x80000000", "0x80000000"},
              {"-0x123456789abcdef0123456789abcdef", "0x7fffffff"},
              {"0x123456789abcdef0123456789abcdef", "-0x100000000"},
              {"-0x123456789abcdef0123456789abcdef", "-0x40000000000000000000"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " / " + row.b);
    zint za(row.a), zb(row.b);
    for (const auto& d : kDividers)
      for (dest where : kDests) EXPECT_TRUE(check_division(d, za, zb, where));
    // mp_quotient yields no remainder and does not fit the divider signature, so it is checked on
    // its own against the same truncated quotient.
    num a(za), b(zb), q;
    mp_quotient(a.v, b.v, q.v);
    zint want;
    mpz_tdiv_q(want, za, zb);
    EXPECT_TRUE(same(q.v, want));
  }
}

TEST_F(IntDiv, ZeroDivisor) {
  num a("-0x123456789abcdef0123456789"), zero, q, r;
  EXPECT_EQ(error_text<MPXRange>([&] { mp_divrem(a.v, zero.v, q.v, &r.v); }), "mp_divrem: b=0");
  // Zero divided by zero is an error too, and a null remainder does not change the message.
  EXPECT_EQ(error_text<MPXRange>([&] { mp_divrem(zero.v, zero.v, q.v, nullptr); }),
            "mp_divrem: b=0");
  // The message names mp_divrem, not mp_quotient; likewise s_mp_div below reports the name
  // s_mp_div_d. The expected texts therefore pin down where the zero is noticed.
  EXPECT_EQ(error_text<MPXRange>([&] { mp_quotient(a.v, zero.v, q.v); }), "mp_divrem: b=0");
  EXPECT_EQ(error_text<MPXRange>([&] { s_mp_div(a.v, zero.v, &q.v, &r.v); }), "s_mp_div_d: b=0");
  EXPECT_EQ(error_text<MPXRange>([&] { s_mp_div(zero.v, zero.v, nullptr, &r.v); }),
            "s_mp_div_d: b=0");
  // Only the markers are checked after the throws: the records must still be live ones, while the
  // values in q and r are left open.
  for (const mp_int* x : {&a.v, &q.v, &r.v}) EXPECT_EQ(x->marker, MP_MARKER);
}

// Recursive division needs a divisor above 32 digits and a dividend more
// than 32 digits longer; a one-digit divisor never enters long division.
TEST_F(IntDiv, RoutesAtTheRecursionThreshold) {
  // Rows come in pairs around each limit. For a 33-digit divisor, 66 digits are 33 more and
  // recurse, while 65 are only 32 more and do not; a 32-digit divisor stays with long division
  // even under 1000 digits. Rows that recurse expect long division as well, so the two flags do
  // not exclude each other.
  const struct {
    std::int32_t b_used, a_used;
    bool recursive, long_division;
  } rows[] = {{33, 66, true, true},   {33, 65, false, true},  {32, 1000, false, true},
              {32, 65, false, true},  {40, 41, false, true},  {100, 133, true, true},
              {100, 132, false, true}, {1, 500, false, false}, {2, 3, false, true}};
  zint za, zb;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.a_used) + " / " + std::to_string(row.b_used));
    // The top digit is forced to be nonzero in both operands. Without that a value could come out
    // a digit short, and a row such as 33 / 66 would land on the other side of the threshold.
    g.value(row.a_used, za, true);
    g.value(row.b_used, zb, true);
    for (const auto& d : {kDividers[0], kDividers[2]}) {
      // The route counters add up over calls, so they are cleared before each divider; otherwise
      // one divider's route would be credited to the next.
      mp_route_reset();
      EXPECT_TRUE(check_division(d, za, zb, dest::separate)) << d.name;
      EXPECT_EQ(mp_route_taken(MP_ROUTE_DIV_RECURSIVE) > 0, row.recursive) << d.name;
      EXPECT_EQ(mp_route_taken(MP_ROUTE_DIV_LONG) > 0, row.long_division) << d.name;
    }
    mp_route_reset();
    EXPECT_TRUE(check_division(kDividers[1], za, zb, dest::separate));
    EXPECT_EQ(mp_route_taken(MP_ROUTE_DIV_RECURSIVE), 0u) << "s_mp_div never recurses";
  }
}

// Recursive division takes its many work records from a per-thread stack
// that keeps their storage: once a division of one size has run, the next
// one of that size asks the heap for nothing.
TEST_F(IntDiv, RecursiveDivisionReusesItsWorkRecords) {
  zint za, zb;
  g.value(400, za, true);
  g.value(120, zb, true);
  num a(za), b(zb), q, r;
  mp_route_reset();
  // The first two runs may still ask for storage, for q and r as well as for the work records.
  // Only the third has to do without, and the reset inside the loop confines the count to a single
  // run.
  for (int run = 0; run < 3; ++run) {
    mp_storage_reset();
    mp_divrem(a.v, b.v, q.v, &r.v);
    if (run == 2) {
      EXPECT_EQ(mp_storage_requests(), 0) << "a heap request in a repeated division";
    }
  }
  // Shows that all three runs really recursed, 400 digits by 120 being well past the threshold.
  // Without this check, a switch to long division could satisfy the heap check for the wrong
  // reason.
  EXPECT_EQ(mp_route_taken(MP_ROUTE_DIV_RECURSIVE), 3u);
  zint want_q, want_r;
  mpz_tdiv_qr(want_q, want_r, za, zb);
  EXPECT_TRUE(same(q.v, want_q));
  EXPECT_TRUE(same(r.v, want_r));
}

// Y = y1 R^t + y0 R^(t-1) + (R^(t-1) - 1) and X = (qY - 1) R^m + low: the top
// three digits of X promise q, but the all-ones tail of Y makes the true
// first quotient digit q - 1.
TEST_F(IntDiv, QuotientDigitOneTooLargeIsAddedBack) {
  for (int round = 0; round < 10 * nxt::kVolume; ++round) {
    // The divisor has t + 1 digits, 3 to 7, which is far below the recursion threshold, so all
    // three dividers end up in long division.
    const std::int32_t t = 2 + static_cast<std::int32_t>(g.below(5));
    const std::int32_t m = static_cast<std::int32_t>(g.below(4));
    std::vector<mp_digit> y(static_cast<size_t>(t + 1), kTop);
    // The top digit is at least 2^30, so the divisor is already normalised and its digit pattern,
    // including the all-ones tail, is not shifted out of place before the estimate.
    y[t] = kHalf + g.below(kHalf);
    y[t - 1] = g.digit();
    zint zy, za, low;
    mpz_import(zy, y.size(), -1, sizeof(mp_digit), 0, 1, y.data());
    // Here q lies between 2^31 - 1001 and 2^31 - 2. Since qY - 1 = (q - 1)Y + (Y - 1), the true
    // digit is q - 1 with the largest possible remainder.
    mpz_mul_ui(za, zy, kTop - 1 - g.below(1000));
    mpz_sub_ui(za, za, 1);
    // Each of the m extra digits adds one more quotient digit after the corrected one. The value
    // low stays below R^m, so it cannot carry into qY - 1 and undo the construction.
    mpz_mul_2exp(za, za, 31 * m);
    g.value(m, low);
    mpz_abs(low, low);
    mpz_add(za, za, low);
    if (g.coin()) mpz_neg(za, za);
    if (g.coin()) mpz_neg(zy, zy);
    SCOPED_TRACE("round " + std::to_string(round));
    for (const auto& d : kDividers) {
      mp_route_reset();
      EXPECT_TRUE(check_division(d, za, zy, dest::separate));
      // A lower bound, because the random digits in low may cause further corrections.
      EXPECT_GE(mp_route_taken(MP_ROUTE_DIV_ADDBACK), 1u) << d.name;
    }
  }
}

// The recursive division halves even bit lengths and doubles odd ones first:
// both kinds of divisor are wanted. Keeps the digit count of a positive b.
void set_bit_length_parity(mpz_ptr b, bool odd) {
  const size_t bits = mpz_sizeinbase(b, 2);
  if ((bits % 2 == 1) == odd) return;
  // A bit length that is a multiple of 31 fills the top digit, and doubling would spill into a new
  // one, so the value is halved: 62 bits become 61, still two digits. In the other cases there is
  // room to double: 32 bits become 33, also two digits. Either way the length changes by one and
  // the parity flips.
  if (bits % 31 == 0) {
    mpz_tdiv_q_2exp(b, b, 1);
  } else {
    mpz_mul_2exp(b, b, 1);
  }
}

// A = B 2^s - 1: every block's top half then equals the divisor's top half,
// so the 3-by-2 step starts from 2^h - 1 and corrects down.
TEST_F(IntDiv, ThreeByTwoStepStartingFromTheMaximalEstimate) {
  zint zb, za;
  for (int round = 0; round < 4 * nxt::kVolume; ++round) {
    const std::int32_t b_used = 33 + static_cast<std::int32_t>(g.below(90));
    g.value(b_used, zb, true);
    // The construction needs a positive divisor, as does the parity helper; the signs are drawn
    // again once the dividend is built.
    mpz_abs(zb, zb);
    set_bit_length_parity(zb, round % 2 == 1);
    // The shift spans at least b_used + 40 digits, which keeps the dividend more than 32 digits
    // longer than the divisor. The extra 0 to 30 bits move it off digit boundaries.
    const unsigned long s = 31ul * (b_used + 40 + g.below(100)) + g.below(31);
    mpz_mul_2exp(za, zb, s);
    // The quotient is 2^s - 1 and the remainder B - 1. In small numbers, B = 5 and s = 3 give 39 =
    // 7 * 5 + 4.
    mpz_sub_ui(za, za, 1);
    if (g.coin()) mpz_neg(za, za);
    if (g.coin()) mpz_neg(zb, zb);
    SCOPED_TRACE("divisor digits " + std::to_string(b_used) + " shift " + std::to_string(s));
    mp_route_reset();
    EXPECT_TRUE(check_division(kDividers[0], za, zb, dest::separate));
    EXPECT_GE(mp_route_taken(MP_ROUTE_DIV_RECURSIVE), 1u);
    EXPECT_GE(mp_route_taken(MP_ROUTE_DIV_3BY2_MAX), 1u);
  }
}

// The same large lopsided operands through recursive and long division.
TEST_F(IntDiv, RecursiveAndLongDivisionAgree) {
  zint za, zb, wq, wr;
  for (int round = 0; round < 8 * nxt::kVolume; ++round) {
    // Both sizes are chosen to satisfy the recursion threshold in every round: at least 33 divisor
    // digits, and a dividend at least 33 digits longer.
    const std::int32_t b_used = 33 + static_cast<std::int32_t>(g.below(400));
    const std::int32_t a_used = b_used + 33 + static_cast<std::int32_t>(g.below(1500));
    g.value(a_used, za, true);
    g.value(b_used, zb, true);
    mpz_abs(zb, zb);
    set_bit_length_parity(zb, round % 2 == 1);
    // Parity alternates every round and the divisor's sign every two, so four consecutive rounds
    // cover all four combinations.
    if (round % 4 >= 2) mpz_neg(zb, zb);
    SCOPED_TRACE(std::to_string(a_used) + " / " + std::to_string(b_used) + " bits " +
                 std::to_string(mpz_sizeinbase(zb, 2)) + " round " + std::to_string(round));
    mpz_tdiv_qr(wq, wr, za, zb);
    num a(za), b(zb), q1, r1, q2, r2;
    s_mp_div(a.v, b.v, &q1.v, &r1.v);
    // Cleared after the long division, so the count below belongs to s_mp_divide alone.
    mp_route_reset();
    s_mp_divide(a.v, b.v, &q2.v, &r2.v);
    EXPECT_GE(mp_route_taken(MP_ROUTE_DIV_RECURSIVE), 1u);
    EXPECT_TRUE(same(q1.v, wq));
    EXPECT_TRUE(same(r1.v, wr));
    EXPECT_TRUE(mp_equal(q1.v, q2.v));
    EXPECT_TRUE(mp_equal(r1.v, r2.v));
    EXPECT_TRUE(same(q2.v, wq));
    EXPECT_TRUE(same(r2.v, wr));
  }
}

// Never returns 0, because a zero divisor throws. A third of the draws sit at or next to 32 and 64
// digits or at the smallest sizes, which a uniform draw would seldom hit.
std::int32_t divisor_size(gen& g) {
  static const std::int32_t edges[] = {1, 2, 3, 31, 32, 33, 34, 64, 65};
  switch (g.below(3)) {
    case 0: return edges[g.below(sizeof edges / sizeof edges[0])];
    case 1: return 1 + static_cast<std::int32_t>(g.below(600));
    default: return 1 + static_cast<std::int32_t>(g.below(60));
  }
}

TEST_F(IntDiv, RandomDivisionsInEveryDestinationPattern) {
  zint za, zb;
  for (int round = 0; round < 40 * nxt::kVolume; ++round) {
    const std::int32_t b_used = divisor_size(g);
    std::int32_t a_used;
    // The first case gives dividends from empty to one digit longer than the divisor, where the
    // quotient is zero or very short. The second stays at twice the divisor's length or just
    // above, and the default is up to 2499 digits longer.
    switch (g.below(5)) {
      case 0: a_used = static_cast<std::int32_t>(g.below(static_cast<std::uint32_t>(b_used) + 2)); break;
      case 1: a_used = 2 * b_used + static_cast<std::int32_t>(g.below(3)); break;
      default: a_used = b_used + static_cast<std::int32_t>(g.below(2500));
    }
    // The dividend may have leading zero digits and so be shorter than a_used, or zero. The
    // divisor's top digit is forced to be nonzero, which also keeps it from being zero.
    g.value(a_used, za);
    g.value(b_used, zb, true);
    if (g.below(4) == 0) {  // top digit already normalised
      // The sign is removed first because mpz_setbit treats a negative number as two's complement
      // and would not simply set a bit of the magnitude. Bit 30 of the top digit is the one
      // wanted; for two digits that is bit 61.
      mpz_abs(zb, zb);
      mpz_setbit(zb, 31 * (b_used - 1) + 30);
      if (g.coin()) mpz_neg(zb, zb);
    }
    // Equal operands must give exactly 1 and remainder 0.
    if (g.below(8) == 0) mpz_set(za, zb);
    SCOPED_TRACE(std::to_string(a_used) + " / " + std::to_string(b_used) + " round " +
                 std::to_string(round));
    for (const auto& d : kDividers)
      for (dest where : kDests) ASSERT_TRUE(check_division(d, za, zb, where));
  }
}

TEST_F(IntDiv, BlockDivisionOfNonNegativeValues) {
  zint za, zb, wq, wr;
  for (int round = 0; round < 4 * nxt::kVolume; ++round) {
    const std::int32_t b_used = 1 + static_cast<std::int32_t>(g.below(120));
    g.value(b_used + static_cast<std::int32_t>(g.below(400)), za);
    g.value(b_used, zb, true);
    // Both operands are made non-negative, the domain this test covers. The dividend may still be
    // zero or shorter than the divisor.
    mpz_abs(za, za);
    mpz_abs(zb, zb);
    mpz_tdiv_qr(wq, wr, za, zb);
    num a(za), b(zb), q("0x1234567"), r;
    s_mp_div_blocks(a.v, b.v, true, q.v, r.v);
    EXPECT_TRUE(same(q.v, wq)) << round;
    EXPECT_TRUE(same(r.v, wr)) << round;
    num r2;
    // With false only the remainder is compared; the contents of q are not checked.
    s_mp_div_blocks(a.v, b.v, false, q.v, r2.v);
    EXPECT_TRUE(same(r2.v, wr)) << round;
  }
}

std::uint32_t estimate_ref(mp_digit x2, mp_digit x1, mp_digit x0, mp_digit y1, mp_digit y0) {
  using u128 = unsigned __int128;
  // Three 31-bit digits take 93 bits, so the exact quotient can be formed in 128 bits without
  // overflow.
  const u128 x = (u128(x2) << 62) | (u128(x1) << 31) | x0;
  const u128 y = (u128(y1) << 31) | y0;
  const u128 q = x / y;
  // When x2 equals y1 the quotient can exceed one digit. For x = (2^30, 2^31 - 1, 2^31 - 1) and y
  // = (2^30, 0) it is 2^31 + 1, and the result is capped at 2^31 - 1.
  return q > kTop ? kTop : static_cast<std::uint32_t>(q);
}

// With a normalised divisor and x2 <= y1 the estimate is the quotient of the
// three digits by the two, capped at the largest digit.
TEST_F(IntDiv, QuotientDigitEstimate) {
  // The last row has equal leading digits yet needs no cap: 5 is below 6, so the quotient falls
  // just short of 2^31 and is exactly 2^31 - 1.
  const mp_digit rows[][5] = {{kHalf, kTop, kTop, kHalf, 0},     {kHalf, 0, 0, kHalf, 0},
                              {kTop, kTop, kTop, kTop, kTop},    {kTop, 0, 0, kTop, kTop},
                              {kHalf, kTop, 0, kHalf, kTop},     {0, 0, 0, kHalf, 0},
                              {kHalf - 1, kTop, kTop, kHalf, 0}, {kHalf, 5, 0, kHalf, 6}};
  for (const auto& r : rows) {
    const std::uint32_t est = s_mp_qdigit_estimate(r[0], r[1], r[2], r[3], r[4]);
    EXPECT_LE(est, kTop);
    EXPECT_EQ(est, estimate_ref(r[0], r[1], r[2], r[3], r[4]))
        << r[0] << " " << r[1] << " " << r[2] << " / " << r[3] << " " << r[4];
  }
  for (int round = 0; round < 20000 * nxt::kVolume; ++round) {
    // Half the draws are spread over the normalised range, and a quarter each sit at its ends,
    // 2^30 and 2^31 - 1.
    const mp_digit y1 = g.coin() ? kHalf + g.below(kHalf) : (g.coin() ? kHalf : kTop);
    const mp_digit y0 = g.digit();
    // Keeps x2 <= y1, the precondition of the estimate. A third of the rounds use equality, where
    // the cap comes into play.
    const mp_digit x2 = g.below(3) == 0 ? y1 : g.below(y1 + 1);
    const mp_digit x1 = g.digit(), x0 = g.digit();
    ASSERT_EQ(s_mp_qdigit_estimate(x2, x1, x0, y1, y0), estimate_ref(x2, x1, x0, y1, y0))
        << x2 << " " << x1 << " " << x0 << " / " << y1 << " " << y0;
  }
}

TEST_F(IntDiv, BitBlockHelpersTable) {
  // The column keep has the sign of a, mod is never negative, and q truncates toward zero. For -13
  // and n = 3 the magnitude is 8 + 5, so keep is -5, mod is 8 - 5 = 3 and q is -1. A count of zero
  // or less keeps no bits and leaves a as the quotient.
  const struct {
    const char* a;
    std::int32_t n;
    const char *keep, *mod, *q;
  } rows[] = {{"-0x123456789abcdef", 0, "0", "0", "-0x123456789abcdef"},
              {"-0x123456789abcdef", -5, "0", "0", "-0x123456789abcdef"},
              {"-0x123456789abcdef", 200, "-0x123456789abcdef", nullptr, "0"},
              {"-0x123456789abcdef", 62, "-0x123456789abcdef", nullptr, "0"},
              {"-0x380000005", 31, "-5", "0x7ffffffb", "-7"},
              {"0x380000000", 31, "0", "0", "7"},
              {"-1", 4, "-1", "15", "0"},
              {"-16", 4, "0", "0", "-1"},
              {"-13", 3, "-5", "3", "-1"},
              {"13", 2, "1", "1", "3"},
              {"0", 7, "0", "0", "0"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " n " + std::to_string(row.n));
    num a(row.a), c("0x7fffffff7fffffff7fffffff7fffffff7fffffff7fffffff7fffffff");
    mp_keep_low_bits(a.v, row.n, c.v);
    EXPECT_TRUE(same(c.v, row.keep));
    mp_mod_pow2(a.v, row.n, c.v);
    if (row.mod != nullptr) {
      EXPECT_TRUE(same(c.v, row.mod));
    } else {  // 2^n minus the magnitude
      // Reached only by rows with a null mod, whose counts are positive, as GMP's unsigned bit
      // count requires.
      zint want, za(row.a);
      mpz_fdiv_r_2exp(want, za, row.n);
      EXPECT_TRUE(same(c.v, want));
    }
    // The remainder starts at 5, so a zero result has to be written and cannot be there by chance.
    num q, r("5");
    mp_div_pow2(a.v, row.n, q.v, &r.v);
    EXPECT_TRUE(same(q.v, row.q));
    EXPECT_TRUE(same(r.v, row.n <= 0 ? "0" : row.keep));
  }
  // The sign is handled apart from the bits: magnitudes are combined and the result is negative if
  // either operand is. Thus 5 | -2 is -(5 | 2) = -7, where two's complement would give -1.
  const struct {
    const char *a, *b, *want;
  } ors[] = {{"0", "-5", "-5"}, {"-5", "0", "-5"}, {"0", "0", "0"}, {"5", "-2", "-7"},
             {"0x80000000", "1", "0x80000001"}, {"-0x100000000000000000", "0x3", "-0x100000000000000003"}};
  for (const auto& row : ors) {
    num a(row.a), b(row.b), c("0x7fffffff7fffffff7fffffff7fffffff7fffffff");
    mp_bit_or(a.v, b.v, c.v);
    EXPECT_TRUE(same(c.v, row.want)) << row.a << " | " << row.b;
  }
}

TEST_F(IntDiv, RandomBitBlockHelpers) {
  zint za, zb, want, wr;
  for (int round = 0; round < 150 * nxt::kVolume; ++round) {
    g.value(g.size(60), za);
    g.value(g.size(60), zb);
    // Counts run from -10 to 1989. Operands have at most 60 digits, or 1860 bits, so both
    // non-positive counts and counts beyond the whole value occur.
    const std::int32_t n = static_cast<std::int32_t>(g.below(2000)) - 10;
    SCOPED_TRACE("n " + std::to_string(n) + " round " + std::to_string(round));
    for (bool in_place : {false, true}) {
      num a(za), c("-0x7fffffff7fffffff7fffffff7fffffff7fffffff");
      mp_int& dst = in_place ? a.v : c.v;
      mp_keep_low_bits(a.v, n, dst);
      // GMP takes the count as unsigned, so a negative n must not reach it; the expected result
      // for such counts is set by hand.
      if (n > 0) mpz_tdiv_r_2exp(want, za, n); else mpz_set_ui(want, 0);
      ASSERT_TRUE(same(dst, want)) << "keep_low_bits";
      // In the in-place pass the first call has overwritten a, so it is loaded again. In the other
      // pass dst still holds the previous result, which the next call has to replace.
      from_mpz(za, a.v);
      mp_mod_pow2(a.v, n, dst);
      if (n > 0) mpz_fdiv_r_2exp(want, za, n); else mpz_set_ui(want, 0);
      ASSERT_TRUE(same(dst, want)) << "mod_pow2";
    }
    for (int mode = 0; mode < 3; ++mode) {  // separate, q = a, r = a
      num a(za), q, r;
      mp_int* qd = mode == 1 ? &a.v : &q.v;
      mp_int* rd = mode == 2 ? &a.v : &r.v;
      mp_div_pow2(a.v, n, *qd, rd);
      if (n > 0) {
        mpz_tdiv_q_2exp(want, za, n);
        mpz_tdiv_r_2exp(wr, za, n);
      } else {
        mpz_set(want, za);
        mpz_set_ui(wr, 0);
      }
      ASSERT_TRUE(same(*qd, want)) << "div_pow2 q, mode " << mode;
      ASSERT_TRUE(same(*rd, wr)) << "div_pow2 r, mode " << mode;
      // Leaving out the remainder must not change the quotient, so want from above still applies.
      num b(za), q2;
      mp_div_pow2(b.v, n, q2.v, nullptr);
      ASSERT_TRUE(same(q2.v, want)) << "div_pow2 without r";
    }
    const auto or_ref = [](mpz_ptr w, mpz_srcptr x, mpz_srcptr y) {
      zint ax, ay;
      // mpz_ior works on negative numbers as two's complement, so the reference combines absolute
      // values and sets the sign afterwards. A negative operand has a nonzero magnitude, so the
      // negated result is never zero.
      mpz_abs(ax, x);
      mpz_abs(ay, y);
      mpz_ior(w, ax, ay);
      if (mpz_sgn(x) < 0 || mpz_sgn(y) < 0) mpz_neg(w, w);
    };
    for (nxt::alias mode : nxt::kAliases)
      ASSERT_TRUE(nxt::check_binary(g, za, zb, mode, mp_bit_or, or_ref)) << "bit_or";
  }
}

}  // namespace
