// Calculate on a long file, timed against an MPFR program doing the same: a
// file of `count` coefficients at `digits` digits is read once and
// evaluated at ten X. The MPFR side reads each line with mpfr_set_str and
// sums the terms in the same order (the power carried from term to term, each
// term and each sum rounded). Runs alternate; medians and their ratio are
// printed.
//
//   nodalix_calculate_bench [count [digits [runs]]]   (default 300 20000 3)
#include <mpfr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "flows.h"
#include "mp_real.h"

namespace {

const char* const kXs[] = {"0.5", "-1.25", "3", "0.001", "-7.0625", "1", "2.5", "-0.75", "10", "0.3"};

// Lines of the file's number syntax: random significands of `digits` digits
// and exponents that fall the way a polynomial's coefficients often do.
std::string make_file(int count, int digits) {
  std::mt19937_64 rng(20261216);
  std::ostringstream out;
  out << count << "\r\n";
  for (int i = 0; i < count; ++i) {
    if (rng() % 2) out << '-';
    out << static_cast<char>('1' + rng() % 9) << '.';
    for (int d = 1; d < digits; ++d) out << static_cast<char>('0' + rng() % 10);
    out << "E" << (i % 7 == 0 ? "+" : "-") << (i * 3 % 40) << "\r\n";
  }
  return out.str();
}

// The whole time; `read` gets the part spent reading the file.
double run_nodalix(const std::string& file, int digits, std::vector<std::string>& shown, double& read) {
  const auto t0 = std::chrono::steady_clock::now();
  LoadResult loaded = load_coefficients(std::to_string(digits), file);
  if (loaded.failure) {
    std::fprintf(stderr, "read failed: %s\n", loaded.failure->message.c_str());
    std::exit(1);
  }
  read = seconds_since(t0);
  shown.clear();
  for (const char* x : kXs) shown.push_back(evaluate_loaded(*loaded.coefficients, x).text);
  return seconds_since(t0);
}

double run_mpfr(const std::string& file, int digits, std::vector<long double>& values, double& read) {
  mpf_set_default_digits(static_cast<std::uint16_t>(digits));
  const mpfr_prec_t prec = mpf_default_bits;
  const auto t0 = std::chrono::steady_clock::now();
  std::ifstream in(file, std::ios::binary);
  std::string line;
  std::getline(in, line);
  const int count = std::atoi(line.c_str());
  std::vector<__mpfr_struct> cs(static_cast<std::size_t>(count));
  for (auto& c : cs) {
    mpfr_init2(&c, prec);
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    mpfr_set_str(&c, line.c_str(), 10, MPFR_RNDN);
  }
  read = seconds_since(t0);
  mpfr_t x, p, t, y;
  mpfr_inits2(prec, x, p, t, y, static_cast<mpfr_ptr>(nullptr));
  values.clear();
  for (const char* xt : kXs) {
    mpfr_set_ld(x, std::strtold(xt, nullptr), MPFR_RNDN);
    mpfr_set_zero(y, 1);
    mpfr_set_ui(p, 1, MPFR_RNDN);
    for (int i = 0; i < count; ++i) {
      if (i > 0) mpfr_mul(p, p, x, MPFR_RNDN);
      mpfr_mul(t, p, &cs[i], MPFR_RNDN);
      mpfr_add(y, y, t, MPFR_RNDN);
    }
    values.push_back(mpfr_get_ld(y, MPFR_RNDN));
  }
  mpfr_clears(x, p, t, y, static_cast<mpfr_ptr>(nullptr));
  for (auto& c : cs) mpfr_clear(&c);
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 300;
  const int digits = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  if (count < 1 || digits < 1 || digits > 65260 || runs < 1) {
    std::fprintf(stderr, "usage: %s [count [digits [runs]]]\n", argv[0]);
    return 2;
  }
  const std::string file = "/tmp/nodalix_calculate_bench_" + std::to_string(count) + "_" +
                           std::to_string(digits) + ".nxc";
  std::ofstream(file, std::ios::binary) << make_file(count, digits);
  std::vector<double> ours, theirs;
  std::vector<std::string> shown;
  std::vector<long double> values;
  for (int r = 0; r < runs; ++r) {
    double our_read = 0, their_read = 0;
    ours.push_back(run_nodalix(file, digits, shown, our_read));
    theirs.push_back(run_mpfr(file, digits, values, their_read));
    std::printf("run %d: nodalix %.3f s (read %.3f), mpfr %.3f s (read %.3f)\n", r + 1, ours.back(), our_read,
                theirs.back(), their_read);
  }
  std::printf("first X: nodalix %s, mpfr %.15Lg\n", shown[0].c_str(), values[0]);
  const double a = median(ours), b = median(theirs);
  std::printf("calculate of %zu X on %d coefficients at %d digits: nodalix %.3f s, mpfr program %.3f s, ratio %.3f\n",
              std::size(kXs), count, digits, a, b, a / b);
  std::remove(file.c_str());
  return 0;
}
