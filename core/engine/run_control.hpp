// What a front end shares with a running CSV profile: a cancellation request
// and a progress count. Written by any thread without locks; the scanners
// read the request and add to the count every few thousand records, so a
// cancellation takes effect within milliseconds and progress costs nothing
// measurable.
#pragma once

#include <atomic>
#include <cstdint>

namespace quarn {

struct RunControl {
  // Set by the front end (for example on Ctrl-C); the run stops with
  // RunCancelled at the next check.
  std::atomic<bool> cancel_requested{false};
  // Bytes of the file the scanners have passed, and the bytes the run will
  // pass in all (known once the file is measured; 0 before).
  std::atomic<int64_t> bytes_done{0};
  std::atomic<int64_t> bytes_total{0};
};

// Thrown out of a run whose RunControl asked it to stop. A plain record, not
// a std::exception: front ends catch it by type and report a cancellation,
// never a failure.
struct RunCancelled {};

}  // namespace quarn
