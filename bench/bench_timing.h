// Clocks and medians the benchmarks share. Runs alternate between the
// sides compared and medians are taken, so that a busy neighbour on a
// shared machine slows both sides alike; processor time is given beside
// wall time for the same reason.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <vector>

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Processor time of the calling thread.
inline double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

inline double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Processor time of the process and wall time of one run.
struct Timing {
  double cpu, wall;
};

inline Timing time_of(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::clock_t c0 = std::clock();
  f();
  const double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  return {cpu, seconds_since(t0)};
}

inline Timing median(const std::vector<Timing>& v) {
  std::vector<double> cpu, wall;
  for (const Timing& t : v) {
    cpu.push_back(t.cpu);
    wall.push_back(t.wall);
  }
  return {median(cpu), median(wall)};
}
