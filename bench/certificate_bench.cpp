// What a certificate costs beside the build, and what it certifies, on the
// engine bench's points (X = i/8 + 1/8) and on Chebyshev points, at 1000 and
// 10000 digits; and the working precision that correct digits need.
//
//   nodalix_certificate_bench [points [runs [exact]]]   (default 300 3 0)
//
// Builds and certificates alternate; medians of processor and wall time are
// printed (the certificate runs on one thread; a build on two threads counts
// both in its processor time). A Calculate's certificate is timed beside the
// evaluation it certifies. The coefficient texts are made once,
// as the writer makes them, and handed to the certificate; their own cost is
// printed beside. With exact = 1 the equally spaced sets are also built in
// exact rationals (GMP, a measuring oracle only) to count the digits that
// are actually right.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "approx.h"
#include "certificate.h"

// Last: GMP names its float routines mpf_* through macros.
#include <gmp.h>

namespace {

// The engine bench's Y; X equally spaced or at Chebyshev nodes on [-1, 1].
long double point_x(int i, int n, bool chebyshev) {
  if (!chebyshev) return static_cast<long double>(i) / 8 + 0.125L;
  return cosl(3.14159265358979323846264338327950288L * (2 * i + 1) / (2 * n));
}
long double point_y(int i) { return static_cast<long double>((i * 7919) % 1001 - 500); }

struct Points {
  tarr xs, ys;
  Points(int n, bool chebyshev) {
    tarr_resize(xs, static_cast<std::size_t>(n));
    tarr_resize(ys, static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      mpf_set_ext(xs[static_cast<std::size_t>(i)], point_x(i, n, chebyshev));
      mpf_set_ext(ys[static_cast<std::size_t>(i)], point_y(i));
    }
  }
};

// The weakest count of right digits against the exact polynomial, from the
// points' divided differences in rationals.
int right_digits_exactly(const Points& p, const build_certificate& c, int digits) {
  const std::size_t n = p.xs.size();
  auto to_q = [](const mp_float& a, mpq_t q) {
    mpz_t z;
    mpz_init(z);
    mpz_import(z, static_cast<size_t>(a.mantissa.used), -1, sizeof(mp_digit), 0, 1, a.mantissa.pdigits);
    if (a.mantissa.sign) mpz_neg(z, z);
    mpq_set_z(q, z);
    if (a.exponent >= 0) mpq_mul_2exp(q, q, static_cast<mp_bitcnt_t>(a.exponent));
    else mpq_div_2exp(q, q, static_cast<mp_bitcnt_t>(-static_cast<long>(a.exponent)));
    mpz_clear(z);
  };
  std::vector<mpq_t> x(n), dd(n), coef(n);
  for (std::size_t i = 0; i < n; ++i) {
    mpq_inits(x[i], dd[i], coef[i], nullptr);
    to_q(p.xs[i], x[i]);
    to_q(p.ys[i], dd[i]);
  }
  mpq_t t, u;
  mpq_inits(t, u, nullptr);
  for (std::size_t j = 1; j < n; ++j)
    for (std::size_t k = n - 1; k >= j; --k) {
      mpq_sub(t, dd[k], dd[k - 1]);
      mpq_sub(u, x[k], x[k - j]);
      mpq_div(dd[k], t, u);
    }
  mpq_set(coef[0], dd[n - 1]);
  for (std::size_t k = n - 1, len = 1; k-- > 0; ++len) {
    mpq_set(coef[len], coef[len - 1]);
    for (std::size_t j = len - 1; j >= 1; --j) {
      mpq_mul(t, x[k], coef[j]);
      mpq_sub(coef[j], coef[j - 1], t);
    }
    mpq_mul(coef[0], x[k], coef[0]);
    mpq_neg(coef[0], coef[0]);
    mpq_add(coef[0], coef[0], dd[k]);
  }
  int weakest = digits;
  mpq_t w, half;
  mpq_inits(w, half, nullptr);
  for (std::size_t i = 0; i < n; ++i) {
    // |text - exact| < 0.5 * 10^(lead - k + 1): the largest such k.
    const std::string& text = c.coefficients[i].text;
    mpq_set_str(w, "0", 10);
    std::string digits_only;
    std::size_t e = text.find('E');
    const long exp10 = e == std::string::npos ? 0 : std::stol(text.substr(e + 1));
    for (char ch : text.substr(0, e)) if (ch >= '0' && ch <= '9') digits_only += ch;
    mpz_t m, p10;
    mpz_inits(m, p10, nullptr);
    mpz_set_str(m, digits_only.c_str(), 10);
    if (text[0] == '-') mpz_neg(m, m);
    mpq_set_z(w, m);
    const long scale = exp10 - static_cast<long>(digits_only.size()) + 1;
    mpz_ui_pow_ui(p10, 10, static_cast<unsigned long>(std::labs(scale)));
    mpq_set_z(t, p10);
    if (scale >= 0) mpq_mul(w, w, t);
    else mpq_div(w, w, t);
    mpq_sub(w, w, coef[i]);
    mpq_abs(w, w);
    auto holds = [&](int k) {
      const long place = exp10 - k + 1;
      mpz_ui_pow_ui(p10, 10, static_cast<unsigned long>(std::labs(place)));
      mpq_set_z(half, p10);
      if (place < 0) mpq_inv(half, half);
      mpq_div_2exp(half, half, 1);
      return mpq_cmp(w, half) < 0;
    };
    int lo = 0, hi = digits;
    while (lo < hi) {
      const int mid = (lo + hi + 1) / 2;
      if (holds(mid)) lo = mid;
      else hi = mid - 1;
    }
    weakest = std::min(weakest, lo);
    mpz_clears(m, p10, nullptr);
  }
  mpq_clears(t, u, w, half, nullptr);
  for (std::size_t i = 0; i < n; ++i) mpq_clears(x[i], dd[i], coef[i], nullptr);
  return weakest;
}

void run(int n, std::uint16_t digits, bool chebyshev, int runs, bool exact, bool correct) {
  mpf_set_default_digits(digits);
  const Points p(n, chebyshev);
  tarr cs;
  std::vector<std::string> texts;
  build_certificate cert;
  std::vector<Timing> build, write, certify;
  for (int r = 0; r < runs; ++r) {
    build.push_back(time_of([&] { Interpolate(cs, p.xs, p.ys, n - 1, {}); }));
    write.push_back(time_of([&] { texts = coefficient_texts(cs, digits); }));
    certify.push_back(time_of([&] { cert = certify_build(p.xs, p.ys, cs, texts, digits); }));
  }
  const Timing b = median(build), w = median(write), c = median(certify);
  std::printf("%d %s points at %u digits: %s (working precision %d bits)\n", n,
              chebyshev ? "Chebyshev" : "equally spaced", static_cast<unsigned>(digits),
              build_summary(cert).c_str(), cert.working_bits);
  std::printf("  build %.3f s processor (%.3f s wall); coefficient texts %.3f s; certificate %.3f s "
              "processor (%.3f s wall) = %.1f%% of the build's processor time\n",
              b.cpu, b.wall, w.cpu, c.cpu, c.wall, 100 * c.cpu / b.cpu);
  if (exact) std::printf("  digits actually right in the weakest coefficient: %d\n", right_digits_exactly(p, cert, digits));
  if (correct) {
    // A Calculate at X among the points, read at the file's precision.
    std::vector<Timing> evaluate, bound;
    std::string shown;
    int certain = 0;
    value_certifier certifier(texts);
    Timing first{};
    for (int r = 0; r < runs + 1; ++r) {
      tarr read;
      tarr_resize(read, texts.size());
      for (std::size_t i = 0; i < texts.size(); ++i) mpf_read_decimal(read[i], texts[i].c_str());
      mpf_temp x, y;
      mpf_set_ext(x, 3.0625L);
      long double Y = 0;
      evaluate.push_back(time_of([&] {
        PolyValue(read, x, y);
        Y = mpf_get_ext(y);
      }));
      const Timing t = time_of([&] {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.14Le", Y);
        shown = buf;
        certain = certain_digits(shown, ".", y, certifier.bound(x, y), 15);
      });
      // The first X also parses and reads the texts once for the file.
      if (r == 0) first = t;
      else bound.push_back(t);
    }
    std::printf("  Calculate at X = 3.0625: %s with %d certain digits; evaluation %.4f s, its "
                "certificate %.4f s processor (the first X %.4f s: it reads the texts for the file)\n",
                shown.c_str(), certain, median(evaluate).cpu, median(bound).cpu, first.cpu);
    correct_digits cd;
    const Timing t = time_of([&] { cd = correctly_rounded(p.xs, p.ys, cs, digits); });
    int changed = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) changed += texts[i] != cd.lines[i + 1];
    std::printf("  correct digits: %s at a working precision of %d bits (%d of %zu lines differ from the "
                "file), %.3f s processor\n",
                cd.decided ? "every rounding decided" : "NOT every rounding decided", cd.working_bits,
                changed, texts.size(), t.cpu);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 300;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const bool exact = argc > 3 && std::atoi(argv[3]) != 0;
  if (n < 2 || n > 300) {
    std::fprintf(stderr, "usage: %s [points [runs [exact]]]\n", argv[0]);
    return 2;
  }
  std::printf("medians of %d runs\n", runs);
  for (const std::uint16_t digits : {1000, 10000}) {
    run(n, digits, false, runs, exact, digits == 1000);
    run(n, digits, true, runs, false, false);
  }
  return 0;
}
