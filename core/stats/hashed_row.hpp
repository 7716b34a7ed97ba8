// The rows of a record-hash set (row_hash_set.hpp): a record's hash, how
// often it occurred (capped) and where it first did, packed in 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/stats/row_pages.hpp"

namespace quarn {

// A locator takes the low 48 bits of a row's second word (256 TiB of file,
// 2.8e14 rows); a larger one is kept as unknown.
inline constexpr int kLocatorBits = 48;
inline constexpr uint64_t kUnknownLocator = (uint64_t{1} << kLocatorBits) - 1;
// The occurrence count takes the high 16 bits; from this value on the exact
// count is in RowHashSet::large_counts.
inline constexpr uint64_t kCountCap = 0xffff;

// A record's hash, how often it occurred (capped) and where it first did.
// Trivial, so that the buffers a settle fills are not written twice.
struct HashedRow {
  uint64_t hash;
  uint64_t packed;  // the count in the high 16 bits, the locator below

  static HashedRow make(uint64_t hash, uint64_t locator, uint64_t count) {
    if (locator > kUnknownLocator) locator = kUnknownLocator;
    if (count > kCountCap) count = kCountCap;
    return {hash, (count << kLocatorBits) | locator};
  }
  uint64_t locator() const { return packed & kUnknownLocator; }
  uint64_t capped_count() const { return packed >> kLocatorBits; }
};

// `a` when `take_a`, else `b`, chosen by masks: in a merge of record hashes
// which side goes next is a coin toss, and left to itself the compiler
// turns the choice into a branch that mispredicts every other row.
inline HashedRow pick_row(bool take_a, HashedRow a, HashedRow b) {
  const uint64_t mask = uint64_t{0} - static_cast<uint64_t>(take_a);
  return {b.hash ^ ((a.hash ^ b.hash) & mask), b.packed ^ ((a.packed ^ b.packed) & mask)};
}

// Growing a buffer of rows leaves the new rows unwritten: a settle writes
// every row it sizes a buffer for, and zeroing tens of megabytes first
// would be a pass of its own. Large buffers are mapped on pages of their
// own (row_pages.hpp), which a join may move to another buffer.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_row_bytes(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { free_row_bytes(p, n * sizeof(T)); }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using RowBuffer = std::vector<HashedRow, UninitializedAllocator<HashedRow>>;

// Gives back the pages of the rows a buffer on its own pages held, up to
// `written` of them, beyond those it keeps (its size): a buffer whose rows
// folded into fewer keeps its room, but not the memory of the rows gone.
inline void give_back_rows_beyond(const RowBuffer& rows, size_t written) {
  if (written <= rows.size() || !on_own_row_pages(rows.data(), rows.capacity() * sizeof(HashedRow)))
    return;
  give_back_row_pages(const_cast<HashedRow*>(rows.data() + rows.size()),
                      (written - rows.size()) * sizeof(HashedRow));
}

}  // namespace quarn
