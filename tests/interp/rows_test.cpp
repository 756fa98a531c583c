// The row operations of the float layer (mp_rows.h), through the engine's
// vectors: on the word kernel, with both kinds of word loops and one or two
// threads, bit for bit against the literal steps; and the cases the word
// kernel declines, which must take the mp_float steps with the same bits.
#include "mp_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "approx.h"
#include "engine_checks.h"
#include "literal_engine.h"
#include "mp_real.h"
#include "mp_words.h"
#include "word_arith.h"

namespace {

struct portable_scope {
  bool saved = mpw::portable_loops();
  explicit portable_scope(bool on) { mpw::use_portable_loops(on); }
  ~portable_scope() { mpw::use_portable_loops(saved); }
};

// Two threads here means two threads on every long row, whatever they are
// measured to give.
struct row_threads_scope {
  int saved = mpf_row_threads();
  bool saved_measured = mpw::measured_row_threads();
  explicit row_threads_scope(int n) {
    mpf_set_row_threads(n);
    mpw::set_measured_row_threads(false);
  }
  ~row_threads_scope() {
    mpf_set_row_threads(saved);
    mpw::set_measured_row_threads(saved_measured);
  }
};

// Which way the row operations in a scope went.
struct route_scope {
  route_scope() { mp_route_reset(); }
  std::uint64_t words() const { return mp_route_taken(MP_ROUTE_ROW_WORDS); }
  std::uint64_t steps() const { return mp_route_taken(MP_ROUTE_ROW_STEPS); }
};

// The engine's term: [a] times the k linear factors.
void mul_linear(tarr& p, const tarr& xs, int k) {
  tarr_resize(p, static_cast<std::size_t>(k) + 1);
  mpf_row_mul_linear(xs.data(), k, p.data());
}

// The reference: the general product by [-x, 1] at each factor, which the
// in-place order must match bit for bit.
void expand_by_steps(tarr& p, const tarr& xs, int k) {
  tarr linear, next;
  tarr_resize(linear, 2);
  for (int m = 0; m < k; ++m) {
    mpf_set_zero(linear[0]);
    mpf_sub(linear[0], xs[m], linear[0]);
    mpf_set_one(linear[1]);
    literal::PolyMul(p, linear, next);
    p.v.swap(next.v);
  }
}

// sign * (the given bits) * 2^exponent, at the default precision; bit 0 of
// the pattern is the lowest, and the top bit set gives the length.
void set_bits(mp_float& f, const std::vector<bool>& bits, bool negative, std::int32_t exponent) {
  mp_temp m;
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) mp_setbit(m, static_cast<std::int32_t>(i));
  if (negative) mp_flip_sign(m);
  mpf_set_mp(f, m);
  mpf_mul_pow2(f, exponent, f);
}

enum class Pattern { random, all_ones, power_of_two, sparse };

std::vector<bool> pattern_bits(std::mt19937_64& rng, int length, Pattern kind) {
  std::vector<bool> bits(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) {
    switch (kind) {
      case Pattern::random: bits[i] = rng() & 1; break;
      case Pattern::all_ones: bits[i] = true; break;
      case Pattern::power_of_two: bits[i] = false; break;
      case Pattern::sparse: bits[i] = rng() % 29 == 0; break;
    }
  }
  bits[length - 1] = true;
  return bits;
}

// X values of every length up to a word, small integers (exact cancellation:
// +1 and -1 give a zero coefficient), repeats, zero, and now and then one far
// away, so that a sum drops its smaller operand whole.
void random_xs(std::mt19937_64& rng, int k, tarr& xs) {
  static const int lengths[] = {1, 2, 3, 31, 32, 33, 52, 63, 64};
  tarr_resize(xs, static_cast<std::size_t>(k));
  for (int m = 0; m < k; ++m) {
    const int pick = static_cast<int>(rng() % 10);
    if (pick == 0) {
      mpf_set_int(xs[m], static_cast<std::int32_t>(rng() % 7) - 3);
    } else if (pick == 1 && m > 0) {
      mpf_copy(xs[rng() % m], xs[m]);
    } else {
      const int length = lengths[rng() % 9];
      const Pattern kind = static_cast<Pattern>(rng() % 4);
      const std::int32_t spread = pick == 2 ? 5000 : 70;
      const std::int32_t exponent = static_cast<std::int32_t>(rng() % (2 * spread + 1)) - spread - length;
      set_bits(xs[m], pattern_bits(rng, length, kind), rng() & 1, exponent);
    }
  }
}

// copy := row, element by element at each one's precision.
void copy_row(const tarr& row, tarr& copy) {
  tarr_resize(copy, row.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    mpf_change_prec(copy[i], row[i].bitprec);
    mpf_copy(row[i], copy[i]);
  }
}

// A row for a term of k factors to be summed into, twice: k values and a
// zero top, as a build's coefficients before a level; now and then a first
// value at another precision (the copied first Y), zeros, and values far
// outside the words' exponent band.
void random_sum(std::mt19937_64& rng, int k, tarr& sum, tarr& copy) {
  const std::int32_t bits = mpf_default_bits;
  tarr_resize(sum, static_cast<std::size_t>(k) + 1);
  for (int i = 0; i < k; ++i) {
    const int pick = static_cast<int>(rng() % 12);
    if (pick == 0) continue;
    if (pick == 1 && i == 0) mpf_change_prec(sum[0], 100);
    const std::int32_t exponent = pick == 2 ? (std::int32_t{1} << 29) + 50 : static_cast<std::int32_t>(rng() % 401) - 200;
    const int length = std::min<int>(sum[i].bitprec, 1 + static_cast<int>(rng() % bits));
    set_bits(sum[i], pattern_bits(rng, length, static_cast<Pattern>(rng() % 4)), rng() & 1, exponent);
  }
  copy_row(sum, copy);
}

// sum[i] := term[i] + sum[i] as a build adds a term: at the term's
// precision, through a work record for a value at another.
void add_by_steps(const tarr& term, tarr& sum) {
  for (std::size_t i = 0; i < sum.size(); ++i) {
    mpf_temp s(term[i].bitprec);
    mpf_add(term[i], sum[i], s);
    mpf_swap(s, sum[i]);
  }
}

TEST(RowMulLinear, SameBitsAsTheGeneralSteps) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed + 11);
  // Precisions on both sides of word multiples, where the layout's spare
  // bits are fewest; at 20000 bits the two threads move their split every
  // few factors.
  const std::int32_t precisions[] = {8, 61, 62, 63, 64, 65, 126, 127, 128, 190, 240, 1000, 3322, 20000};
  for (std::int32_t bits : precisions) {
    default_bits_scope scope(bits);
    for (int c = 0; c < 12 * NODALIX_TEST_VOLUME; ++c) {
      // Long terms at a wide precision split each factor between two
      // threads; every other one stays on this thread.
      const bool wide = bits >= 1000;
      row_threads_scope threads(wide && c % 2 == 0 ? 2 : 1);
      portable_scope portable(c % 4 == 1);  // the loops for processors without mulx
      const int k = static_cast<int>(rng() % (wide ? 70 : 14));
      tarr xs, fast, ref;
      random_xs(rng, k, xs);
      tarr_resize(fast, 1);
      tarr_resize(ref, 1);
      if (rng() % 8 != 0) {
        const Pattern kind = static_cast<Pattern>(rng() % 4);
        set_bits(fast[0], pattern_bits(rng, bits, kind), rng() & 1,
                 static_cast<std::int32_t>(rng() % 401) - 200);
      }
      mpf_copy(fast[0], ref[0]);
      tarr term, sum, expected;
      tarr_resize(term, static_cast<std::size_t>(k) + 1);
      mpf_copy(fast[0], term[0]);
      random_sum(rng, k, sum, expected);
      SCOPED_TRACE("bits " + std::to_string(bits) + ", k " + std::to_string(k) + ", case " +
                   std::to_string(c));
      const route_scope routes;
      mul_linear(fast, xs, k);
      if (k > 0) {
        ASSERT_EQ(routes.words(), 1u);
      }
      expand_by_steps(ref, xs, k);
      ASSERT_TRUE(same_vectors(fast, ref));
      // The same product summed into a row, as a level of a build adds its
      // term; and once more with the sum's value at an X formed on the way
      // (the next level's value): when formed, the bits of the row value of
      // the sums; when not (an X longer than a word, a value at another
      // precision, a sum the words cannot hold), y is untouched.
      tarr term2, sum2;
      tarr_resize(term2, static_cast<std::size_t>(k) + 1);
      mpf_copy(term[0], term2[0]);
      copy_row(sum, sum2);
      mpf_row_mul_linear_add(xs.data(), k, term.data(), sum.data());
      add_by_steps(ref, expected);
      ASSERT_TRUE(same_vectors(sum, expected));
      mpf_temp x, y(rng() % 8 == 0 ? bits + 1 : bits);
      if (rng() % 8 == 0) {
        set_bits(x, pattern_bits(rng, std::min<int>(bits, 70), Pattern::random), rng() & 1, -3);
      } else {
        mpf_set_int(x, static_cast<std::int32_t>(rng() % 19) - 9);
        if (k > 0 && rng() % 2 == 0) mpf_copy(xs[rng() % k], x);
      }
      mpf_set_int(y, 12345);
      const bool formed = mpf_row_mul_linear_add_value(xs.data(), k, term2.data(), sum2.data(), x, y);
      ASSERT_TRUE(same_vectors(sum2, expected));
      mpf_temp want(y.v.bitprec);
      if (formed) {
        literal::PolyValue(expected, x, want);
      } else {
        mpf_set_int(want, 12345);
      }
      ASSERT_TRUE(same_bits(y, want)) << (formed ? "formed" : "not formed");
    }
  }
}

// The points of a build's levels in the tests below: X = i/8 + 1/8 for
// i = 0 .. n, short; and level k's term as it starts, its first value of
// full length (7 / X[k]) and k zero elements above it.
void eighths(int n, tarr& xs) {
  tarr_resize(xs, static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) mpf_set_ext(xs[i], i / 8.0L + 0.125L);
}

void start_term(const tarr& xs, int k, tarr& term) {
  tarr_resize(term, static_cast<std::size_t>(k) + 1);
  mpf_set_int(term[0], 7);
  mpf_div(term[0], xs[k], term[0]);
}

// A build's levels in a row, each adding its term and forming the next
// level's value on the way: on one thread and on two (where the second
// thread ends its own elements of the longer levels and forms their
// terms), the value is formed at every level with the bits of the row value
// of the sums.
TEST(RowMulLinear, AddValueFormsEveryLevelsNextValue) {
  for (std::int32_t bits : {1000, 20000}) {
    for (int threads : {1, 2}) {
      default_bits_scope scope(bits);
      const row_threads_scope scope_threads(threads);
      SCOPED_TRACE("bits " + std::to_string(bits) + ", threads " + std::to_string(threads));
      const int n = 40;
      tarr xs, sum;
      eighths(n, xs);
      tarr_resize(sum, 1);
      mpf_set_int(sum[0], 3);
      for (int level = 1; level < n; ++level) {
        tarr term;
        start_term(xs, level, term);
        tarr_resize(sum, static_cast<std::size_t>(level) + 1);
        mpf_temp y, want;
        ASSERT_TRUE(mpf_row_mul_linear_add_value(xs.data(), level, term.data(), sum.data(), xs[level + 1], y))
            << "level " << level;
        literal::PolyValue(sum, xs[level + 1], want);
        ASSERT_TRUE(same_bits(y, want)) << "level " << level;
      }
    }
  }
}

// Long terms on two threads at widths and lengths that give each block
// length from 2 to 8 factors: the early blocks, whose ghosts reach down to
// element 0, the moves of the split between blocks, and a last block
// shorter than the rest; at 70000 bits, more blocks than places for the
// ghosts handed over, which go round. The X are short, of both signs, so
// that the words take every term and sums and differences both occur.
TEST(RowMulLinear, TwoThreadsInBlocksOfEveryLength) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed + 21);
  const row_threads_scope threads(2);
  struct shape {
    std::int32_t bits;
    int k;
  };
  // (block length min(k / 12, 1200 / words), within 2..8)
  for (const shape sh : {shape{1000, 34}, shape{1000, 45}, shape{1000, 50}, shape{1000, 62}, shape{1000, 75},
                         shape{1000, 85}, shape{1000, 100}, shape{3322, 150}, shape{20000, 61}, shape{70000, 41}}) {
    default_bits_scope scope(sh.bits);
    SCOPED_TRACE("bits " + std::to_string(sh.bits) + ", k " + std::to_string(sh.k));
    tarr xs, fast, ref;
    tarr_resize(xs, static_cast<std::size_t>(sh.k));
    for (int m = 0; m < sh.k; ++m) {
      const int length = 1 + static_cast<int>(rng() % 64);
      set_bits(xs[m], pattern_bits(rng, length, static_cast<Pattern>(rng() % 4)), rng() & 1,
               static_cast<std::int32_t>(rng() % 9) - 4 - length);
    }
    tarr_resize(fast, 1);
    set_bits(fast[0], pattern_bits(rng, sh.bits, Pattern::random), rng() & 1, 0);
    tarr_resize(ref, 1);
    mpf_copy(fast[0], ref[0]);
    const route_scope routes;
    mul_linear(fast, xs, sh.k);
    ASSERT_EQ(routes.words(), 1u);
    expand_by_steps(ref, xs, sh.k);
    ASSERT_TRUE(same_vectors(fast, ref));
  }
}

// A build's levels with the sums kept on the words and without, side by
// side, on one thread and two, in two sets of words and, at 70000 bits, in
// one: the same values at every level and, once stored, the same sums;
// with an X the words cannot take now and then (no value formed: the sums
// are stored before they are read, as a build does), a first sum at
// another precision, and now and then a sum far outside the words' band
// (left to the steps, the kept one stored first).
TEST(RowMulLinear, KeptSumsGiveTheBitsOfTheSumsElements) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed + 23);
  mpf_kept_sums kept;  // one for every build below, stored between them
  for (std::int32_t bits : {240, 1000, 20000, 70000}) {
    for (int threads : {1, 2}) {
      default_bits_scope scope(bits);
      const row_threads_scope scope_threads(threads);
      SCOPED_TRACE("bits " + std::to_string(bits) + ", threads " + std::to_string(threads));
      const int n = bits == 240 ? 60 : bits == 70000 ? 24 : 40;
      tarr xs, plain, held;
      tarr_resize(xs, static_cast<std::size_t>(n) + 1);
      for (int i = 0; i <= n; ++i) {
        const int length = 1 + static_cast<int>(rng() % 40);
        set_bits(xs[i], pattern_bits(rng, length, Pattern::random), rng() % 3 == 0,
                 static_cast<std::int32_t>(rng() % 7) - 3 - length);
      }
      tarr_resize(plain, 1);
      mpf_change_prec(plain[0], bits / 2);
      mpf_set_int(plain[0], 3);
      copy_row(plain, held);
      for (int level = 1; level < n; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        if (rng() % 10 == 0) {  // a sum far away, put into both as a caller would
          mpf_kept_sums_store(kept, held.data(), held.size());
          const std::size_t j = rng() % plain.size();
          set_bits(plain[j], pattern_bits(rng, bits, Pattern::random), false, (std::int32_t{1} << 29) + 50);
          mpf_copy(plain[j], held[j]);
        }
        tarr term, term2;
        start_term(xs, level, term);
        copy_row(term, term2);
        tarr_resize(plain, static_cast<std::size_t>(level) + 1);
        tarr_resize(held, static_cast<std::size_t>(level) + 1);
        mpf_temp x, y1, y2;
        if (rng() % 6 == 0) {
          set_bits(x, pattern_bits(rng, std::min<int>(bits, 90), Pattern::random), false, -2);
        } else {
          mpf_copy(xs[level + 1], x);
        }
        mpf_set_int(y1, 12345);
        mpf_set_int(y2, 12345);
        const bool formed = mpf_row_mul_linear_add_value(xs.data(), level, term.data(), plain.data(), x, y1);
        ASSERT_EQ(mpf_row_mul_linear_add_value(xs.data(), level, term2.data(), held.data(), x, y2, &kept), formed);
        ASSERT_TRUE(same_bits(y1, y2));
        if (!formed || rng() % 4 == 0) {
          mpf_kept_sums_store(kept, held.data(), held.size());
          ASSERT_TRUE(same_vectors(plain, held));
        }
      }
      mpf_kept_sums_store(kept, held.data(), held.size());
      ASSERT_TRUE(same_vectors(plain, held));
    }
  }
}

// With the speeds of one thread and two measured, the way a term runs may
// change from one term to the next; the bits do not.
TEST(RowMulLinear, BuildWithMeasuredRowThreadsMatchesTheStepByStepOrder) {
  default_bits_scope scope(3322);
  std::mt19937_64 rng(test_seed() + 15);
  const int saved_threads = mpf_row_threads();
  mpf_set_row_threads(2);
  tarr xs, ys, built, literal_built;
  tarr_resize(xs, 40);
  for (int i = 0; i < 40; ++i) mpf_set_int(xs[i], i - 20);
  random_xs(rng, 40, ys);
  Interpolate(built, xs, ys, 39, {});
  mpf_set_row_threads(saved_threads);
  literal::Interpolate(literal_built, xs, ys, 39);
  EXPECT_TRUE(same_vectors(built, literal_built));
}

// The precision is the row's own, whatever the default; what the words cannot
// hold takes the steps, with the same bits.
TEST(RowMulLinear, TheRowsPrecisionAndWhatTheWordsCannotHold) {
  default_bits_scope scope(240);
  tarr xs;
  tarr_resize(xs, 2);
  mpf_set_int(xs[0], 3);
  mpf_set_int(xs[1], 1);
  mpf_div(xs[1], xs[0], xs[1]);  // 1/3: 240 significant bits
  mpf_set_int(xs[0], 5);
  struct Case {
    const char* what;
    int k;
    std::int32_t coef_bits;
    std::int32_t coef_exponent;
    bool words;
  };
  const Case cases[] = {
      {"an X of more than 64 significant bits", 2, 240, 0, false},
      {"a row at another precision than the default", 1, 100, 0, true},
      {"an exponent near the int32 range", 1, 240, 1 << 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarr p, ref;
    tarr_resize(p, static_cast<std::size_t>(c.k) + 1);
    for (std::size_t i = 0; i < p.size(); ++i) mpf_change_prec(p[i], c.coef_bits);
    mpf_set_int(p[0], 7);
    mpf_mul_pow2(p[0], c.coef_exponent, p[0]);
    tarr_resize(ref, 1);
    mpf_copy_exact(p[0], ref[0]);
    const route_scope routes;
    mpf_row_mul_linear(xs.data(), c.k, p.data());
    EXPECT_EQ(routes.words(), c.words ? 1u : 0u);
    EXPECT_EQ(routes.steps(), c.words ? 0u : 1u);
    default_bits_scope at_row(c.coef_bits);
    expand_by_steps(ref, xs, c.k);
    EXPECT_TRUE(same_vectors(p, ref));
  }
}

// X of full precision leave the word layout to the general steps, inside a
// whole build.
TEST(RowMulLinear, BuildWithFullPrecisionXMatchesTheStepByStepOrder) {
  default_bits_scope scope(240);
  tarr xs, ys, fast, ref;
  tarr_resize(xs, 9);
  tarr_resize(ys, 9);
  for (int i = 0; i < 9; ++i) {
    mpf_set_int(xs[i], 2 * i + 1);
    mpf_temp three;
    mpf_set_int(three, 3);
    mpf_div(xs[i], three, xs[i]);
    mpf_set_int(ys[i], i * i - 7);
  }
  Interpolate(fast, xs, ys, 8, {});
  literal::Interpolate(ref, xs, ys, 8);
  EXPECT_TRUE(same_vectors(fast, ref));
}

// A value of the word layout: its P significant bits in the given pattern,
// its top bit at bit `top` of word n, bit 0 at exponent e0.
void set_word_value(std::mt19937_64& rng, const mpw::layout& L, Pattern kind, int top, std::int64_t e0, bool neg,
                    mpw::wval& v) {
  std::fill(v.d, v.d + L.w, mpw::word{0});
  const std::vector<bool> bits = pattern_bits(rng, L.P, kind);
  const int lowest = 64 * L.n + top - L.P + 1;
  for (int i = 0; i < L.P; ++i)
    if (bits[i]) v.d[(lowest + i) >> 6] |= mpw::word{1} << ((lowest + i) & 63);
  v.e0 = e0;
  v.neg = neg;
  v.zero = false;
}

// One element step a := b + a * f straight on the word kernel, against the
// product and the sum it stands for: whether each finds the results in the
// exponent band (in_range), and, when they are, the same value (the words
// may stand on another grid).
::testing::AssertionResult element_step_matches(mpw::wval& a, const mpw::wval& b, const mpw::factor& f,
                                                const mpw::layout& L, bool& in_range) {
  std::vector<mpw::word> a_ref(a.d, a.d + L.w), out_ref(L.w), t(L.work_words()), t_ref(L.work_words());
  mpw::wval ref{a_ref.data(), a.e0, a.neg, false}, out{out_ref.data()};
  in_range = mpw::mul_add(a, b, f, L, t.data());
  const mpw::wval p = mpw::product(ref, f, L, t_ref.data(), b.e0);
  mpw::sum_into(b, p, L, t_ref.data() + L.product_words(), out);
  const bool steps_in_range = mpw::in_band(p, L) && mpw::in_band(out, L);
  if (in_range != steps_in_range)
    return ::testing::AssertionFailure() << "in the band: " << in_range << " on one pass, " << steps_in_range
                                         << " by the product and the sum";
  if (!in_range) return ::testing::AssertionSuccess();  // the row takes the mp_float steps
  mpf_temp fast(L.P), slow(L.P);
  mpw::store_value(a, L, fast);
  mpw::store_value(out, L, slow);
  return same_bits(fast, slow);
}

// The element step of the row product straight on the word kernel: the one
// pass against the product and the sum it stands for. b sits where the row
// puts it, on the product's frame or a word off it, moved by any bit count,
// larger or smaller, or the product's own value with the other sign, a bit
// apart or not at all (cancellation down to zero).
TEST(RowMulLinear, ElementStepSameBitsAsTheProductThenTheSum) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed + 14);
  const std::int32_t precisions[] = {8, 62, 127, 128, 129, 190, 191, 192, 193, 255, 256, 1000, 3322};
  static const int factor_lengths[] = {1, 2, 3, 9, 31, 52, 63, 64};
  for (std::int32_t bits : precisions) {
    const mpw::layout L(bits);
    std::vector<mpw::word> a_words(L.w), b_words(L.w), t(L.work_words());
    for (int c = 0; c < 150 * NODALIX_TEST_VOLUME; ++c) {
      SCOPED_TRACE("bits " + std::to_string(bits) + ", case " + std::to_string(c));
      portable_scope portable(c % 4 == 1);
      mpw::factor f;
      const int length = factor_lengths[rng() % 8];
      const std::vector<bool> fbits = pattern_bits(rng, length, static_cast<Pattern>(rng() % 4));
      f.c = 0;
      for (int i = 0; i < length; ++i) f.c |= static_cast<mpw::word>(fbits[i]) << i;
      f.c |= 1;  // bit 0 of a factor's significand is set
      f.bits = 64 - __builtin_clzll(f.c);
      f.e = static_cast<std::int64_t>(rng() % 141) - 70;
      f.neg = rng() & 1;
      f.zero = false;
      mpw::wval a{a_words.data()}, b{b_words.data()};
      set_word_value(rng, L, static_cast<Pattern>(rng() % 4), static_cast<int>(rng() % 64),
                     static_cast<std::int64_t>(rng() % 401) - 200 - 64 * L.n, rng() & 1, a);
      const mpw::wval prod = mpw::product(a, f, L, t.data(), a.e0 + f.e);
      if (rng() % 4 == 0) {
        // the product itself with the other sign, its lowest bits changed or not
        std::copy(prod.d, prod.d + L.w, b_words.begin());
        const int lowest = L.msb(b.d) - L.P + 1;
        if (rng() % 2) b.d[lowest >> 6] ^= mpw::word{1} << (lowest & 63);
        b.e0 = prod.e0;
        b.neg = !prod.neg;
        b.zero = false;
      } else {
        const std::int64_t off = 64 * (static_cast<std::int64_t>(rng() % 3) - 1) + (rng() % 2 ? 0 : rng() % 64);
        set_word_value(rng, L, static_cast<Pattern>(rng() % 4), static_cast<int>(rng() % 64), prod.e0 + off, rng() & 1, b);
      }
      bool in_range = false;
      ASSERT_TRUE(element_step_matches(a, b, f, L, in_range));
    }
  }
}

// b one word below the product's view, where its word 0 holds a bit: a
// product of exactly 2^(64 n) on the view (a = 2^(64 n + 63) by a factor
// moved up one bit onto b's grid), and b's lowest significant bit at bit 63
// of its word 0, the lowest it can be. With the other sign, as far down as
// such a b can take the difference: its top falls to word n - 1, and b's
// word 0 is a sticky bit of it. With the same sign, b holds three bits:
// its top, the sum's round bit and that lowest one, so the sum is a tie on
// the view's words that b's word 0 breaks upwards. Against the product and
// the sum.
TEST(RowMulLinear, ElementStepWithTheOtherAWordBelow) {
  std::mt19937_64 rng(5);
  // 64 n - P from 2 to 24 (at 128 bits, 64, no b of the layout has bits in
  // its word 0)
  for (std::int32_t bits : {190, 1000, 1022, 3322}) {
    const mpw::layout L(bits);
    std::vector<mpw::word> a_words(L.w), b_words(L.w);
    for (int c = 0; c < 24; ++c) {
      SCOPED_TRACE("bits " + std::to_string(bits) + ", case " + std::to_string(c));
      const bool tie = c % 3 == 0;
      const mpw::factor one{1, 0, 1, false, false};
      mpw::wval a{a_words.data()}, b{b_words.data()};
      set_word_value(rng, L, Pattern::power_of_two, 63, -64 * L.n, false, a);
      const int b_top = bits - 64 * L.n + 62;  // puts b's lowest bit at bit 63
      set_word_value(rng, L, static_cast<Pattern>(c % 4), b_top, a.e0 - 1, !tie, b);
      if (tie) {  // b's bits on its own grid: the view's bit i is b's bit i + 64
        std::fill(b.d, b.d + L.w, mpw::word{0});
        for (const int bit : {63, 64 * L.n - bits + 64, bits + 62}) b.d[bit >> 6] |= mpw::word{1} << (bit & 63);
      }
      b.d[0] |= mpw::word{1} << 63;
      bool in_range = false;
      ASSERT_TRUE(element_step_matches(a, b, one, L, in_range));
      ASSERT_TRUE(in_range);
    }
  }
}

// Tiny crossovers put the full products of a few dozen words on every
// method of the word products (Karatsuba, Toom, the transform).
struct small_crossovers_scope {
  mpw::tuning_table saved = mpw::tuning;
  explicit small_crossovers_scope(bool on) {
    if (!on) return;
    mpw::tuning.mul_karatsuba = 2;
    mpw::tuning.mul_toom3 = 6;
    mpw::tuning.mul_toom4 = 12;
    mpw::tuning.mul_ntt = 40;
  }
  ~small_crossovers_scope() { mpw::tuning = saved; }
};

// Every storage request of a long level made to fail in turn, on two
// threads, with tiny crossovers so that the value's full products take
// scratch (under the address sanitizer each such scratch is a request of
// its own) and with this thread's kept words given back before each call:
// a full product refused its scratch on either thread declines the value
// and the ends run on; a refusal elsewhere raises MPXMemory on the calling
// thread. Each call that completes has the right sums, and the value's
// bits or y untouched.
TEST(RowMulLinear, AddValueUnderStorageFailures) {
  default_bits_scope scope(20000);
  const row_threads_scope threads(2);
  const small_crossovers_scope crossovers(true);
  const int level = 24;
  tarr xs, sum;
  eighths(level, xs);
  mpf_temp x;  // 51 bits: its powers grow by a word a step or so
  mpf_set_ext(x, 1.0L + 0x1p-50L);
  tarr_resize(sum, 1);
  mpf_set_int(sum[0], 3);
  for (int k = 1; k <= level; ++k) {
    tarr term;
    start_term(xs, k, term);
    tarr_resize(sum, static_cast<std::size_t>(k) + 1);
    if (k < level) {
      mpf_row_mul_linear_add(xs.data(), k, term.data(), sum.data());
      continue;
    }
    // The last level, again and again from the same sums.
    tarr expected, first_term;
    copy_row(sum, expected);
    copy_row(term, first_term);
    mpf_row_mul_linear_add(xs.data(), k, first_term.data(), expected.data());
    mpf_temp want;
    literal::PolyValue(expected, x, want);
    for (const bool with_kept : {false, true}) {  // the sums left on the words, then stored
      SCOPED_TRACE(with_kept ? "kept sums" : "sums in their elements");
      int completed = 0;
      for (std::int64_t fail_at = 1; fail_at < 5000; ++fail_at) {
        tarr s, t;
        copy_row(sum, s);
        copy_row(term, t);
        mpf_temp y;
        mpf_set_int(y, 12345);
        bool formed = false, threw = false;
        mpf_kept_sums kept;
        mpf_scratch_release();
        mp_storage_reset(fail_at);
        try {
          formed = mpf_row_mul_linear_add_value(xs.data(), k, t.data(), s.data(), x, y, with_kept ? &kept : nullptr);
        } catch (const MPXMemory&) {
          threw = true;
        }
        const bool hit = mp_storage_requests() >= fail_at;
        mp_storage_reset();
        SCOPED_TRACE("failing request " + std::to_string(fail_at));
        if (threw) continue;
        ++completed;
        mpf_kept_sums_store(kept, s.data(), s.size());
        ASSERT_TRUE(same_vectors(s, expected));
        mpf_temp untouched;
        mpf_set_int(untouched, 12345);
        ASSERT_TRUE(same_bits(y, formed ? want.v : untouched.v)) << (formed ? "formed" : "not formed");
        if (!hit) {
          EXPECT_TRUE(formed);
          break;
        }
      }
      EXPECT_GT(completed, 0);
    }
  }
}

TEST(RowValue, SameBitsAsTheGeneralSteps) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed + 12);
  // The widest put the full products on the long word methods.
  const std::int32_t precisions[] = {8, 62, 63, 64, 65, 127, 128, 240, 1000, 3322, 20000, 40000};
  for (std::int32_t bits : precisions) {
    default_bits_scope scope(bits);
    for (int c = 0; c < 12 * NODALIX_TEST_VOLUME; ++c) {
      // Now and then, at the widest, a row long enough to share its terms
      // between two threads.
      const bool long_row = bits >= 20000 && c % 4 == 2;
      const int count = long_row ? 64 + static_cast<int>(rng() % 16) : static_cast<int>(rng() % 24);
      // Coefficients of every pattern and of few significant bits (short
      // products), zeros, and signs that cancel.
      tarr cs, xs;
      tarr_resize(cs, static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) {
        if (rng() % 6 == 0) continue;
        const int length = rng() % 3 == 0 ? 1 + static_cast<int>(rng() % 70) : bits;
        set_bits(cs[i], pattern_bits(rng, std::min(length, static_cast<int>(bits)), static_cast<Pattern>(rng() % 4)),
                 rng() & 1, static_cast<std::int32_t>(rng() % 301) - 150);
      }
      random_xs(rng, 1, xs);
      // A small odd X makes products one or two bits longer than P from
      // odd coefficients: rounding ties.
      if (rng() % 2 == 0) mpf_set_int(xs[0], static_cast<std::int32_t>(2 * (rng() % 4) + 3) * (rng() % 2 ? 1 : -1));
      SCOPED_TRACE("bits " + std::to_string(bits) + ", count " + std::to_string(count) + ", case " +
                   std::to_string(c));
      mpf_temp fast, ref;
      small_crossovers_scope crossovers(c % 3 == 0);
      portable_scope portable(c % 4 == 1);  // the loops for processors without mulx and adx
      const row_threads_scope threads(c % 8 == 6 ? 1 : 2);
      const route_scope routes;
      mpf_row_value(cs.data(), cs.size(), xs[0], fast);
      ASSERT_EQ(routes.words(), 1u);
      literal::PolyValue(cs, xs[0], ref);  // fresh powers: the same bits
      ASSERT_TRUE(same_bits(fast, ref));
    }
  }
}

// The row value declines the words and gives the bits of the steps, which
// work at the result's precision.
void check_takes_the_steps(const tarr& row, const mp_float& x, std::int32_t y_bits) {
  mpf_temp y(y_bits), ref(y_bits);
  mpf_set_int(y, 9);
  const route_scope routes;
  mpf_row_value(row.data(), row.size(), x, y);
  EXPECT_EQ(routes.steps(), 1u);
  EXPECT_EQ(routes.words(), 0u);
  default_bits_scope at_y(y_bits);
  literal::PolyValue(row, x, ref);
  EXPECT_TRUE(same_bits(y, ref));
}

TEST(RowValue, WhatTheWordsCannotHoldTakesTheSteps) {
  default_bits_scope scope(240);
  tarr cs, narrow;
  tarr_resize(cs, 2);
  mpf_set_int(cs[0], 1);
  mpf_set_int(cs[1], 3);
  tarr_resize(narrow, 2);
  mpf_copy(cs[1], narrow[0]);
  mpf_change_prec(narrow[1], 100);
  mpf_set_int(narrow[1], 5);
  mpf_temp third;
  mpf_div(cs[0], cs[1], third);  // 240 significant bits
  struct Case {
    const char* what;
    const tarr& row;
    const mp_float& x;
    std::int32_t y_bits;
  };
  const Case cases[] = {
      {"an X too long for a word", cs, third, 240},
      {"a result at another precision", cs, cs[1], 300},
      {"a coefficient at another precision", narrow, cs[1], 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    check_takes_the_steps(c.row, c.x, c.y_bits);
  }
}

// A long row shares its terms between two threads: the same bits, whichever
// thread forms which term. The second thread may wake too late to take any
// in one call (on a busy machine, in many); it is given some seconds.
TEST(RowValue, ALongRowSharesItsTermsBetweenTwoThreads) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed + 14);
  default_bits_scope scope(20000);
  const row_threads_scope threads(2);
  tarr cs;
  tarr_resize(cs, 72);
  for (std::size_t i = 0; i < cs.size(); ++i)
    set_bits(cs[i], pattern_bits(rng, 20000, Pattern::random), rng() & 1, -20000);
  mpf_temp x, fast, ref;
  mpf_set_int(x, -7);
  literal::PolyValue(cs, x, ref);
  const std::uint64_t before = mpw::row_value_helper_terms();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int call = 0; mpw::row_value_helper_terms() == before && std::chrono::steady_clock::now() < give_up; ++call) {
    mpf_row_value(cs.data(), cs.size(), x, fast);
    ASSERT_TRUE(same_bits(fast, ref)) << "call " << call;
  }
  EXPECT_GT(mpw::row_value_helper_terms(), before);
}

// A long row shares its terms between two threads; whichever meets the
// coefficient the words cannot hold, the row takes the steps.
TEST(RowValue, ALongRowWithACoefficientTheWordsCannotHold) {
  default_bits_scope scope(20000);
  const row_threads_scope threads(2);
  tarr cs;
  tarr_resize(cs, 72);
  for (std::size_t i = 0; i < cs.size(); ++i) mpf_set_int(cs[i], static_cast<std::int32_t>(i % 5) - 2);
  mpf_temp x;
  mpf_set_int(x, 3);
  for (std::size_t odd : {std::size_t{1}, std::size_t{40}, std::size_t{71}}) {
    SCOPED_TRACE("coefficient " + std::to_string(odd));
    tarr row;
    tarr_resize(row, cs.size());
    for (std::size_t i = 0; i < cs.size(); ++i) mpf_copy(cs[i], row[i]);
    mpf_change_prec(row[odd], 100);
    mpf_set_int(row[odd], 7);
    check_takes_the_steps(row, x, 20000);
  }
}

TEST(DiffProduct, SameBitsAsTheGeneralSteps) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed + 13);
  const std::int32_t precisions[] = {8, 63, 64, 65, 128, 240, 3322};
  for (std::int32_t bits : precisions) {
    default_bits_scope scope(bits);
    for (int c = 0; c < 12 * NODALIX_TEST_VOLUME; ++c) {
      // Far-apart X (one in ten) give differences longer than a word; a
      // repeated X gives a zero product.
      const int count = 1 + static_cast<int>(rng() % 20);
      tarr xs;
      random_xs(rng, count, xs);
      const int m = static_cast<int>(rng() % count) - 1;
      const mp_float& xk = xs[rng() % count];
      SCOPED_TRACE("bits " + std::to_string(bits) + ", m " + std::to_string(m) + ", case " + std::to_string(c));
      portable_scope portable(c % 4 == 1);
      small_crossovers_scope crossovers(c % 3 == 0);
      mpf_temp fast, ref;
      const route_scope routes;
      mpf_diff_product(xs.data(), m, xk, fast);
      ASSERT_EQ(routes.words(), 1u);
      literal::DiffProduct(xs, xk, m, ref);
      ASSERT_TRUE(same_bits(fast, ref));
    }
  }
}

// Differences that the words form exactly, and their edges: many low zero
// bits, a sum of two words, opposite signs, a zero side, one longer than the
// precision (which must round before the product, as on mp_float), one
// longer than a word, and sides a word or more apart that still differ by a
// few bits. Each runs alone and after a first factor of 3, so that a
// difference left unrounded shows in the product.
TEST(DiffProduct, ShortDifferencesAndTheirEdges) {
  struct side {
    std::uint64_t c;  // 0 for zero
    bool negative;
    std::int32_t exponent;
  };
  const std::uint64_t top = std::uint64_t{1} << 63;
  const std::pair<side, side> cases[] = {
      {{(std::uint64_t{1} << 40) + 1, false, -3}, {1, false, -3}},  // 2^37: forty low zero bits
      {{top + 1, false, 0}, {top - 1, true, 0}},                   // 2^64: the low word all zero
      {{3, false, -5}, {5, true, 3}},                              // opposite signs
      {{5, true, 3}, {3, false, -5}},
      {{0, false, 0}, {0x2B, true, -7}},  // zero minus a value
      {{0x2B, true, -7}, {0, false, 0}},
      {{0, false, 0}, {0, false, 0}},
      {{1, false, 8}, {1, true, 0}},      // 257: nine bits, more than eight hold
      {{1, false, 65}, {1, false, 0}},    // 2^65 - 1: one bit longer than a word
      {{1, false, 70}, {1, false, 0}},
      {{1, false, 64}, {~std::uint64_t{0}, false, 0}},  // a word apart, differing by 1
      {{top + 1, false, 63}, {top | 1, true, 0}},        // the widest sides, far too long a sum
      {{0x5555, false, 1}, {0x5555, false, 1}},          // equal: a zero product
  };
  auto set_side = [](mp_float& f, const side& v) {
    std::vector<bool> bits;
    for (std::uint64_t c = v.c; c != 0; c >>= 1) bits.push_back((c & 1) != 0);
    if (bits.empty()) return mpf_set_zero(f);
    set_bits(f, bits, v.negative, v.exponent);
  };
  for (std::int32_t precision : {8, 53, 64, 65, 200, 3322}) {
    default_bits_scope scope(precision);
    for (const auto& [xk, xi] : cases) {
      SCOPED_TRACE("bits " + std::to_string(precision) + ", xk " + std::to_string(xk.c) + ", xi " +
                   std::to_string(xi.c));
      tarr xs;
      tarr_resize(xs, 3);
      set_side(xs[2], xk);
      set_side(xs[1], xi);
      mpf_set_int(xs[0], 3);
      mpf_sub(xs[2], xs[0], xs[0]);  // xk - 3: the first difference is 3 where that is exact
      for (int first : {0, 1}) {
        tarr row;  // xi alone, or xk - 3 then xi
        tarr_resize(row, static_cast<std::size_t>(first) + 1);
        for (int i = 0; i <= first; ++i) mpf_copy(xs[1 - first + i], row[i]);
        mpf_temp fast, ref;
        mpf_diff_product(row.data(), first, xs[2], fast);
        literal::DiffProduct(row, xs[2], first, ref);
        EXPECT_TRUE(same_bits(fast, ref)) << (first ? "after the factor of 3" : "alone");
      }
    }
  }
}

}  // namespace

// The moves between mp_float digits and words, bit by bit against the bits
// set one at a time, at precisions whose digits fill whole groups of 64 (31
// words), the top digit full or not, or leave a last group of one digit, of
// a few dozen, or nothing but a short group.
TEST(WordValues, LoadAndStoreMoveEveryBit) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed + 15);
  const std::int32_t precisions[] = {128, 129, 1983, 1984, 1985, 2015, 2016, 3322, 3967, 3968, 3969, 4000, 33220};
  for (std::int32_t bits : precisions) {
    const mpw::layout L(bits);
    std::vector<mpw::word> words(L.w), expected(L.w);
    for (int c = 0; c < 8; ++c) {
      SCOPED_TRACE("bits " + std::to_string(bits) + ", case " + std::to_string(c));
      const std::vector<bool> pattern = pattern_bits(rng, bits, static_cast<Pattern>(c % 4));
      mp_temp m;
      std::fill(expected.begin(), expected.end(), 0);
      const int off = 64 * L.n - bits + 1;
      for (int i = 0; i < bits; ++i) {
        if (!pattern[i]) continue;
        mp_setbit(m, i);
        expected[(off + i) / 64] |= mpw::word{1} << ((off + i) % 64);
      }
      const bool negative = rng() & 1;
      if (negative) mp_flip_sign(m);
      mpf_temp x(bits), back(bits);
      mpf_set_mp(x, m);
      mpf_mul_pow2(x, static_cast<std::int32_t>(rng() % 2001) - 1000, x);
      mpw::wval v{words.data()};
      ASSERT_TRUE(mpw::load_value(x, L, v));
      EXPECT_EQ(words, expected);
      EXPECT_EQ(v.neg, negative);
      mpw::store_value(v, L, back);
      ASSERT_TRUE(same_bits(x, back));
    }
  }
}

// A thread keeps the words of its last rows: a next call of the same size or
// smaller asks the allocator for nothing, a block taken while the kept one is
// held gets words of its own, and a refused request leaves the next one whole.
TEST(WordBlock, KeepsItsWordsForTheNextCall) {
  mpf_scratch_release();
  mp_storage_reset();
  { const mpw::word_block first(5000); }
  EXPECT_EQ(mp_storage_requests(), 1);
  {
    const mpw::word_block again(4000);
    EXPECT_EQ(mp_storage_requests(), 1);
    const mpw::word_block inner(10);
    EXPECT_NE(inner.get(), again.get());
    EXPECT_EQ(mp_storage_requests(), 2);
    mpf_scratch_release();  // the kept block is held: it stays
  }
  { const mpw::word_block same(5000); }
  EXPECT_EQ(mp_storage_requests(), 2);
  mp_storage_reset(1);
  EXPECT_THROW(mpw::word_block(100000), MPXMemory);
  mp_storage_reset();
  {
    const mpw::word_block after(100000);
    after.get()[99999] = 1;
  }
  EXPECT_EQ(mp_storage_requests(), 1);
  mpf_scratch_release();
}
