// Faulting in the pages of a buffer about to be written, in one call.
//
// A buffer of fresh pages faults on the first write to each of them: one
// trap per 4 KiB, which on a virtual machine costs microseconds, more than
// the pass that writes the page. Where the system can be asked to map a
// range for writing at once (Linux 5.14 and later), the pages of a range
// that will be written whole anyway are mapped ahead in one call, which
// skips the trap for every page; elsewhere, or when the call fails, the
// pages fault in as they are written, as they would have. Only pages the
// caller is about to write are asked for, so the memory used is the same.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace quarn {

// Maps the whole pages within [first, first + bytes) for writing, if the
// system can; the bytes are left as they are.
inline void prefault_for_writing(void* first, size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<uintptr_t>(first);
  const uintptr_t from = (begin + page - 1) & ~(page - 1);
  const uintptr_t to = (begin + bytes) & ~(page - 1);
  if (to > from) {
    // A failure (an older kernel, no memory left to map ahead) leaves the
    // pages to fault in when written.
    (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  }
#else
  (void)first;
  (void)bytes;
#endif
}

}  // namespace quarn
