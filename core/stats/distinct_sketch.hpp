// Approximate distinct counting: a HyperLogLog sketch of 2^14 one-byte
// registers per column.
//
// The sketch never stores a value and merges without loss (register-wise
// maximum), so each producer keeps its own sketches and they are folded
// together after the scan. Producers hold std::vector<DistinctSketch>; since a
// sketch is exactly its registers, column c's registers sit at byte offset
// c * kSketchRegisters of that vector's storage.
#pragma once

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarn {

inline constexpr int kSketchPrecision = 14;
inline constexpr size_t kSketchRegisters = size_t{1} << kSketchPrecision;
// The largest register value: 64 - precision hash bits pick rho, plus one.
inline constexpr int kSketchMaxRho = 64 - kSketchPrecision + 1;

// MurmurHash3's 64-bit finaliser: a bijection that spreads every input bit
// over the whole word.
inline uint64_t fmix64(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Numbers are identified by their bit pattern, except that -0.0 is the same
// value as 0.0: 1 and 1.0 are one value, and so are 0 and -0.
inline uint64_t hash_number(double x) {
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
inline uint64_t hash_integer(int64_t v) {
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

struct DistinctSketch {
  std::array<uint8_t, kSketchRegisters> registers{};

  void add_hash(uint64_t h);
  void add_number(double x) { add_hash(hash_number(x)); }
  void add_text(const char* data, size_t length) { add_hash(hash_text(data, length)); }
  void merge_from(const DistinctSketch& other);
  double estimate() const;
};

static_assert(sizeof(DistinctSketch) == kSketchRegisters,
              "a vector of sketches must be one contiguous block of registers");

inline void DistinctSketch::add_hash(uint64_t h) {
  const size_t index = static_cast<size_t>(h >> (64 - kSketchPrecision));
  // The low stop bits cap rho at 64 - precision + 1 and keep w non-zero.
  const uint64_t w = (h << kSketchPrecision) | ((uint64_t{1} << kSketchPrecision) - 1);
  const auto rho = static_cast<uint8_t>(std::countl_zero(w) + 1);
  if (rho > registers[index]) registers[index] = rho;
}

inline void DistinctSketch::merge_from(const DistinctSketch& other) {
  // Copying each block of the other side first rules out aliasing (merging a
  // sketch into itself stays correct), so the branch-free byte maximum
  // vectorises without runtime overlap checks.
  constexpr size_t kBlock = 32;
  static_assert(kSketchRegisters % kBlock == 0);
  for (size_t i = 0; i < kSketchRegisters; i += kBlock) {
    uint8_t theirs[kBlock];
    std::memcpy(theirs, other.registers.data() + i, kBlock);
    uint8_t* mine = registers.data() + i;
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

inline double DistinctSketch::estimate() const {
  std::array<int64_t, kSketchMaxRho + 1> histogram{};
  for (const uint8_t r : registers) ++histogram[r < kSketchMaxRho ? r : kSketchMaxRho];
  return estimate_from_histogram(histogram);
}

}  // namespace quarn
