#include "coef_words.h"

#include <cstdint>
#include <utility>

#include "int_internal.h"
#include "word_float.h"

using namespace wordf;

namespace {

// Beyond about 450 x 450 words mp_float's recursive products beat schoolbook.
std::int64_t g_schoolbook_limit = 200000;

// A long product through mp_float; the result goes into t like
// product_full's. False when it leaves the band.
bool product_by_mp_float(const wval& power, const mp_float& coef, const layout& L, word* t, wval& term) {
  mpf_temp p, exact;
  store_value(power, L, p);
  mpf_mul(p, coef, exact);
  term = wval{t};
  return load_value(exact, L, term);
}

// a * b, with b given both ways: schoolbook on words up to the limit,
// mp_float beyond it. False when the product leaves the band.
bool full_product(const wval& a, const wval& b, const mp_float& b_float, const layout& L, word* t, wval& out) {
  if (std::int64_t{words_in(a, L)} * words_in(b, L) <= g_schoolbook_limit) {
    out = product_full(a, b, L, t);
    return in_band(out, L);
  }
  return product_by_mp_float(a, b_float, L, t, out);
}

}  // namespace

void set_schoolbook_limit(std::int64_t words_product) { g_schoolbook_limit = words_product; }

std::int64_t schoolbook_limit() { return g_schoolbook_limit; }

bool poly_value_in_words(const tarr& cs, const mp_float& x, mp_float& y) {
  const layout L(mpf_default_bits);
  factor fx;
  if (y.bitprec != L.P || !load_factor(x, L, fx)) return false;
  mpk::scratch_frame frame;
  word* w = frame.take_words(4 * static_cast<std::size_t>(L.w) + L.work_words());
  wval power{w}, sum{w + L.w}, next{w + 2 * L.w}, coef{w + 3 * L.w};
  word* t = w + 4 * L.w;
  word* buf = t + L.product_words();
  set_one(power, L);
  bool ok = true;
  for (std::size_t i = 0; i < cs.size(); ++i) {
    if (i > 0) {
      copy_value(product(power, fx, L, t, power.e0), L, power);
      ok = ok && in_band(power, L);
    }
    if (!load_value(cs[i], L, coef)) return false;
    wval term;
    if (!full_product(power, coef, cs[i], L, t, term)) return false;
    sum_into(sum, term, L, buf, next);
    std::swap(sum, next);
    ok = ok && in_band(sum, L);
  }
  if (!ok) return false;
  store_value(sum, L, y);
  return true;
}

bool diff_product_in_words(const tarr& xs, const mp_float& xk, int m, mp_float& p) {
  const layout L(mpf_default_bits);
  if (p.bitprec != L.P) return false;
  mpk::scratch_frame frame;
  word* w = frame.take_words(2 * static_cast<std::size_t>(L.w) + L.work_words());
  wval prod{w}, wide{w + L.w};
  word* t = w + 2 * L.w;
  set_one(prod, L);
  mpf_temp diff;
  bool ok = true;
  for (int i = 0; i <= m; ++i) {
    mpf_sub(xk, xs[i], diff);
    // The difference of two machine numbers mostly fits a word; one of far
    // apart exponents takes the full product.
    factor f;
    wval next;
    if (load_factor(diff, L, f)) {
      next = product(prod, f, L, t, prod.e0);
    } else if (!load_value(diff, L, wide) || !full_product(prod, wide, diff, L, t, next)) {
      return false;
    }
    copy_value(next, L, prod);
    ok = ok && in_band(prod, L);
  }
  if (!ok) return false;
  store_value(prod, L, p);
  return true;
}
