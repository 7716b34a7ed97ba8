#include <gtest/gtest.h>

#include <cstdint>

#include "core/engine/run_memory.hpp"
#include "core/stats/block_comoments.hpp"
#include "core/stats/correlation.hpp"

namespace quarn {
namespace {

TEST(EngineRunMemory, EveryThreadCountsItsPairSumScratch) {
  for (const size_t columns : {size_t{1}, size_t{20}, size_t{400}, max_correlation_columns}) {
    SCOPED_TRACE(columns);
    const int64_t scratch = pair_scratch_bytes(columns);
    EXPECT_EQ(scratch, static_cast<int64_t>(BlockComoments::scratch_bytes(columns)));
    // 1,000 columns: a 1,000 x 1,000 block of sums at least.
    EXPECT_GE(scratch, static_cast<int64_t>(8 * columns * columns));
    EXPECT_GE(estimate_run_bytes(columns, 1, 2) - estimate_run_bytes(columns, 1, 1), scratch);
  }
  // Past the correlation limit no pair state is kept at all.
  EXPECT_EQ(pair_scratch_bytes(max_correlation_columns + 1), 0);
}

TEST(EngineRunMemory, AbsurdColumnCountsSaturateInsteadOfWrapping) {
  const int64_t huge = estimate_run_bytes(size_t{1} << 62, 256, 64, true);
  EXPECT_EQ(huge, INT64_MAX);
  EXPECT_GT(estimate_run_bytes(1'000'000, 2, 2, true), int64_t{1} << 34);
}

}  // namespace
}  // namespace quarn
