// The row operations of the float layer (mp_rows.h), through the engine's
// vectors: on the word kernel, with both kinds of word loops and one or two
// threads, bit for bit against the literal steps; and the cases the word
// kernel declines, which must take the mp_float steps with the same bits.
#include "mp_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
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

struct row_threads_scope {
  int saved = mpf_row_threads();
  explicit row_threads_scope(int n) { mpf_set_row_threads(n); }
  ~row_threads_scope() { mpf_set_row_threads(saved); }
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
      SCOPED_TRACE("bits " + std::to_string(bits) + ", k " + std::to_string(k) + ", case " +
                   std::to_string(c));
      const route_scope routes;
      mul_linear(fast, xs, k);
      if (k > 0) {
        ASSERT_EQ(routes.words(), 1u);
      }
      expand_by_steps(ref, xs, k);
      ASSERT_TRUE(same_vectors(fast, ref));
    }
  }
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

TEST(RowValue, SameBitsAsTheGeneralSteps) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed + 12);
  // The widest put the full products on the long word methods.
  const std::int32_t precisions[] = {8, 62, 63, 64, 65, 127, 128, 240, 1000, 3322, 20000, 40000};
  for (std::int32_t bits : precisions) {
    default_bits_scope scope(bits);
    for (int c = 0; c < 12 * NODALIX_TEST_VOLUME; ++c) {
      const int count = static_cast<int>(rng() % 24);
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
      const route_scope routes;
      mpf_row_value(cs.data(), cs.size(), xs[0], fast);
      ASSERT_EQ(routes.words(), 1u);
      literal::PolyValue(cs, xs[0], ref);  // fresh powers: the same bits
      ASSERT_TRUE(same_bits(fast, ref));
    }
  }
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
    mpf_temp y(c.y_bits), ref(c.y_bits);
    mpf_set_int(y, 9);
    const route_scope routes;
    mpf_row_value(c.row.data(), c.row.size(), c.x, y);
    EXPECT_EQ(routes.steps(), 1u);
    EXPECT_EQ(routes.words(), 0u);
    // The steps work at the result's precision.
    default_bits_scope at_y(c.y_bits);
    literal::PolyValue(c.row, c.x, ref);
    EXPECT_TRUE(same_bits(y, ref));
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

}  // namespace
