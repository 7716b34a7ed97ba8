// How many processors this process may run on: the processors of its
// affinity mask (taskset, cpusets of containers and batch schedulers) where
// the platform tells, else every processor the hardware reports. Thread
// counts of quarn's own runs start from this, so a run pinned to two of a
// machine's sixteen processors starts two workers, not sixteen that take
// turns on two.
#pragma once

#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace quarn {

// 0 when neither the affinity mask nor the hardware gives a count.
inline unsigned usable_cpu_count() {
#if defined(__linux__)
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof(mask), &mask) == 0) {
    const int count = CPU_COUNT(&mask);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  return std::thread::hardware_concurrency();
}

}  // namespace quarn
