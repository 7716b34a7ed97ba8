#include "core/engine/parallel_batch_profiler.hpp"

#include <algorithm>
#include <future>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/arrow/arrow_profiler.hpp"
#include "core/engine/profile_builder.hpp"
#include "core/engine/run_memory.hpp"
#include "core/platform/usable_cpus.hpp"
#include "core/stats/row_set_join.hpp"

namespace quarn {

namespace {

std::string_view text_or_empty(const char* text) {
  return text == nullptr ? std::string_view() : std::string_view(text);
}

}  // namespace

// An owned batch: released as soon as it is folded, or, if it is never
// folded, when the last reference to it is gone.
struct ParallelBatchProfiler::OwnedArray {
  ArrowArray array{};
  int64_t first_row = 0;  // the index in the source of its first row
  void release() {
    if (array.release != nullptr) array.release(&array);
    array.release = nullptr;
  }
  ~OwnedArray() { release(); }
};

ParallelBatchProfiler::ParallelBatchProfiler(int threads, int64_t max_memory_bytes, bool with_shape,
                                             int64_t group_rows)
    : max_memory_bytes_(max_memory_bytes),
      with_shape_(with_shape),
      group_rows_(std::max<int64_t>(group_rows, 1)) {
  const int count = threads > 0 ? threads : choose_thread_count(usable_cpu_count());
  // One batch per worker and one more queued keep every worker busy while
  // the producer decodes the next; more would only hold memory.
  max_pending_ = static_cast<size_t>(count + 1);
  lane_groups_.assign(lanes_, -1);
  // At most one of each per fold running at once: handing them back, in a
  // destructor, then never needs to allocate.
  idle_row_scratch_.reserve(static_cast<size_t>(count));
  idle_row_sets_.reserve(static_cast<size_t>(count));
  thread_count_ = count;
  pool_ = std::make_unique<TaskPool>(count);
}

ParallelBatchProfiler::~ParallelBatchProfiler() {
  {
    // A run dropped before finish() (a failed consume, an interrupt) folds
    // nothing more: the queued batches go back unfolded.
    std::lock_guard<std::mutex> guard(mutex_);
    abandoned_ = true;
  }
  // Waits for the queued and running jobs; the pool pointer is already null
  // while they run, so no job may reach for it.
  pool_.reset();
  if (has_schema_ && schema_.release != nullptr) schema_.release(&schema_);
}

void ParallelBatchProfiler::consume(ArrowSchema* schema, ArrowArray* array) {
  if (schema == nullptr || array == nullptr) {
    throw std::runtime_error("[quarn] Null Arrow schema/array pointer passed to consume_batch");
  }
  if (schema->release == nullptr || array->release == nullptr) {
    throw std::runtime_error("[quarn] Arrow batch already released");
  }
  if (schema->n_children < 0 || (schema->n_children > 0 && schema->children == nullptr)) {
    throw std::runtime_error("[quarn] Arrow schema has no children list");
  }
  std::unique_lock<std::mutex> lock(mutex_);
  rethrow_failure_locked();
  if (!has_schema_) {
    std::vector<std::string> names;
    std::vector<std::string> formats;
    for (int64_t i = 0; i < schema->n_children; ++i) {
      const ArrowSchema* child = schema->children[i];
      if (child == nullptr) {
        throw std::runtime_error("[quarn] Arrow schema child " + std::to_string(i) + " is null");
      }
      names.emplace_back(text_or_empty(child->name));
      formats.emplace_back(text_or_empty(child->format));
    }
    if (max_memory_bytes_ > 0) {
      // The total plus the partial profiles held at once: one per lane's
      // open group, and one per batch in flight (a closed group waiting to
      // be merged), each folded with its own pair-sum scratch. The lanes
      // take their share first and depend on the columns and the limit
      // only, never on the thread count.
      const int64_t per_batch = std::max<int64_t>(
          1, partial_profile_bytes(names.size(), with_shape_) + pair_scratch_bytes(names.size()));
      const int64_t partials = max_memory_bytes_ / per_batch - 1;
      if (partials < 1) {
        throw std::runtime_error(
            "[quarn] Not enough memory to profile " + std::to_string(names.size()) +
            " columns: each batch needs about " + std::to_string(per_batch >> 20) +
            " MiB, the limit is " + std::to_string(max_memory_bytes_ >> 20) + " MiB");
      }
      lanes_ = static_cast<size_t>(std::clamp<int64_t>(partials / 2, 1, kFoldLanes));
      // At the least one lane and one batch (at that bound a closed group
      // may still be merging while the next one starts: one partial more
      // than counted, each of them counted at its full size).
      max_pending_ =
          std::min(max_pending_, std::max<size_t>(1, static_cast<size_t>(partials) - lanes_));
    }
    lane_groups_.assign(lanes_, -1);
    names_ = std::move(names);
    formats_ = std::move(formats);
    schema_ = *schema;
    schema->release = nullptr;
    has_schema_ = true;
  } else {
    const auto expected = static_cast<int64_t>(formats_.size());
    if (schema->n_children != expected) {
      throw std::runtime_error(
          "[quarn] Arrow batch column count changed: expected=" + std::to_string(expected) +
          " got=" + std::to_string(schema->n_children));
    }
    for (size_t i = 0; i < formats_.size(); ++i) {
      const ArrowSchema* child = schema->children[i];
      const std::string_view got = child == nullptr ? "" : text_or_empty(child->format);
      if (got != formats_[i]) {
        throw std::runtime_error(
            "[quarn] Arrow batch column format changed: column=" + std::to_string(i) +
            " expected=" + formats_[i] + " got=" + std::string(got));
      }
    }
  }

  // Backpressure: at most max_pending_ batches held at once.
  changed_.wait(
      lock, [&] { return failure_ != nullptr || in_flight_ < static_cast<int64_t>(max_pending_); });
  rethrow_failure_locked();
  // Batches are dealt to the lanes in turn; each lane folds its batches
  // into its open group.
  const size_t lane = static_cast<size_t>(batches_seen_++ % static_cast<int64_t>(lanes_));
  if (lane_groups_[lane] < 0) lane_groups_[lane] = groups_started_++;
  const int64_t g = lane_groups_[lane];
  FoldGroup& group = groups_[g];
  ++in_flight_;
  const int64_t first_row = rows_;
  if (array->length > 0) {
    rows_ += array->length;
    group.rows += array->length;
  }
  auto owned = std::make_shared<OwnedArray>();
  owned->array = *array;
  owned->first_row = first_row;
  array->release = nullptr;
  group.queue.push_back(std::move(owned));
  ++group.batches;
  if (group.rows >= group_rows_ || group.batches >= kFoldGroupBatches) {
    close_locked(group);
    lane_groups_[lane] = -1;
  }
  schedule_locked(g, group);
}

void ParallelBatchProfiler::close_locked(FoldGroup& group) {
  // Groups merge in the order they close, which the batches' sizes alone
  // decide.
  group.closed = true;
  group.close_index = groups_closed_++;
}

void ParallelBatchProfiler::schedule_locked(int64_t g, FoldGroup& group) {
  if (group.active) return;  // its worker takes the new batch too
  group.active = true;
  ++active_groups_;
  pool_->submit([this, g] { drain(g); });
}

void ParallelBatchProfiler::fold_one(FoldGroup& group, OwnedArray& batch) {
  // The per-row scratch and the record-hash set are ones earlier folds
  // left, so their pages are not faulted in and cleared again.
  std::unique_ptr<ArrowRowScratch> scratch;
  std::unique_ptr<RowHashSet> row_set;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!idle_row_scratch_.empty()) {
      scratch = std::move(idle_row_scratch_.back());
      idle_row_scratch_.pop_back();
    }
    if (!idle_row_sets_.empty()) {
      row_set = std::move(idle_row_sets_.back());
      idle_row_sets_.pop_back();
    }
  }
  if (scratch == nullptr) scratch = std::make_unique<ArrowRowScratch>();
  if (row_set == nullptr) {
    row_set = std::make_unique<RowHashSet>();
    // At most one set per worker grows with the rows.
    row_set->budget = row_hash_budget(max_memory_bytes_, thread_count_);
    // finish() joins the sets unsettled, sorting every row once, in the
    // buffer of one of them: each has room for as many rows as a set may
    // hold (address space only).
    row_set->settle_at_least = RowHashSet::kSettleAtLeastBeforeJoin;
    row_set->join_room = static_cast<size_t>(row_set->budget);
  }
  // Handed back however the fold ends.
  struct GiveBack {
    ParallelBatchProfiler& self;
    std::unique_ptr<ArrowRowScratch>& scratch;
    std::unique_ptr<RowHashSet>& row_set;
    ~GiveBack() {
      std::lock_guard<std::mutex> guard(self.mutex_);
      self.idle_row_scratch_.push_back(std::move(scratch));
      self.idle_row_sets_.push_back(std::move(row_set));
    }
  } give_back{*this, scratch, row_set};
  if (group.profiler == nullptr) {
    // A fresh profiler per group: its state is exactly this group's rows.
    group.profiler = std::make_unique<ArrowProfiler>("", 0);
    group.profiler->with_shape = with_shape_;
    group.profiler->row_hash_budget = row_set->budget;
  }
  // A lane's batches are not next to each other in the source: each one
  // says where its rows are.
  group.profiler->first_row_index = batch.first_row - group.profiler->partial().rows;
  group.profiler->lend_row_scratch(*scratch);
  group.profiler->lend_row_hashes(*row_set);
  group.profiler->consume_batch(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&schema_)),
                                static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&batch.array)));
  // The batch's memory goes back to its producer before the run can be seen
  // to have finished.
  batch.release();
}

void ParallelBatchProfiler::drain(int64_t g) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The node stays where it is until this worker erases it.
  FoldGroup& group = groups_.at(g);
  while (true) {
    if (failure_ != nullptr || abandoned_) {
      // Nothing more is folded: the batches go back unfolded.
      in_flight_ -= static_cast<int64_t>(group.queue.size());
      group.queue.clear();
      break;
    }
    if (group.queue.empty()) {
      if (!group.closed) break;  // the next batch schedules it again
      PartialProfile partial =
          group.profiler != nullptr ? std::move(*group.profiler).take_partial() : PartialProfile();
      group.profiler.reset();
      const int64_t group_close_index = group.close_index;
      groups_.erase(g);
      --active_groups_;
      ready_.emplace(group_close_index, std::move(partial));
      changed_.notify_all();
      merge_ready(lock);
      return;
    }
    std::shared_ptr<OwnedArray> batch = std::move(group.queue.front());
    group.queue.pop_front();
    lock.unlock();
    std::exception_ptr failed;
    try {
      fold_one(group, *batch);
    } catch (...) {
      failed = std::current_exception();
    }
    batch.reset();
    lock.lock();
    --in_flight_;
    if (failed != nullptr) fail_locked(group.close_index >= 0 ? group.close_index : 0, failed);
    changed_.notify_all();
  }
  group.active = false;
  --active_groups_;
  changed_.notify_all();
}

void ParallelBatchProfiler::fail_locked(int64_t g, std::exception_ptr failure) {
  if (failure_ == nullptr || g < failed_index_) {
    failure_ = std::move(failure);
    failed_index_ = g;
  }
}

void ParallelBatchProfiler::merge_ready(std::unique_lock<std::mutex>& lock) {
  // Strictly in the order the groups closed: a group waits in ready_ until
  // every group closed before it is merged. Nothing merges past a failed
  // group. One worker merges
  // at a time and takes every group that becomes ready meanwhile; it merges
  // without the lock (a merge may sort millions of record hashes), so the
  // other workers go on and the producer queues new batches in the
  // meantime. Only the merging worker touches total_ until finish().
  if (merging_) return;
  merging_ = true;
  while (true) {
    auto next = ready_.find(next_to_merge_);
    if (next == ready_.end()) break;
    if (failure_ != nullptr && next_to_merge_ >= failed_index_) break;
    PartialProfile part = std::move(next->second);
    ready_.erase(next);
    const int64_t index = next_to_merge_;
    lock.unlock();
    std::exception_ptr failed;
    try {
      merge_partial_profile(total_, std::move(part));
    } catch (...) {
      failed = std::current_exception();
    }
    // Its memory goes back before the lock is taken again.
    part = PartialProfile();
    lock.lock();
    ++next_to_merge_;
    if (failed != nullptr) fail_locked(index, failed);
    changed_.notify_all();
  }
  merging_ = false;
  changed_.notify_all();
}

void ParallelBatchProfiler::rethrow_failure_locked() {
  if (failure_ != nullptr) std::rethrow_exception(failure_);
}

void ParallelBatchProfiler::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The open groups end with the batches, lane by lane.
  for (int64_t& g : lane_groups_) {
    if (g < 0) continue;
    FoldGroup& group = groups_.at(g);
    close_locked(group);
    if (failure_ == nullptr) schedule_locked(g, group);
    g = -1;
  }
  changed_.wait(lock, [&] {
    // Done when every group is merged, or, after a failure, when no worker
    // is folding or merging any more.
    if (failure_ == nullptr) return next_to_merge_ == groups_closed_ && !merging_;
    return active_groups_ == 0 && !merging_;
  });
  rethrow_failure_locked();
  // Every fold is done: the record hashes the workers gathered join the
  // total on the workers (without the lock), pending rows and all: joined
  // in buckets, each row is sorted once on its way to the union, where
  // settling each set first would sort and merge it into its set only to
  // merge that set into the union (row_set_join.hpp).
  std::vector<std::unique_ptr<RowHashSet>> sets = std::move(idle_row_sets_);
  idle_row_sets_.clear();
  lock.unlock();
  if (sets.empty()) return;
  if (!total_.has_rows) return;  // no rows state kept (a minimal profile)
  std::vector<RowHashSet*> later;
  for (auto& set : sets) later.push_back(set.get());
  join_row_sets(total_.row_hashes, later, static_cast<size_t>(thread_count_),
                [this](size_t count, const std::function<void(size_t)>& job) {
                  run_jobs(*pool_, count, job);
                });
  total_.row_hashes.settle();
}

}  // namespace quarn
