// Randomised differential tests of the mp_float arithmetic against MPFR in
// round-to-nearest: products, squares, sums and differences at the
// destination's precision are correctly rounded; sums of more precise operands
// follow the two roundings of the first-copied operand and the sum; quotients
// follow the truncating recipe, rebuilt from GMP integers. Every aliasing of
// operands and destination is run.
#include <algorithm>
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "mpfr_support.h"

using namespace nxt;

namespace {

// The widest ones put products and quotients on the long word methods.
const std::int32_t kFixedPrecisions[] = {8, 53, 64, 65, 240, 3322, 40000, 120000};

std::vector<std::int32_t> precisions(float_gen& g) {
  std::vector<std::int32_t> p(std::begin(kFixedPrecisions), std::end(kFixedPrecisions));
  for (int i = 0; i < 3; ++i) p.push_back(g.between(8, 5000));
  return p;
}

// An operand's precision between lo and hi, within what a value may have.
std::int32_t operand_bits(float_gen& g, std::int32_t lo, std::int32_t hi) {
  return std::min(g.between(lo, hi), MPF_MAX_BITS);
}

int rounds_for(std::int32_t p) { return (p > 20000 ? 4 : p > 1000 ? 25 : 100) * kVolume; }

// round_P(x) into r.
void round_to(mpfr_srcptr x, mpfr_prec_t p, mpfr_ptr r) {
  mpfr_set_prec(r, p);
  mpfr_set(r, x, MPFR_RNDN);
}

// s_mpf_incf(t, b) at precision p, t already at p: the sum rounded once,
// unless one operand lies more than p + 1 orders below the other.
void incf_ref(mpfr_srcptr t, mpfr_srcptr b, mpfr_prec_t p, mpfr_ptr r) {
  if (mpfr_zero_p(b)) return round_to(t, p, r);
  if (mpfr_zero_p(t)) return round_to(b, p, r);
  const long d = static_cast<long>(mpfr_get_exp(t)) - static_cast<long>(mpfr_get_exp(b));
  if (d > p + 1) return round_to(t, p, r);
  if (-d > p + 1) return round_to(b, p, r);
  mpfr_set_prec(r, p);
  mpfr_add(r, t, b, MPFR_RNDN);
}

void add_ref(mpfr_srcptr a, mpfr_srcptr b, bool same_record, mpfr_prec_t p, mpfr_ptr r) {
  if (mpfr_zero_p(a)) return round_to(b, p, r);
  if (mpfr_zero_p(b)) return round_to(a, p, r);
  if (same_record) {
    round_to(a, p, r);
    mpfr_mul_2ui(r, r, 1, MPFR_RNDN);
    return;
  }
  fr t(p);
  round_to(a, p, t);
  incf_ref(t, b, p, r);
}

void sub_ref(mpfr_srcptr a, mpfr_srcptr b, bool same_record, mpfr_prec_t p, mpfr_ptr r) {
  fr nb(mpfr_get_prec(b));
  mpfr_neg(nb, b, MPFR_RNDN);
  if (mpfr_zero_p(b)) return round_to(a, p, r);
  if (mpfr_zero_p(a)) return round_to(nb, p, r);
  if (same_record) {
    mpfr_set_prec(r, p);
    mpfr_set_zero(r, 1);
    return;
  }
  fr t(p);
  round_to(nb, p, t);
  incf_ref(t, a, p, r);
}

// The division's recipe on integers: the dividend rounded to p bits, shifted
// left by s, divided with truncation, the quotient rounded once.
void div_ref(const mp_float& a, const mp_float& b, bool same_record, mpfr_prec_t p, mpfr_ptr r) {
  mpfr_set_prec(r, p);
  if (mpf_is_zero(a)) return mpfr_set_zero(r, 1);
  if (same_record) return (void)mpfr_set_ui(r, 1, MPFR_RNDN);
  fr fa, t(p);
  to_mpfr(a, fa);
  mpfr_set(t, fa, MPFR_RNDN);
  zint tm, bm;
  std::int64_t te = mpfr_get_z_2exp(tm, t);
  const auto tl = static_cast<std::int64_t>(mpz_sizeinbase(tm, 2));
  mpz_mul_2exp(tm, tm, static_cast<mp_bitcnt_t>(p - tl));
  te -= p - tl;
  to_mpz(b.mantissa, bm);
  const std::int64_t s = static_cast<std::int64_t>(mpz_sizeinbase(bm, 2)) + 1;
  mpz_mul_2exp(tm, tm, static_cast<mp_bitcnt_t>(s));
  mpz_tdiv_q(tm, tm, bm);
  mpfr_set_z_2exp(r, tm, static_cast<mpfr_exp_t>(te - s - b.exponent), MPFR_RNDN);
}

// Runs c = op(a, b) in the aliasing pattern; returns the record holding c.
template <class Op>
mp_float& apply(alias mode, mp_float& a, mp_float& b, mp_float& c, Op op) {
  switch (mode) {
    case alias::none: op(a, b, c); return c;
    case alias::c_is_a: op(a, b, a); return a;
    case alias::c_is_b: op(a, b, b); return b;
    case alias::a_is_b: op(a, a, c); return c;
    case alias::all: op(a, a, a); return a;
  }
  return c;
}

// Mostly non-zero, with an order within a few hundred of 1.
void random_operand(float_gen& g, mp_float& a) {
  if (g.below(24) == 0) return mpf_set_zero(a);
  g.value(a, g.between(-400, 400) - a.bitprec);
}

// Operand b placed relative to a: near, around the drop threshold, far away,
// or cancelling a in its leading bits.
void partner(float_gen& g, const mp_float& a, mp_float& b) {
  if (mpf_is_zero(a)) return random_operand(g, b);
  const std::int32_t p = b.bitprec;
  const std::int32_t oa = s_mpf_order(a);
  const std::int64_t widest = a.bitprec > p ? a.bitprec : p;
  const std::int64_t side = g.coin() ? 1 : -1;
  std::int64_t ob = oa;
  switch (g.below(6)) {
    case 0: ob += g.between(-3, 3); break;
    case 1: ob += side * (widest + g.between(-2, 3)); break;  // the drop threshold
    case 2: ob += g.between(-3 * p, 3 * p); break;
    case 3: ob += side * g.between(0, 2000000); break;
    case 4: {  // -a (or a) rounded or extended to b's precision, low bits disturbed
      zint m;
      to_mpz(a.mantissa, m);
      const bool a_negative = mpz_sgn(m.z) < 0;
      mpz_abs(m, m);
      std::int64_t e = a.exponent;
      const std::int64_t shift = std::int64_t{p} - a.bitprec;
      if (shift >= 0) {
        mpz_mul_2exp(m, m, static_cast<mp_bitcnt_t>(shift));
      } else {
        mpz_tdiv_q_2exp(m, m, static_cast<mp_bitcnt_t>(-shift));
      }
      e -= shift;
      const std::int32_t k = g.between(0, p - 2);
      for (std::uint32_t i = g.below(3) + 1; i > 0; --i)
        mpz_combit(m, g.below(static_cast<std::uint32_t>(k) + 1));
      mpz_setbit(m, static_cast<mp_bitcnt_t>(p - 1));
      if (a_negative == (g.below(4) == 0)) mpz_neg(m, m);  // mostly cancelling
      set_raw(b, m, static_cast<std::int32_t>(e));
      return;
    }
    default: ob += g.between(-70, 70);
  }
  g.value(b, static_cast<std::int32_t>(ob - p));
}

using float_op = std::function<void(const mp_float&, const mp_float&, mp_float&)>;
using ref_op = std::function<void(const mp_float&, const mp_float&, bool, mpfr_prec_t, mpfr_ptr)>;

// One case: a at pa, b at pb, the destination at pc; the aliasing patterns
// force the matching precisions.
::testing::AssertionResult run_case(float_gen& g, alias mode, std::int32_t pa, std::int32_t pb,
                                    std::int32_t pc, const float_op& op, const ref_op& ref,
                                    bool zero_b_allowed) {
  if (mode == alias::c_is_a || mode == alias::all) pa = pc;
  if (mode == alias::c_is_b) pb = pc;
  if (mode == alias::a_is_b || mode == alias::all) pb = pa;
  flt a(pa), b(pb), c(pc);
  random_operand(g, a);
  if (mpf_is_zero(a) || g.below(24) == 0)
    random_operand(g, b);
  else
    partner(g, a, b);
  const bool one_operand = mode == alias::a_is_b || mode == alias::all;
  if (!zero_b_allowed && mpf_is_zero(b)) g.value(b, -b.v.bitprec);
  if (!zero_b_allowed && one_operand && mpf_is_zero(a)) g.value(a, -a.v.bitprec);
  g.value(c, 17);  // a destination with an old value to overwrite
  fr want, fa, fb;
  ref(a, one_operand ? a.v : b.v, one_operand, pc, want);
  to_mpfr(a, fa);
  to_mpfr(b, fb);
  mp_float& r = apply(mode, a.v, b.v, c.v, op);
  ::testing::AssertionResult ok = same(r, want);
  if (!ok) {
    return ok << " [" << alias_name(mode) << "] a = " << text(fa) << " at " << pa
              << ", b = " << text(fb) << " at " << pb << ", c at " << pc;
  }
  if (&r != &a.v) {
    ok = same(a, fa);
    if (!ok) return ok << " (a changed) [" << alias_name(mode) << "]";
  }
  if (&r != &b.v) {
    ok = same(b, fb);
    if (!ok) return ok << " (b changed) [" << alias_name(mode) << "]";
  }
  return ::testing::AssertionSuccess();
}

void run_all_precisions(const float_op& op, const ref_op& ref, bool wider_operands,
                        bool zero_b_allowed = true) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_text(seed));
  float_gen g(seed);
  for (std::int32_t p : precisions(g)) {
    SCOPED_TRACE("precision " + std::to_string(p));
    for (alias mode : kAliases) {
      for (int i = 0; i < rounds_for(p); ++i) {
        std::int32_t pa = p, pb = p;
        if (wider_operands) {
          pa = g.coin() ? p : operand_bits(g, p + 1, 2 * p + 70);
          pb = g.coin() ? p : operand_bits(g, p + 1, 2 * p + 70);
        }
        ASSERT_TRUE(run_case(g, mode, pa, pb, p, op, ref, zero_b_allowed)) << "round " << i;
      }
    }
  }
}

ref_op exact_ref(int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t)) {
  return [f](const mp_float& a, const mp_float& b, bool, mpfr_prec_t p, mpfr_ptr r) {
    fr fa, fb;
    to_mpfr(a, fa);
    to_mpfr(b, fb);
    mpfr_set_prec(r, p);
    f(r, fa, fb, MPFR_RNDN);
  };
}

ref_op staged_ref(void (*f)(mpfr_srcptr, mpfr_srcptr, bool, mpfr_prec_t, mpfr_ptr)) {
  return [f](const mp_float& a, const mp_float& b, bool same_record, mpfr_prec_t p, mpfr_ptr r) {
    fr fa, fb;
    to_mpfr(a, fa);
    to_mpfr(b, fb);
    f(fa, fb, same_record, p, r);
  };
}

}  // namespace

TEST(FloatRandom, MulIsCorrectlyRounded) {
  run_all_precisions(mpf_mul, exact_ref(mpfr_mul), false);
}

TEST(FloatRandom, MulOfMixedPrecisionsIsCorrectlyRounded) {
  run_all_precisions(mpf_mul, exact_ref(mpfr_mul), true);
}

TEST(FloatRandom, AddAtTheDestinationPrecisionIsCorrectlyRounded) {
  run_all_precisions(mpf_add, exact_ref(mpfr_add), false);
}

TEST(FloatRandom, SubAtTheDestinationPrecisionIsCorrectlyRounded) {
  run_all_precisions(mpf_sub, exact_ref(mpfr_sub), false);
}

TEST(FloatRandom, AddOfWiderOperandsRoundsTwice) {
  run_all_precisions(mpf_add, staged_ref(add_ref), true);
}

TEST(FloatRandom, SubOfWiderOperandsRoundsTwice) {
  run_all_precisions(mpf_sub, staged_ref(sub_ref), true);
}

TEST(FloatRandom, DivFollowsTheTruncatingRecipe) {
  run_all_precisions(mpf_div, div_ref, true, false);
}

TEST(FloatRandom, DivByZeroRaises) {
  flt a(64, 5), z(64);
  EXPECT_THROW(mpf_div(a, z, a), MPXRange);
}

TEST(FloatRandom, SqrIsCorrectlyRounded) {
  const float_op sqr = [](const mp_float& a, const mp_float&, mp_float& c) { mpf_sqr(a, c); };
  const ref_op ref = [](const mp_float& a, const mp_float&, bool, mpfr_prec_t p, mpfr_ptr r) {
    fr fa;
    to_mpfr(a, fa);
    mpfr_set_prec(r, p);
    mpfr_sqr(r, fa, MPFR_RNDN);
  };
  run_all_precisions(sqr, ref, true);
}

TEST(FloatRandom, MulIntAndMulPow2AreCorrectlyRounded) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_text(seed));
  float_gen g(seed);
  for (std::int32_t p : precisions(g)) {
    for (int i = 0; i < 4 * rounds_for(p); ++i) {
      const bool in_place = g.coin();
      const std::int32_t pa = in_place ? p : operand_bits(g, 8, 2 * p + 70);
      flt a(pa), c(p);
      random_operand(g, a);
      mp_digit n = 0;
      switch (g.below(4)) {
        case 0: n = g.below(37); break;
        case 1: n = MP_DIGIT_MASK - g.below(2); break;
        default: n = g.below(0x80000000u);
      }
      const std::int32_t k = g.between(-5000, 5000);
      fr fa, want(p);
      to_mpfr(a, fa);
      mpfr_mul_ui(want, fa, n, MPFR_RNDN);
      mp_float& r = in_place ? a.v : c.v;
      mpf_mul_int(a, n, r);
      ASSERT_TRUE(same(r, want)) << "n = " << n << ", a = " << text(fa);
      set_raw(a, zint().z, 0);
      flt b(pa);
      mpfr_set_prec(want, p);
      mpfr_mul_2si(want, fa, k, MPFR_RNDN);
      {
        zint m;
        mpfr_exp_t e = 0;
        if (!mpfr_zero_p(fa)) {
          fr exact(pa);
          mpfr_set(exact, fa, MPFR_RNDN);
          e = mpfr_get_z_2exp(m, exact);
          const auto len = static_cast<std::int32_t>(mpz_sizeinbase(m, 2));
          mpz_mul_2exp(m, m, static_cast<mp_bitcnt_t>(pa - len));
          e -= pa - len;
        }
        set_raw(b, m, static_cast<std::int32_t>(e));
      }
      mp_float& r2 = in_place ? b.v : c.v;
      mpf_mul_pow2(b, k, r2);
      ASSERT_TRUE(same(r2, want)) << "k = " << k << ", a = " << text(fa);
    }
  }
}

// Powers by right-to-left binary exponentiation, each product and square
// rounded to the destination's precision; negative exponents start from the
// truncating reciprocal.
TEST(FloatRandom, PowersFollowTheSquareAndMultiplyLoop) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_text(seed));
  float_gen g(seed);
  for (std::int32_t p : {8, 64, 240, 3322}) {
    for (int i = 0; i < rounds_for(p); ++i) {
      const bool in_place = g.coin();
      flt a(in_place ? p : operand_bits(g, 8, p + 64)), c(p), one(mpf_default_bits);
      g.value(a, g.between(-3, 3) - a.v.bitprec);
      const std::int32_t n = g.between(-300, 300);
      fr base(p), want(p), fa;
      to_mpfr(a, fa);
      if (n < 0) {
        mpf_set_one(one);
        div_ref(one, a, false, p, base);
      } else {
        mpfr_set(base, fa, MPFR_RNDN);
      }
      mpfr_set_ui(want, 1, MPFR_RNDN);
      for (std::uint32_t k = n < 0 ? -n : n; k != 0;) {
        if ((k & 1u) != 0) mpfr_mul(want, want, base, MPFR_RNDN);
        k >>= 1;
        if (k != 0) mpfr_sqr(base, base, MPFR_RNDN);
      }
      mp_float& r = in_place ? a.v : c.v;
      mpf_expt_int(a, n, r);
      ASSERT_TRUE(same(r, want)) << "n = " << n << ", a = " << text(fa);
    }
  }
}

// Comparison is exact across precisions: values of equal order held at
// different precisions, equal values, and values a last bit apart.
TEST(FloatRandom, CompareMatchesMpfrAcrossPrecisions) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_text(seed));
  float_gen g(seed);
  for (int i = 0; i < 3000 * kVolume; ++i) {
    flt a(g.between(8, 400)), b(g.between(8, 400));
    random_operand(g, a);
    if (g.below(4) == 0) {
      random_operand(g, b);
    } else if (g.coin()) {
      mpf_copy(a, b);  // a rounded or widened to b's precision
      if (g.coin()) mpf_flip_sign(b);
    } else {
      partner(g, a, b);
    }
    fr fa, fb;
    to_mpfr(a, fa);
    to_mpfr(b, fb);
    const int want = mpfr_cmp(fa, fb), want_abs = mpfr_cmpabs(fa, fb);
    ASSERT_EQ(mpf_compare(a, b), (want > 0) - (want < 0)) << text(fa) << " vs " << text(fb);
    ASSERT_EQ(mpf_compare_abs(a, b), (want_abs > 0) - (want_abs < 0))
        << text(fa) << " vs " << text(fb);
    ASSERT_EQ(mpf_compare(a, a), 0);
  }
}
