// Profiles Arrow record batches on several threads.
//
// Each batch is folded into its own partial profile by whichever worker is
// free, and the partials are merged into the total strictly in batch order,
// so the result is the same whatever the thread count. The profiler takes
// ownership of every batch handed to it (the producer's ArrowArray is moved
// out and marked released, as the C Data Interface allows) and releases it
// once folded; it holds at most max_pending batches at a time, and consume()
// waits while that many are in flight, which bounds memory.
//
// consume() and finish() are called from one thread; workers touch only
// their own batch and, under the profiler's lock, the total.
#pragma once

#include <condition_variable>
#include <cstdint>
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
  explicit ParallelBatchProfiler(int threads, int64_t max_memory_bytes = 0,
                                 bool with_shape = false);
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
  int thread_count() const { return pool_->thread_count(); }

 private:
  // `first_row`: the index in the source of the batch's first row.
  void fold(int64_t index, int64_t first_row, ArrowArray array,
            const std::function<void()>& release_batch);
  // Called with the lock held; may release it while merging.
  void merge_ready(std::unique_lock<std::mutex>& lock);
  void rethrow_failure_locked();

  std::vector<std::string> names_;
  std::vector<std::string> formats_;
  ArrowSchema schema_{};  // the first batch's, owned
  bool has_schema_ = false;
  int64_t rows_ = 0;
  int64_t submitted_ = 0;
  size_t max_pending_ = 0;
  int64_t max_memory_bytes_ = 0;
  bool with_shape_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  PartialProfile total_;
  int64_t next_to_merge_ = 0;
  // A worker is merging ready batches into total_ (without the lock).
  bool merging_ = false;
  std::map<int64_t, PartialProfile> ready_;
  // Per-row scratch of finished folds, for the next ones: at most one per
  // fold that ran at once.
  std::vector<std::unique_ptr<ArrowRowScratch>> idle_row_scratch_;
  // The record hashes (duplicate rows) of finished folds, joined into the
  // total by finish(): a set, so it does not matter which fold gathered
  // which rows, and a set kept across batches reuses its buffers and sorts
  // its rows in long runs on the workers. At most one per fold that ran at
  // once.
  std::vector<std::unique_ptr<RowHashSet>> idle_row_sets_;
  int64_t in_flight_ = 0;
  int64_t failed_index_ = -1;
  std::exception_ptr failure_;

  // Last member: destroyed first, so workers finish before the rest goes.
  std::unique_ptr<TaskPool> pool_;
};

}  // namespace quarn
