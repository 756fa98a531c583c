// Products and quotients of word spans against GMP's mpn functions, on
// random and adversarial operands, at sizes around every crossover; the
// digit-span entry points and their conversions; refused storage.

#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gmp_support.h"
#include "word_arith.h"
#include "word_ops.h"
#include "wmul_internal.h"

namespace {

using mpw::word;
using words = std::vector<word>;

static_assert(sizeof(mp_limb_t) == sizeof(word), "GMP limbs are the words compared with");

// Operand shapes that break carry and borrow handling: every bit set, long
// zero runs, a lone top bit, and mixtures of those with random words.
enum class fill { random, ones, sparse, top_bit, mixed };

void fill_words(std::mt19937_64& rng, word* p, int n, fill f) {
  for (int i = 0; i < n; ++i) {
    switch (f) {
      case fill::random: p[i] = rng(); break;
      case fill::ones: p[i] = ~word{0}; break;
      case fill::sparse: p[i] = rng() % 8 == 0 ? rng() : 0; break;
      case fill::top_bit: p[i] = i == n - 1 ? word{1} << 63 : 0; break;
      case fill::mixed: {
        const word r = rng() % 4;
        p[i] = r == 0 ? 0 : r == 1 ? ~word{0} : r == 2 ? rng() : (word{1} << 63);
        break;
      }
    }
  }
  if (n > 0 && p[n - 1] == 0) p[n - 1] = 1;  // keeps the length
}

fill pick_fill(std::mt19937_64& rng) { return static_cast<fill>(rng() % 5); }

words operand(std::mt19937_64& rng, int n, fill f) {
  words w(static_cast<std::size_t>(n));
  fill_words(rng, w.data(), n, f);
  return w;
}

// A result area with guard words on both sides, to catch writes outside.
struct guarded {
  static constexpr word kGuard = 0x5A5A5A5AA5A5A5A5u;
  words buf;
  int n;
  explicit guarded(int size) : buf(static_cast<std::size_t>(size) + 4, kGuard), n(size) {}
  word* get() { return buf.data() + 2; }
  bool intact() const {
    return buf[0] == kGuard && buf[1] == kGuard && buf[n + 2] == kGuard && buf[n + 3] == kGuard;
  }
};

std::string shape(int an, int bn) { return std::to_string(an) + " x " + std::to_string(bn); }

using product_fn = std::function<void(word*, const word*, int, const word*, int)>;

// Checks fn(a, b) against mpn_mul for one shape and fill; an >= bn.
void check_product(const product_fn& fn, std::mt19937_64& rng, int an, int bn, fill f) {
  const words a = operand(rng, an, f);
  const words b = operand(rng, bn, rng() % 2 ? f : fill::random);
  guarded r(an + bn);
  words want(static_cast<std::size_t>(an + bn));
  fn(r.get(), a.data(), an, b.data(), bn);
  mpn_mul(want.data(), a.data(), an, b.data(), bn);
  ASSERT_TRUE(std::equal(want.begin(), want.end(), r.get())) << shape(an, bn);
  ASSERT_TRUE(r.intact()) << shape(an, bn);
}

void check_square(const std::function<void(word*, const word*, int)>& fn, std::mt19937_64& rng,
                  int n, fill f) {
  const words a = operand(rng, n, f);
  guarded r(2 * n);
  words want(static_cast<std::size_t>(2 * n));
  fn(r.get(), a.data(), n);
  mpn_sqr(want.data(), a.data(), n);
  ASSERT_TRUE(std::equal(want.begin(), want.end(), r.get())) << n;
  ASSERT_TRUE(r.intact()) << n;
}

// Sets the crossovers for a test and puts the defaults back afterwards.
struct tuning_guard {
  explicit tuning_guard(const mpw::tuning_table& t) { mpw::tuning = t; }
  ~tuning_guard() { mpw::tuning = mpw::default_tuning(); }
};

// Crossovers so low that operands of a few dozen words pass through every
// method and every recursion.
mpw::tuning_table tiny_tuning() {
  mpw::tuning_table t{};
  t.mul_karatsuba = 2;
  t.mul_toom3 = 6;
  t.mul_toom4 = 12;
  t.mul_ntt = 40;
  t.sqr_karatsuba = 2;
  t.sqr_toom3 = 6;
  t.sqr_toom4 = 14;
  t.sqr_ntt = 40;
  t.div_dc = 2;
  return t;
}

struct method {
  const char* name;
  product_fn fn;
  // smallest shorter operand for an longer operand of an words
  std::function<int(int)> min_b;
};

const method kMethods[] = {
    {"schoolbook", mpw::mul_schoolbook, [](int) { return 1; }},
    {"karatsuba", mpw::mul_karatsuba, [](int an) { return (an + 1) / 2 + 1; }},
    {"toom3", mpw::mul_toom3, [](int an) { return 2 * ((an + 2) / 3) + 1; }},
    {"toom4", mpw::mul_toom4, [](int an) { return 3 * ((an + 3) / 4) + 1; }},
    {"ntt", mpw::mul_ntt, [](int) { return 1; }},
};

// Each method by itself (its recursive products at the default crossovers),
// over lengths that cut into pieces every way, at every fill.
TEST(WordProducts, EachMethodAgainstGmp) {
  const std::uint64_t seed = nxt::test_seed();
  SCOPED_TRACE(nxt::seed_text(seed));
  std::mt19937_64 rng(seed);
  for (const method& m : kMethods) {
    SCOPED_TRACE(m.name);
    for (int an : {4, 5, 6, 7, 9, 13, 30, 31, 32, 33, 61, 97, 160, 250, 401}) {
      for (int bn : {m.min_b(an), (m.min_b(an) + an) / 2, an}) {
        if (bn < m.min_b(an) || bn > an) continue;
        for (int f = 0; f < 5; ++f) check_product(m.fn, rng, an, bn, static_cast<fill>(f));
      }
    }
  }
}

TEST(WordProducts, EachSquareMethodAgainstGmp) {
  const std::uint64_t seed = nxt::test_seed();
  SCOPED_TRACE(nxt::seed_text(seed));
  std::mt19937_64 rng(seed);
  const struct {
    const char* name;
    std::function<void(word*, const word*, int)> fn;
    int min_n;  // the shortest operand the method can cut
  } squares[] = {
      {"schoolbook", mpw::sqr_schoolbook, 1}, {"karatsuba", mpw::sqr_karatsuba, 2},
      {"toom3", mpw::sqr_toom3, 5},           {"toom4", mpw::sqr_toom4, 10},
      {"ntt", mpw::sqr_ntt, 1},
  };
  for (const auto& m : squares) {
    SCOPED_TRACE(m.name);
    for (int n : {1, 2, 3, 5, 7, 10, 11, 31, 32, 33, 100, 257, 401}) {
      if (n < m.min_n) continue;
      for (int f = 0; f < 5; ++f) check_square(m.fn, rng, n, static_cast<fill>(f));
    }
  }
}

// Every kind of schoolbook loop this processor runs (the portable loops,
// mulx rows, 52-bit multiply-adds) on shapes around the sizes where one
// hands over to another and where the multiply-adds cut operands into
// pieces; all-ones operands make the multiply-adds' columns carry.
struct product_loops_scope {
  explicit product_loops_scope(mpw::product_loops k) { mpw::cap_product_loops(k); }
  ~product_loops_scope() { mpw::cap_product_loops(mpw::product_loops::ifma); }
};

TEST(WordProducts, SchoolbookOnEveryKindOfLoop) {
  const std::uint64_t seed = nxt::test_seed();
  SCOPED_TRACE(nxt::seed_text(seed));
  std::mt19937_64 rng(seed);
  const mpw::product_loops kinds[] = {mpw::product_loops::portable, mpw::product_loops::mulx,
                                      mpw::product_loops::ifma};
  const std::pair<int, int> shapes[] = {{1, 1},   {2, 1},     {3, 2},     {7, 7},   {9, 9},
                                        {10, 9},  {10, 10},   {11, 10},   {15, 15}, {16, 16},
                                        {17, 9},  {26, 26},   {27, 1},    {40, 33}, {64, 64},
                                        {100, 99}, {255, 31}, {256, 256}, {257, 256}, {300, 7},
                                        {520, 260}, {700, 300}};
  for (const mpw::product_loops kind : kinds) {
    if (kind > mpw::best_product_loops()) continue;
    const product_loops_scope use(kind);
    SCOPED_TRACE(static_cast<int>(kind));
    for (const auto& [an, bn] : shapes) {
      for (int f = 0; f < 5; ++f) check_product(mpw::mul_schoolbook, rng, an, bn, static_cast<fill>(f));
      for (int f = 0; f < 5; ++f) check_square(mpw::sqr_schoolbook, rng, an, static_cast<fill>(f));
    }
    for (int i = 0; i < 100 * nxt::kVolume; ++i) {
      const int an = 1 + static_cast<int>(rng() % 120);
      const int bn = 1 + static_cast<int>(rng() % an);
      check_product(mpw::mul_schoolbook, rng, an, bn, pick_fill(rng));
      check_square(mpw::sqr_schoolbook, rng, an, pick_fill(rng));
    }
  }
}

// The choice among the methods at the defaults: balanced sizes on both sides
// of every crossover, lopsided ones, and products of a span with itself.
TEST(WordProducts, ChoiceAtEveryCrossover) {
  const std::uint64_t seed = nxt::test_seed();
  SCOPED_TRACE(nxt::seed_text(seed));
  std::mt19937_64 rng(seed);
  const mpw::tuning_table t = mpw::default_tuning();
  for (int x : {t.mul_karatsuba, t.mul_toom3, t.mul_toom4, t.mul_ntt, t.sqr_karatsuba, t.sqr_toom3,
                t.sqr_toom4, t.sqr_ntt}) {
    for (int n : {x - 1, x, x + 1}) {
      check_product(mpw::mul, rng, n, n, pick_fill(rng));
      check_product(mpw::mul, rng, n + n / 3, n, pick_fill(rng));
      check_product(mpw::mul, rng, 2 * n + 1, n, pick_fill(rng));
      check_square(mpw::sqr, rng, n, pick_fill(rng));
    }
  }
  // a span with itself through mul is its square
  const words a = operand(rng, t.mul_toom3 + 3, fill::random);
  const int n = static_cast<int>(a.size());
  guarded r(2 * n);
  words want(2 * a.size());
  mpw::mul(r.get(), a.data(), n, a.data(), n);
  mpn_sqr(want.data(), a.data(), n);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), r.get()));
}

// With tiny crossovers, random shapes of a few dozen words run through every
// method, every recursion and every way of cutting lopsided operands.
// Every other case on the portable word loops, which processors without
// mulx and adx run.
struct portable_loops_scope {
  bool saved = mpw::portable_loops();
  explicit portable_loops_scope(bool on) { mpw::use_portable_loops(on); }
  ~portable_loops_scope() { mpw::use_portable_loops(saved); }
};

TEST(WordProducts, RandomShapesThroughEveryMethod) {
  const std::uint64_t seed = nxt::test_seed();
  SCOPED_TRACE(nxt::seed_text(seed));
  std::mt19937_64 rng(seed);
  tuning_guard guard(tiny_tuning());
  for (int i = 0; i < 300 * nxt::kVolume; ++i) {
    const int an = 1 + static_cast<int>(rng() % 90);
    const int bn = 1 + static_cast<int>(rng() % an);
    const portable_loops_scope loops(i % 2 == 1);
    check_product(mpw::mul, rng, an, bn, pick_fill(rng));
    check_square(mpw::sqr, rng, an, pick_fill(rng));
  }
}

// Moves by a bit count against mpn_lshift at every count, at lengths around
// the blocks of the vector loops, on the processor's loops and the portable
// ones; nothing outside the result's words is written.
TEST(WordShifts, ShiftUpAgainstGmp) {
  const std::uint64_t seed = nxt::test_seed();
  SCOPED_TRACE(nxt::seed_text(seed));
  std::mt19937_64 rng(seed + 1);
  for (const bool portable : {false, true}) {
    const portable_loops_scope loops(portable);
    for (const int n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 24, 25, 54, 522}) {
      const words a = operand(rng, n, pick_fill(rng));
      for (int sh = 1; sh < 64; ++sh) {
        guarded r(n);
        words want(static_cast<std::size_t>(n));
        mpw::shift_up(r.get(), a.data(), n, sh);
        mpn_lshift(want.data(), a.data(), n, static_cast<unsigned>(sh));
        ASSERT_TRUE(std::equal(want.begin(), want.end(), r.get())) << n << " words by " << sh;
        ASSERT_TRUE(r.intact()) << n << " words by " << sh;
      }
    }
  }
}

// The transform at lengths where the carries of the joined coefficients
// run long: every word all ones, at powers of two and one word past them.
TEST(WordProducts, TransformAtLongLengths) {
  const std::uint64_t seed = nxt::test_seed();
  SCOPED_TRACE(nxt::seed_text(seed));
  std::mt19937_64 rng(seed);
  for (int n : {1024, 1025, 4096 + 1, 20000}) {
    check_product(mpw::mul_ntt, rng, n, n, fill::ones);
    check_product(mpw::mul_ntt, rng, n, n / 7 + 1, fill::random);
    check_square(mpw::sqr_ntt, rng, n, fill::ones);
  }
}

// ---- Division --------------------------------------------------------------------

using divide_fn = std::function<void(word*, word*, const word*, int, const word*, int)>;

void check_division(const divide_fn& fn, std::mt19937_64& rng, int an, int bn, fill fa, fill fb,
                    bool want_remainder = true) {
  words a = operand(rng, an, fa);
  words b = operand(rng, bn, fb);
  guarded q(an - bn + 1), r(bn);
  words wq(static_cast<std::size_t>(an - bn + 1)), wr(static_cast<std::size_t>(bn));
  fn(q.get(), want_remainder ? r.get() : nullptr, a.data(), an, b.data(), bn);
  mpn_tdiv_qr(wq.data(), wr.data(), 0, a.data(), an, b.data(), bn);
  ASSERT_TRUE(std::equal(wq.begin(), wq.end(), q.get())) << shape(an, bn);
  if (want_remainder) {
    ASSERT_TRUE(std::equal(wr.begin(), wr.end(), r.get())) << shape(an, bn);
  }
  ASSERT_TRUE(q.intact() && r.intact()) << shape(an, bn);
}

// The division's row step r -= a * c on both kinds of loop, at lengths odd
// and even and multipliers at the extremes, with the borrow out.
TEST(WordDivision, SubtractedRowsAgainstGmp) {
  const std::uint64_t seed = nxt::test_seed();
  SCOPED_TRACE(nxt::seed_text(seed));
  std::mt19937_64 rng(seed);
  for (const bool portable : {false, true}) {
    const portable_loops_scope loops(portable);
    for (int n = 1; n <= 40; ++n) {
      for (const word c : {word{0}, word{1}, word{5}, ~word{0}, word{rng()}}) {
        const fill f = pick_fill(rng);
        const words a = operand(rng, n, f);
        words r = operand(rng, n, pick_fill(rng)), want = r;
        const word borrow = mpw::submul_1(r.data(), a.data(), n, c);
        const word want_borrow = mpn_submul_1(want.data(), a.data(), n, c);
        ASSERT_EQ(r, want) << n << " " << c << " portable " << portable;
        ASSERT_EQ(borrow, want_borrow) << n << " " << c << " portable " << portable;
      }
    }
  }
}

// The reciprocals against the quotients they stand for, formed by GMP.
TEST(WordDivision, Reciprocals) {
  const std::uint64_t seed = nxt::test_seed();
  SCOPED_TRACE(nxt::seed_text(seed));
  std::mt19937_64 rng(seed);
  const word top = word{1} << 63, ones = ~word{0};
  std::vector<std::pair<word, word>> cases = {
      {top, 0}, {top, 1}, {top, ones}, {ones, 0}, {ones, ones}, {top + 1, ones}, {ones - 1, top}};
  for (int i = 0; i < 2000; ++i) cases.push_back({rng() | top, rng()});
  for (const auto& [d1, d0] : cases) {
    // floor((beta^3 - 1) / (d1 beta + d0)) - beta and floor((beta^2 - 1) / d1) - beta
    const word n3[3] = {ones, ones, ones};
    const word d[2] = {d0, d1};
    word q[2], r[2];
    mpn_tdiv_qr(q, r, 0, n3, 3, d, 2);
    ASSERT_EQ(q[1], 1u);
    EXPECT_EQ(mpw::reciprocal_3by2(d1, d0), q[0]) << d1 << " " << d0;
    const word n2[2] = {ones, ones};
    word q1[2], r1[1];
    mpn_tdiv_qr(q1, r1, 0, n2, 2, &d1, 1);
    EXPECT_EQ(mpw::reciprocal_word(d1), q1[0]) << d1;
  }
}

TEST(WordDivision, SchoolbookAndDivideAndConquerAgainstGmp) {
  const std::uint64_t seed = nxt::test_seed();
  SCOPED_TRACE(nxt::seed_text(seed));
  std::mt19937_64 rng(seed);
  const int dc = mpw::default_tuning().div_dc;
  const std::pair<const char*, divide_fn> methods[] = {{"schoolbook", mpw::divrem_schoolbook},
                                                       {"divrem", mpw::divrem}};
  for (const auto& [name, fn] : methods) {
    SCOPED_TRACE(name);
    for (int bn : {1, 2, 3, dc / 2 - 1, dc / 2, dc - 1, dc, dc + 1, 2 * dc + 3, 300}) {
      for (int qn : {1, 2, dc / 2 - 1, dc / 2, dc / 2 + 1, bn - 1, bn, bn + 1, 3 * bn + 7}) {
        if (qn < 1) continue;
        const int an = bn + qn - 1;
        for (int f = 0; f < 5; ++f)
          check_division(fn, rng, an, bn, pick_fill(rng), static_cast<fill>(f), qn % 2 == 0);
      }
    }
  }
}

// Dividends whose top words equal the divisor's, so that quotient words and
// the blocks of the recursive steps take their largest estimates.
TEST(WordDivision, LargestEstimates) {
  const std::uint64_t seed = nxt::test_seed();
  SCOPED_TRACE(nxt::seed_text(seed));
  std::mt19937_64 rng(seed);
  for (const mpw::tuning_table& t : {mpw::default_tuning(), tiny_tuning()}) {
    tuning_guard guard(t);
    for (int bn : {2, 3, 8, 65, 150}) {
      for (int qn : {1, bn / 2 + 1, bn, 2 * bn + 1}) {
        const int an = bn + qn;
        for (int v = 0; v < 4; ++v) {
          words b = operand(rng, bn, v % 2 ? fill::ones : fill::random);
          b[bn - 1] |= word{1} << 63;
          words a(static_cast<std::size_t>(an));
          fill_words(rng, a.data(), an - bn, v < 2 ? fill::ones : fill::random);
          // a's top words are b's, less one in the lowest so that a / b fits
          std::copy(b.begin(), b.end(), a.end() - bn);
          mpn_sub_1(a.data() + an - bn, a.data() + an - bn, bn, 1);
          guarded q(an - bn + 1), r(bn);
          words wq(static_cast<std::size_t>(an - bn + 1)), wr(static_cast<std::size_t>(bn));
          mpw::divrem(q.get(), r.get(), a.data(), an, b.data(), bn);
          mpn_tdiv_qr(wq.data(), wr.data(), 0, a.data(), an, b.data(), bn);
          ASSERT_TRUE(std::equal(wq.begin(), wq.end(), q.get())) << shape(an, bn);
          ASSERT_TRUE(std::equal(wr.begin(), wr.end(), r.get())) << shape(an, bn);
        }
      }
    }
  }
}

TEST(WordDivision, RandomShapesWithTinyCrossovers) {
  const std::uint64_t seed = nxt::test_seed();
  SCOPED_TRACE(nxt::seed_text(seed));
  std::mt19937_64 rng(seed);
  tuning_guard guard(tiny_tuning());
  for (int i = 0; i < 300 * nxt::kVolume; ++i) {
    const int bn = 1 + static_cast<int>(rng() % 60);
    const int an = bn + static_cast<int>(rng() % 120);
    const portable_loops_scope loops(i % 2 == 1);
    check_division(mpw::divrem, rng, an, bn, pick_fill(rng), pick_fill(rng), rng() % 2 == 0);
  }
}

// ---- Digit spans -----------------------------------------------------------------

std::vector<mp_digit> digit_operand(std::mt19937_64& rng, int n, fill f) {
  std::vector<mp_digit> d(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const word w = f == fill::ones ? ~word{0} : f == fill::sparse && rng() % 4 != 0 ? 0 : rng();
    d[i] = static_cast<mp_digit>(w) & MP_DIGIT_MASK;
  }
  if (n > 0 && d[n - 1] == 0) d[n - 1] = 1;
  return d;
}

void to_mpz(const std::vector<mp_digit>& d, mpz_ptr z) {
  mpz_import(z, d.size(), -1, sizeof(mp_digit), 0, 1, d.data());
}

// Both ways, on the portable loops and the wide ones, at every length up to
// past a few periods of the packing (64 digits make 31 words); words of any
// bits unpack to GMP's 31-bit digits of them.
TEST(WordDigits, ConversionsBothWays) {
  const std::uint64_t seed = nxt::test_seed();
  SCOPED_TRACE(nxt::seed_text(seed));
  std::mt19937_64 rng(seed);
  for (const bool portable : {false, true}) {
    const portable_loops_scope loops(portable);
    SCOPED_TRACE(portable ? "portable" : "wide");
    for (int n = 0; n < 300; ++n) {
      const std::vector<mp_digit> d = digit_operand(rng, n, n % 3 == 0 ? fill::ones : fill::random);
      const int wn = mpw::words_for_digits(n);
      words w(static_cast<std::size_t>(wn) + 1, 0xABu);
      mpw::digits_to_words(w.data(), d.data(), n);
      EXPECT_EQ(w[wn], 0xABu) << n;
      nxt::zint x, y;
      to_mpz(d, x);
      if (wn > 0) mpz_import(y, static_cast<std::size_t>(wn), -1, sizeof(word), 0, 0, w.data());
      EXPECT_EQ(mpz_cmp(x, y), 0) << n;
      // back, with two digits more than needed: those are zero
      std::vector<mp_digit> back(static_cast<std::size_t>(n) + 2, 7);
      mpw::words_to_digits(back.data(), n + 2, w.data(), wn);
      EXPECT_TRUE(std::equal(d.begin(), d.end(), back.begin())) << n;
      EXPECT_EQ(back[n], 0u);
      EXPECT_EQ(back[n + 1], 0u);
      // n random words, every bit of them
      const words r = operand(rng, std::max(n, 1), pick_fill(rng));
      const int rn = static_cast<int>(r.size());
      const int dn = mpw::digits_for_words(rn) + 1;
      std::vector<mp_digit> got(static_cast<std::size_t>(dn), 7), want(got.size(), 0);
      mpw::words_to_digits(got.data(), dn, r.data(), rn);
      nxt::zint z;
      mpz_import(z, r.size(), -1, sizeof(word), 0, 0, r.data());
      mpz_export(want.data(), nullptr, -1, sizeof(mp_digit), 0, 1, z);
      EXPECT_EQ(got, want) << n;
    }
  }
}

TEST(WordDigits, ProductsSquaresAndQuotientsOnDigits) {
  const std::uint64_t seed = nxt::test_seed();
  SCOPED_TRACE(nxt::seed_text(seed));
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 200 * nxt::kVolume; ++i) {
    const int an = 1 + static_cast<int>(rng() % (i % 10 == 0 ? 4000 : 200));
    const int bn = 1 + static_cast<int>(rng() % an);
    const fill f = pick_fill(rng);
    const std::vector<mp_digit> a = digit_operand(rng, an, f);
    const std::vector<mp_digit> b = digit_operand(rng, bn, pick_fill(rng));
    nxt::zint za, zb, want, got;
    to_mpz(a, za);
    to_mpz(b, zb);
    SCOPED_TRACE(shape(an, bn));

    std::vector<mp_digit> r(static_cast<std::size_t>(an + bn), 9);
    mpw::mul_digits(r.data(), a.data(), an, b.data(), bn);
    to_mpz(r, got);
    mpz_mul(want, za, zb);
    ASSERT_EQ(mpz_cmp(want, got), 0);

    std::vector<mp_digit> s(2 * static_cast<std::size_t>(an), 9);
    mpw::sqr_digits(s.data(), a.data(), an);
    to_mpz(s, got);
    mpz_mul(want, za, za);
    ASSERT_EQ(mpz_cmp(want, got), 0);

    std::vector<mp_digit> q(static_cast<std::size_t>(an - bn + 1), 9), rem(static_cast<std::size_t>(bn), 9);
    mpw::divrem_digits(q.data(), rem.data(), a.data(), an, b.data(), bn);
    nxt::zint wq, wr, gq, gr;
    mpz_tdiv_qr(wq, wr, za, zb);
    to_mpz(q, gq);
    to_mpz(rem, gr);
    ASSERT_EQ(mpz_cmp(wq, gq), 0);
    ASSERT_EQ(mpz_cmp(wr, gr), 0);
  }
}

// Spans whose digits are all zero give zero products, squares and quotients.
TEST(WordDigits, ZeroSpans) {
  const std::vector<mp_digit> zeros(5, 0), one = {1};
  std::vector<mp_digit> r(10, 9), q(5, 9), rem(1, 9);
  mpw::mul_digits(r.data(), zeros.data(), 5, one.data(), 1);
  EXPECT_EQ(std::vector<mp_digit>(r.begin(), r.begin() + 6), std::vector<mp_digit>(6, 0));
  mpw::sqr_digits(r.data(), zeros.data(), 5);
  EXPECT_EQ(r, std::vector<mp_digit>(10, 0));
  mpw::divrem_digits(q.data(), rem.data(), zeros.data(), 5, one.data(), 1);
  EXPECT_EQ(q, std::vector<mp_digit>(5, 0));
  EXPECT_EQ(rem[0], 0u);
}

// Results may be written over the operands' digits.
TEST(WordDigits, ResultsOverTheOperands) {
  std::mt19937_64 rng(nxt::test_seed());
  const int n = 700;
  std::vector<mp_digit> a = digit_operand(rng, n, fill::random);
  nxt::zint za, want, got;
  to_mpz(a, za);
  mpz_mul(want, za, za);
  a.resize(2 * n);
  mpw::mul_digits(a.data(), a.data(), n, a.data(), n);
  to_mpz(a, got);
  EXPECT_EQ(mpz_cmp(want, got), 0);
}

// ---- Storage ---------------------------------------------------------------------

// The requests to refuse out of `requests`: all of them when they are few,
// otherwise the first and last twenty and twenty spread between (every work
// area of the sanitizer build is a request of its own, so there are many).
std::vector<std::int64_t> requests_to_refuse(std::int64_t requests) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = 1; i <= requests; ++i)
    if (requests <= 60 || i <= 20 || i > requests - 20 || i % (requests / 20) == 0) out.push_back(i);
  return out;
}

// Every block a product or a division asks for may be refused: the refusal
// raises MPXMemory with the allocator's message and nothing leaks (LSan
// checks that in the sanitizer build); with no refusal the result is exact.
TEST(WordStorage, RefusedBlocksRaiseMemory) {
  std::mt19937_64 rng(nxt::test_seed());
  const struct {
    const char* name;
    int an, bn;
    bool divide;
  } rows[] = {
      {"toom", 1200, 1100, false},
      {"transform", 70000, 60000, false},
      {"division", 3000, 1400, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const words a = operand(rng, row.an, fill::random);
    const words b = operand(rng, row.bn, fill::random);
    words r(static_cast<std::size_t>(row.an + row.bn)), want(r.size());
    auto run = [&] {
      if (row.divide)
        mpw::divrem(r.data(), r.data() + row.an, a.data(), row.an, b.data(), row.bn);
      else
        mpw::mul(r.data(), a.data(), row.an, b.data(), row.bn);
    };
    mp_scratch_release();
    mp_storage_reset(0);
    run();
    want = r;
    const std::int64_t requests = mp_storage_requests();
    EXPECT_GT(requests, 0);
    for (const std::int64_t fail : requests_to_refuse(requests)) {
      mp_scratch_release();
      mp_storage_reset(fail);
      EXPECT_EQ(nxtest::error_text<MPXMemory>(run), "mp_init_prim: alloc") << fail;
    }
    mp_storage_reset(0);
    mp_scratch_release();
    std::fill(r.begin(), r.end(), 0);
    run();
    EXPECT_EQ(r, want);
  }
  mp_scratch_release();
}

}  // namespace
