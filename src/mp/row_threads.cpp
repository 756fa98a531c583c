// The kept second thread of the row operations, and the marks by which two
// threads wait for each other.
#include "row_threads.h"

#include <chrono>
#if defined(__linux__)
#include <sched.h>
#endif
#include <system_error>
#include <thread>

#include "word_ops.h"

namespace mpw {

int processors_available() {
#if defined(__linux__)
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed);
#endif
  return static_cast<int>(std::thread::hardware_concurrency());
}

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The spin does not yield the processor: a thread that yields every few
// microseconds while the other runs on the same core keeps both of them
// looking busy there to the scheduler, which then leaves them sharing it
// (with such yields a row product of 290 factors on two threads ran six
// times slower in most runs held to two cores), where beside a plain spin
// one of them is soon moved.
bool spin_until(const mark& m, int step, double spin_seconds) {
  int seen = m.step.load(std::memory_order_acquire);
  if (seen >= step) return true;
  const double start = seconds_now();
  for (int spins = 1; seen < step && spin_seconds > 0; ++spins) {
    spin_pause();
    seen = m.step.load(std::memory_order_acquire);
    if (spins % 64 == 0 && seconds_now() - start > spin_seconds) break;
  }
  return seen >= step;
}

double wait_for(const mark& m, int step, double spin_seconds) {
  if (m.step.load(std::memory_order_acquire) >= step) return 0;
  const double start = seconds_now();
  if (!spin_until(m, step, spin_seconds)) {
    for (int seen = m.step.load(std::memory_order_acquire); seen < step; seen = m.step.load(std::memory_order_acquire))
      m.step.wait(seen, std::memory_order_acquire);
  }
  return seconds_now() - start;
}

// The store is sequentially consistent, not a release: the standard library
// of GCC 12 skips the wake when it sees no sleeper, and reads its count of
// sleepers with a load that may pass a release store. A waiter that counted
// itself in just then still read the old step and slept for good (one build
// of 300 points at 10000 digits in four hung so); a full fence between the
// store and that load closes the window.
void post(mark& m, int step) {
  m.step.store(step, std::memory_order_seq_cst);
  m.step.notify_one();
}

namespace {

class row_helper {
 public:
  ~row_helper() {
    if (!thread_.joinable()) return;
    stop_.store(true);
    post(job_, job_.step.load() + 1);
    wake();
    thread_.join();
  }

  // Hands run(arg) to the helper; false when it is busy or no thread can be
  // had, and then nothing was handed over.
  bool start(void (*run)(void*), void* arg) {
    if (busy_.exchange(true, std::memory_order_acquire)) return false;
    if (!have_thread()) {
      busy_.store(false, std::memory_order_release);
      return false;
    }
    run_ = run;
    arg_ = arg;
    post(job_, job_.step.load(std::memory_order_relaxed) + 1);
    wake();
    return true;
  }

  // Waits for the job handed over by start.
  void finish() {
    wait_for(done_, job_.step.load(std::memory_order_relaxed), kJobSpinSeconds);
    busy_.store(false, std::memory_order_release);
  }

  // Starts the thread if there is none, and has it spin for its next job
  // again if it sleeps.
  void nudge() {
    if (!thread_started_.load(std::memory_order_acquire)) {
      if (busy_.exchange(true, std::memory_order_acquire)) return;
      have_thread();
      busy_.store(false, std::memory_order_release);
      return;
    }
    wake();
  }

 private:
  // Between the jobs of a build (a term's passes, its ends) the calling
  // thread works alone for some tens of microseconds; the helper spins
  // through such gaps rather than sleep, as a sleeping thread is woken late
  // on a virtual machine (after a pause of seconds, some milliseconds), and
  // sleeps only once the jobs have stopped. A job's end is waited for as
  // long as a term's steps are.
  static constexpr double kIdleSpinSeconds = 2e-3, kJobSpinSeconds = 1e-3;

  // Called with busy_ held.
  bool have_thread() {
    if (thread_.joinable()) return true;
    try {
      thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
      return false;
    }
    thread_started_.store(true, std::memory_order_release);
    return true;
  }

  // The read-modify-write is a full fence, as post's store is.
  void wake() {
    wakes_.fetch_add(1, std::memory_order_seq_cst);
    wakes_.notify_one();
  }

  // Until job_ reaches next: a spin, then a sleep until start or nudge
  // wakes the thread, then a spin again.
  void wait_for_job(int next) {
    for (;;) {
      const int woken = wakes_.load(std::memory_order_acquire);
      if (spin_until(job_, next, kIdleSpinSeconds)) return;
      wakes_.wait(woken, std::memory_order_acquire);
    }
  }

  void serve() {
    for (int next = 0;; ++next) {
      wait_for_job(next);
      if (stop_.load()) return;
      run_(arg_);
      post(done_, next);
    }
  }

  std::thread thread_;
  std::atomic<bool> busy_{false}, stop_{false}, thread_started_{false};
  mark job_, done_;  // the last job handed over, the last one done
  std::atomic<int> wakes_{0};
  void (*run_)(void*) = nullptr;
  void* arg_ = nullptr;
};

row_helper g_helper;

}  // namespace

bool helper_start(void (*run)(void*), void* arg) { return g_helper.start(run, arg); }

void helper_finish() { g_helper.finish(); }

void helper_nudge() { g_helper.nudge(); }

}  // namespace mpw
