// The exact reference of the certificate tests: the build's polynomial in
// exact rationals (GMP's mpq_t, test-only), and decimal text read exactly.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "approx.h"
#include "mp_real.h"

// After our headers: GMP names its own float routines mpf_* through macros,
// which must not reach the inline code of mp_real.h.
#include <gmp.h>

namespace exact {

// An mpq_t that clears itself.
struct rat {
  mpq_t q;
  rat() { mpq_init(q); }
  rat(const rat& o) {
    mpq_init(q);
    mpq_set(q, o.q);
  }
  rat& operator=(const rat& o) {
    mpq_set(q, o.q);
    return *this;
  }
  ~rat() { mpq_clear(q); }
  operator mpq_ptr() { return q; }
  operator mpq_srcptr() const { return q; }
};

// mpq_sgn is a macro that needs a pointer.
inline int sgn(mpq_srcptr q) { return mpq_sgn(q); }

inline void from_float(const mp_float& a, mpq_ptr out) {
  mpz_t z;
  mpz_init(z);
  if (a.mantissa.used > 0)
    mpz_import(z, static_cast<size_t>(a.mantissa.used), -1, sizeof(mp_digit), 0, 1, a.mantissa.pdigits);
  if (a.mantissa.sign != 0) mpz_neg(z, z);
  mpq_set_z(out, z);
  mpz_clear(z);
  if (a.exponent > 0) mpq_mul_2exp(out, out, static_cast<mp_bitcnt_t>(a.exponent));
  if (a.exponent < 0) mpq_div_2exp(out, out, static_cast<mp_bitcnt_t>(-static_cast<std::int64_t>(a.exponent)));
}

inline std::vector<rat> from_tarr(const tarr& t) {
  std::vector<rat> out(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) from_float(t[i], out[i]);
  return out;
}

// The build's polynomial in exact arithmetic: Newton coefficients in the
// points' order (zero where an X repeats), then the Newton form multiplied
// out. Same polynomial as the engine's steps taken exactly.
inline std::vector<rat> build_exactly(const tarr& xs_in, const tarr& ys_in) {
  const std::vector<rat> xs = from_tarr(xs_in), ys = from_tarr(ys_in);
  const std::size_t n = xs.size();
  std::vector<rat> a(n);
  rat v, w, d;
  for (std::size_t k = 0; k < n; ++k) {
    // v = P_(k-1)(x_k) nested, w = w_k(x_k).
    mpq_set_ui(v, 0, 1);
    for (std::size_t j = k; j-- > 0;) {
      mpq_sub(d, xs[k], xs[j]);
      mpq_mul(v, v, d);
      mpq_add(v, v, a[j]);
    }
    mpq_set_ui(w, 1, 1);
    for (std::size_t j = 0; j < k; ++j) {
      mpq_sub(d, xs[k], xs[j]);
      mpq_mul(w, w, d);
    }
    if (sgn(w) == 0) continue;  // a repeated X: the coefficient stays 0
    mpq_sub(v, ys[k], v);
    mpq_div(a[k], v, w);
  }
  std::vector<rat> c(n);
  if (n == 0) return c;
  mpq_set(c[0], a[n - 1]);
  std::size_t len = 1;
  for (std::size_t k = n - 1; k-- > 0;) {
    mpq_set(c[len], c[len - 1]);
    for (std::size_t j = len - 1; j >= 1; --j) {
      mpq_mul(d, xs[k], c[j]);
      mpq_sub(c[j], c[j - 1], d);
    }
    mpq_mul(c[0], xs[k], c[0]);
    mpq_neg(c[0], c[0]);
    mpq_add(c[0], c[0], a[k]);
    ++len;
  }
  return c;
}

// Decimal number text ("-1.25E-3", "0.5", with '.' or another separator)
// read exactly; false for anything else.
inline bool read_decimal(const std::string& text, char separator, mpq_ptr out) {
  std::string digits;
  std::size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  long frac = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      if (point) ++frac;
    } else if (c == separator && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits.empty()) return false;
  long e = 0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    e = std::stol(text.substr(i + 1));
    i = text.size();
  }
  if (i != text.size()) return false;
  mpz_t z, p;
  mpz_init_set_str(z, digits.c_str(), 10);
  mpz_init(p);
  mpq_set_z(out, z);
  const long scale = e - frac;
  mpz_ui_pow_ui(p, 10, static_cast<unsigned long>(scale < 0 ? -scale : scale));
  if (scale >= 0) {
    mpz_mul(z, z, p);
    mpq_set_z(out, z);
  } else {
    mpq_set_z(out, z);
    mpq_t den;
    mpq_init(den);
    mpq_set_z(den, p);
    mpq_div(out, out, den);
    mpq_clear(den);
  }
  if (neg) mpq_neg(out, out);
  mpz_clear(z);
  mpz_clear(p);
  return true;
}

// The place of the leading digit of a non-zero rational: 10^L <= |q| < 10^(L+1).
inline long leading_place(mpq_srcptr q) {
  rat a, t;
  mpq_abs(a, q);
  const double approx = std::log10(std::fabs(mpq_get_d(a)));
  long L = std::isfinite(approx) ? static_cast<long>(std::floor(approx)) : 0;
  if (!std::isfinite(approx)) {
    // Far outside a double's range: from the sizes of numerator and denominator.
    L = static_cast<long>((static_cast<double>(mpz_sizeinbase(mpq_numref(a.q), 2)) -
                           static_cast<double>(mpz_sizeinbase(mpq_denref(a.q), 2))) * 0.30103);
  }
  auto pow10 = [](long k, mpq_ptr out) {
    mpz_t p;
    mpz_init(p);
    mpz_ui_pow_ui(p, 10, static_cast<unsigned long>(k < 0 ? -k : k));
    mpq_set_z(out, p);
    if (k < 0) mpq_inv(out, out);
    mpz_clear(p);
  };
  for (;;) {
    pow10(L, t);
    if (mpq_cmp(a, t) < 0) {
      --L;
      continue;
    }
    pow10(L + 1, t);
    if (mpq_cmp(a, t) >= 0) {
      ++L;
      continue;
    }
    return L;
  }
}

// The digits of text T that are right against the exact value: the largest
// k <= max_digits with |T - exact| < 0.5 * 10^(L - k + 1), L the place of T's
// leading digit; T = 0 has them all only when the exact value is 0.
inline int right_digits(const std::string& text, char separator, mpq_srcptr exact_value,
                        int max_digits) {
  rat t, diff, unit;
  if (!read_decimal(text, separator, t)) return -1;
  mpq_sub(diff, t, exact_value);
  mpq_abs(diff, diff);
  if (sgn(diff) == 0) return max_digits;
  if (sgn(t) == 0) return 0;
  const long L = leading_place(t);
  // 0.5 * 10^(L - k + 1) falls as k grows: the largest k below the error.
  auto holds = [&](int k) {
    const long p = L - k + 1;
    mpz_t z;
    mpz_init(z);
    mpz_ui_pow_ui(z, 10, static_cast<unsigned long>(p < 0 ? -p : p));
    mpq_set_z(unit, z);
    mpz_clear(z);
    if (p < 0) mpq_inv(unit, unit);
    mpq_div_2exp(unit, unit, 1);
    return mpq_cmp(diff, unit) < 0;
  };
  int lo = 0, hi = max_digits;  // holds(lo) (k = 0 claims nothing)
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (holds(mid)) lo = mid;
    else hi = mid - 1;
  }
  const int k = lo;
  return k;
}

// q correctly rounded to `digits` significant digits (ties to even) in the
// writer's syntax; `tie` tells whether q lies exactly half way.
inline std::string rounded(mpq_srcptr q, int digits, bool* tie = nullptr) {
  if (tie) *tie = false;
  if (sgn(q) == 0) return "0." + std::string(static_cast<std::size_t>(digits - 1), '0');
  rat a;
  mpq_abs(a, q);
  long L = leading_place(a);
  const long k = digits - 1 - L;
  mpz_t p, num, den, N, r;
  mpz_inits(p, num, den, N, r, nullptr);
  mpz_ui_pow_ui(p, 10, static_cast<unsigned long>(k < 0 ? -k : k));
  mpz_set(num, mpq_numref(a.q));
  mpz_set(den, mpq_denref(a.q));
  if (k >= 0) mpz_mul(num, num, p);
  else mpz_mul(den, den, p);
  mpz_fdiv_qr(N, r, num, den);
  mpz_mul_2exp(r, r, 1);
  const int c = mpz_cmp(r, den);
  if (tie) *tie = c == 0;
  if (c > 0 || (c == 0 && mpz_odd_p(N))) mpz_add_ui(N, N, 1);
  mpz_ui_pow_ui(p, 10, static_cast<unsigned long>(digits));
  if (mpz_cmp(N, p) >= 0) {  // rounded up to 10^digits
    mpz_tdiv_q_ui(N, N, 10);
    ++L;
  }
  char* text = mpz_get_str(nullptr, 10, N);
  const std::string d(text);
  void (*release)(void*, size_t);
  mp_get_memory_functions(nullptr, nullptr, &release);
  release(text, d.size() + 1);
  mpz_clears(p, num, den, N, r, nullptr);
  std::string out = sgn(q) < 0 ? "-" : "";
  out += d.substr(0, 1) + "." + d.substr(1);
  if (L != 0) out += (L > 0 ? "E+" : "E") + std::to_string(L);
  return out;
}

// The magnitude m * 2^e as a rational.
inline void from_mag(std::uint64_t m, std::int64_t e, mpq_ptr out) {
  mpz_t z;
  mpz_init(z);
  mpz_import(z, 1, -1, sizeof m, 0, 0, &m);
  mpq_set_z(out, z);
  mpz_clear(z);
  if (e >= 0) mpq_mul_2exp(out, out, static_cast<mp_bitcnt_t>(e));
  else mpq_div_2exp(out, out, static_cast<mp_bitcnt_t>(-e));
}

}  // namespace exact
