// An allocator for vectors of plain records whose all-zero bytes are their
// default value: storage comes from calloc, and an element made without
// arguments is left as those zero bytes rather than written.
//
// Why: a large calloc is a fresh mapping whose pages the kernel supplies
// zeroed on first touch, so the elements a run never touches cost neither
// a write nor a page. A pair table of 1000 columns is 64 MB per thread in a
// square layout whose lower half is never used; writing it all cost a
// twentieth of a wide file's profile.
//
// The contract: resize() may only grow a vector into storage that calloc
// just gave, as it does when the vector starts without storage (construct
// it empty, or swap in an empty one, before each resize). Growing into
// storage left by clear() or a smaller resize would keep the old bytes.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace quarn {

template <typename T>
struct ZeroedAllocator {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "zero bytes must be a valid object of T");
  using value_type = T;

  ZeroedAllocator() = default;
  template <typename U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    void* storage = std::calloc(n, sizeof(T));
    if (storage == nullptr) throw std::bad_alloc();
    return static_cast<T*>(storage);
  }
  void deallocate(T* p, size_t) noexcept { std::free(p); }

  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) > 0) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }

  template <typename U>
  bool operator==(const ZeroedAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace quarn
