// One 64-bit hash per record, from one hash per cell.
//
// A cell hashes from its canonical value: a number as hash_number /
// hash_integer (the distinct-count hashes, so 7, 7.0 and an int64 7 agree),
// a text as its bytes (after the CSV reader's quote handling, so "a" and a
// quoted "a" agree), a missing cell as one fixed value whatever marked it
// (an empty cell, NA, a cell absent from a short record). The record's hash
// folds the cell hashes in column order, so the same values in other
// columns give another hash. Both roads use these functions; a table read
// from CSV and from Arrow agrees wherever the cells' canonical values do.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/stats/distinct_sketch.hpp"

namespace quarn {

inline constexpr uint64_t kMissingCellHash = 0x6a09e667f3bcc909ULL;
inline constexpr uint64_t kRowHashSeed = 0xbb67ae8584caa73bULL;

// Text cells 8 bytes at a time: this runs on every text cell of every
// record, next to the per-byte hash the distinct sketch already pays for.
inline uint64_t row_text_hash(const char* data, size_t length) {
  constexpr uint64_t kMul = 0x9fb21c651e98df25ULL;
  uint64_t h = 0x3c6ef372fe94f82bULL ^ (length * kMul);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    h = std::rotl((h ^ word) * kMul, 31);
  }
  if (i < length) {
    uint64_t word = 0;
    std::memcpy(&word, data + i, length - i);
    h = std::rotl((h ^ word) * kMul, 31);
  }
  // Never the missing cell's value by construction would need a check per
  // cell; a text meeting it is a 2^-64 event like any other collision.
  return fmix64(h);
}

// Folds the hash of the next column's cell into a record's running hash.
inline uint64_t fold_cell_hash(uint64_t row, uint64_t cell) {
  return std::rotl((row ^ cell) * 0xc2b2ae3d27d4eb4fULL, 29);
}

inline uint64_t finish_row_hash(uint64_t row) {
  return fmix64(row);
}

}  // namespace quarn
