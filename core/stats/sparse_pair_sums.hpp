// Pair sums for the records in which some numeric column gave no number.
//
// Such a record cannot join the dense block of complete records
// (complete_row_pairs.hpp): every pair of its numeric columns takes the
// record by PairAccumulator::add_pair instead. With the accumulators one
// 64-byte record per pair that is some thirty instructions a pair, and in
// files with gaps (a column 30% empty makes a third of the records
// incomplete) it was a fifth of a numeric profile's time. Here the same
// fields are kept field by field, each a square of columns x columns, so
// that the pairs (a, c) of one earlier column a and the later columns c sit
// side by side and a record updates several of them per instruction.
//
// Every pair's update is add_pair's, step for step: the first value sets
// the reference, then the same subtractions, products and sums in the same
// order, with no fused multiply-add. So the sums are those of add_pair to
// the bit, in every variant (the variants differ only in how many pairs run
// side by side, and are chosen once at run time from what the processor
// reports). The table of pairs stays the authority outside a run of
// records: the sums are loaded from it and stored back around anything else
// that touches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "core/stats/correlation.hpp"

namespace quarn {

// Wider tables keep add_pair: the fields would double the pair table's
// memory, and a record of a wide table spends its time elsewhere.
inline constexpr size_t kSparsePairMaxColumns = 64;

// Storage on cache-line boundaries: with rows of a multiple of eight
// fields, a group of four or eight is then one aligned access, never split
// across two lines.
template <class T>
struct CacheLineAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlignment{64};
  CacheLineAllocator() = default;
  template <class U>
  explicit CacheLineAllocator(const CacheLineAllocator<U>& /*other*/) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
  void deallocate(T* p, size_t /*n*/) { ::operator delete(p, kAlignment); }
  friend bool operator==(const CacheLineAllocator&, const CacheLineAllocator&) { return true; }
};

template <class T>
using AlignedFields = std::vector<T, CacheLineAllocator<T>>;

// Rows of the fields are padded to a multiple of this many pairs: the
// widest variant's group.
inline constexpr size_t kSparsePairGroup = 8;

struct SparsePairSums {
  size_t columns = 0;
  // Pair (a, c) lives at a * stride + c; rows are padded to a multiple of
  // kSparsePairGroup so a variant's groups never leave their row.
  size_t stride = 0;
  // Per column: 1 once it is among the numeric columns whose pairs count;
  // 0 in the padding up to `stride`.
  std::vector<uint8_t> numeric;
  AlignedFields<int64_t> count;
  AlignedFields<double> ref_x, ref_y, sum_x, sum_y, sum_xy, sum_xx, sum_yy;
};

// The padded row length for `columns` columns: a record's values and flags
// handed to a kernel are readable up to it.
inline constexpr size_t sparse_pair_stride(size_t columns) {
  return (columns + kSparsePairGroup - 1) / kSparsePairGroup * kSparsePairGroup;
}

// The heap bytes a scanner's sums take for a table of `columns` columns:
// none past kSparsePairMaxColumns, where add_pair is used instead.
inline constexpr size_t sparse_pair_sums_bytes(size_t columns) {
  if (columns > kSparsePairMaxColumns) return 0;
  const size_t stride = sparse_pair_stride(columns);
  return columns * stride * (sizeof(int64_t) + 7 * sizeof(double)) + stride;
}

// Zeroed sums for a table of `columns` columns, no column numeric yet.
void reset_sparse_pair_sums(SparsePairSums& sums, size_t columns);

// The sums of every pair from the table, and back to it.
void load_sparse_pair_sums(SparsePairSums& sums, const PairTable& table);
void store_sparse_pair_sums(const SparsePairSums& sums, PairTable& table);

// Adds one record: values[c] is column c's number where given[c] is 1 (0
// elsewhere, and the value then unread for any result). Both are readable
// up to the padded stride, whatever they hold past the columns (the vector
// kernels read whole groups). Every pair (a, c),
// a < c, of numeric columns that both gave a number takes
// add_pair(values[a], values[c]).
using SparsePairKernel = void (*)(SparsePairSums& sums, const double* values, const uint8_t* given);

void add_sparse_record_scalar(SparsePairSums& sums, const double* values, const uint8_t* given);
void add_sparse_record_avx2(SparsePairSums& sums, const double* values, const uint8_t* given);
void add_sparse_record_avx512(SparsePairSums& sums, const double* values, const uint8_t* given);

SparsePairKernel select_sparse_pair_kernel();

struct SparsePairKernelVariant {
  const char* name;
  SparsePairKernel kernel;
};
// Every variant this processor can run, the scalar one first.
std::vector<SparsePairKernelVariant> supported_sparse_pair_kernels();

}  // namespace quarn
