// Profiles Arrow record batches on several threads.
//
// Batches are dealt in turn to kFoldLanes lanes (fewer for tables too wide
// for that many partial profiles within the memory limit). Each lane folds
// its batches, in order, into fold groups: a group closes once it holds
// group_rows rows or kFoldGroupBatches batches, and the lane's next batch
// starts a new one. A group is folded into its own partial profile by one
// worker at a time, and the groups' partials are merged into the total
// strictly in the order the groups closed. Lanes and groups depend only on
// the batches' sizes, so the result is the same whatever the thread count.
// A group, not a batch, starts its sketches and tables afresh: a Parquet
// file read in batches of 65,536 rows would otherwise rebuild every
// column's quantile sketch and frequent values every 65,536 rows, which
// costs far more than feeding long-lived ones; and consecutive batches sit
// in different lanes, so the workers fold them side by side while only a
// few batches are held.
//
// The profiler takes ownership of every batch handed to it (the producer's
// ArrowArray is moved out and marked released, as the C Data Interface
// allows) and releases it once folded; it holds at most max_pending batches
// at a time, and consume() waits while that many are in flight, which
// bounds memory.
//
// consume() and finish() are called from one thread; a group is folded by
// one worker at a time, and workers meet only under the profiler's lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/arrow/arrow_c_data.hpp"
#include "core/arrow/arrow_profiler.hpp"
#include "core/engine/task_pool.hpp"
#include "core/stats/partial_profile.hpp"

namespace quarn {

class ParallelBatchProfiler {
 public:
  // threads <= 0 takes the count of processors this process may use (see
  // usable_cpu_count and choose_thread_count).
  // max_memory_bytes > 0 bounds the partial profiles held at once: fewer
  // batches are in flight for wide tables, and a table too wide for even one
  // is refused by the first consume() with a clear error.
  // with_shape keeps the shape of every column (see ArrowProfiler).
  // Where a fold group closes (tests use fewer rows).
  static constexpr int64_t kFoldGroupRows = int64_t{1} << 21;
  static constexpr int64_t kFoldGroupBatches = 32;
  static constexpr size_t kFoldLanes = 8;
  explicit ParallelBatchProfiler(int threads, int64_t max_memory_bytes = 0, bool with_shape = false,
                                 int64_t group_rows = kFoldGroupRows);
  ParallelBatchProfiler(const ParallelBatchProfiler&) = delete;
  ParallelBatchProfiler& operator=(const ParallelBatchProfiler&) = delete;
  // Waits for the batches in flight and releases every batch still held.
  ~ParallelBatchProfiler();

  // Takes ownership of `array` (its release becomes null) and queues it; the
  // schema is read here only, except the first one, which is moved in as
  // well and describes every batch. Throws std::runtime_error, leaving the
  // producer's structures untouched, for released structures or a batch
  // whose columns differ from the first's, and rethrows a worker's failure.
  void consume(ArrowSchema* schema, ArrowArray* array);

  // Waits for every batch; rethrows the failure of the earliest failed batch.
  void finish();

  // Valid after finish(): the merged state and the column names (empty when
  // no batch came).
  const PartialProfile& partial() const { return total_; }
  // The merged state moved out (its record hashes alone are 16 bytes a
  // distinct row); the profiler is spent afterwards and only destroyed.
  PartialProfile take_partial() { return std::move(total_); }
  const std::vector<std::string>& column_names() const { return names_; }
  int64_t rows() const { return rows_; }
  int thread_count() const { return thread_count_; }

 private:
  struct OwnedArray;
  // The batches of one fold group and the profiler they are folded into.
  struct FoldGroup {
    std::deque<std::shared_ptr<OwnedArray>> queue;  // handed over, not yet folded
    std::unique_ptr<ArrowProfiler> profiler;        // made with the first batch
    int64_t rows = 0;
    int64_t batches = 0;
    bool closed = false;       // no more batches will join
    int64_t close_index = -1;  // its place in the merge order, once closed
    bool active = false;       // a worker is folding it
  };

  void close_locked(FoldGroup& group);
  // Queues a drain of group g if no worker is on it. Lock held.
  void schedule_locked(int64_t g, FoldGroup& group);
  // A worker's job: folds group g's queued batches in order; a closed group
  // whose batches are all folded hands its partial over to be merged.
  void drain(int64_t g);
  void fold_one(FoldGroup& group, OwnedArray& batch);
  // Called with the lock held; may release it while merging.
  void merge_ready(std::unique_lock<std::mutex>& lock);
  void fail_locked(int64_t g, std::exception_ptr failure);
  void rethrow_failure_locked();

  std::vector<std::string> names_;
  std::vector<std::string> formats_;
  ArrowSchema schema_{};  // the first batch's, owned
  bool has_schema_ = false;
  int64_t rows_ = 0;
  size_t max_pending_ = 0;
  int64_t max_memory_bytes_ = 0;
  bool with_shape_ = false;
  int64_t group_rows_ = kFoldGroupRows;

  std::mutex mutex_;
  std::condition_variable changed_;
  PartialProfile total_;
  // Groups started and not yet folded whole, by the order they started.
  std::map<int64_t, FoldGroup> groups_;
  size_t lanes_ = kFoldLanes;
  // Per lane, the group its next batch joins (-1: none open).
  std::vector<int64_t> lane_groups_;
  int64_t batches_seen_ = 0;
  int64_t groups_started_ = 0;
  int64_t groups_closed_ = 0;
  int64_t next_to_merge_ = 0;
  // Groups whose partial waits for the ones closed before to merge, by
  // close index.
  std::map<int64_t, PartialProfile> ready_;
  // A worker is merging ready groups into total_ (without the lock).
  bool merging_ = false;
  int64_t active_groups_ = 0;
  // Per-row scratch of finished folds, for the next ones: at most one per
  // fold that ran at once.
  std::vector<std::unique_ptr<ArrowRowScratch>> idle_row_scratch_;
  // The record hashes (duplicate rows) of finished folds, joined into the
  // total by finish(): a set, so it does not matter which fold gathered
  // which rows, and a set kept across batches reuses its buffers and sorts
  // its rows in long runs on the workers. At most one per fold that ran at
  // once.
  std::vector<std::unique_ptr<RowHashSet>> idle_row_sets_;
  // Batches handed over and not yet folded.
  int64_t in_flight_ = 0;
  int64_t failed_index_ = -1;
  std::exception_ptr failure_;
  // Set by the destructor: queued batches are released unfolded.
  bool abandoned_ = false;

  // Last member: destroyed first, so workers finish before the rest goes.
  // The pool's thread count, kept apart: workers read it while the pool is
  // being destroyed.
  int thread_count_ = 1;
  std::unique_ptr<TaskPool> pool_;
};

}  // namespace quarn
