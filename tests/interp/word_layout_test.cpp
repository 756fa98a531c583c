#include "coef_words.h"
#include "term_expand.h"
#include "word_float.h"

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

namespace {

struct portable_scope {
  bool saved = wordf::portable_products();
  explicit portable_scope(bool on) { wordf::use_portable_products(on); }
  ~portable_scope() { wordf::use_portable_products(saved); }
};

struct term_threads_scope {
  int saved = term_threads();
  explicit term_threads_scope(int n) { set_term_threads(n); }
  ~term_threads_scope() { set_term_threads(saved); }
};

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

TEST(ExpandLinearFactors, SameBitsAsTheGeneralSteps) {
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
      term_threads_scope threads(wide && c % 2 == 0 ? 2 : 1);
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
      ASSERT_TRUE(expand_linear_factors(fast, xs, k));
      expand_by_steps(ref, xs, k);
      ASSERT_TRUE(same_vectors(fast, ref));
    }
  }
}

TEST(ExpandLinearFactors, DeclinesWhatTheWordLayoutCannotHold) {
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
  };
  const Case cases[] = {
      {"an X of more than 64 significant bits", 2, 240, 0},
      {"a coefficient at another precision", 1, 100, 0},
      {"an exponent near the int32 range", 1, 240, 1 << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarr p;
    tarr_resize(p, 1);
    mpf_change_prec(p[0], c.coef_bits);
    mpf_set_int(p[0], 7);
    mpf_mul_pow2(p[0], c.coef_exponent, p[0]);
    mpf_temp before(c.coef_bits);
    mpf_copy(p[0], before);
    EXPECT_FALSE(expand_linear_factors(p, xs, c.k));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_TRUE(same_bits(p[0], before));
  }
}

// X of full precision leave the word layout to the general steps, inside a
// whole build.
TEST(ExpandLinearFactors, BuildWithFullPrecisionXMatchesTheStepByStepOrder) {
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

struct schoolbook_limit_scope {
  std::int64_t saved = schoolbook_limit();
  explicit schoolbook_limit_scope(std::int64_t limit) { set_schoolbook_limit(limit); }
  ~schoolbook_limit_scope() { set_schoolbook_limit(saved); }
};

TEST(PolyValueInWords, SameBitsAsTheGeneralSteps) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE("NODALIX_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed + 12);
  const std::int32_t precisions[] = {8, 62, 63, 64, 65, 127, 128, 240, 1000, 3322};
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
      // Now and then the long products go through mp_float.
      schoolbook_limit_scope limit(c % 3 == 0 ? 4 : schoolbook_limit());
      portable_scope portable(c % 4 == 1);  // the loops for processors without mulx and adx
      ASSERT_TRUE(poly_value_in_words(cs, xs[0], fast));
      literal::PolyValue(cs, xs[0], ref);  // fresh powers: the same bits
      ASSERT_TRUE(same_bits(fast, ref));
    }
  }
}

TEST(PolyValueInWords, DeclinesWhatTheWordLayoutCannotHold) {
  default_bits_scope scope(240);
  tarr cs;
  tarr_resize(cs, 2);
  mpf_set_int(cs[0], 1);
  mpf_set_int(cs[1], 3);
  mpf_temp third, wide_y(300), y;
  mpf_div(cs[0], cs[1], third);  // 240 significant bits
  mpf_set_int(y, 9);
  EXPECT_FALSE(poly_value_in_words(cs, third, y));   // X too long for a word
  EXPECT_FALSE(poly_value_in_words(cs, cs[1], wide_y));  // result at another precision
  mpf_change_prec(cs[0], 100);
  EXPECT_FALSE(poly_value_in_words(cs, cs[1], y));  // a coefficient at another precision
  EXPECT_EQ(mpf_compare_ext(y, 9.0L), 0);
}

TEST(DiffProductInWords, SameBitsAsTheGeneralSteps) {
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
      schoolbook_limit_scope limit(c % 3 == 0 ? 1 : schoolbook_limit());
      mpf_temp fast, ref;
      ASSERT_TRUE(diff_product_in_words(xs, xk, m, fast));
      literal::DiffProduct(xs, xk, m, ref);
      ASSERT_TRUE(same_bits(fast, ref));
    }
  }
}

}  // namespace
