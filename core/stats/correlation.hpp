// Pearson correlation of numeric column pairs from six running sums per pair.
//
// Each producer keeps its own PairTable and feeds it row by row; tables are
// added together after the scan and collect_correlations reports the strong
// pairs. The table grows with the square of the column count, so above
// max_correlation_columns no table is built and nothing is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/stats/result_records.hpp"

namespace quarn {

inline constexpr size_t max_correlation_columns = 1000;

struct PairAccumulator {
  int64_t count = 0;
  double sum_x = 0.0;
  double sum_y = 0.0;
  double sum_xy = 0.0;
  double sum_xx = 0.0;
  double sum_yy = 0.0;

  // x is the earlier column's value in the row, y the later one's.
  void add_pair(double x, double y) {
    ++count;
    sum_x += x;
    sum_y += y;
    sum_xy += x * y;
    sum_xx += x * x;
    sum_yy += y * y;
  }
};

struct PairTable {
  size_t num_cols = 0;
  // Square layout: pair (i, j) with i < j lives at i * num_cols + j; the
  // diagonal and the lower half are never touched.
  std::vector<PairAccumulator> entries;

  // Makes columns * columns zeroed entries, reusing the storage it has.
  void reset(size_t columns);
  bool empty() const { return entries.empty(); }
  PairAccumulator& at(size_t i, size_t j) { return entries[i * num_cols + j]; }
  const PairAccumulator& at(size_t i, size_t j) const { return entries[i * num_cols + j]; }
  // Adds a table of the same shape entry by entry.
  void merge_from(const PairTable& other);
};

// NaN with fewer than two shared rows; 0 when either column is constant over
// them. Not clamped to [-1, 1].
double pearson_r(const PairAccumulator& pair);

// Appends every pair of "int"/"float" columns with |r| >= 0.7, strongest
// first. Expects the profile's columns appended and its correlations empty.
void collect_correlations(DatasetProfile& profile, const PairTable& table);

}  // namespace quarn
