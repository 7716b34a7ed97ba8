// Job runners for tests of work handed out in jobs (row_sort.hpp,
// row_set_join.hpp): a thread per job, so that jobs really run side by side
// (and ThreadSanitizer sees them do it), or one thread with the last job
// first, so that no job may depend on another's order.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace quarn {

inline void run_on_threads(size_t count, const std::function<void(size_t)>& job) {
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i) threads.emplace_back([&job, i] { job(i); });
  for (std::thread& t : threads) t.join();
}

inline void run_backwards(size_t count, const std::function<void(size_t)>& job) {
  for (size_t i = count; i > 0; --i) job(i - 1);
}

}  // namespace quarn
