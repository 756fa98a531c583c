#include "approx.h"

#include <algorithm>

#include "mp_rows.h"

// Results are built in work records at the destination's precision and
// swapped in at the end, so a destination may be one of the operands.

static void swap_contents(tarr& a, tarr& b) { a.v.swap(b.v); }

void XPower(const mp_float& x, int k, mp_float& r) {
  mpf_temp acc(r.bitprec);
  mpf_set_one(acc);
  for (int i = 0; i < k; ++i) mpf_mul(acc, x, acc);
  mpf_swap(acc, r);
}

// XPower(x, i) is the same chain of rounded products by x for every i, so
// the row value that carries the power from term to term gives the same bits.
void PolyValue(const tarr& cs, const mp_float& x, mp_float& y) { mpf_row_value(cs.data(), cs.size(), x, y); }

void DiffProduct(const tarr& xs, const mp_float& xk, int m, mp_float& p) {
  mpf_diff_product(xs.data(), m, xk, p);
}

// value_at(t) sets t (at the default precision) to PolyValue(cs, xs[k]).
template <class ValueAt>
static void newton_coef(const tarr& xs, const tarr& ys, int k, ValueAt value_at, mp_float& a) {
  mpf_temp coef(a.bitprec);
  DiffProduct(xs, xs[k], k - 1, coef);
  // A zero product means an earlier point shares this X: the point adds
  // nothing, and the division below never sees a zero divisor.
  if (mpf_compare_ext(coef, 0.0L) != 0) {
    mpf_temp t;
    value_at(t.v);
    mpf_sub(ys[k], t, t);
    mpf_div(t, coef, coef);
  }
  mpf_swap(coef, a);
}

void NewtonCoef(const tarr& cs, const tarr& xs, const tarr& ys, int k, mp_float& a) {
  newton_coef(xs, ys, k, [&](mp_float& t) { PolyValue(cs, xs[k], t); }, a);
}

void PolyMul(const tarr& a, const tarr& b, tarr& r) {
  tarr out;
  if (a.size() > 0 && b.size() > 0) tarr_resize(out, a.size() + b.size() - 1);
  mpf_temp t;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j) {
      mpf_mul(a[i], b[j], t);
      mpf_add(out[i + j], t, out[i + j]);
    }
  }
  swap_contents(out, r);
}

// Builds the term into p, reusing p's room; p must not be one of the inputs.
// The general product by the factor [-xm, 1] would first give element i the
// exact copy of p[i-1] (a product by 1 added to 0) and then add p[i] * -xm to
// it; the row product takes exactly those two steps, from the top down.
static void build_newton_term(const tarr& cs, const tarr& xs, const tarr& ys, int k, tarr& p) {
  tarr_resize(p, static_cast<std::size_t>(k) + 1);
  NewtonCoef(cs, xs, ys, k, p[0]);
  mpf_row_mul_linear(xs.data(), k, p.data());
}

void NewtonTerm(const tarr& cs, const tarr& xs, const tarr& ys, int k, tarr& p) {
  tarr out;
  build_newton_term(cs, xs, ys, k, out);
  swap_contents(out, p);
}

void PolySum(const tarr& a, const tarr& b, tarr& r) {
  tarr out;
  tarr_resize(out, std::max(a.size(), b.size()));
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) mpf_add(a[i], b[i], out[i]);
  const tarr& longer = a.size() < b.size() ? b : a;
  for (std::size_t i = common; i < out.size(); ++i) mpf_copy_exact(longer[i], out[i]);
  swap_contents(out, r);
}

// Level 0 copies the first Y; each further level adds one Newton term. The
// levels run bottom up in a loop, which is the order the recursive
// definition produces on its way back up.
void Interpolate(tarr& cs, const tarr& xs, const tarr& ys, int n, const ProgressStep& progress) {
  tarr out;
  if (n < 0) {
    swap_contents(out, cs);
    return;
  }
  out.v.reserve(static_cast<std::size_t>(n) + 1);
  tarr_resize(out, 1);
  mpf_copy_exact(ys[0], out[0]);
  if (progress) progress();
  // Each level's term is built in term's room and summed into out as its
  // values come: out grows by a zero top element, which takes the term's
  // top exactly. The sums also give the next level's PolyValue where the
  // row operation can form it on the way (the same bits).
  // The sums stay on the row operations' words from one level to the
  // next; out's elements are brought up to date before anything else reads
  // them.
  tarr term;
  mpf_temp next_value;
  mpf_kept_sums kept;
  bool have_value = false;
  for (int level = 1; level <= n; ++level) {
    tarr_resize(term, static_cast<std::size_t>(level) + 1);
    if (have_value) {
      newton_coef(xs, ys, level, [&](mp_float& t) { mpf_swap(next_value, t); }, term[0]);
    } else {
      mpf_kept_sums_store(kept, out.data(), out.size());
      NewtonCoef(out, xs, ys, level, term[0]);
    }
    tarr_resize(out, static_cast<std::size_t>(level) + 1);
    if (level < n) {
      have_value =
          mpf_row_mul_linear_add_value(xs.data(), level, term.data(), out.data(), xs[level + 1], next_value, &kept);
    } else {
      mpf_row_mul_linear_add(xs.data(), level, term.data(), out.data(), &kept);
    }
    if (progress) progress();
  }
  mpf_kept_sums_store(kept, out.data(), out.size());
  swap_contents(out, cs);
}
