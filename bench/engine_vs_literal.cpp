// Timing of a full build, beside the literal step-by-step order, on 300
// points at 1000 digits: nodalix_engine_vs_literal [runs]. It also checks
// that both give the same bits, and exits 1 when they do not.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_timing.h"
#include "approx.h"
#include "literal_engine.h"
#include "mp_real.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  mpf_set_default_digits(1000);
  tarr xs, ys;
  tarr_resize(xs, 300);
  tarr_resize(ys, 300);
  for (int i = 0; i < 300; ++i) {
    mpf_set_ext(xs[i], i / 8.0L + 1 / 8.0L);
    mpf_set_ext(ys[i], static_cast<long double>((i * 7) % 11 - 5));
  }
  std::vector<Timing> fast, slow;
  tarr a, b;
  for (int r = 0; r < runs; ++r) fast.push_back(time_of([&] { Interpolate(a, xs, ys, 299, {}); }));
  for (int r = 0; r < runs; ++r) slow.push_back(time_of([&] { literal::Interpolate(b, xs, ys, 299); }));
  const Timing f = median(fast), s = median(slow);
  std::printf("engine: median %.3f s processor, %.3f s wall, of %d runs\n", f.cpu, f.wall, runs);
  std::printf("step-by-step order: median %.3f s processor, %.3f s wall, of %d runs\n", s.cpu,
              s.wall, runs);
  bool same = a.size() == b.size();
  for (std::size_t i = 0; same && i < a.size(); ++i)
    same = a[i].exponent == b[i].exponent && mp_compare(a[i].mantissa, b[i].mantissa) == 0;
  std::printf(same ? "same bits\n" : "THE RESULTS DIFFER\n");
  return same ? 0 : 1;
}
