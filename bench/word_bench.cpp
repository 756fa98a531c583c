// The word kernels beside GMP's mpn functions on the same operands: products
// (mpn_mul), squares (mpn_sqr) and quotients (mpn_tdiv_qr of 2n by n words).
// Each row alternates runs of ours and GMP's in this one process and reports
// the medians of thread CPU time and their ratio, so a busy machine slows
// both sides alike.
//
//   nodalix_word_bench                  the table at 50, 450, 2000, 4000, 20000 words
//   nodalix_word_bench sizes N...       the table at other sizes
//   nodalix_word_bench digits N...      products and squares of N-digit mp_int
//                                       spans: the word kernels (mul_digits,
//                                       sqr_digits) against the digit routes
//                                       of mp_product and mp_square
//   nodalix_word_bench with K T3 T4 NTT SK ST3 ST4 SNTT DC -- ARGS
//                                       any of the above with other crossovers
//   nodalix_word_bench sweep METHOD LO HI STEP
//                                       one method against GMP for tuning: mul,
//                                       karatsuba, toom3, toom4, ntt, sqr, sqr-karatsuba,
//                                       sqr-toom3, sqr-toom4, sqr-ntt, div, div-schoolbook
//   nodalix_word_bench loops KIND -- ARGS
//                                       any of these with the schoolbook loops
//                                       capped at KIND (portable, mulx or ifma)
//                                       and the default crossovers of that kind
//   nodalix_word_bench race M1 M2 LO HI STEP
//                                       two of those methods (both products or
//                                       both squares) against each other
#include <gmp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "int_internal.h"
#include "word_arith.h"
#include "word_ops.h"

namespace {

using mpw::word;
using words = std::vector<word>;

words random_words(std::mt19937_64& rng, int n) {
  words w(static_cast<std::size_t>(n));
  for (word& x : w) x = rng();
  w.back() |= word{1} << 63;
  return w;
}

// Seconds per call of f, over enough calls to take about `target` seconds.
double time_once(const std::function<void()>& f, int reps) {
  const double t0 = thread_seconds();
  for (int i = 0; i < reps; ++i) f();
  return (thread_seconds() - t0) / reps;
}

struct pair_result {
  double ours, gmp;
};

// Alternating runs, medians.
pair_result compare(const std::function<void()>& ours, const std::function<void()>& gmp,
                    int rounds = 9, double target = 0.02) {
  ours();
  gmp();
  const double probe = std::max(time_once(gmp, 1), 1e-8);
  const int reps = std::max(1, static_cast<int>(target / probe));
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    a.push_back(time_once(ours, reps));
    b.push_back(time_once(gmp, reps));
  }
  std::nth_element(a.begin(), a.begin() + rounds / 2, a.end());
  std::nth_element(b.begin(), b.begin() + rounds / 2, b.end());
  return {a[rounds / 2], b[rounds / 2]};
}

void print_row(const char* what, int n, const pair_result& r) {
  std::printf("%-9s %7d %14.2f %14.2f %9.2f\n", what, n, r.ours * 1e6, r.gmp * 1e6, r.ours / r.gmp);
  std::fflush(stdout);
}

pair_result product_row(int n, int m, const std::function<void(word*, const word*, int, const word*, int)>& fn) {
  std::mt19937_64 rng(static_cast<std::uint64_t>(n) * 7919 + m);
  const words a = random_words(rng, n), b = random_words(rng, m);
  words r(static_cast<std::size_t>(n + m)), g(r.size());
  return compare([&] { fn(r.data(), a.data(), n, b.data(), m); },
                 [&] { mpn_mul(g.data(), a.data(), n, b.data(), m); });
}

pair_result square_row(int n, const std::function<void(word*, const word*, int)>& fn) {
  std::mt19937_64 rng(static_cast<std::uint64_t>(n) * 104729);
  const words a = random_words(rng, n);
  words r(2 * a.size()), g(r.size());
  return compare([&] { fn(r.data(), a.data(), n); }, [&] { mpn_sqr(g.data(), a.data(), n); });
}

using divide_fn = void (*)(word*, word*, const word*, int, const word*, int);

pair_result divide_row(int n, divide_fn fn) {
  std::mt19937_64 rng(static_cast<std::uint64_t>(n) * 15485863);
  const words a = random_words(rng, 2 * n), b = random_words(rng, n);
  words q(static_cast<std::size_t>(n + 1)), r(static_cast<std::size_t>(n)), gq(q.size()), gr(r.size());
  return compare([&] { fn(q.data(), r.data(), a.data(), 2 * n, b.data(), n); },
                 [&] { mpn_tdiv_qr(gq.data(), gr.data(), 0, a.data(), 2 * n, b.data(), n); });
}

void table(const std::vector<int>& sizes) {
  std::printf("%-9s %7s %14s %14s %9s\n", "operation", "words", "ours cpu us", "GMP cpu us", "ours/GMP");
  for (int n : sizes) print_row("product", n, product_row(n, n, mpw::mul));
  for (int n : sizes) print_row("square", n, square_row(n, mpw::sqr));
  for (int n : sizes) print_row("divide", n, divide_row(n, mpw::divrem));
}

using product_fn = std::function<void(word*, const word*, int, const word*, int)>;
using square_fn = std::function<void(word*, const word*, int)>;

struct named_method {
  product_fn product;  // one of the two is set
  square_fn square;
  divide_fn divide = nullptr;
};

bool find_method(const std::string& m, named_method& out) {
  const struct {
    const char* name;
    product_fn fn;
  } products[] = {{"mul", mpw::mul},           {"schoolbook", mpw::mul_schoolbook},
                  {"karatsuba", mpw::mul_karatsuba}, {"toom3", mpw::mul_toom3},
                  {"toom4", mpw::mul_toom4},   {"ntt", mpw::mul_ntt}};
  const struct {
    const char* name;
    square_fn fn;
  } squares[] = {{"sqr", mpw::sqr},
                 {"sqr-schoolbook", mpw::sqr_schoolbook},
                 {"sqr-karatsuba", mpw::sqr_karatsuba},
                 {"sqr-toom3", mpw::sqr_toom3},
                 {"sqr-toom4", mpw::sqr_toom4},
                 {"sqr-ntt", mpw::sqr_ntt}};
  for (const auto& p : products)
    if (m == p.name) return out.product = p.fn, true;
  for (const auto& q : squares)
    if (m == q.name) return out.square = q.fn, true;
  if (m == "div") return out.divide = mpw::divrem, true;
  if (m == "div-schoolbook") return out.divide = mpw::divrem_schoolbook, true;
  std::fprintf(stderr, "unknown method %s\n", m.c_str());
  return false;
}

int sweep(const std::string& method, int lo, int hi, int step) {
  named_method m;
  if (!find_method(method, m)) return 2;
  std::printf("%-14s %7s %14s %14s %9s\n", method.c_str(), "words", "ours cpu us", "GMP cpu us", "ours/GMP");
  for (int n = lo; n <= hi; n += step) {
    const pair_result r = m.product ? product_row(n, n, m.product)
                          : m.square ? square_row(n, m.square)
                                     : divide_row(n, m.divide);
    std::printf("%-14s %7d %14.2f %14.2f %9.2f\n", method.c_str(), n, r.ours * 1e6, r.gmp * 1e6,
                r.ours / r.gmp);
    std::fflush(stdout);
  }
  return 0;
}

// Two of our methods on the same operands, alternating: for the crossovers.
int race(const std::string& first, const std::string& second, int lo, int hi, int step) {
  named_method x, y;
  if (!find_method(first, x) || !find_method(second, y)) return 2;
  if (!x.product != !y.product || !x.square != !y.square || x.divide || y.divide) {
    std::fprintf(stderr, "race two products or two squares\n");
    return 2;
  }
  std::printf("%7s %14s %14s %9s\n", "words", (first + " us").c_str(), (second + " us").c_str(), "ratio");
  for (int n = lo; n <= hi; n += step) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(n) * 31337);
    const words a = random_words(rng, n), b = random_words(rng, n);
    words r(2 * a.size());
    const pair_result p =
        x.product ? compare([&] { x.product(r.data(), a.data(), n, b.data(), n); },
                            [&] { y.product(r.data(), a.data(), n, b.data(), n); })
                  : compare([&] { x.square(r.data(), a.data(), n); }, [&] { y.square(r.data(), a.data(), n); });
    std::printf("%7d %14.3f %14.3f %9.3f\n", n, p.ours * 1e6, p.gmp * 1e6, p.ours / p.gmp);
    std::fflush(stdout);
  }
  return 0;
}

// The word kernels on digit spans beside the digit routes of the same
// products, on the same digits.
void digit_rows(const std::vector<int>& sizes) {
  std::printf("%-9s %7s %14s %14s %9s\n", "digits", "31-bit", "words cpu us", "digits cpu us", "ratio");
  for (int n : sizes) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(n));
    std::vector<mp_digit> a(static_cast<std::size_t>(n)), b(a.size()), r(2 * a.size()), g(r.size());
    for (mp_digit& x : a) x = static_cast<mp_digit>(rng()) & MP_DIGIT_MASK;
    for (mp_digit& x : b) x = static_cast<mp_digit>(rng()) & MP_DIGIT_MASK;
    a.back() |= 1u << 30;
    b.back() |= 1u << 30;
    pair_result m = compare([&] { mpw::mul_digits(r.data(), a.data(), n, b.data(), n); },
                            [&] { mpk::mul_route(g.data(), a.data(), n, b.data(), n); });
    if (r != g) std::printf("  products differ!\n");
    print_row("product", n, m);
    m = compare([&] { mpw::sqr_digits(r.data(), a.data(), n); },
                [&] { mpk::sqr_route(g.data(), a.data(), n); });
    if (r != g) std::printf("  squares differ!\n");
    print_row("square", n, m);
  }
  mp_scratch_release();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "loops") == 0 && std::strcmp(argv[3], "--") == 0) {
    const std::string kind = argv[2];
    if (kind == "portable") {
      mpw::use_portable_loops(true);
    } else if (kind == "mulx" || kind == "ifma") {
      const mpw::product_loops k = kind == "mulx" ? mpw::product_loops::mulx : mpw::product_loops::ifma;
      if (k > mpw::best_product_loops()) {
        std::fprintf(stderr, "this processor has no %s loops\n", kind.c_str());
        return 2;
      }
      mpw::cap_product_loops(k);
    } else {
      std::fprintf(stderr, "unknown loops %s\n", kind.c_str());
      return 2;
    }
    mpw::tuning = mpw::default_tuning();  // the crossovers of those loops
    argv[3] = argv[0];
    argc -= 3;
    argv += 3;
  }
  if (argc >= 12 && std::strcmp(argv[1], "with") == 0) {
    mpw::tuning_table& t = mpw::tuning;
    int* fields[] = {&t.mul_karatsuba, &t.mul_toom3, &t.mul_toom4, &t.mul_ntt, &t.sqr_karatsuba,
                     &t.sqr_toom3, &t.sqr_toom4, &t.sqr_ntt, &t.div_dc};
    for (int i = 0; i < 9; ++i) *fields[i] = std::atoi(argv[2 + i]);
    argv[11] = argv[0];
    argc -= 11;
    argv += 11;
  }
  if (argc >= 7 && std::strcmp(argv[1], "race") == 0)
    return race(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::max(1, std::atoi(argv[6])));
  if (argc >= 6 && std::strcmp(argv[1], "sweep") == 0)
    return sweep(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::max(1, std::atoi(argv[5])));
  if (argc >= 3 && std::strcmp(argv[1], "digits") == 0) {
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    digit_rows(sizes);
    return 0;
  }
  std::vector<int> sizes = {50, 450, 2000, 4000, 20000};
  if (argc >= 3 && std::strcmp(argv[1], "sizes") == 0) {
    sizes.clear();
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  }
  table(sizes);
  return 0;
}
