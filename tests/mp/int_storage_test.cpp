// The mp_int record: capacities and limits, the storage protocol, the
// start-up tables, and what a failed allocation leaves behind.
#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include "gmp_support.h"

namespace {

using nxt::num;
using nxt::same;
using nxt::valid;
using nxt::zint;

// Scans up to capacity and not just up to used, so a stale word above the value is found as well.
bool all_words_zero(const mp_int& a) {
  for (std::int32_t i = 0; i < a.capacity; ++i)
    if (a.pdigits[i] != 0) return false;
  return true;
}

// The state a release must leave, which is also that of a value-initialised mp_int. The marker
// counts too: an initialised record carries MP_MARKER, even when its value is zero.
bool without_storage(const mp_int& a) {
  return a.pdigits == nullptr && a.capacity == 0 && a.used == 0 && a.sign == 0 && a.marker == 0;
}

// Runs f and expects the given class and exact message.
template <class E>
void expect_error(const std::function<void()>& f, const char* message) {
  // Handlers are tried in order, so E has to come before the general std::exception handler or a
  // correct error would be reported as the wrong class.
  try {
    f();
    ADD_FAILURE() << "no error, expected \"" << message << "\"";
  } catch (const E& e) {
    EXPECT_STREQ(e.what(), message);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "wrong class, message \"" << e.what() << "\"";
  }
}

// Zero means that no request is made to fail, and the reset also restarts the request count. Doing
// it in the destructor keeps an armed failure from reaching the next test, even when an ASSERT
// returns early.
struct storage_guard {
  storage_guard() { mp_storage_reset(0); }
  ~storage_guard() { mp_storage_reset(0); }
};

TEST(IntStorage, InitPrimRoundsCapacityToGranule) {
  const struct {
    // Capacity is rounded up to a multiple of 16, with 16 as the minimum even for a request of 0.
    // For example 17 becomes 32, and 16777201 + 15 gives exactly 16777216.
    std::int32_t n, capacity;
  } rows[] = {{0, 16}, {1, 16}, {15, 16}, {16, 16}, {17, 32}, {33, 48}, {16777201, 16777216},
              {16777216, 16777216}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.n);
    mp_int a{};
    mp_init_prim(a, row.n);
    EXPECT_EQ(a.capacity, row.capacity);
    EXPECT_EQ(a.used, 0);
    EXPECT_EQ(a.sign, 0);
    EXPECT_EQ(a.marker, MP_MARKER);
    EXPECT_TRUE(all_words_zero(a));
    mp_release(a);
  }
  mp_int d{};
  mp_init_default(d);
  EXPECT_EQ(d.capacity, 16);
  mp_release(d);
}

// Oversized requests are refused before the memory manager is asked.
TEST(IntStorage, DigitLimitIsCheckedBeforeStorageIsRequested) {
  storage_guard guard;
  num one("1"), other;
  // Kept so that the end of the test can show that the refused calls changed neither the value nor
  // the block size of their operand.
  const std::int32_t before_capacity = one.v.capacity;
  const struct {
    const char* message;
    std::function<void()> f;
  } rows[] = {
      {"mp_init_prim", [] { mp_int a{}; mp_init_prim(a, MP_DIGIT_LIMIT + 1); }},
      {"mp_init_size", [] { mp_int a{}; mp_init_size(a, MP_DIGIT_LIMIT + 1); }},
      {"mp_init_size2",
       [] {
         // The pair lives inside the lambda, so its state after the failure must be checked here.
         // The rethrow then lets expect_error judge the class and message.
         mp_int a{}, b{};
         try {
           mp_init_size2(a, b, MP_DIGIT_LIMIT + 1);
         } catch (...) {
           EXPECT_TRUE(without_storage(a));
           EXPECT_TRUE(without_storage(b));
           throw;
         }
       }},
      {"mp_init_prim", [] { mp_int a{}; mp_init_prim(a, INT32_MAX); }},
      {"mp_init_size", [] { mp_int a{}; mp_init_size(a, INT32_MAX); }},
      {"mp_grow", [&] { mp_grow(one.v, MP_DIGIT_LIMIT + 1); }},
      {"mp_grow", [&] { mp_grow(one.v, INT32_MAX); }},
      {"mp_lshd", [&] { mp_lshd(one.v, MP_DIGIT_LIMIT); }},
      {"mp_lshd", [&] { mp_lshd(one.v, INT32_MAX); }},
      {"mp_lshd2", [&] { mp_lshd2(one.v, other.v, MP_DIGIT_LIMIT); }},
      {"mp_lshd2", [&] { mp_lshd2(one.v, other.v, INT32_MAX); }},
      {"mp_grow", [&] { mp_shl(one.v, MP_MAXBIT, other.v); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    // Restarts the count for each row, because the zero expected below must cover this call alone.
    mp_storage_reset(0);
    expect_error<MPXMaxDigits>(row.f, row.message);
    EXPECT_EQ(mp_storage_requests(), 0);
  }
  EXPECT_TRUE(same(one.v, "1"));
  EXPECT_EQ(one.v.capacity, before_capacity);
  EXPECT_TRUE(valid(other.v));
}

TEST(IntStorage, GrowLeavesSeventeenToThirtyTwoWordsOfHeadroom) {
  const struct {
    std::int32_t request, capacity;
  } rows[] = {{10, 16}, {16, 16}, {17, 48}, {31, 48}, {32, 64}, {47, 64}, {100, 128}};
  // A request within the present 16 words changes nothing. A larger one is rounded down to a
  // multiple of 16 and given 32 more: 17 gives 16 + 32 = 48, 31 also gives 48, and 32 gives 32 +
  // 32 = 64.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    num a({5, 0, 7}, 1);
    mp_grow(a.v, row.request);
    EXPECT_EQ(a.v.capacity, row.capacity);
    EXPECT_TRUE(nxt::same_digits(a.v, {5, 0, 7}, 1));
  }
  num a("-0x123");
  mp_grow(a.v, 17);
  // The first grow has already made the capacity 48. Asking for exactly 48, or for fewer words,
  // must neither move the block nor shrink it, so the saved pointer stays valid.
  mp_digit* block = a.v.pdigits;
  mp_grow(a.v, 48);
  mp_grow(a.v, 3);
  EXPECT_EQ(a.v.capacity, 48);
  EXPECT_EQ(a.v.pdigits, block);
  EXPECT_TRUE(same(a.v, "-0x123"));
}

TEST(IntStorage, ReleaseClearsEveryFieldAndIsHarmlessTwice) {
  mp_int a{};
  mp_init_size(a, 40);
  mp_release(a);
  EXPECT_TRUE(without_storage(a));
  mp_release(a);
  EXPECT_TRUE(without_storage(a));
  mp_int b{}, c{}, d{}, e{}, f{};
  mp_init_five(a, b, c, d, e);
  mp_init_default(f);
  for (mp_int* r : {&a, &b, &c, &d, &e}) EXPECT_TRUE(valid(*r));
  // The three group releases overlap on purpose: after this call only f still has storage, so the
  // next two also meet records that are already empty.
  mp_release_five(a, b, c, d, e);
  mp_release_four(a, b, c, f);
  mp_release_pair(d, e);
  for (mp_int* r : {&a, &b, &c, &d, &e, &f}) EXPECT_TRUE(without_storage(*r));
}

TEST(IntStorage, InitFromCopiesValueWithFittingCapacity) {
  num zero;
  mp_int a{};
  mp_init_from(a, zero.v);
  EXPECT_EQ(a.capacity, 16);
  EXPECT_TRUE(same(a, "0"));
  mp_release(a);
  num big("-0x7fffffff00000000ffffffff00000000123456789abcdef0123456789");
  mp_init_from(a, big.v);
  EXPECT_TRUE(same(a, "-0x7fffffff00000000ffffffff00000000123456789abcdef0123456789"));
  mp_release(a);
}

TEST(IntStorage, AssignClearsWhatTheOldValueLeftAbove) {
  // The old value has five digits and the new one two, so words 2 to 4 must be cleared by the
  // assignment and not merely hidden by a smaller used count.
  num a({1, 2, 3, 4, 5}, 0), b({9, 8}, 1);
  mp_assign(b.v, a.v);
  EXPECT_TRUE(nxt::same_digits(a.v, {9, 8}, 1));  // valid() checks words 2..15 are zero
  // With source and destination the same record, clearing or releasing the destination first would
  // destroy the value.
  mp_assign(a.v, a.v);
  EXPECT_TRUE(nxt::same_digits(a.v, {9, 8}, 1));
  zint big;
  mpz_ui_pow_ui(big, 3, 400);  // 21 digits
  num src(big), small;
  // Guards the purpose of the step: the destination must be too small, so that the assignment has
  // to grow it.
  ASSERT_LT(small.v.capacity, src.v.used);
  mp_assign(src.v, small.v);
  EXPECT_TRUE(same(small.v, big));
}

TEST(IntStorage, RecordOperations) {
  // Three zero digits with the sign set trim down to no digits at all, and the sign must go too,
  // since zero is never negative.
  num a({0, 0, 0}, 1);
  mp_trim(a.v);
  EXPECT_EQ(a.v.used, 0);
  EXPECT_EQ(a.v.sign, 0);

  num b("-0x1234567812345678");
  mp_grow(b.v, 40);
  const std::int32_t cap = b.v.capacity;
  mp_make_zero(b.v);
  EXPECT_EQ(b.v.capacity, cap);
  EXPECT_TRUE(same(b.v, "0"));

  num x("-5"), y("0x7fffffff7fffffff7fffffff");
  // These copy only the record fields, so they share the blocks of x and y. They serve for
  // comparison and must not be released.
  const mp_int xs = x.v, ys = y.v;
  mp_swap(x.v, y.v);
  EXPECT_EQ(x.v.pdigits, ys.pdigits);
  EXPECT_EQ(y.v.pdigits, xs.pdigits);
  EXPECT_EQ(x.v.capacity, ys.capacity);
  EXPECT_EQ(x.v.used, ys.used);
  EXPECT_EQ(y.v.sign, 1);
  EXPECT_TRUE(same(x.v, "0x7fffffff7fffffff7fffffff"));
  EXPECT_TRUE(same(y.v, "-5"));
}

TEST(IntStorage, StartUpSettingsAndRadixTables) {
  EXPECT_EQ(mp_karatsuba_mul_min, 16);
  EXPECT_EQ(mp_toom3_mul_min, 32);
  EXPECT_EQ(mp_karatsuba_sqr_min, 32);
  EXPECT_EQ(mp_toom3_sqr_min, 64);
  EXPECT_EQ(mp_recursive_div_min, 32);
  EXPECT_EQ(mp_alloc_granule, 16);
  const struct {
    int radix;
    std::int32_t power, exp;
  } rows[] = {{2, 1073741824, 30}, {3, 1162261467, 19}, {10, 1000000000, 9},
              {16, 268435456, 7},  {36, 60466176, 5}};
  for (const auto& row : rows) {
    EXPECT_EQ(mp_radix_power[row.radix], row.power) << row.radix;
    EXPECT_EQ(mp_radix_power_exp[row.radix], row.exp) << row.radix;
  }
  // The product is kept in 64 bits so that the step past the limit can be tested without overflow.
  // For radix 36, 36^5 = 60466176 fits, while 36^6 = 2176782336 exceeds 2147483647.
  for (int r = 2; r <= 36; ++r) {  // r^k is the largest power within 2^31 - 1
    std::int64_t p = 1;
    for (int k = 0; k < mp_radix_power_exp[r]; ++k) p *= r;
    EXPECT_EQ(p, mp_radix_power[r]) << r;
    EXPECT_GT(p * r, 0x7FFFFFFF) << r;
  }
}

TEST(IntStorage, SettingIntoARecordWithoutStorage) {
  mp_int a{};
  mp_init_default(a);
  mp_release(a);
  expect_error<MPXNotInit>([&] { mp_set(a, 5); }, "mp_set");
  expect_error<MPXNotInit>([&] { mp_set1(a); }, "mp_set1");
  EXPECT_EQ(a.used, 0);
  EXPECT_EQ(a.sign, 0);
  mp_set(a, 0x80000000u);  // masks to zero: no storage needed
  EXPECT_EQ(a.used, 0);
  mp_release(a);
  num b;
  // Bit 31 lies outside a 31-bit digit and is masked off, which leaves 5. The next call has
  // nothing else set, so it stores zero.
  mp_set(b.v, 0x80000005u);
  EXPECT_TRUE(same(b.v, "5"));
  mp_set(b.v, 0x80000000u);
  EXPECT_TRUE(same(b.v, "0"));
}

TEST(IntStorage, FailedAllocationRaisesMemoryAndLeavesRecordsReleasable) {
  storage_guard guard;
  mp_int a{};
  // The argument n makes the nth request from here on fail, so this refuses the very first one.
  mp_storage_reset(1);
  expect_error<MPXMemory>([&] { mp_init_prim(a, 5); }, "mp_init_prim: alloc");
  mp_release(a);
  EXPECT_TRUE(without_storage(a));

  num g("-0x1234567890abcdef");
  // A field copy that remembers the block address: a failed realloc must leave the old block, its
  // capacity and the value in place.
  const mp_int before = g.v;
  mp_storage_reset(1);
  expect_error<MPXMemory>([&] { mp_grow(g.v, 100); }, "mp_grow: realloc");
  EXPECT_EQ(g.v.pdigits, before.pdigits);
  EXPECT_EQ(g.v.capacity, before.capacity);
  EXPECT_TRUE(same(g.v, "-0x1234567890abcdef"));

  mp_int b{};
  // The first record gets its block and the second is refused, so the first must be rolled back
  // for both to end without storage.
  mp_storage_reset(2);
  expect_error<MPXMemory>([&] { mp_init_size2(a, b, 40); }, "mp_init_prim: alloc");
  EXPECT_TRUE(without_storage(a));
  EXPECT_TRUE(without_storage(b));

  // Moves the failure through all five positions, so rollback is checked with zero to four records
  // already initialised.
  for (std::int64_t fail = 1; fail <= 5; ++fail) {
    SCOPED_TRACE(fail);
    mp_int r[5] = {};
    mp_storage_reset(fail);
    expect_error<MPXMemory>([&] { mp_init_five(r[0], r[1], r[2], r[3], r[4]); },
                            "mp_init_prim: alloc");
    for (const mp_int& x : r) EXPECT_TRUE(without_storage(x));
    mp_storage_reset(fail);
    expect_error<MPXMemory>([&] { mp_init_list({&r[4], &r[3], &r[2], &r[1], &r[0]}); },
                            "mp_init_prim: alloc");
    for (const mp_int& x : r) EXPECT_TRUE(without_storage(x));
  }
}

// Every allocation of a composite operation is made to fail in turn: the
// error is MPXMemory with one of its two texts, the destination stays
// releasable, and nothing leaks (the sanitizer build checks that part).
TEST(IntStorage, EveryAllocationOfCompositeOperationsMayFail) {
  storage_guard guard;
  nxt::gen g(nxt::test_seed());
  SCOPED_TRACE(nxt::seed_text(nxt::test_seed()));
  zint x, y, big, small, want;
  g.value(130, x, true);
  g.value(100, y, true);
  g.value(260, big, true);
  g.value(45, small, true);
  // Each op builds its operands inside itself, so their allocations are counted and refused along
  // with those of the operation. The ref computes the expected value with GMP, whose storage is
  // separate.
  const struct {
    const char* name;
    std::function<void(mp_int&)> op;
    std::function<void(mpz_ptr)> ref;
  } rows[] = {
      {"toom3 product", [&](mp_int& c) { num a(x), b(y); mp_product(a.v, b.v, c); },
       [&](mpz_ptr w) { mpz_mul(w, x, y); }},
      {"unbalanced product in place",
       [&](mp_int& c) { num b(small); from_mpz(big, c); mp_product(c, b.v, c); },
       [&](mpz_ptr w) { mpz_mul(w, big, small); }},
      {"toom3 square", [&](mp_int& c) { num a(x); mp_square(a.v, c); },
       [&](mpz_ptr w) { mpz_mul(w, x, x); }},
      {"recursive division", [&](mp_int& c) { num a(big), b(small); mp_quotient(a.v, b.v, c); },
       [&](mpz_ptr w) { mpz_tdiv_q(w, big, small); }},
      {"long division remainder",
       [&](mp_int& c) { num a(big), b(y), q; s_mp_div(a.v, b.v, &q.v, &c); },
       [&](mpz_ptr w) { mpz_tdiv_r(w, big, y); }},
      {"power", [&](mp_int& c) { mp_set_power(c, -12345, 301); },
       [&](mpz_ptr w) { mpz_ui_pow_ui(w, 12345, 301); mpz_neg(w, w); }},
      {"digit quotient",
       [&](mp_int& c) { num a(big); std::uint32_t r; s_mp_div_d(a.v, 1000000007u, &c, r); },
       [&](mpz_ptr w) { mpz_tdiv_q_ui(w, big, 1000000007u); }},
      {"shift", [&](mp_int& c) { num a(x); mp_shl(a.v, 4000, c); },
       [&](mpz_ptr w) { mpz_mul_2exp(w, x, 4000); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.ref(want);
    // Starts the run with no kept scratch storage, which could otherwise satisfy some requests and
    // make the count differ between runs.
    mp_scratch_release();
    mp_storage_reset(0);
    {
      num c;
      row.op(c.v);
      ASSERT_TRUE(same(c.v, want));
    }
    const std::int64_t requests = mp_storage_requests();
    EXPECT_GT(requests, 0);
    std::int64_t failures = 0;
    // Goes one past the count, so the loop also reaches passes where nothing is refused; those
    // must give the exact result.
    for (std::int64_t fail = 1; fail <= requests + 1; ++fail) {
      SCOPED_TRACE(fail);
      mp_scratch_release();
      num c;
      // Armed only after c exists: a refusal in its constructor would be thrown outside the try
      // block.
      mp_storage_reset(fail);
      try {
        row.op(c.v);
        // Disarmed before the checks, so a pending failure cannot strike the comparison or the
        // next pass.
        mp_storage_reset(0);
        EXPECT_TRUE(same(c.v, want));
      } catch (const MPXMemory& e) {
        mp_storage_reset(0);
        const std::string text = e.what();
        EXPECT_TRUE(text == "mp_init_prim: alloc" || text == "mp_grow: realloc") << text;
        // The destination must still be an initialised record, because the destructor of c
        // releases it at the end of the pass.
        EXPECT_EQ(c.v.marker, MP_MARKER);
        ++failures;
      }
    }
    // The counting run built c after its reset, so the count includes the storage of c itself.
    // Here c is built before arming, which is why one failure fewer is accepted.
    EXPECT_GE(failures, requests - 1);
  }
  mp_scratch_release();
}

}  // namespace
