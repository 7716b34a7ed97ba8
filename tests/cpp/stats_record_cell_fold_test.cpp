// The record cell fold kernels against the fold written out record by
// record, on random columns of every density of gaps, narrow and wide.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/stats/record_cell_fold.hpp"
#include "core/stats/row_hash.hpp"

namespace quarn {
namespace {

// Parallel arrays with one entry per record; folding a column updates all three in place.
struct RecordState {
  std::vector<uint64_t> hashes;
  std::vector<uint64_t> patterns;
  std::vector<uint32_t> missing;
};

// Starts from random values, not zeros, so a kernel that overwrites an entry instead of folding
// into it gives a different result.
RecordState random_state(size_t n, std::mt19937_64& g) {
  RecordState s{std::vector<uint64_t>(n), std::vector<uint64_t>(n), std::vector<uint32_t>(n)};
  for (size_t r = 0; r < n; ++r) {
    s.hashes[r] = g();
    s.patterns[r] = g();
    s.missing[r] = static_cast<uint32_t>(g() % 100);
  }
  return s;
}

TEST(RecordCellFold, EveryVariantFoldsAsRecordByRecord) {
  std::mt19937_64 g(5);
  // Lengths on both sides of 8 and 16 reach the leftover records of a kernel that works in blocks;
  // 0 is the empty column.
  for (const size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 63, 1000}) {
    for (const int gap_percent : {0, 5, 30, 100}) {
      for (const bool wide : {false, true}) {
        std::vector<uint8_t> given(n);
        // Holds hashes for given cells only, packed without gaps: with given = 1, 0, 1 it has two
        // entries, and record 2 takes entry 1.
        std::vector<uint64_t> given_hashes;
        for (size_t r = 0; r < n; ++r) {
          // The draw is 0 to 99, so 0 percent leaves no gaps and 100 percent makes every cell a
          // gap.
          given[r] = static_cast<int>(g() % 100) >= gap_percent ? 1 : 0;
          if (given[r] != 0) given_hashes.push_back(g());
        }
        const RecordCellColumn column{uint64_t{1} << (g() % 64), g(), wide};
        const RecordState before = random_state(n, g);
        RecordState want = before;
        for (size_t r = 0, k = 0; r < n; ++r) {
          if (given[r] != 0) {
            want.hashes[r] = fold_cell_hash(want.hashes[r], given_hashes[k++]);
            continue;
          }
          want.hashes[r] = fold_cell_hash(want.hashes[r], kMissingCellHash);
          // A narrow column sets its bit in the pattern, so 0b0001 with bit 0b1000 becomes 0b1001;
          // a wide one hashes its key in instead.
          want.patterns[r] = wide ? fold_cell_hash(want.patterns[r], column.column_key)
                                  : want.patterns[r] | column.bit;
          ++want.missing[r];
        }
        for (const RecordCellFoldVariant& variant : supported_record_cell_fold_kernels()) {
          // Each variant needs a fresh copy, as the kernel writes into the state.
          RecordState got = before;
          variant.kernel(given.data(), n, given_hashes.data(), column, got.hashes.data(),
                         got.patterns.data(), got.missing.data());
          EXPECT_EQ(got.hashes, want.hashes) << variant.name << " " << n << " " << gap_percent;
          EXPECT_EQ(got.patterns, want.patterns) << variant.name << " " << n << " " << wide;
          EXPECT_EQ(got.missing, want.missing) << variant.name << " " << n;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quarn
