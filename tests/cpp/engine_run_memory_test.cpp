#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <string>

#include "core/engine/profile_builder.hpp"
#include "core/engine/run_memory.hpp"
#include "core/stats/block_comoments.hpp"
#include "core/stats/column_shape_budget.hpp"
#include "core/stats/correlation.hpp"
#include "core/stats/masked_row_pairs.hpp"
#include "tests/cpp/csv_temp_file.hpp"

namespace quarn {
namespace {

TEST(EngineRunMemory, EveryThreadCountsItsPairSumScratch) {
  for (const size_t columns : {size_t{1}, size_t{20}, size_t{400}, max_correlation_columns}) {
    SCOPED_TRACE(columns);
    const int64_t scratch = pair_scratch_bytes(columns);
    EXPECT_EQ(scratch, static_cast<int64_t>(BlockComoments::scratch_bytes(columns) +
                                            masked_row_pairs_bytes(columns)));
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

TEST(EngineRunMemory, FewValuesBoundTheGrowingStateOfWideFiles) {
  // A million columns of one short row: the values, not the columns, bound
  // what the sketches and summaries can grow to.
  const int64_t data_bytes = 2'000'000;  // "1," a million times
  const int64_t values = most_values_in(data_bytes);
  EXPECT_EQ(values, 1'000'001);
  const int64_t result = 1'000'000 * kResultBytesPerColumn;
  const int64_t wide = estimate_run_bytes(1'000'000, 2, 2, true, values) - result;
  EXPECT_LT(wide, int64_t{3} << 30);
  // The fixed records of every column remain, however few the values.
  EXPECT_GE(wide, 3 * int64_t{1'000'000} *
                      static_cast<int64_t>(sizeof(ColumnAccumulator) + sizeof(ColumnShape)));
  // Many values per column: the bound is the full size, as it was.
  for (const bool with_shape : {false, true}) {
    SCOPED_TRACE(with_shape);
    EXPECT_EQ(estimate_run_bytes(50, 4, 2, with_shape, int64_t{1} << 40),
              estimate_run_bytes(50, 4, 2, with_shape));
    // More values never lower the bound.
    int64_t previous = 0;
    for (const int64_t v : {int64_t{0}, int64_t{1}, int64_t{50}, int64_t{10'000},
                            int64_t{1'000'000}, int64_t{1} << 40}) {
      const int64_t bound = partial_profile_bytes(50'000, with_shape, v, 2);
      EXPECT_GE(bound, previous) << v;
      previous = bound;
    }
    EXPECT_EQ(previous, partial_profile_bytes(50'000, with_shape, -1, 2));
  }
}

// Bytes the allocator hands out now (glibc's count, mmap'ed blocks included);
// unused where a sanitizer replaces the allocator.
[[maybe_unused]] int64_t bytes_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

[[maybe_unused]] std::string wide_csv(size_t columns, size_t rows, bool distinct_texts) {
  std::string csv;
  for (size_t c = 0; c < columns; ++c) csv += (c ? ",h" : "h") + std::to_string(c);
  csv += '\n';
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < columns; ++c) {
      if (c) csv += ',';
      // Numbers, dates and texts: every kind of shape state gets values.
      if (c % 3 == 0) csv += std::to_string(r * columns + c);
      if (c % 3 == 1) csv += "2024-01-0" + std::to_string(1 + (r + c) % 9);
      if (c % 3 == 2) csv += distinct_texts ? "t" + std::to_string(r * 7 + c) : "x";
    }
    csv += '\n';
  }
  return csv;
}

TEST(EngineRunMemory, WideFilesHoldNoMoreThanTheirEstimate) {
  // The merged state a scan keeps, measured by the allocator, against the
  // bound for one partial profile of the file's values. Allocation counts
  // of a sanitizer build are its own, so the check needs glibc's malloc.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the allocator is replaced by the sanitizer";
#else
  struct Case {
    size_t columns, rows;
    bool distinct_texts;
  };
  for (const Case c : {Case{60'000, 1, true}, Case{20'000, 3, false}, Case{3'000, 40, true},
                       Case{1'200, 700, true}}) {
    SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
    const std::string csv = wide_csv(c.columns, c.rows, c.distinct_texts);
    const testing_files::TempCsvFile file(csv);
    const int64_t header = static_cast<int64_t>(csv.find('\n') + 1);
    const int64_t values = most_values_in(static_cast<int64_t>(csv.size()) - header);
    ProfileBuilder builder(file.path(), CsvOptions{}, 2);
    builder.with_shape = true;
    const int64_t before = bytes_in_use();
    CsvScan scan = builder.scan(SamplePlan{});
    const int64_t held = bytes_in_use() - before;
    ASSERT_EQ(scan.partial.rows, static_cast<int64_t>(c.rows));
    int64_t names = 0;
    for (const std::string& name : scan.column_names)
      names += 32 + static_cast<int64_t>(name.capacity());
    // The whole-record state has budgets of its own (row_hash_budget).
    const int64_t rows_state = 64 * int64_t{1024} + 64 * static_cast<int64_t>(c.columns);
    EXPECT_LE(held, partial_profile_bytes(c.columns, true, values, 1) + names + rows_state);
    // A file of few rows is estimated far below every column at full size.
    if (c.rows <= 40) {
      EXPECT_LT(estimate_run_bytes(c.columns, 2, 2, true, values),
                estimate_run_bytes(c.columns, 2, 2, true) / 4);
    }
  }
#endif
}

}  // namespace
}  // namespace quarn
