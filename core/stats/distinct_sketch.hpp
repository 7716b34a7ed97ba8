// Approximate distinct counting: a HyperLogLog sketch of 2^14 one-byte
// registers per column.
//
// The sketch never stores a value and merges without loss (register-wise
// maximum), so each producer keeps its own sketches and they are folded
// together after the scan.
//
// Sparse start: a wide file has many columns that see a handful of values
// (a million columns and one row is a real file), and 16 KiB of registers
// per column would make it cost gigabytes. So a sketch starts with no
// storage, keeps its non-zero registers as (index, value) entries of a small
// open-addressing table while they are few, and turns into the plain 16 KiB
// of registers once the table would pass a quarter of that (512 entries in a
// 1024-slot table). The registers, and so every estimate, merge and saved
// byte, are those of the plain sketch for any input: the table only stores
// the same register values differently. A sparse sketch costs at most 16
// bytes per entry (a table that grew is at least a quarter full), a
// dense one 16 KiB for at least 513 values: never more than 32 bytes per
// value added (run_memory.cpp bounds a run's sketches with this). A sketch
// that took kSketchDenseAfterAdds values in the sparse form turns dense as
// well, however few registers they set: a long column of a few distinct
// values then adds at the speed of the plain registers, for a fraction of a
// byte per value.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "core/stats/sketch_register_counts.hpp"
#include "core/stats/sketch_register_picks.hpp"

namespace quarn {

inline constexpr int kSketchPrecision = 14;
inline constexpr size_t kSketchRegisters = size_t{1} << kSketchPrecision;
// The largest register value: 64 - precision hash bits pick rho, plus one.
inline constexpr int kSketchMaxRho = 64 - kSketchPrecision + 1;

// MurmurHash3's 64-bit finaliser: a bijection that spreads every input bit
// over the whole word. The hashes below are always inlined: they run once
// per cell in loops that hash a chunk of values, where the compiler left
// them as calls in the larger folds (3-4% of a Parquet profile).
[[gnu::always_inline]] inline uint64_t fmix64(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Numbers are identified by their bit pattern, except that -0.0 is the same
// value as 0.0: 1 and 1.0 are one value, and so are 0 and -0.
[[gnu::always_inline]] inline uint64_t hash_number(double x) {
  return fmix64(std::bit_cast<uint64_t>(x == 0.0 ? 0.0 : x));
}

namespace sketch_detail {

// Integers that no double holds exactly are keyed by their own bits, offset
// by a constant per signedness so that a signed and an unsigned integer with
// the same bits do not meet by design, and mixed with Stafford's "Mix13"
// finaliser: runs of consecutive ids are the usual input here, and fmix64
// alone leaves enough structure in them to bias the count by 2-3%.
inline constexpr uint64_t kSignedIntegerKey = 0x9e3779b97f4a7c15ULL;
inline constexpr uint64_t kUnsignedIntegerKey = 0xd1b54a32d192ed03ULL;
// 2^63 as a double: the first value above every int64.
inline constexpr double kTwoTo63 = 9223372036854775808.0;

inline uint64_t mix13(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace sketch_detail

// An integer hashes as the double of the same value whenever a double holds
// it exactly (so 7 in an int64 column and 7.0 in a text file are one value),
// and as itself beyond that, where converting would merge neighbouring
// integers (2^53 + 1 would become 2^53).
[[gnu::always_inline]] inline uint64_t hash_integer(int64_t v) {
  const auto x = static_cast<double>(v);
  // x is at most 2^63 in magnitude; only +2^63 is outside int64.
  if (x < sketch_detail::kTwoTo63 && static_cast<int64_t>(x) == v) return hash_number(x);
  return sketch_detail::mix13(static_cast<uint64_t>(v) + sketch_detail::kSignedIntegerKey);
}

inline uint64_t hash_unsigned_integer(uint64_t v) {
  if (v <= static_cast<uint64_t>(INT64_MAX)) return hash_integer(static_cast<int64_t>(v));
  const auto x = static_cast<double>(v);
  // Between 2^63 and 2^64 a double is an exact integer unless it rounded up
  // to 2^64 itself.
  if (x < 2.0 * sketch_detail::kTwoTo63 && static_cast<uint64_t>(x) == v) return hash_number(x);
  return sketch_detail::mix13(v + sketch_detail::kUnsignedIntegerKey);
}

// FNV-1a over the raw bytes, finalised with fmix64 because FNV-1a alone
// leaves the top bits (which pick the register) poorly mixed for short keys.
inline uint64_t hash_text(const char* data, size_t length) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < length; ++i) {
    h ^= static_cast<unsigned char>(data[i]);
    h *= 0x100000001b3ULL;
  }
  return fmix64(h);
}

// The register a hash updates: its top bits.
inline size_t sketch_register_index(uint64_t h) {
  return static_cast<size_t>(h >> (64 - kSketchPrecision));
}

// The value a hash offers its register: one more than the leading zeros of
// the bits below the index. The low stop bits cap it at 64 - precision + 1
// and keep the word non-zero.
inline uint8_t sketch_register_rho(uint64_t h) {
  const uint64_t w = (h << kSketchPrecision) | ((uint64_t{1} << kSketchPrecision) - 1);
  return static_cast<uint8_t>(std::countl_zero(w) + 1);
}

// Sparse table: at most this many slots, and at most half of them used.
inline constexpr uint32_t kSketchSparseMaxSlots = 1024;
inline constexpr uint32_t kSketchSparseMinSlots = 4;
// Heap bytes a sketch may hold per value it was given (see above).
inline constexpr size_t kSketchBytesPerValue = 32;
inline constexpr uint32_t kSketchDenseAfterAdds = uint32_t{1} << 16;
// The most hashes prefetch_for fetches for: a wide table's column of a
// block (tens of hashes) whole, a narrow one's first lines, after which
// add_hashes runs ahead of its own loop.
inline constexpr size_t kSketchPrefetchHashes = 128;

// A register's storage type. Not a character type, so that the compiler
// knows a register store cannot change the sketch's own pointers or the
// caller's other state, and keeps them in registers across a loop of adds
// (stores through uint8_t* may alias anything and would force reloads).
enum class SketchRegister : uint8_t {};

class DistinctSketch {
 public:
  DistinctSketch() = default;
  DistinctSketch(const DistinctSketch& other);
  DistinctSketch& operator=(const DistinctSketch& other);
  // A moved-from sketch is empty and usable.
  DistinctSketch(DistinctSketch&& other) noexcept
      : dense_(std::move(other.dense_)),
        sparse_(std::move(other.sparse_)),
        sparse_count_(std::exchange(other.sparse_count_, 0)),
        sparse_slots_(std::exchange(other.sparse_slots_, 0)),
        sparse_adds_(std::exchange(other.sparse_adds_, 0)) {}
  DistinctSketch& operator=(DistinctSketch&& other) noexcept {
    dense_ = std::move(other.dense_);
    sparse_ = std::move(other.sparse_);
    sparse_count_ = std::exchange(other.sparse_count_, 0);
    sparse_slots_ = std::exchange(other.sparse_slots_, 0);
    sparse_adds_ = std::exchange(other.sparse_adds_, 0);
    return *this;
  }

  void add_hash(uint64_t h);
  // add_hash for each of `count` hashes in turn, the same registers to the
  // bit. The form is tested once rather than per hash, and a dense sketch
  // fetches the register of a hash a few places ahead while it settles the
  // current one: a column's 16 KiB of registers have left L1 by the time
  // the scan comes back to that column, and a call per cell would wait on
  // each miss in turn.
  void add_hashes(const uint64_t* hashes, size_t count);
  // Starts fetching what add_hashes of the first kSketchPrefetchHashes of
  // these hashes will touch (their registers, or the lines of the sparse
  // table), without changing anything: a caller that has the hashes of a
  // column some work ahead of its add_hashes gets that work done while the
  // lines come in, where add_hashes alone has only the column's few other
  // hashes to run ahead of. Always inlined: GCC takes a function that only
  // prefetches for one without effect and drops the calls to it.
  [[gnu::always_inline]] void prefetch_for(const uint64_t* hashes, size_t count) const;
  void add_number(double x) { add_hash(hash_number(x)); }
  void add_text(const char* data, size_t length) { add_hash(hash_text(data, length)); }
  // Folds in another sketch (register-wise maximum): the same registers
  // whichever form each side is in; merging a sketch into itself is a no-op.
  void merge_from(const DistinctSketch& other);
  double estimate() const;

  uint8_t register_at(size_t index) const;
  // Raises one register to at least `value` (for loading saved sketches).
  void raise_register(size_t index, uint8_t value);
  // Number of non-zero registers.
  size_t used_registers() const;
  // Calls f(index, value) for every non-zero register, in index order.
  template <typename F>
  void for_each_register(F&& f) const;
  // All registers, zeros included.
  std::array<uint8_t, kSketchRegisters> registers() const;
  // The registers to write in place, turning the sketch dense first.
  uint8_t* dense_registers();

  bool is_dense() const { return dense_ != nullptr; }
  // Heap bytes held: 0 until the first value, kSketchRegisters once dense.
  size_t heap_bytes() const {
    return dense_ ? kSketchRegisters : size_t{sparse_slots_} * sizeof(uint32_t);
  }

 private:
  // The register a hash updates, and the value it offers that register.
  static size_t register_index(uint64_t h) { return sketch_register_index(h); }
  static uint8_t register_rho(uint64_t h) { return sketch_register_rho(h); }
  // A sparse entry: register index in the high bits, value in the low byte;
  // values are at least 1, so 0 marks an empty slot.
  static uint32_t entry_of(size_t index, uint8_t value) {
    return static_cast<uint32_t>(index) << 8 | value;
  }
  void add_sparse(size_t index, uint8_t value);
  void insert_sparse(size_t index, uint8_t value);
  void make_dense();
  // The registers as bytes, for reading and bulk work (a character type may
  // access any object).
  const uint8_t* dense_bytes() const { return reinterpret_cast<const uint8_t*>(dense_.get()); }
  uint8_t* dense_bytes() { return reinterpret_cast<uint8_t*>(dense_.get()); }

  std::unique_ptr<SketchRegister[]> dense_;
  std::unique_ptr<uint32_t[]> sparse_;
  uint32_t sparse_count_ = 0;
  uint32_t sparse_slots_ = 0;
  // Adds taken in the sparse form (see kSketchDenseAfterAdds).
  uint32_t sparse_adds_ = 0;
};

inline DistinctSketch::DistinctSketch(const DistinctSketch& other)
    : sparse_count_(other.sparse_count_),
      sparse_slots_(other.sparse_slots_),
      sparse_adds_(other.sparse_adds_) {
  if (other.dense_) {
    dense_.reset(new SketchRegister[kSketchRegisters]);
    std::memcpy(dense_bytes(), other.dense_bytes(), kSketchRegisters);
  } else if (other.sparse_) {
    sparse_.reset(new uint32_t[sparse_slots_]);
    std::memcpy(sparse_.get(), other.sparse_.get(), sparse_slots_ * sizeof(uint32_t));
  }
}

inline DistinctSketch& DistinctSketch::operator=(const DistinctSketch& other) {
  if (this != &other) *this = DistinctSketch(other);
  return *this;
}

inline void DistinctSketch::add_hash(uint64_t h) {
  const size_t index = register_index(h);
  const uint8_t rho = register_rho(h);
  // Dense first: a column that sees many values spends its time here.
  if (SketchRegister* registers = dense_.get(); registers != nullptr) [[likely]] {
    if (rho > static_cast<uint8_t>(registers[index])) registers[index] = SketchRegister{rho};
    return;
  }
  add_sparse(index, rho);
}

inline void DistinctSketch::add_hashes(const uint64_t* hashes, size_t count) {
  size_t i = 0;
  // A sparse sketch takes its hashes one by one until it turns dense.
  for (; i < count && !dense_; ++i) add_hash(hashes[i]);
  if (i == count) return;
  SketchRegister* const registers = dense_.get();
  static const SketchPickKernel pick = sketch_pick_kernel();
  // Far enough ahead to cover a miss to the last-level cache, where the
  // registers of a wide table's columns are when the scan comes back to
  // one of them (400 columns hold 6.4 MiB of registers), and few enough
  // lines in flight that they are still in L1 when their hashes come up.
  // The first hashes' lines are fetched before the loop, so that they are
  // not waited on one by one.
  constexpr size_t kFetchAhead = 32;
  // Each block's registers and values are picked in one pass of the
  // kernel, leaving the loop below a load, a maximum and a store per hash.
  uint16_t indexes[kSketchPickBlock];
  uint8_t rhos[kSketchPickBlock];
  while (i < count) {
    const size_t n = std::min(kSketchPickBlock, count - i);
    pick(hashes + i, n, indexes, rhos);
    i += n;
    for (size_t k = 0; k < std::min(n, kFetchAhead); ++k) {
      __builtin_prefetch(registers + indexes[k], 1);
    }
    for (size_t k = 0; k < n; ++k) {
      if (k + kFetchAhead < n) __builtin_prefetch(registers + indexes[k + kFetchAhead], 1);
      // The store without a branch: whether a register rises is a coin
      // toss early in a column, and writing its own value back changes
      // nothing.
      const size_t index = indexes[k];
      const uint8_t rho = rhos[k];
      const auto current = static_cast<uint8_t>(registers[index]);
      registers[index] = SketchRegister{rho > current ? rho : current};
    }
  }
}

[[gnu::always_inline]] inline void DistinctSketch::prefetch_for(const uint64_t* hashes,
                                                                size_t count) const {
  const size_t n = std::min(count, kSketchPrefetchHashes);
  if (dense_) {
    const SketchRegister* const registers = dense_.get();
    for (size_t k = 0; k < n; ++k) __builtin_prefetch(registers + register_index(hashes[k]), 1);
    return;
  }
  if (sparse_slots_ == 0) return;
  // A sparse table holds at most 4 KiB: its lines, rather than one per hash.
  constexpr size_t kSlotsPerLine = 64 / sizeof(uint32_t);
  for (size_t slot = 0; slot < sparse_slots_; slot += kSlotsPerLine) {
    __builtin_prefetch(sparse_.get() + slot, 1);
  }
}

inline void DistinctSketch::add_sparse(size_t index, uint8_t value) {
  // A repeated value finds its entry in its home slot most of the time (the
  // table is at most half full): settled inline, the rest out of line.
  if (++sparse_adds_ == kSketchDenseAfterAdds) [[unlikely]] {
    make_dense();
    raise_register(index, value);
    return;
  }
  if (sparse_slots_ != 0) {
    const uint32_t entry = sparse_[index & (sparse_slots_ - 1)];
    if ((entry >> 8) == index && (entry & 0xff) >= value && entry != 0) return;
  }
  insert_sparse(index, value);
}

[[gnu::noinline]] inline void DistinctSketch::insert_sparse(size_t index, uint8_t value) {
  if (sparse_slots_ != 0) {
    const uint32_t mask = sparse_slots_ - 1;
    for (uint32_t slot = static_cast<uint32_t>(index) & mask;; slot = (slot + 1) & mask) {
      const uint32_t entry = sparse_[slot];
      if (entry == 0) break;
      if ((entry >> 8) == index) {
        if (value > (entry & 0xff)) sparse_[slot] = entry_of(index, value);
        return;
      }
    }
  }
  // A new register: grow the table (or leave it for the registers) while
  // keeping it at most half full, so a probe ends after a slot or two.
  if (2 * (sparse_count_ + 1) > sparse_slots_) {
    if (sparse_slots_ == kSketchSparseMaxSlots) {
      make_dense();
      dense_[index] = SketchRegister{value};
      return;
    }
    const uint32_t slots = sparse_slots_ == 0 ? kSketchSparseMinSlots : 2 * sparse_slots_;
    std::unique_ptr<uint32_t[]> table(new uint32_t[slots]());
    for (uint32_t i = 0; i < sparse_slots_; ++i) {
      const uint32_t entry = sparse_[i];
      if (entry == 0) continue;
      uint32_t slot = (entry >> 8) & (slots - 1);
      while (table[slot] != 0) slot = (slot + 1) & (slots - 1);
      table[slot] = entry;
    }
    sparse_ = std::move(table);
    sparse_slots_ = slots;
  }
  const uint32_t mask = sparse_slots_ - 1;
  uint32_t slot = static_cast<uint32_t>(index) & mask;
  while (sparse_[slot] != 0) slot = (slot + 1) & mask;
  sparse_[slot] = entry_of(index, value);
  ++sparse_count_;
}

inline void DistinctSketch::make_dense() {
  if (dense_) return;
  dense_.reset(new SketchRegister[kSketchRegisters]());
  for (uint32_t i = 0; i < sparse_slots_; ++i) {
    const uint32_t entry = sparse_[i];
    if (entry != 0) dense_[entry >> 8] = SketchRegister{static_cast<uint8_t>(entry & 0xff)};
  }
  sparse_.reset();
  sparse_count_ = 0;
  sparse_slots_ = 0;
  sparse_adds_ = 0;
}

inline uint8_t DistinctSketch::register_at(size_t index) const {
  if (dense_) return dense_bytes()[index];
  const uint32_t mask = sparse_slots_ - 1;
  for (uint32_t slot = static_cast<uint32_t>(index) & mask;
       sparse_slots_ != 0 && sparse_[slot] != 0; slot = (slot + 1) & mask) {
    if ((sparse_[slot] >> 8) == index) return static_cast<uint8_t>(sparse_[slot] & 0xff);
  }
  return 0;
}

inline void DistinctSketch::raise_register(size_t index, uint8_t value) {
  if (value == 0) return;
  if (dense_) {
    uint8_t* registers = dense_bytes();
    if (value > registers[index]) registers[index] = value;
    return;
  }
  add_sparse(index, value);
}

inline size_t DistinctSketch::used_registers() const {
  if (!dense_) return sparse_count_;
  const uint8_t* registers = dense_bytes();
  return static_cast<size_t>(
      std::count_if(registers, registers + kSketchRegisters, [](uint8_t r) { return r != 0; }));
}

template <typename F>
void DistinctSketch::for_each_register(F&& f) const {
  if (dense_) {
    const uint8_t* registers = dense_bytes();
    for (size_t i = 0; i < kSketchRegisters; ++i) {
      if (registers[i] != 0) f(i, registers[i]);
    }
    return;
  }
  // Entries sort by index since the index is their high part.
  uint32_t entries[kSketchSparseMaxSlots / 2];
  uint32_t n = 0;
  for (uint32_t i = 0; i < sparse_slots_; ++i) {
    if (sparse_[i] != 0) entries[n++] = sparse_[i];
  }
  std::sort(entries, entries + n);
  for (uint32_t i = 0; i < n; ++i)
    f(size_t{entries[i] >> 8}, static_cast<uint8_t>(entries[i] & 0xff));
}

inline std::array<uint8_t, kSketchRegisters> DistinctSketch::registers() const {
  std::array<uint8_t, kSketchRegisters> all{};
  for_each_register([&all](size_t index, uint8_t value) { all[index] = value; });
  return all;
}

inline uint8_t* DistinctSketch::dense_registers() {
  make_dense();
  return dense_bytes();
}

inline void DistinctSketch::merge_from(const DistinctSketch& other) {
  if (this == &other) return;
  if (!other.dense_) {
    for (uint32_t i = 0; i < other.sparse_slots_; ++i) {
      const uint32_t entry = other.sparse_[i];
      if (entry != 0) raise_register(entry >> 8, static_cast<uint8_t>(entry & 0xff));
    }
    return;
  }
  make_dense();
  // Copying each block of the other side first keeps the branch-free byte
  // maximum free of aliasing concerns, so it vectorises without runtime
  // overlap checks.
  constexpr size_t kBlock = 32;
  static_assert(kSketchRegisters % kBlock == 0);
  for (size_t i = 0; i < kSketchRegisters; i += kBlock) {
    uint8_t theirs[kBlock];
    std::memcpy(theirs, other.dense_bytes() + i, kBlock);
    uint8_t* mine = dense_bytes() + i;
    for (size_t k = 0; k < kBlock; ++k) mine[k] = mine[k] > theirs[k] ? mine[k] : theirs[k];
  }
}

namespace sketch_detail {

// sigma(x) = x + sum_k x^(2^k) 2^(k-1): the share of the estimate carried by
// empty registers (x is their fraction). Infinite when every register is empty.
inline double empty_register_term(double x) {
  if (x == 1.0) return HUGE_VAL;
  double y = 1.0;
  double z = x;
  double previous;
  do {
    x *= x;
    previous = z;
    z += x * y;
    y += y;
  } while (z != previous);
  return z;
}

// tau(x) = (1 - x - sum_k (1 - x^(2^-k))^2 2^-k) / 3: the share carried by
// registers at the largest value (x is the fraction below it).
inline double full_register_term(double x) {
  if (x == 0.0 || x == 1.0) return 0.0;
  double y = 1.0;
  double z = 1.0 - x;
  double previous;
  do {
    x = std::sqrt(x);
    previous = z;
    y *= 0.5;
    z -= (1.0 - x) * (1.0 - x) * y;
  } while (z != previous);
  return z / 3.0;
}

}  // namespace sketch_detail

// The improved raw estimator of Ertl ("New cardinality estimation algorithms
// for HyperLogLog sketches", 2017) on the count of registers at each value.
// Unlike the classic estimate with its small- and large-range corrections,
// it has no switch-over points and stays unbiased (relative standard error
// about 1.04 / sqrt(m), 0.8% here) from one value up to far beyond 2^32;
// the classic large-range correction was made for 32-bit hashes and
// overstates the count of 64-bit ones by a growing amount past 10^8.
inline double estimate_from_histogram(const std::array<int64_t, kSketchMaxRho + 1>& histogram) {
  constexpr double m = static_cast<double>(kSketchRegisters);
  constexpr double alpha_infinity_m_squared = m * m / (2.0 * 0.69314718055994530942);
  constexpr int q = kSketchMaxRho - 1;
  double z = m * sketch_detail::full_register_term(
                     1.0 - static_cast<double>(histogram[kSketchMaxRho]) / m);
  for (int k = q; k >= 1; --k) z = 0.5 * (z + static_cast<double>(histogram[k]));
  z += m * sketch_detail::empty_register_term(static_cast<double>(histogram[0]) / m);
  // Every register at the largest value: no finite count explains that, so
  // answer the largest finite one (finalisation caps it at the row count).
  if (z == 0.0) return DBL_MAX;
  return alpha_infinity_m_squared / z;
}

// The same register histogram whichever form the sketch is in, so the same
// estimate to the bit.
inline double DistinctSketch::estimate() const {
  std::array<int64_t, kSketchMaxRho + 1> histogram{};
  if (dense_) {
    static const SketchCountKernel count_registers = sketch_count_kernel();
    count_registers(dense_bytes(), histogram.data());
  } else {
    histogram[0] = static_cast<int64_t>(kSketchRegisters - sparse_count_);
    for (uint32_t i = 0; i < sparse_slots_; ++i) {
      if (sparse_[i] == 0) continue;
      const uint32_t r = sparse_[i] & 0xff;
      ++histogram[r < kSketchMaxRho ? r : kSketchMaxRho];
    }
  }
  return estimate_from_histogram(histogram);
}

}  // namespace quarn
