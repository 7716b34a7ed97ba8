// Large buffers of record-hash rows (hashed_row.hpp) on pages of their own.
//
// A run's record-hash sets hold tens of megabytes of rows each, and on a
// virtual machine every fresh page costs microseconds to fault in and
// clear, more than the passes that write it. A buffer of at least
// kMappedRowBytes is mapped on its own, page-aligned (what the C library
// does for such sizes anyway), so that its pages can be handed to another
// such buffer as they are: the join of a run's sets (row_set_join.hpp) moves
// the pages of the other sets' rows into the room of the set it joins in,
// rather than copying them into pages that would fault in, while the
// other sets' pages go back. Moving changes the page tables only; the
// source range stays mapped (empty) until its buffer is freed, so nothing
// else can be mapped into it meanwhile. Where pages cannot be moved (other
// systems, a failed call) the rows are copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace quarn {

// Buffers from this size on are mapped: the C library maps those anyway,
// so below it the buffers keep reusing the heap's pages as before.
inline constexpr size_t kMappedRowBytes = size_t{32} << 20;

inline size_t row_page_bytes() {
#if defined(__linux__)
  static const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
#else
  return 4096;
#endif
}

inline size_t whole_row_pages(size_t bytes) {
  const size_t page = row_page_bytes();
  return (bytes + page - 1) / page * page;
}

inline void* allocate_row_bytes(size_t bytes) {
#if defined(__linux__)
  if (bytes >= kMappedRowBytes) {
    void* p = mmap(nullptr, whole_row_pages(bytes), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
#endif
  return ::operator new(bytes);
}

inline void free_row_bytes(void* p, size_t bytes) {
#if defined(__linux__)
  if (bytes >= kMappedRowBytes) {
    (void)munmap(p, whole_row_pages(bytes));
    return;
  }
#endif
  ::operator delete(p);
}

// Whether a buffer of `capacity_bytes` at `p` is one allocate_row_bytes
// mapped on its own pages.
inline bool on_own_row_pages(const void* p, size_t capacity_bytes) {
#if defined(__linux__)
  return capacity_bytes >= kMappedRowBytes &&
         reinterpret_cast<uintptr_t>(p) % row_page_bytes() == 0;
#else
  (void)p;
  (void)capacity_bytes;
  return false;
#endif
}

// Moves `bytes` (whole pages) from `from` to `to`, both page-aligned within
// buffers on their own pages: `to` gets the pages as they are, `from` is
// left mapped, reading as zeros, without memory of its own. Returns false,
// having changed nothing, where the system cannot.
inline bool move_row_pages(void* to, void* from, size_t bytes) {
#if defined(__linux__) && defined(MREMAP_DONTUNMAP)
  return mremap(from, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, to) == to;
#else
  (void)to;
  (void)from;
  (void)bytes;
  return false;
#endif
}

// Gives back the memory of the whole pages within [from, from + bytes) of
// a buffer on its own pages, keeping the range mapped (reading as zeros):
// rows a buffer no longer holds, beyond those it keeps.
inline void give_back_row_pages(void* from, size_t bytes) {
#if defined(__linux__)
  const size_t page = row_page_bytes();
  const auto begin = reinterpret_cast<uintptr_t>(from);
  const uintptr_t first = (begin + page - 1) / page * page;
  const uintptr_t last = (begin + bytes) / page * page;
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#else
  (void)from;
  (void)bytes;
#endif
}

}  // namespace quarn
