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
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarn {

inline constexpr int kSketchPrecision = 14;
inline constexpr size_t kSketchRegisters = size_t{1} << kSketchPrecision;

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

// Numbers are identified by their bit pattern: 1 and 1.0 are one value,
// 0.0 and -0.0 are two.
inline uint64_t hash_number(double x) {
  return fmix64(std::bit_cast<uint64_t>(x));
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

// 2^-r for every possible register value, so the estimate needs no pow calls.
inline constexpr std::array<double, 256> kInversePowersOfTwo = [] {
  std::array<double, 256> table{};
  double value = 1.0;
  for (double& entry : table) {
    entry = value;
    value /= 2.0;
  }
  return table;
}();

}  // namespace sketch_detail

inline double DistinctSketch::estimate() const {
  constexpr double m = static_cast<double>(kSketchRegisters);
  constexpr double alpha_m_squared = 0.7213 / (1.0 + 1.079 / m) * m * m;
  constexpr double two_to_32 = 4294967296.0;

  double z = 0.0;
  int64_t zero_registers = 0;
  for (const uint8_t r : registers) {
    z += sketch_detail::kInversePowersOfTwo[r];
    zero_registers += r == 0 ? 1 : 0;
  }
  const double raw = alpha_m_squared / z;

  if (raw <= 2.5 * m && zero_registers > 0) {
    return m * std::log(m / static_cast<double>(zero_registers));
  }
  if (raw > two_to_32 / 30.0) {
    // The classic correction models collisions of a 32-bit hash and diverges
    // as the raw estimate approaches 2^32. Our hashes are 64-bit, so at and
    // beyond that point the raw estimate is already the better answer; it is
    // finite and positive, whereas the formula would give +inf or NaN.
    if (raw >= two_to_32) return raw;
    return -two_to_32 * std::log(1.0 - raw / two_to_32);
  }
  return raw;
}

}  // namespace quarn
