/*
 * Checks a pool of worker threads from the outside: jobs overlap on its own threads, an exception
 * stays in the future of the job that threw it, and destruction drains the queue. Jobs report
 * through atomics, a mutex-guarded set or a vector, all locals of the test captured by reference.
 * The tests therefore wait, through the futures or the pool's end, before they read those results.
 */
#include "core/engine/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quarn {
namespace {

TEST(TaskPool, RunsJobsOnItsOwnThreadsConcurrently) {
  TaskPool pool(3);
  EXPECT_EQ(pool.thread_count(), 3);
  std::mutex mutex;
  std::set<std::thread::id> seen;
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 3; ++i) {
    done.push_back(pool.submit([&] {
      const int now = ++inside;
      // Raises the maximum without a lock: a failed exchange reloads expected, so the loop ends
      // once the stored value is at least now.
      int expected = most_inside.load();
      while (now > expected && !most_inside.compare_exchange_weak(expected, now)) {
      }
      // Hold the thread until all three jobs have started or time runs out.
      for (int spin = 0; spin < 2000 && inside.load() < 3; ++spin) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::lock_guard<std::mutex> lock(mutex);
      seen.insert(std::this_thread::get_id());
    }));
  }
  wait_for_all(done);
  EXPECT_EQ(most_inside.load(), 3);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.count(std::this_thread::get_id()), 0u);
}

TEST(TaskPool, FuturesHoldEachJobsExceptionAndTheFirstIsRethrown) {
  TaskPool pool(2);
  std::atomic<int> ran{0};
  std::vector<std::future<void>> done;
  done.push_back(pool.submit([&] { ++ran; }));
  done.push_back(pool.submit([] { throw std::runtime_error("second"); }));
  done.push_back(pool.submit([] { throw std::logic_error("third"); }));
  done.push_back(pool.submit([&] { ++ran; }));
  // Waiting leaves the exceptions in their futures. The rethrow then goes by order of submission,
  // so "second" wins whichever job failed first.
  wait_for_all(done);
  EXPECT_EQ(ran.load(), 2);
  try {
    rethrow_first_failure(done);
    FAIL() << "expected the second job's exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "second");
  }
}

TEST(TaskPool, RunJobsWaitsForEveryJobBeforeRethrowingTheFirstFailure) {
  TaskPool pool(3);
  std::vector<int> runs(20, 0);
  std::atomic<int> finished{0};
  const auto job = [&](size_t i) {
    // Each job writes only its own element, so the vector needs no lock.
    ++runs[i];
    if (i == 4 || i == 9) throw std::runtime_error(std::to_string(i));
    // A slow job after the failing ones: it must be done when the failure
    // reaches the caller, since jobs use the caller's state.
    if (i == 19) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ++finished;
  };
  try {
    run_jobs(pool, runs.size(), job);
    ADD_FAILURE() << "no failure rethrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "4");
  }
  // 20 jobs less the two that throw before they count, 4 and 9.
  EXPECT_EQ(finished.load(), 18);
  EXPECT_EQ(runs, std::vector<int>(20, 1));
}

TEST(TaskPool, DestructionFinishesEveryQueuedJob) {
  std::atomic<int> finished{0};
  {
    // The pool ends at the inner brace, before the counter its jobs still write to.
    TaskPool pool(2);
    for (int i = 0; i < 20; ++i) {
      pool.submit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++finished;
      });
    }
  }
  EXPECT_EQ(finished.load(), 20);
}

TEST(TaskPool, AtLeastOneThread) {
  TaskPool pool(0);
  EXPECT_EQ(pool.thread_count(), 1);
  std::future<void> done = pool.submit([] {});
  done.get();
}

}  // namespace
}  // namespace quarn
