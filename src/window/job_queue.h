// The one thread that runs the window's multi-precision work. The default
// float precision is a single process-wide value that every command sets
// before it computes, so two jobs must never overlap: they run here one after
// the other, in the order posted, and the user-interface thread never
// computes while a job runs.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class JobQueue {
 public:
  JobQueue();
  ~JobQueue();  // stop()
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Runs `job` on the job thread after those posted before it.
  void post(std::function<void()> job);
  // Drops the jobs not yet started and waits for the running one to end
  // (its owner cancels it first). Nothing runs after this.
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// Returns the per-thread scratch memory of the products to the heap, so a
// window left open after a large job does not keep it.
void release_job_memory();

// Runs `work` on the queue and hands its result to `done` on the thread of
// `context`, through that thread's event loop; when `context` is gone by then
// `done` is dropped. A `work` that throws hands over nothing (nullopt), so
// `done` always runs and the window never waits for a job that died.
template <typename Result>
void run_job(JobQueue& queue, QObject* context, std::function<Result()> work,
             std::function<void(std::optional<Result>)> done) {
  queue.post([context, work = std::move(work), done = std::move(done)] {
    auto result = std::make_shared<std::optional<Result>>();
    try {
      *result = work();
    } catch (...) {
      result->reset();
    }
    release_job_memory();
    QMetaObject::invokeMethod(
        context, [done, result] { done(std::move(*result)); }, Qt::QueuedConnection);
  });
}
