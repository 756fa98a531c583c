// The reference engine: every routine exactly as the algorithm is written,
// step by step, with no shortcut (fresh powers, general products, vectors
// re-created at each factor, recursion for the levels). The real engine must
// give the same bits.
#pragma once

#include <algorithm>
#include <functional>

#include "approx.h"
#include "mp_real.h"

namespace literal {

// Builds interpolation coefficients, lowest power first, one point at a time. Each level evaluates
// the polynomial so far at the new point, divides what is left of Y by the product of X
// differences, expands that quotient into a term and adds it. cs must therefore hold the previous
// level's sums when a coefficient is formed.
inline void XPower(const mp_float& x, int k, mp_float& r) {
  mpf_set_dbl(r, 1.0);
  for (int i = 0; i < k; ++i) mpf_mul(r, x, r);
}

inline void PolyValue(const tarr& cs, const mp_float& x, mp_float& y) {
  mpf_set_dbl(y, 0.0);
  mpf_temp t;
  // Terms are added from the lowest power up; with rounded sums another order could change the
  // bits. For cs = [1, 3] and x = 2, y goes 0, 1, 7.
  for (std::size_t i = 0; i < cs.size(); ++i) {
    literal::XPower(x, static_cast<int>(i), t);
    mpf_mul(t, cs[i], t);
    mpf_add(y, t, y);
  }
}

inline void DiffProduct(const tarr& xs, const mp_float& xk, int m, mp_float& p) {
  mpf_set_dbl(p, 1.0);
  mpf_temp t;
  // m is inclusive, so m = -1 leaves the empty product, 1.
  for (int i = 0; i <= m; ++i) {
    mpf_sub(xk, xs[i], t);
    mpf_mul(p, t, p);
  }
}

inline void NewtonCoef(const tarr& cs, const tarr& xs, const tarr& ys, int k, mp_float& a) {
  literal::DiffProduct(xs, xs[k], k - 1, a);
  // A repeated X makes the product zero; returning here leaves a at zero and avoids the division.
  if (mpf_compare_ext(a, 0.0L) == 0) return;
  mpf_temp t;
  literal::PolyValue(cs, xs[k], t);
  mpf_sub(ys[k], t, t);
  mpf_div(t, a, a);
}

inline void PolyMul(const tarr& a, const tarr& b, tarr& r) {
  // r is emptied before a and b are read, so it must be neither of them.
  tarr_clear(r);
  tarr_resize(r, a.size() + b.size() - 1);
  for (std::size_t i = 0; i < r.size(); ++i) mpf_set_dbl(r[i], 0.0);
  mpf_temp t;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j) {
      mpf_mul(a[i], b[j], t);
      mpf_add(r[i + j], t, r[i + j]);
    }
  }
}

inline void NewtonTerm(const tarr& cs, const tarr& xs, const tarr& ys, int k, tarr& p) {
  tarr_clear(p);
  tarr_resize(p, 1);
  literal::NewtonCoef(cs, xs, ys, k, p[0]);
  tarr L;
  tarr_resize(L, 2);
  // Each factor [-xs[m], 1] raises the degree by one: [5] with X = 2 becomes [-10, 5].
  for (int m = 0; m < k; ++m) {
    mpf_set_dbl(L[0], 0.0);
    mpf_sub(L[0], xs[m], L[0]);
    mpf_set_dbl(L[1], 1.0);
    tarr q;
    literal::PolyMul(p, L, q);
    tarr_clear(p);
    tarr_resize(p, q.size());
    for (std::size_t i = 0; i < q.size(); ++i) mpf_copy_exact(q[i], p[i]);
  }
}

inline void PolySum(const tarr& a, const tarr& b, tarr& r) {
  tarr_clear(r);
  tarr_resize(r, std::max(a.size(), b.size()));
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) mpf_add(a[i], b[i], r[i]);
  const tarr& longer = a.size() < b.size() ? b : a;
  // Elements past the shorter vector are copied, not added to zero.
  for (std::size_t i = common; i < r.size(); ++i) mpf_copy_exact(longer[i], r[i]);
}

inline void Interpolate(tarr& cs, const tarr& xs, const tarr& ys, int n,
                        const std::function<void()>& progress = {}) {
  if (n == 0) {
    tarr_clear(cs);
    tarr_resize(cs, 1);
    mpf_copy_exact(ys[0], cs[0]);
  } else {
    // The recursion comes first, so progress runs n + 1 times, from level 0 up.
    literal::Interpolate(cs, xs, ys, n - 1, progress);
    tarr T;
    literal::NewtonTerm(cs, xs, ys, n, T);
    tarr S;
    literal::PolySum(T, cs, S);
    tarr_clear(T);
    tarr_clear(cs);
    tarr_resize(cs, S.size());
    for (std::size_t i = 0; i < S.size(); ++i) mpf_copy_exact(S[i], cs[i]);
  }
  if (progress) progress();
}

}  // namespace literal
