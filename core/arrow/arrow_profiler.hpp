// Incremental profiling of Arrow record batches handed over through the Arrow
// C Data Interface.
//
// Each batch is a struct array whose children are the columns. Its values are
// folded straight from the columnar buffers into the same partial profile a
// CSV chunk scanner fills, and finalize() assembles it into a DatasetProfile
// at any time, with the same assembly the CSV road uses. The producer
// keeps ownership of every structure and buffer: nothing is released here and
// no pointer into a batch outlives consume_batch.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/arrow/arrow_c_data.hpp"
#include "core/arrow/arrow_format.hpp"
#include "core/stats/block_comoments.hpp"
#include "core/stats/partial_profile.hpp"
#include "core/stats/result_records.hpp"
#include "core/stats/row_hash.hpp"

namespace quarn {

struct RowCellSink;

// Per row of a batch: the record hash so far, the missing-cell mask (narrow
// tables) or pattern hash (wide ones), and the missing count. Rewritten by
// every batch; kept apart from the profiler so that a caller running many
// short-lived profilers can lend them one whose pages are already in.
//
// The masks and counts of a batch are set to their starting values only at
// its first missing cell (`marking`): most batches have none, and then every
// row is complete without writing or reading them.
struct ArrowRowScratch {
  std::vector<uint64_t> hashes;
  std::vector<uint64_t> patterns;
  std::vector<uint32_t> missing;
  size_t rows = 0;  // of the batch
  bool wide = false;
  bool marking = false;

  void start_marking() {
    patterns.assign(rows, wide ? kRowHashSeed : 0);
    missing.assign(rows, 0);
    marking = true;
  }
};

// Where one column of the batch being consumed keeps its cells.
struct ArrowColumnView {
  const void* validity = nullptr;  // null when every row is present
  const void* values = nullptr;    // fixed-width values, bits or offsets
  const void* bytes = nullptr;     // the characters of a text column
  int64_t offset = 0;              // element index of the batch's first row
  int64_t null_count = 0;          // missing rows of the batch, -1 when not known
};

class ArrowProfiler {
 public:
  // `total_rows` is the row count the profile reports; a negative one throws
  // std::invalid_argument.
  ArrowProfiler(std::string file_name, int64_t total_rows);

  // Folds one record batch in. Throws std::runtime_error, leaving the
  // profiler unchanged, when an address is 0, a structure is already
  // released, the structures fail validate_arrow_batch, or the batch's
  // columns disagree with the columns fixed by the first accepted batch;
  // std::overflow_error when the first batch's columns times the row total
  // do not fit in 64 bits.
  void consume_batch(uint64_t schema_ptr, uint64_t array_ptr);

  // Profile of every batch consumed so far; the profiler stays usable.
  DatasetProfile finalize() const;

  // The state of every batch consumed so far, and the column names (empty
  // before the first batch).
  const PartialProfile& partial() const { return state; }
  // The state of every batch consumed so far, moved out rather than copied
  // (a batch's record hashes alone are 16 bytes a row); the profiler is
  // spent afterwards and only destroyed.
  PartialProfile take_partial() && { return std::move(state); }
  const std::vector<std::string>& column_names() const { return names; }

  // Rows per block of the correlation pass: the scratch of one block per
  // numeric column is allocated when the columns are fixed.
  static constexpr int64_t kPairBlockRows = static_cast<int64_t>(BlockComoments::kMaxBlockRows);

  // Work in `scratch` instead of the profiler's own per-row scratch; it must
  // stay alive and unshared while this profiler consumes batches.
  void lend_row_scratch(ArrowRowScratch& scratch) { lent_rows = &scratch; }
  // Add the record hashes (duplicate rows) to `set` instead of the
  // profiler's own state, whose set then stays empty: the hashes are a set,
  // so which profiler gathered which rows does not change the union, and a
  // set that lives across batches keeps its buffers and sorts its rows in
  // long runs. It must stay alive and unshared while this profiler consumes
  // batches.
  void lend_row_hashes(RowHashSet& set) { lent_row_hashes = &set; }

  // Keep the shape of every column (quantiles, frequent values, counts);
  // read when the first batch fixes the columns. Off by default, so
  // kevrola_core's profiler pays nothing for it.
  bool with_shape = false;
  // With the shape: the most distinct record hashes kept exactly (see
  // run_memory.hpp's row_hash_budget); read with with_shape.
  int64_t row_hash_budget = kDefaultRowHashBudget;
  // The index in the source of the first row this profiler sees: a record's
  // index there is what the reports use to show a duplicated record.
  int64_t first_row_index = 0;

 private:
  void check_same_column_count(const ArrowSchema& schema, const ArrowArray& array) const;
  void check_same_formats(const ArrowSchema& schema) const;
  void check_cell_total(int64_t columns) const;
  void setup_columns(const ArrowSchema& schema);
  void fold_column(size_t column, int64_t rows);
  template <bool kShape, bool kRows>
  void fold_column_cells(size_t column, int64_t rows, ColumnShape* shape, const RowCellSink& sink);
  uint8_t* column_finite_runs(size_t column);
  void fold_pairs(int64_t rows);
  void start_rows(int64_t rows);
  void fold_rows(int64_t rows);
  ArrowRowScratch& row_scratch() { return lent_rows != nullptr ? *lent_rows : own_rows; }
  RowHashSet& row_hash_set() {
    return lent_row_hashes != nullptr ? *lent_row_hashes : state.row_hashes;
  }

  std::string file_name;
  int64_t total_rows;
  bool initialized = false;
  PartialProfile state;
  std::vector<std::string> names;
  std::vector<std::string> formats;
  bool skip_correlations = false;

  // Fixed with the columns, so consuming a batch allocates nothing.
  std::vector<ArrowValueLayout> layouts;
  std::vector<ArrowInstantFormat> instants;
  std::vector<size_t> numeric_columns;  // Int and Float columns, candidates for pairs
  // Rewritten by every batch.
  std::vector<ArrowColumnView> views;
  std::vector<size_t> pair_columns;
  std::vector<double> pair_values;
  // Per position in pair_columns, for the current block: whether every row
  // holds a finite number, and where its doubles are (in pair_values or, for
  // a float64 column without a validity bitmap, in the batch itself).
  std::vector<char> pair_complete;
  // Per column, per run of fold_numbers' dense walk: whether every number
  // of the run is finite (written only by the columns that walk took).
  std::vector<uint8_t> finite_runs;
  size_t finite_run_stride = 0;
  std::vector<const double*> block_values;
  // The blocks handed to the co-moment kernel at once.
  std::vector<const double*> complete_values;
  std::vector<size_t> complete_columns;
  BlockComoments comoments;
  ArrowRowScratch own_rows;
  ArrowRowScratch* lent_rows = nullptr;
  RowHashSet* lent_row_hashes = nullptr;
  std::vector<uint32_t> missing_columns;
};

}  // namespace quarn
