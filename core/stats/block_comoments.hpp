// Pair sums of a dense block of rows in which every cell is a finite number:
// the fast path of the pair co-moments, for tables with many numeric columns.
//
// Each column of the first block is centred on that block's mean (computed as
// first value + mean of the differences from it, so an offset of 1e9 costs no
// digits), later blocks are shifted by the same means, and the products of
// every pair go through one register-tiled kernel (comoment_kernel.hpp)
// instead of one pair at a time. The sums are merged into the PairTable with
// the parallel formula on flush, so a column whose mean is large against its
// spread keeps the digits of the spread. The kernel variant is chosen once,
// when the object is made; every variant gives the same sums to the bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/stats/comoment_kernel.hpp"
#include "core/stats/correlation.hpp"

namespace quarn {

class BlockComoments {
 public:
  // Rows one add_block may carry.
  static constexpr size_t kMaxBlockRows = 512;

  BlockComoments();
  explicit BlockComoments(ComomentKernel kernel);

  // Bytes that reserve(max_columns) allocates: the block and the pair sums
  // of a wide table (8 MiB at 1,000 columns), for memory estimates.
  static size_t scratch_bytes(size_t max_columns);

  // Room for blocks of up to max_columns columns, so that later blocks never
  // allocate.
  void reserve(size_t max_columns);

  // Rows added since the last flush.
  int64_t row_count() const { return rows; }

  // Adds `row_count` (<= kMaxBlockRows) rows: values[k][r] is column k's
  // value in row r, every one of them finite. The column count stays the same
  // from the first block after a flush to the next flush.
  void add_block(const double* const* values, size_t columns, size_t row_count);

  // Merges the sums of every pair a < b into table.at(table_columns[a],
  // table_columns[b]) (table_columns ascending) and empties the sums.
  void flush_into(PairTable& table, const size_t* table_columns);

 private:
  void start(const double* const* values, size_t columns, size_t row_count);
  template <size_t kColumns>
  void pack_columns(const double* const* values, size_t first, size_t row_count);

  ComomentKernel kernel;
  size_t columns = 0;
  size_t width = 0;
  int64_t rows = 0;
  // Columns whose values `packed` may still hold: padding past the current
  // column count must be zero for the kernel.
  size_t packed_columns = 0;
  std::vector<double> refs;      // per column: the first block's mean
  std::vector<double> sums;      // per column: sum of the values shifted by it
  std::vector<double> packed;    // the current block, shifted, row after row
  std::vector<double> products;  // width x width chains, upper triangle used
};

}  // namespace quarn
