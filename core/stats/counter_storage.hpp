// The storage of a frequent-values table's counters: a vector of
// FrequentEntry with only what the table uses, so that a new counter, the
// step a column of many distinct values takes for nearly every value, is a
// store and an increment once the table has checked its room (the table's
// own has_room test covers this storage's capacity). std::vector's
// emplace_back repeats that check, value-initialises the counter and stays
// an out-of-line call, with its growth path, on every new value.
//
// Growth is explicit (reserve), never automatic: the table caps its storage
// at its capacity. A copy holds exactly the counters copied, as a copied
// std::vector does, so merged and read summaries stay within their budget.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

namespace quarn {

template <typename Entry>
class CounterStorage {
  static_assert(std::is_trivially_copyable_v<Entry>, "counters move as bytes");

 public:
  CounterStorage() = default;
  CounterStorage(const CounterStorage& other) { copy_from(other); }
  CounterStorage(CounterStorage&& other) noexcept { swap(other); }
  CounterStorage& operator=(const CounterStorage& other) {
    if (this != &other) copy_from(other);
    return *this;
  }
  CounterStorage& operator=(CounterStorage&& other) noexcept {
    CounterStorage gone(std::move(other));
    swap(gone);
    return *this;
  }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  Entry* data() { return data_.get(); }
  const Entry* data() const { return data_.get(); }
  Entry& operator[](size_t i) { return data_[i]; }
  const Entry& operator[](size_t i) const { return data_[i]; }
  Entry* begin() { return data(); }
  Entry* end() { return data() + size_; }
  const Entry* begin() const { return data(); }
  const Entry* end() const { return data() + size_; }
  Entry& back() { return data_[size_ - 1]; }

  // Storage for at least `capacity` counters, the present ones kept.
  void reserve(size_t capacity) {
    if (capacity <= capacity_) return;
    std::unique_ptr<Entry[]> grown(new Entry[capacity]);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_ * sizeof(Entry));
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  // One more counter at the end, its bytes left as the storage held them
  // for the caller to write whole; size() < capacity() is the caller's.
  Entry& append_unchecked() { return data_[size_++]; }
  // Takes counters up to `size` (<= capacity()), which the caller wrote
  // past the end: a loop that appends many keeps its own count in a
  // register, where every append's increment of this one would wait on the
  // counter stores that might alias it.
  void extend_unchecked(size_t size) { size_ = size; }
  // Grows the storage as std::vector does when full; the table never needs
  // this on its own path, its deserialisation and tests do.
  void push_back(const Entry& e) {
    if (size_ == capacity_) reserve(std::max<size_t>(1, 2 * capacity_));
    append_unchecked() = e;
  }
  // Keeps the first `size` counters (a purge only ever shrinks the table).
  void shrink_to(size_t size) { size_ = std::min(size, size_); }
  void clear() { size_ = 0; }

 private:
  void copy_from(const CounterStorage& other) {
    std::unique_ptr<Entry[]> copy(other.size_ > 0 ? new Entry[other.size_] : nullptr);
    if (other.size_ > 0) std::memcpy(copy.get(), other.data_.get(), other.size_ * sizeof(Entry));
    data_ = std::move(copy);
    size_ = capacity_ = other.size_;
  }
  void swap(CounterStorage& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  std::unique_ptr<Entry[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace quarn
