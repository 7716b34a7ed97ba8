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

namespace quarn {

namespace {

std::string_view text_or_empty(const char* text) {
  return text == nullptr ? std::string_view() : std::string_view(text);
}

// An owned batch: released as soon as it is folded, or, if its job never
// runs, when the last copy of the job is gone.
struct OwnedArray {
  ArrowArray array{};
  void release() {
    if (array.release != nullptr) array.release(&array);
    array.release = nullptr;
  }
  ~OwnedArray() { release(); }
};

}  // namespace

ParallelBatchProfiler::ParallelBatchProfiler(int threads, int64_t max_memory_bytes, bool with_shape)
    : max_memory_bytes_(max_memory_bytes), with_shape_(with_shape) {
  const int count = threads > 0 ? threads : choose_thread_count(usable_cpu_count());
  // One batch per worker and one more queued keep every worker busy while
  // the producer decodes the next; more would only hold memory.
  max_pending_ = static_cast<size_t>(count + 1);
  pool_ = std::make_unique<TaskPool>(count);
}

ParallelBatchProfiler::~ParallelBatchProfiler() {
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
      // The total plus one partial profile per batch in flight, each folded
      // with its own pair-sum scratch.
      const int64_t per_batch = std::max<int64_t>(
          1, partial_profile_bytes(names.size(), with_shape_) + pair_scratch_bytes(names.size()));
      const int64_t batches = max_memory_bytes_ / per_batch - 1;
      if (batches < 1) {
        throw std::runtime_error(
            "[quarn] Not enough memory to profile " + std::to_string(names.size()) +
            " columns: each batch needs about " + std::to_string(per_batch >> 20) +
            " MiB, the limit is " + std::to_string(max_memory_bytes_ >> 20) + " MiB");
      }
      max_pending_ = std::min(max_pending_, static_cast<size_t>(batches));
    }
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
  const int64_t index = submitted_++;
  ++in_flight_;
  const int64_t first_row = rows_;
  if (array->length > 0) rows_ += array->length;
  auto owned = std::make_shared<OwnedArray>();
  owned->array = *array;
  array->release = nullptr;
  lock.unlock();
  pool_->submit([this, index, first_row, owned] {
    try {
      fold(index, first_row, owned->array, [&] { owned->release(); });
    } catch (...) {
      std::lock_guard<std::mutex> guard(mutex_);
      if (failure_ == nullptr || index < failed_index_) {
        failure_ = std::current_exception();
        failed_index_ = index;
      }
      --in_flight_;
      changed_.notify_all();
    }
  });
}

void ParallelBatchProfiler::fold(int64_t index, int64_t first_row, ArrowArray array,
                                 const std::function<void()>& release_batch) {
  // A fresh profiler per batch: its state is exactly this batch's rows. Its
  // per-row scratch is one an earlier batch left, so its pages are not
  // faulted in and cleared again for every batch.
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
    row_set->budget = row_hash_budget(max_memory_bytes_, pool_->thread_count());
  }
  ArrowProfiler profiler("", 0);
  profiler.lend_row_scratch(*scratch);
  profiler.lend_row_hashes(*row_set);
  profiler.with_shape = with_shape_;
  profiler.first_row_index = first_row;
  profiler.row_hash_budget = row_set->budget;
  profiler.consume_batch(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&schema_)),
                         static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&array)));
  // The batch's memory goes back to its producer before the run can be seen
  // to have finished.
  release_batch();
  PartialProfile mine = std::move(profiler).take_partial();
  std::unique_lock<std::mutex> lock(mutex_);
  idle_row_scratch_.push_back(std::move(scratch));
  idle_row_sets_.push_back(std::move(row_set));
  ready_.emplace(index, std::move(mine));
  changed_.notify_all();
  merge_ready(lock);
}

void ParallelBatchProfiler::merge_ready(std::unique_lock<std::mutex>& lock) {
  // Strictly in batch order: a batch waits in ready_ until every earlier
  // batch is merged. Nothing merges past a failed batch. One worker merges
  // at a time and takes every batch that becomes ready meanwhile; it merges
  // without the lock (a merge may sort millions of record hashes), so the
  // other workers hand over their batches and the producer queues new ones
  // in the meantime. Only the merging worker touches total_ until finish().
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
    --in_flight_;
    if (failed != nullptr && (failure_ == nullptr || index < failed_index_)) {
      failure_ = failed;
      failed_index_ = index;
    }
    changed_.notify_all();
  }
  merging_ = false;
}

void ParallelBatchProfiler::rethrow_failure_locked() {
  if (failure_ != nullptr) std::rethrow_exception(failure_);
}

void ParallelBatchProfiler::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] {
    // Done when every batch is merged, or, after a failure, when no batch is
    // still being folded (the rest can never merge).
    if (failure_ == nullptr) return next_to_merge_ == submitted_;
    return in_flight_ == static_cast<int64_t>(ready_.size());
  });
  rethrow_failure_locked();
  // Every fold is done: the record hashes the workers gathered join the
  // total, each set settled on its own first (in parallel, without the
  // lock) so that the union is a walk over sorted rows.
  std::vector<std::unique_ptr<RowHashSet>> sets = std::move(idle_row_sets_);
  idle_row_sets_.clear();
  lock.unlock();
  if (sets.empty()) return;
  if (!total_.has_rows) return;  // no rows state kept (a minimal profile)
  std::vector<std::future<void>> settled;
  for (auto& set : sets) settled.push_back(pool_->submit([&set] { set->settle(); }));
  wait_for_all(settled);
  rethrow_first_failure(settled);
  for (auto& set : sets) total_.row_hashes.merge_from(std::move(*set));
  total_.row_hashes.settle();
}

}  // namespace quarn
