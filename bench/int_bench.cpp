// Products, squares and divisions of the integer layer beside GMP's
// mpz_mul / mpz_tdiv_qr on the same operands, at the working precision of a
// default run (108 digits, about 1000 decimal digits) and at the largest one
// (3871 digits, about 120000 bits). After the runs a table gives the ratio
// ours / GMP for each pair.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mp_base.h"

namespace {

// One operand held both ways, built from the same digits.
struct operand {
  mp_int v{};
  mpz_t z;
  explicit operand(std::int32_t digits, std::uint64_t seed) {
    std::mt19937_64 g(seed);
    std::vector<mp_digit> d(static_cast<size_t>(digits));
    for (auto& x : d) x = static_cast<mp_digit>(g()) & MP_DIGIT_MASK;
    // The set top bit keeps the leading digit from being zero, so `used = digits` holds whatever
    // the generator gave, and runs of one size have operands of the same bit length.
    d.back() |= 1u << 30;  // exactly `digits` digits
    mp_init_size(v, digits);
    for (std::int32_t i = 0; i < digits; ++i) v.pdigits[i] = d[static_cast<size_t>(i)];
    v.used = digits;
    mpz_init(z);
    mpz_import(z, d.size(), -1, sizeof(mp_digit), 0, 1, d.data());
  }
  ~operand() {
    mp_release(v);
    mpz_clear(z);
  }
  // The destructor frees both `v` and `z`, so a member-by-member copy would free the same storage
  // twice.
  operand(const operand&) = delete;
  operand& operator=(const operand&) = delete;
};

// Operands are built before the loop and stay out of the timing. The result `c` lives across
// iterations, so storage it has grown can be reused, as in the GMP twin. Different seeds keep an
// equal-sized product from being a square.
void ours_product(benchmark::State& state, std::int32_t n, std::int32_t m) {
  operand a(n, 1), b(m, 2);
  mp_temp c;
  for (auto _ : state) {
    mp_product(a.v, b.v, c);
    benchmark::DoNotOptimize(c.v.pdigits);
  }
}

void gmp_product(benchmark::State& state, std::int32_t n, std::int32_t m) {
  operand a(n, 1), b(m, 2);
  mpz_t c;
  mpz_init(c);
  for (auto _ : state) {
    mpz_mul(c, a.z, b.z);
    benchmark::DoNotOptimize(c->_mp_d);
  }
  mpz_clear(c);
}

void ours_square(benchmark::State& state, std::int32_t n) {
  operand a(n, 3);
  mp_temp c;
  for (auto _ : state) {
    mp_square(a.v, c);
    benchmark::DoNotOptimize(c.v.pdigits);
  }
}

// GMP has no separate call for squares: mpz_mul switches to squaring when both factors are the
// same variable, so `a.z` must be passed twice, not a copy.
void gmp_square(benchmark::State& state, std::int32_t n) {
  operand a(n, 3);
  mpz_t c;
  mpz_init(c);
  for (auto _ : state) {
    mpz_mul(c, a.z, a.z);
    benchmark::DoNotOptimize(c->_mp_d);
  }
  mpz_clear(c);
}

// `n` is the divisor's length and the dividend has twice as many digits. Both leading digits have
// their top bit set, so the quotient is about as long as the divisor: n = 108 divides 216 digits
// by 108 and gives 108 or 109.
void ours_divrem(benchmark::State& state, std::int32_t n) {
  operand a(2 * n, 4), b(n, 5);
  mp_temp q, r;
  for (auto _ : state) {
    // The remainder is asked for too, to match mpz_tdiv_qr, which gives both.
    mp_divrem(a.v, b.v, q, &r.v);
    benchmark::DoNotOptimize(q.v.pdigits);
  }
}

void gmp_divrem(benchmark::State& state, std::int32_t n) {
  operand a(2 * n, 4), b(n, 5);
  mpz_t q, r;
  mpz_init(q);
  mpz_init(r);
  for (auto _ : state) {
    mpz_tdiv_qr(q, r, a.z, b.z);
    benchmark::DoNotOptimize(q->_mp_d);
  }
  mpz_clear(q);
  mpz_clear(r);
}

struct bench_pair {
  std::string label;
  std::function<void(benchmark::State&)> ours, gmp;
};

// Each bind fixes the sizes and leaves the state open. The divrem entries pass just the divisor's
// length, so "216 / 108" is bound with 108.
std::vector<bench_pair> pairs() {
  using std::placeholders::_1;
  return {
      {"product 108 x 108", std::bind(ours_product, _1, 108, 108), std::bind(gmp_product, _1, 108, 108)},
      {"square 108", std::bind(ours_square, _1, 108), std::bind(gmp_square, _1, 108)},
      {"product 3871 x 3871", std::bind(ours_product, _1, 3871, 3871),
       std::bind(gmp_product, _1, 3871, 3871)},
      {"square 3871", std::bind(ours_square, _1, 3871), std::bind(gmp_square, _1, 3871)},
      {"product 108 x 3871", std::bind(ours_product, _1, 108, 3871),
       std::bind(gmp_product, _1, 108, 3871)},
      {"divrem 216 / 108", std::bind(ours_divrem, _1, 108), std::bind(gmp_divrem, _1, 108)},
      {"divrem 7742 / 3871", std::bind(ours_divrem, _1, 3871), std::bind(gmp_divrem, _1, 3871)},
  };
}

// Keeps each benchmark's CPU time per iteration (steadier than wall time on
// a shared machine), then reports as usual.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns_per_iteration;
  void ReportRuns(const std::vector<Run>& runs) override {
    // Aggregate rows and failed runs are left out. With repetitions a later run overwrites an
    // earlier one under the same name, so the table shows the last. The adjusted time is in the
    // run's own unit: 2.5 in microseconds is stored as 2500.
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        ns_per_iteration[run.benchmark_name()] =
            run.GetAdjustedCPUTime() * to_ns(run.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  static double to_ns(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1;
      case benchmark::kMicrosecond: return 1e3;
      case benchmark::kMillisecond: return 1e6;
      default: return 1e9;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<bench_pair> all = pairs();
  for (const bench_pair& p : all) {
    // The prefix and label form the key that the table looks up after the runs, so both places
    // must build it alike.
    benchmark::RegisterBenchmark(("ours/" + p.label).c_str(), p.ours)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("gmp/" + p.label).c_str(), p.gmp)->Unit(benchmark::kMicrosecond);
  }
  // Initialize takes the library's own flags out of argv; whatever is left is reported as an
  // error.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-22s %14s %14s %10s\n", "operation (digits)", "ours cpu us", "GMP cpu us", "ours/GMP");
  for (const bench_pair& p : all) {
    const auto ours = reporter.ns_per_iteration.find("ours/" + p.label);
    const auto gmp = reporter.ns_per_iteration.find("gmp/" + p.label);
    // A benchmark filter can leave one or both sides without a time; such a pair gets no row.
    if (ours == reporter.ns_per_iteration.end() || gmp == reporter.ns_per_iteration.end()) continue;
    // Stored nanoseconds are shown as microseconds. A ratio below 1 means ours took less time.
    std::printf("%-22s %14.2f %14.2f %10.2f\n", p.label.c_str(), ours->second / 1e3,
                gmp->second / 1e3, ours->second / gmp->second);
  }
  mp_scratch_release();
  return 0;
}
