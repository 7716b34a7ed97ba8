// Which columns go missing together: per record, the set of its missing
// cells, counted over the rows.
//
// A record's pattern is the bitmask of its missing columns when the table
// has at most 64 columns, and a 64-bit hash of the missing column list
// beyond that (the first record with a pattern keeps the list, for the
// report). The counts live in a FrequentValues table keyed by the 64-bit
// pattern as an integer: exact up to 1024 distinct patterns, then a
// Misra-Gries summary with its error bound (frequent_values.hpp). Records
// with no missing cell are counted apart, exactly, and never enter the
// table: they are most records of most tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/stats/frequent_values.hpp"

namespace quarn {

inline constexpr size_t kMaskPatternColumns = 64;
inline constexpr size_t kMissingPatternTopCount = 10;

struct MissingPatternExample {
  uint64_t key = 0;
  std::vector<uint32_t> columns;
};

struct MissingPatterns {
  FrequentValues counts;
  int64_t complete_rows = 0;
  // Wide tables only: the column lists behind the keys, sorted by key.
  std::vector<MissingPatternExample> examples;

  // `key` is the mask (narrow tables) or wide_pattern_key's hash.
  void add(uint64_t key) { counts.add_integer(static_cast<int64_t>(key)); }
  // Wide tables: notes the column list of a key not seen before.
  void note_example(uint64_t key, const uint32_t* columns, size_t count);
  bool has_example(uint64_t key) const;
  const MissingPatternExample* find_example(uint64_t key) const;
  void merge_from(const MissingPatterns& other);
  int64_t rows() const { return complete_rows + counts.total; }
};

// The key of a wide table's pattern: a hash of its missing column numbers.
uint64_t wide_pattern_key(const uint32_t* columns, size_t count);

struct MissingPattern {
  std::vector<uint32_t> columns;
  int64_t count = 0;  // a lower bound when error > 0
  int64_t error = 0;
};

// The `limit` most common patterns with a missing cell, most common first.
// A wide pattern whose column list was not kept is left out.
std::vector<MissingPattern> top_missing_patterns(const MissingPatterns& patterns,
                                                 size_t column_count,
                                                 size_t limit = kMissingPatternTopCount);

}  // namespace quarn
