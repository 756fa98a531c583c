// Number text: the integer conversions beside GMP's mpz_set_str and
// mpz_get_str, and the float reader and writer of the coefficients file
// (mpf_read_decimal, mpf_toradix_n) with long text, by halves (today's route)
// and chunk by chunk (the route long text took before; set here through the
// crossover lengths). Alternating runs in this one process, medians of thread
// CPU time.
//
//   nodalix_text_bench                 the table
//   nodalix_text_bench line DIGITS P [chunks]
//                                      one coefficient line of DIGITS digits read
//                                      at P decimal digits of precision, by halves
//                                      (or chunk by chunk)
#include <gmp.h>

#include <algorithm>
#include <climits>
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
// gmp.h maps the names of its own mpf_ layer onto __gmpf_ symbols by macro;
// ours are different functions with the same names.
#undef mpf_clear
#undef mpf_compare
#undef mpf_init
#include "mp_real.h"
#include "word_arith.h"

namespace {

// Medians of alternating runs of the given jobs.
std::vector<double> alternate(const std::vector<std::function<void()>>& jobs, int rounds) {
  std::vector<std::vector<double>> t(jobs.size());
  for (int r = 0; r < rounds; ++r)
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      const double t0 = thread_seconds();
      jobs[j]();
      t[j].push_back(thread_seconds() - t0);
    }
  std::vector<double> m;
  for (auto& v : t) m.push_back(median(v));
  return m;
}

std::string random_digits(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '0');
  for (char& c : s) c = static_cast<char>('0' + rng() % 10);
  if (s[0] == '0') s[0] = '7';
  return s;
}

// Runs f with the long-text crossovers set so that everything goes by halves
// (halves = true) or chunk by chunk (false).
void with_route(bool halves, const std::function<void()>& f) {
  mpw::tuning.text_read = halves ? mpw::default_tuning().text_read : INT_MAX;
  mpw::tuning.text_write = halves ? mpw::default_tuning().text_write : INT_MAX;
  f();
  mpw::tuning = mpw::default_tuning();
}

void integer_rows() {
  std::printf("%-28s %10s %12s %12s %10s\n", "integer text", "digits", "ours s", "GMP s", "ours/GMP");
  for (std::size_t n : {10000u, 100000u, 1000000u, 3000000u}) {
    const std::string text = random_digits(n, n);
    mp_temp a;
    mpz_t z;
    mpz_init(z);
    const int rounds = n >= 1000000 ? 3 : 7;
    auto m = alternate({[&] {
                          const char* p = text.c_str();
                          s_mp_read_radix(a, p, 10, "", false);
                        },
                        [&] { mpz_set_str(z, text.c_str(), 10); }},
                       rounds);
    std::printf("%-28s %10zu %12.4f %12.4f %10.2f\n", "read (s_mp_read_radix)", n, m[0], m[1], m[0] / m[1]);
    std::vector<char> buf(n + 16), gbuf(n + 16);
    m = alternate({[&] {
                     std::int32_t room = static_cast<std::int32_t>(buf.size());
                     char* str = buf.data();
                     s_mp_toradix_n(a, 10, false, room, str);
                   },
                   [&] { mpz_get_str(gbuf.data(), 10, z); }},
                  rounds);
    std::printf("%-28s %10zu %12.4f %12.4f %10.2f\n", "write (s_mp_toradix_n)", n, m[0], m[1], m[0] / m[1]);
    if (std::strcmp(buf.data(), gbuf.data()) != 0) std::printf("  texts differ!\n");
    std::fflush(stdout);
    mpz_clear(z);
  }
}

// One coefficient line, "d.ddd...E-7", read at p decimal digits of precision.
void line_row(std::size_t digits, int p, bool both, bool halves = true) {
  std::string line = random_digits(digits, digits + 1);
  line = line.substr(0, 1) + "." + line.substr(1) + "E-7";
  mpf_set_default_digits(static_cast<std::uint16_t>(p));
  mpf_temp a, b;
  auto read = [&](mp_float& x) { mpf_read_decimal(x, line.c_str()); };
  std::vector<std::function<void()>> jobs = {[&] { with_route(halves, [&] { read(a); }); }};
  if (both) jobs.push_back([&] { with_route(false, [&] { read(b); }); });
  const auto m = alternate(jobs, both || digits < 1000000 ? 3 : 5);
  if (both) {
    std::printf("%-28s %10zu %6d %12.4f %12.4f %10.1f\n", "mpf_read_decimal", digits, p, m[0], m[1], m[1] / m[0]);
    if (mpf_compare(a, b) != 0) std::printf("  values differ!\n");
  } else {
    std::printf("%-28s %10zu %6d %12.4f %12s\n", halves ? "mpf_read_decimal" : "mpf_read_decimal (chunks)",
                digits, p, m[0], "-");
  }
  std::fflush(stdout);
}

// A coefficient written with p significant digits (mpf_toradix_n).
void write_row(int p) {
  mpf_set_default_digits(static_cast<std::uint16_t>(p));
  mpf_temp a;
  const std::string line = "3." + random_digits(static_cast<std::size_t>(p) + 20, 99) + "E+123";
  mpf_read_decimal(a, line.c_str());
  std::vector<char> x(static_cast<std::size_t>(p) + 40), y(x.size());
  auto write = [&](std::vector<char>& buf) {
    std::int32_t room = static_cast<std::int32_t>(buf.size());
    char* str = buf.data();
    mpf_toradix_n(a, 10, static_cast<std::uint16_t>(p), room, str);
  };
  const auto m = alternate({[&] { with_route(true, [&] { write(x); }); },
                            [&] { with_route(false, [&] { write(y); }); }},
                           5);
  std::printf("%-28s %10d %6d %12.4f %12.4f %10.1f\n", "mpf_toradix_n", p, p, m[0], m[1], m[1] / m[0]);
  if (std::strcmp(x.data(), y.data()) != 0) std::printf("  texts differ!\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "line") == 0) {
    std::printf("%-28s %10s %6s %12s\n", "", "digits", "P", "seconds");
    const bool chunks = argc >= 5 && std::strcmp(argv[4], "chunks") == 0;
    line_row(std::strtoull(argv[2], nullptr, 10), std::atoi(argv[3]), false, !chunks);
    return 0;
  }
  integer_rows();
  std::printf("\n%-28s %10s %6s %12s %12s %10s\n", "coefficient text", "digits", "P", "halves s",
              "chunks s", "speed-up");
  for (int p : {1000, 20000, 65260}) write_row(p);
  for (std::size_t n : {20000u, 65260u, 300000u}) line_row(n, 65260, true);
  line_row(3000000, 65260, false);
  line_row(3000000, 1000, false);
  mp_scratch_release();
  return 0;
}
