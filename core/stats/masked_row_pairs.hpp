// Pair sums for the records in which some numeric column gave no number, a
// block of records at a time as one matrix product.
//
// Such a record cannot join the dense block of complete records
// (complete_row_pairs.hpp), and taking it pair by pair (add_pair, or the
// same sums field by field) cost some 150 ns a record of 20 columns: in
// files with gaps (a column 30% empty makes a third of the records
// incomplete) the largest single cost of the pair sums. Here each buffered
// record is written as three parts of one row: per column c, d_c = x_c -
// ref_c (0 where the cell gave no number), its square, and the mask m_c
// (1 or 0). The co-moment kernel (comoment_kernel.hpp) sums the products
// of every pair of the row's entries, and for the pair of columns (a, b)
// those products are the pair's sums over the records where both gave a
// number, in add_pair's form with the references ref_a and ref_b:
//     count  = sum m_a m_b        sum_x  = sum d_a m_b    sum_y  = sum d_b m_a
//     sum_xy = sum d_a d_b        sum_xx = sum d_a^2 m_b  sum_yy = sum d_b^2 m_a
// A column's reference is the first number it gave here, so the
// differences stay small however large the values (1e9 + noise keeps its
// digits, as with add_pair's first row). Masks are exact 0 and 1 and the
// counts exact integers, so a pair with no shared record stays empty. On
// flush the sums are merged into the table with the parallel formula
// (merge_pair), as the complete records' block is.
//
// The sums differ from add_pair's in the last bits (another summation
// order, fused multiply-adds in the kernel); the kernel variant is chosen at
// run time and every variant gives the same sums to the bit.
//
// Memory: a buffer of kMaskedPairBlockRows rows of 3 x columns values (and
// padding) plus the products of every pair of those entries: 0.7 MiB at 64
// columns. Wider tables keep add_pair (the products would grow with the
// square of three times the width).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/stats/comoment_kernel.hpp"
#include "core/stats/correlation.hpp"

namespace quarn {

inline constexpr size_t kMaskedPairMaxColumns = 64;
inline constexpr size_t kMaskedPairBlockRows = 256;

struct MaskedRowPairs {
  size_t columns = 0;
  // Row width: 3 x columns entries, padded for the kernel.
  size_t width = 0;
  size_t buffered = 0;
  // Records summed into `products` since the last flush.
  int64_t rows = 0;
  std::vector<double> refs;
  std::vector<uint8_t> has_ref;
  std::vector<double> block;     // kMaskedPairBlockRows rows of `width`
  std::vector<double> products;  // width x width, upper triangle used
  ComomentKernel kernel = nullptr;
};

// The heap bytes the pair sums of a table of `columns` columns take: none
// past kMaskedPairMaxColumns.
size_t masked_row_pairs_bytes(size_t columns);

// Empty sums for a table of `columns` (<= kMaskedPairMaxColumns) columns,
// with the kernel the processor runs.
void reset_masked_row_pairs(MaskedRowPairs& pairs, size_t columns);

// Adds one record: numbers[c] is column c's number where gave_number[c] is
// 1 (finite); other entries are ignored, whatever they hold.
void add_masked_row(MaskedRowPairs& pairs, const double* numbers, const uint8_t* gave_number);

// Merges every pair's sums into table.at(a, b) (a < b, table columns) and
// empties the sums, keeping the references.
void flush_masked_rows(MaskedRowPairs& pairs, PairTable& table);

}  // namespace quarn
