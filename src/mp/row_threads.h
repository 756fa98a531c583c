// The second thread of the row operations and the marks two threads pass
// each other. Internal to the multi-precision code.
#pragma once

#include <atomic>

namespace mpw {

// The last step (a factor, a job) a thread has finished, on a cache line of
// its own.
struct alignas(64) mark {
  std::atomic<int> step{-1};
};

// The processors this process may run on (those of its affinity mask where
// the system tells), which a machine's count overstates under taskset or
// a container's limit.
int processors_available();

double seconds_now();
// Waits until the mark has reached step; returns the seconds spent waiting.
// The thread spins for spin_seconds, then sleeps: the other one may not be
// running at all on a busy machine. The tests pass no spin, so that their
// waits sleep.
double wait_for(const mark& m, int step, double spin_seconds);
// Spins until the mark has reached step, for at most spin_seconds; whether
// it did.
bool spin_until(const mark& m, int step, double spin_seconds);
// Sets the mark to step and wakes a thread that sleeps on it.
void post(mark& m, int step);

// The second thread, started on first use and kept from one call to the
// next (a thread start costs about a term's worth of small steps); it sleeps
// between jobs and is joined at exit. One job at a time: helper_start hands
// run(arg) to it and returns true, or returns false, having handed nothing
// over, when it is busy or no thread can be had; helper_finish waits for the
// job handed over. run must not throw.
bool helper_start(void (*run)(void*), void* arg);
void helper_finish();
// Makes sure the second thread exists and spins for its next job, without
// handing it one: a build calls this on its short terms, so that a thread
// that slept since the last build is up when the first long term comes.
void helper_nudge();

}  // namespace mpw
