// Pearson correlation of numeric column pairs from shifted running sums.
//
// Each producer keeps its own PairTable and feeds it row by row; tables are
// merged after the scan and collect_correlations reports the strong pairs.
// The table grows with the square of the column count, so above
// max_correlation_columns no table is built and nothing is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/platform/zeroed_allocator.hpp"
#include "core/stats/result_records.hpp"

namespace quarn {

inline constexpr size_t max_correlation_columns = 1000;

// The sums of one pair, taken on values shifted by a reference point: the
// pair's first shared row, until a merge moves it to the pair's means. Raw
// power sums (sum of x, of x^2, ...) cancel catastrophically when the mean is
// large against the spread (epoch times, ids, prices: r came out as 23 or
// as 0.9 for independent columns); sums of shifted values keep the
// cancellation at the scale of the spread itself, since the reference is one
// of the pair's own rows, and the hot loop stays a plain multiply-add.
struct PairAccumulator {
  int64_t count = 0;
  double ref_x = 0.0;
  double ref_y = 0.0;
  // Sums over the rows of dx = x - ref_x, dy = y - ref_y.
  double sum_x = 0.0;
  double sum_y = 0.0;
  double sum_xy = 0.0;
  double sum_xx = 0.0;
  double sum_yy = 0.0;

  // x is the earlier column's value in the row, y the later one's.
  void add_pair(double x, double y) {
    if (count == 0) {
      ref_x = x;
      ref_y = y;
    }
    ++count;
    const double dx = x - ref_x;
    const double dy = y - ref_y;
    sum_x += dx;
    sum_y += dy;
    sum_xy += dx * dy;
    sum_xx += dx * dx;
    sum_yy += dy * dy;
  }
};

// A pair in centred form: means, and sums of squared and crossed deviations
// from them.
struct CentredPair {
  int64_t count = 0;
  double mean_x = 0.0;
  double mean_y = 0.0;
  double m2x = 0.0;
  double m2y = 0.0;
  double cxy = 0.0;
};

CentredPair centred(const PairAccumulator& pair);

// Folds in the sums of other rows of the same pair (the parallel formula of
// Chan et al.). The result is re-based on the merged means, so later rows
// are shifted by a point at the centre of the data seen so far.
void merge_pair(PairAccumulator& into, const PairAccumulator& from);

// Re-bases the sums on the pair's current means, without changing what they
// describe; keeps the reference near the data as more rows arrive.
void recentre_pair(PairAccumulator& pair);

struct PairTable {
  size_t num_cols = 0;
  // Square layout: pair (i, j) with i < j lives at i * num_cols + j; the
  // diagonal and the lower half are never touched, and with zeroed storage
  // (zeroed_allocator.hpp) their pages are never even mapped.
  std::vector<PairAccumulator, ZeroedAllocator<PairAccumulator>> entries;

  // Makes columns * columns zeroed entries: in the storage it has when the
  // shape is the same, else in fresh storage.
  void reset(size_t columns);
  bool empty() const { return entries.empty(); }
  PairAccumulator& at(size_t i, size_t j) { return entries[i * num_cols + j]; }
  const PairAccumulator& at(size_t i, size_t j) const { return entries[i * num_cols + j]; }
  // Merges a table of the same shape pair by pair (merge_pair), the upper
  // triangle only.
  void merge_from(const PairTable& other);
};

// NaN with fewer than two shared rows, or when the sums overflowed (spreads
// beyond about 1e154; below about 1e-154 the squares underflow and the pair
// reads as constant); 0 when either column is constant over them, judged
// relative to its mean (spread at most 2^-50 of it); otherwise clamped to
// [-1, 1], which rounding could otherwise leave by a few ulps.
double pearson_r(const PairAccumulator& pair);

// Appends every pair of "int"/"float" columns with |r| >= 0.7, strongest
// first. Expects the profile's columns appended and its correlations empty.
void collect_correlations(DatasetProfile& profile, const PairTable& table);

}  // namespace quarn
