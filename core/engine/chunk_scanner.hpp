// The hot loop of a CSV run: one scanner folds the records of one byte range
// of the file into a private partial profile, so scanners share nothing that
// needs a lock and their results are merged afterwards in chunk order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/stats/column_accumulator.hpp"
#include "core/stats/column_type.hpp"
#include "core/stats/correlation.hpp"
#include "core/stats/distinct_sketch.hpp"

namespace quarn {

class ProfileBuilder;

// The partial profile of one chunk. Sized by its scanner, read by the
// builder only once the scanner has finished.
struct ChunkResult {
  // Per column, in header order; type_code is the type this chunk read the
  // column's cells with (Unknown while it saw only missing cells).
  std::vector<ColumnAccumulator> accumulators;
  std::vector<DistinctSketch> sketches;
  // Empty when correlations are skipped.
  PairTable pairs;
  int64_t rows = 0;
};

// What one scanner is asked to do. Everything it points at outlives the
// scan and does not change while it runs.
struct ChunkTask {
  // Gives the path and the delimiter and quote bytes.
  const ProfileBuilder* builder = nullptr;
  int32_t chunk_index = 0;
  // The chunk takes the lines that begin in [start, end).
  int64_t start = 0;
  int64_t end = 0;
  const std::vector<std::string>* column_names = nullptr;
  // The scanner writes element chunk_index only.
  std::vector<ChunkResult>* results = nullptr;
  // Most records to fold in; 0 or less means no limit.
  int64_t row_limit = 0;
  bool skip_correlations = false;
  // Lines end at a lone CR as well (the header ended with one).
  bool lone_cr_line_ends = false;
  // When set, the column types every cell is read with, instead of the
  // types this chunk would decide from its own first values. A column left
  // Unknown here is decided as usual.
  const std::vector<ColumnType>* imposed_types = nullptr;
};

// Scans the task's chunk into its ChunkResult, resetting it first. Throws
// std::runtime_error when the file cannot be opened or positioned (the result
// is then sized but empty).
void scan_chunk(const ChunkTask& task);

}  // namespace quarn
