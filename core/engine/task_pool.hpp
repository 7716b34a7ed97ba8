// A fixed-size pool of worker threads for one profiling run.
//
// The builder needs only four things from it: start N threads, submit a job
// and get a future that carries the job's exception, wait on those futures,
// and on destruction finish every queued job before joining. Jobs run in
// submission order as threads become free; the pool locks only its queue.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace quarn {

class TaskPool {
 public:
  // Starts thread_count workers (at least one).
  explicit TaskPool(int thread_count);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Waits until no job is queued or running, then stops and joins.
  ~TaskPool();

  // Queues a job. The future becomes ready when the job returns and holds
  // the exception it threw, if any.
  std::future<void> submit(std::function<void()> job);

  int thread_count() const { return static_cast<int>(workers_.size()); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wakeup_;
  std::deque<std::packaged_task<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Blocks until every future is ready, in order, without fetching outcomes.
void wait_for_all(const std::vector<std::future<void>>& futures);

// Rethrows the first stored exception, in order; call after wait_for_all.
void rethrow_first_failure(std::vector<std::future<void>>& futures);

// Runs job(0), ..., job(count - 1) on the pool and waits for every one of
// them (they may refer to the caller's state), then rethrows the first
// failure in job order. Not for a job of the same pool to call: it would
// wait for jobs queued behind itself.
void run_jobs(TaskPool& pool, size_t count, const std::function<void(size_t)>& job);

}  // namespace quarn
