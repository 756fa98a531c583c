/*
 * One worker thread takes jobs from a mutex-guarded deque in the order posted and runs each with
 * the lock released, so post() need not wait for a computation.
 */
#include "job_queue.h"

#include "mp_real.h"

JobQueue::JobQueue() : thread_([this] { run(); }) {}

JobQueue::~JobQueue() { stop(); }

void JobQueue::post(std::function<void()> job) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void JobQueue::stop() {
  // Destroyed on return, after the join and outside the lock, so freeing the jobs' captures never
  // holds mutex_.
  std::deque<std::function<void()>> dropped;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void JobQueue::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void release_job_memory() { mpf_scratch_release(); }
