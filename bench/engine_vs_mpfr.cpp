// The whole interpolation, timed against the same job written on MPFR: the
// same order of operations with the same two shortcuts (powers kept from one
// term to the next, the term multiplied out by each linear factor in place).
// Runs alternate between the two programs; the median of each and their ratio
// are printed.
//
//   nodalix_engine_bench [points [digits [runs [threads]]]]   (default 300 1000 5 2)
//
// threads 1 keeps the whole Nodalix build on one core, as the MPFR program is;
// 2 lets long row products take a second core while two threads are measured
// to be faster than one (on a busy machine they may not be).
// bench/engine_vs_pari.sh runs this beside PARI/GP's polinterpolate.
#include <mpfr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_timing.h"
#include "approx.h"
#include "mp_rows.h"

namespace {

// The benchmark's points: X = i/8 + 1/8, Y fixed small integers.
long double point_x(int i) { return static_cast<long double>(i) / 8 + 0.125L; }
long double point_y(int i) { return static_cast<long double>((i * 7919) % 1001 - 500); }

double run_nodalix(int n, std::uint16_t digits) {
  mpf_set_default_digits(digits);
  tarr xs, ys, cs;
  tarr_resize(xs, n);
  tarr_resize(ys, n);
  for (int i = 0; i < n; ++i) {
    mpf_set_ext(xs[i], point_x(i));
    mpf_set_ext(ys[i], point_y(i));
  }
  auto t0 = std::chrono::steady_clock::now();
  Interpolate(cs, xs, ys, n - 1, [] {});
  const double seconds = seconds_since(t0);
  // What the build kept for its next one goes back, as after a job in the
  // window, so that the MPFR program meets the allocator as it found it.
  mpf_scratch_release();
  return seconds;
}

// A fixed-capacity vector of MPFR numbers (records never move).
struct mpfr_vec {
  std::vector<__mpfr_struct> v;
  mpfr_prec_t prec;
  mpfr_vec(mpfr_prec_t p, std::size_t capacity) : prec(p) { v.reserve(capacity); }
  ~mpfr_vec() {
    for (auto& x : v) mpfr_clear(&x);
  }
  mpfr_ptr push() {
    v.emplace_back();
    mpfr_init2(&v.back(), prec);
    mpfr_set_zero(&v.back(), 1);
    return &v.back();
  }
  mpfr_ptr operator[](std::size_t i) { return &v[i]; }
};

struct mpfr_temp {
  mpfr_t x;
  explicit mpfr_temp(mpfr_prec_t p) { mpfr_init2(x, p); }
  ~mpfr_temp() { mpfr_clear(x); }
  operator mpfr_ptr() { return x; }
};

double run_mpfr(int n, std::uint16_t digits) {
  mpf_set_default_digits(digits);
  mpfr_prec_t prec = mpf_default_bits;
  mpfr_vec xs(prec, n), ys(prec, n), cs(prec, n), term(prec, n);
  for (int i = 0; i < n; ++i) {
    mpfr_set_ld(xs.push(), point_x(i), MPFR_RNDN);
    mpfr_set_ld(ys.push(), point_y(i), MPFR_RNDN);
  }
  for (int i = 0; i < n; ++i) {
    cs.push();
    term.push();
  }
  mpfr_temp a(prec), t(prec), p(prec), y(prec), negx(prec);
  auto t0 = std::chrono::steady_clock::now();
  mpfr_set(cs[0], ys[0], MPFR_RNDN);
  for (int k = 1; k < n; ++k) {
    // Newton coefficient: the product of differences, then the value of the
    // polynomial so far, powers kept from one term to the next.
    mpfr_set_ui(a, 1, MPFR_RNDN);
    for (int i = 0; i < k; ++i) {
      mpfr_sub(t, xs[k], xs[i], MPFR_RNDN);
      mpfr_mul(a, a, t, MPFR_RNDN);
    }
    if (mpfr_zero_p(a)) {
      mpfr_set_zero(a, 1);
    } else {
      mpfr_set_zero(y, 1);
      mpfr_set_ui(p, 1, MPFR_RNDN);
      for (int i = 0; i < k; ++i) {
        if (i > 0) mpfr_mul(p, p, xs[k], MPFR_RNDN);
        mpfr_mul(t, p, cs[i], MPFR_RNDN);
        mpfr_add(y, y, t, MPFR_RNDN);
      }
      mpfr_sub(t, ys[k], y, MPFR_RNDN);
      mpfr_div(a, t, a, MPFR_RNDN);
    }
    // The term a (X - x0)...(X - x(k-1)), multiplied out in place.
    mpfr_set(term[0], a, MPFR_RNDN);
    for (int m = 0; m < k; ++m) {
      mpfr_neg(negx, xs[m], MPFR_RNDN);
      mpfr_set(term[m + 1], term[m], MPFR_RNDN);
      for (int i = m; i >= 1; --i) {
        mpfr_mul(t, term[i], negx, MPFR_RNDN);
        mpfr_add(term[i], term[i - 1], t, MPFR_RNDN);
      }
      mpfr_mul(term[0], term[0], negx, MPFR_RNDN);
    }
    for (int i = 0; i < k; ++i) mpfr_add(cs[i], term[i], cs[i], MPFR_RNDN);
    mpfr_set(cs[k], term[k], MPFR_RNDN);
  }
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 300;
  int digits = argc > 2 ? std::atoi(argv[2]) : 1000;
  int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  int threads = argc > 4 ? std::atoi(argv[4]) : 2;
  if (n < 1 || digits < 1 || digits > 65535 || runs < 1 || threads < 1 || threads > 2) {
    std::fprintf(stderr, "usage: %s [points [digits [runs [threads]]]]\n", argv[0]);
    return 2;
  }
  mpf_set_row_threads(threads);
  std::vector<double> ours, theirs;
  for (int r = 0; r < runs; ++r) {
    ours.push_back(run_nodalix(n, static_cast<std::uint16_t>(digits)));
    theirs.push_back(run_mpfr(n, static_cast<std::uint16_t>(digits)));
    std::printf("run %d: nodalix %.3f s, mpfr %.3f s\n", r + 1, ours.back(), theirs.back());
  }
  double a = median(ours), b = median(theirs);
  std::printf("%d points at %d digits (%d bits), %d thread%s: nodalix %.3f s, mpfr program %.3f s, ratio %.3f\n",
              n, digits, mpf_default_bits, threads, threads > 1 ? "s" : "", a, b, a / b);
  return 0;
}
