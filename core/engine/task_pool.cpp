#include "core/engine/task_pool.hpp"

#include <utility>

namespace quarn {

TaskPool::TaskPool(int thread_count) {
  const int count = thread_count < 1 ? 1 : thread_count;
  workers_.reserve(static_cast<size_t>(count));
  try {
    for (int i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
  } catch (...) {
    // A thread that failed to start must not leave the started ones running
    // against a pool that is about to disappear.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wakeup_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    throw;
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wakeup_.notify_all();
  // Workers leave only once the queue is empty, so joining them is waiting
  // for every queued and running job.
  for (std::thread& worker : workers_) worker.join();
}

std::future<void> TaskPool::submit(std::function<void()> job) {
  std::packaged_task<void()> task(std::move(job));
  std::future<void> done = task.get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wakeup_.notify_one();
  return done;
}

void TaskPool::work() {
  for (;;) {
    std::packaged_task<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wakeup_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to do
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // packaged_task stores the job's exception in its future.
    task();
  }
}

void wait_for_all(const std::vector<std::future<void>>& futures) {
  for (const std::future<void>& done : futures) done.wait();
}

void rethrow_first_failure(std::vector<std::future<void>>& futures) {
  for (std::future<void>& done : futures) {
    if (done.valid()) done.get();
  }
}

void run_jobs(TaskPool& pool, size_t count, const std::function<void(size_t)>& job) {
  std::vector<std::future<void>> done;
  done.reserve(count);
  try {
    for (size_t i = 0; i < count; ++i) done.push_back(pool.submit([&job, i] { job(i); }));
  } catch (...) {
    // The jobs queued so far still refer to `job` and what it refers to.
    wait_for_all(done);
    throw;
  }
  wait_for_all(done);
  rethrow_first_failure(done);
}

}  // namespace quarn
