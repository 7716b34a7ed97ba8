#include "core/engine/parallel_batch_profiler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/engine/run_memory.hpp"
#include "core/stats/profile_assembly.hpp"
#include "tests/cpp/arrow_test_batch.hpp"
#include "tests/cpp/profile_expectations.hpp"

namespace quarn {
namespace {

using arrow_test::fixed_column;
using arrow_test::TestBatch;
using arrow_test::text_column;

// Atomic so that the count stays right when batches are released from more than one thread.
std::atomic<int> released_arrays{0};
void counting_release(ArrowArray* array) {
  ++released_arrays;
  // A null release marks an Arrow array as released; the failure test reads this mark to see which
  // batches were handed over.
  array->release = nullptr;
}

std::vector<std::unique_ptr<TestBatch>> make_batches(int count) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<std::unique_ptr<TestBatch>> batches;
  for (int b = 0; b < count; ++b) {
    // Batches differ in size, from 50 rows to 557 for the fortieth, so work is not split evenly.
    const int64_t rows = 50 + b * 13;
    std::vector<double> x;
    std::vector<int64_t> y;
    std::vector<std::string> s;
    for (int64_t r = 0; r < rows; ++r) {
      // A large mean with a spread of 1 makes the variance sensitive to rounding, so careless
      // merging would show.
      x.push_back(1e6 + noise(rng));
      y.push_back(static_cast<int64_t>(rng() % 1000));
      s.push_back(std::string(static_cast<size_t>(r % 7), 'a'));
    }
    // Held by pointer so that the schema and array addresses given to the profiler stay put when
    // the vector grows.
    batches.push_back(std::make_unique<TestBatch>(
        rows, std::vector{fixed_column<double>("g", x), fixed_column<int64_t>("l", y),
                          text_column("u", s)}));
    batches.back()->array.release = &counting_release;
  }
  return batches;
}

// Groups of about four of make_batches' batches: several groups, some
// closed by a batch that passes the mark, folded side by side.
constexpr int64_t kTestGroupRows = 1000;

DatasetProfile run(std::vector<std::unique_ptr<TestBatch>>& batches, int threads,
                   int64_t group_rows = kTestGroupRows) {
  ParallelBatchProfiler profiler(threads, 0, false, group_rows);
  for (auto& batch : batches) profiler.consume(&batch->schema, &batch->array);
  profiler.finish();
  ProfileLabels labels;
  labels.num_rows = profiler.rows();
  return assemble_profile(profiler.partial(), profiler.column_names(), labels);
}

TEST(ParallelBatchProfiler, SameProfileForAnyThreadCountAndEveryBatchReleased) {
  released_arrays = 0;
  auto batches = make_batches(40);
  const DatasetProfile one = run(batches, 1);
  EXPECT_EQ(released_arrays.load(), 40);
  EXPECT_EQ(one.num_rows, 40 * 50 + 13 * (39 * 40 / 2));
  for (const int threads : {2, 3, 8}) {
    batches = make_batches(40);
    testing_profiles::expect_same_profile(run(batches, threads), one);
  }
  // One group of every batch, and one group per batch: the same counts,
  // extremes and (within rounding) moments as any other grouping.
  for (const int64_t group_rows : {int64_t{1} << 40, int64_t{1}}) {
    batches = make_batches(40);
    const DatasetProfile other = run(batches, 3, group_rows);
    ASSERT_EQ(other.columns.size(), one.columns.size());
    for (size_t c = 0; c < one.columns.size(); ++c) {
      EXPECT_EQ(other.columns[c].non_null_count, one.columns[c].non_null_count);
      EXPECT_EQ(other.columns[c].null_count, one.columns[c].null_count);
      EXPECT_EQ(other.columns[c].val_min, one.columns[c].val_min);
      EXPECT_EQ(other.columns[c].val_max, one.columns[c].val_max);
      EXPECT_EQ(other.columns[c].max_str_len, one.columns[c].max_str_len);
      EXPECT_NEAR(other.columns[c].mean, one.columns[c].mean,
                  1e-9 * std::fabs(one.columns[c].mean));
    }
  }
}

TEST(ParallelBatchProfiler, DuplicateRowsAndTheirFirstRowsForAnyThreadCount) {
  // Records of a few distinct values repeat within and across batches; the
  // workers gather record hashes in sets of their own, which must add up to
  // what one thread over all batches finds, and to the reference.
  std::map<std::pair<int64_t, std::string>, std::pair<int64_t, int64_t>> reference;  // count, first
  int64_t total_rows = 0;
  const auto make = [&](bool count) {
    std::mt19937_64 rng(11);
    std::vector<std::unique_ptr<TestBatch>> batches;
    int64_t row_index = 0;
    for (int b = 0; b < 40; ++b) {
      const int64_t rows = 50 + b * 13;
      std::vector<int64_t> y;
      std::vector<std::string> s;
      for (int64_t r = 0; r < rows; ++r, ++row_index) {
        // Skewed, so that the most repeated records stand apart.
        y.push_back(std::countr_zero(rng() | (uint64_t{1} << 30)));
        s.push_back(std::string(static_cast<size_t>(std::countr_zero(rng() | 4)), 'a'));
        if (count) ++reference.try_emplace({y.back(), s.back()}, 0, row_index).first->second.first;
      }
      batches.push_back(std::make_unique<TestBatch>(
          rows, std::vector{fixed_column<int64_t>("l", y), text_column("u", s)}));
    }
    total_rows = row_index;
    return batches;
  };
  make(true);
  std::vector<std::pair<int64_t, int64_t>> ranked;
  for (const auto& [key, seen] : reference) ranked.push_back(seen);
  std::sort(ranked.begin(), ranked.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  // The top counts differ, so the order of the top records rests on no tie.
  for (size_t i = 0; i < 3; ++i) ASSERT_GT(ranked[i].first, ranked[i + 1].first);
  for (const int threads : {1, 2, 3, 8}) {
    auto batches = make(false);
    ParallelBatchProfiler profiler(threads, 0, /*with_shape=*/true, kTestGroupRows);
    for (auto& batch : batches) profiler.consume(&batch->schema, &batch->array);
    profiler.finish();
    const RowHashSet& set = profiler.partial().row_hashes;
    EXPECT_EQ(set.rows, total_rows) << threads;
    EXPECT_EQ(set.duplicates().count, total_rows - static_cast<int64_t>(reference.size()))
        << threads;
    EXPECT_FALSE(set.duplicates().estimated);
    const std::vector<RepeatedRowExample> top = set.top_repeated(3);
    ASSERT_EQ(top.size(), 3U) << threads;
    for (size_t i = 0; i < top.size(); ++i) {
      EXPECT_EQ(top[i].count, ranked[i].first) << threads;
      EXPECT_EQ(static_cast<int64_t>(top[i].locator), ranked[i].second) << threads;
    }
  }
}

TEST(ParallelBatchProfiler, AMemoryLimitOfOnePartialStillRunsEveryBatch) {
  // Room for the total and one partial: one lane, one batch in flight.
  const int64_t per_batch = partial_profile_bytes(3, true) + pair_scratch_bytes(3);
  for (const int64_t limit : {2 * per_batch, 3 * per_batch, 40 * per_batch}) {
    auto batches = make_batches(40);
    ParallelBatchProfiler profiler(3, limit, true, kTestGroupRows);
    for (auto& batch : batches) profiler.consume(&batch->schema, &batch->array);
    profiler.finish();
    EXPECT_EQ(profiler.partial().rows, 40 * 50 + 13 * (39 * 40 / 2)) << limit;
  }
  auto batches = make_batches(1);
  ParallelBatchProfiler too_small(3, 2 * per_batch - 1, true);
  EXPECT_THROW(too_small.consume(&batches[0]->schema, &batches[0]->array), std::runtime_error);
}

TEST(ParallelBatchProfiler, AFailedBatchFailsTheRunAndNothingLeaks) {
  released_arrays = 0;
  auto batches = make_batches(12);
  // Batch 5 claims a column the array does not have.
  batches[5]->array.n_children = 2;
  {
    // The inner scope destroys the profiler before the releases are counted, so batches it still
    // held are included.
    ParallelBatchProfiler profiler(3);
    bool failed = false;
    try {
      // The error may surface in a later consume() or in finish(), so both sit inside the try.
      // Batches after the throw are never handed over.
      for (auto& batch : batches) profiler.consume(&batch->schema, &batch->array);
      profiler.finish();
    } catch (const std::runtime_error& e) {
      failed = true;
      EXPECT_EQ(std::string(e.what()),
                "[quarn] Arrow schema/array column count mismatch: "
                "schema=3 array=2");
    }
    EXPECT_TRUE(failed);
  }
  // Every batch handed over was released, folded or not.
  int handed_over = 0;
  // Batches that were not handed over keep their callback and are left out, so the two counts must
  // match exactly.
  for (auto& batch : batches) handed_over += batch->array.release == nullptr ? 1 : 0;
  EXPECT_EQ(released_arrays.load(), handed_over);
}

TEST(ParallelBatchProfiler, DroppedBeforeFinishReleasesEveryBatch) {
  // A run dropped right after its batches were handed over (a consume that
  // failed, an interrupt): the workers may not have started on them yet
  // when the profiler goes. Many rounds, so that some drop it while
  // batches are still queued.
  for (int round = 0; round < 200; ++round) {
    released_arrays = 0;
    // No more batches than workers: consume() never waits for one.
    auto batches = make_batches(2);
    {
      ParallelBatchProfiler profiler(2, 0, true, kTestGroupRows);
      for (auto& batch : batches) profiler.consume(&batch->schema, &batch->array);
    }
    ASSERT_EQ(released_arrays.load(), 2) << round;
  }
}

TEST(ParallelBatchProfiler, RefusesAChangedColumnBeforeTakingTheBatch) {
  auto batches = make_batches(2);
  // Its first column holds integers where the first batch had doubles, while the column count
  // stays the same.
  TestBatch other(3, {fixed_column<int64_t>("l", {1, 2, 3}), fixed_column<int64_t>("l", {1, 2, 3}),
                      text_column("u", {"a", "b", "c"})});
  ParallelBatchProfiler profiler(2);
  profiler.consume(&batches[0]->schema, &batches[0]->array);
  try {
    profiler.consume(&other.schema, &other.array);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "[quarn] Arrow batch column format changed: column=0 expected=g got=l");
  }
  EXPECT_NE(other.array.release, nullptr);  // still the producer's
  profiler.finish();
  // The refusal does not spoil the run: finish() still succeeds, with the 50 rows of the one
  // accepted batch.
  EXPECT_EQ(profiler.rows(), 50);
}

}  // namespace
}  // namespace quarn
