// The marks two row threads pass each other, and the kept second thread: a
// post must wake a waiter that has gone to sleep on the mark, and a job or
// a nudge the second thread that has gone to sleep waiting for a job,
// however they meet in time.
#include "row_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Two threads hand a step back and forth, each waiting without a spin so
// that nearly every wait sleeps. A post lost to a waiter that was counting
// itself in left both asleep for good, some time in the first 10^6 round
// trips; a watchdog that sees no progress for two seconds reports the hang
// and wakes both, so that the test ends.
TEST(RowMarks, APostWakesAWaiterThatSleeps) {
  constexpr int kRounds = 1000000;
  mpw::mark ping, pong;
  std::atomic<int> done{-1};
  std::atomic<bool> hung{false}, over{false};
  std::thread echo([&] {
    for (int i = 0; i < kRounds; ++i) {
      mpw::wait_for(ping, i, 0);
      mpw::post(pong, i);
    }
  });
  std::thread watchdog([&] {
    int last = -2;
    while (!over.load()) {
      for (int t = 0; t < 20 && !over.load(); ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const int now = done.load();
      if (!over.load() && now == last) {
        hung.store(true);
        mpw::post(ping, ping.step.load());
        mpw::post(pong, pong.step.load());
      }
      last = now;
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    mpw::post(ping, i);
    mpw::wait_for(pong, i, 0);
    done.store(i);
  }
  over.store(true);
  echo.join();
  watchdog.join();
  EXPECT_FALSE(hung.load()) << "a wait slept through its post";
}

void count_one(void* arg) { static_cast<std::atomic<int>*>(arg)->fetch_add(1); }

// The kept second thread goes to sleep once it has waited a while for a
// job; a job handed over then, or a nudge and then a job, must wake it.
// A thread that stayed asleep would leave helper_finish waiting for good:
// the watchdog ends the process instead.
TEST(RowHelper, TakesJobsAfterItSleptAndAfterANudge) {
  std::atomic<bool> over{false};
  std::thread watchdog([&] {
    for (int t = 0; t < 600 && !over.load(); ++t) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!over.load()) {
      std::fprintf(stderr, "the second thread did not take its job\n");
      std::abort();
    }
  });
  std::atomic<int> runs{0};
  int handed = 0;
  for (int round = 0; round < 12; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 == 0 ? 1 : 8));  // past its spin
    if (round % 2 == 1) mpw::helper_nudge();
    if (mpw::helper_start(count_one, &runs)) {
      ++handed;
      mpw::helper_finish();
    }
  }
  over.store(true);
  watchdog.join();
  EXPECT_GT(handed, 0);
  EXPECT_EQ(runs.load(), handed);
}

}  // namespace
