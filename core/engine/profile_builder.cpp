#include "core/engine/profile_builder.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "core/csv/csv_reader.hpp"
#include "core/engine/chunk_scanner.hpp"
#include "core/engine/run_memory.hpp"
#include "core/engine/task_pool.hpp"
#include "core/stats/correlation.hpp"
#include "core/stats/profile_assembly.hpp"

namespace quarn {

namespace {

constexpr int kMaxThreads = 8;
constexpr int kThreadsWhenUnknown = 4;

double milliseconds_between(std::chrono::steady_clock::time_point from,
                            std::chrono::steady_clock::time_point to) {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from);
  return static_cast<double>(nanoseconds.count()) / 1000000.0;
}

// One byte range of the file and the records it may fold in.
struct ChunkRange {
  int64_t start = 0;
  int64_t end = 0;
  int64_t row_limit = 0;
};

// Equal byte ranges, one per thread; with FirstOfEachThreadRange each takes
// the first sample_size / threads records of its range.
std::vector<ChunkRange> thread_ranges(int64_t size, int threads, const SamplePlan& plan) {
  const int64_t share = size / threads;
  const int64_t row_limit =
      plan.mode == SampleMode::FirstOfEachThreadRange ? plan.sample_size / threads : 0;
  std::vector<ChunkRange> ranges(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    ranges[static_cast<size_t>(i)] = {i * share, i + 1 == threads ? size : (i + 1) * share,
                                      row_limit};
  }
  return ranges;
}

// Up to kSpreadSampleRanges evenly spaced ranges whose row limits add up to
// sample_size, so the sample covers the whole file and the plan depends on
// the file and the sample size only, never on the thread count.
std::vector<ChunkRange> spread_ranges(int64_t size, int64_t sample_size, size_t columns) {
  const int64_t by_memory = std::max<int64_t>(
      1, kSpreadSampleBytes / std::max<int64_t>(1, partial_profile_bytes(columns)));
  const int64_t count =
      std::max<int64_t>(1, std::min({kSpreadSampleRanges, sample_size, by_memory}));
  std::vector<ChunkRange> ranges(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    // 128-bit products: size * i overflows 64 bits only for absurd sizes,
    // but costs nothing to rule out.
    const auto start = static_cast<int64_t>(static_cast<__int128>(size) * i / count);
    const auto end = static_cast<int64_t>(static_cast<__int128>(size) * (i + 1) / count);
    const int64_t quota = sample_size / count + (i < sample_size % count ? 1 : 0);
    ranges[static_cast<size_t>(i)] = {start, end, quota};
  }
  return ranges;
}

// The type every cell of a column is read with: the one the file's first
// non-missing cell gives, i.e. the one decided by the lowest-numbered chunk
// that decided any.
std::vector<ColumnType> settle_column_types(const std::vector<PartialProfile>& results,
                                            size_t columns) {
  std::vector<ColumnType> settled(columns, ColumnType::Unknown);
  for (size_t c = 0; c < columns; ++c) {
    for (const PartialProfile& result : results) {
      const ColumnType decided = result.accumulators[c].type_code;
      if (decided != ColumnType::Unknown) {
        settled[c] = decided;
        break;
      }
    }
  }
  return settled;
}

// A chunk that read some column with another type than the settled one has
// to be read again: merging its cells as they are would turn texts into
// zeros (or drop numbers) depending on where the chunk boundaries fell.
bool read_with_other_types(const PartialProfile& result, const std::vector<ColumnType>& settled) {
  for (size_t c = 0; c < settled.size(); ++c) {
    const ColumnType decided = result.accumulators[c].type_code;
    if (decided != ColumnType::Unknown && decided != settled[c]) return true;
  }
  return false;
}

// Waits for every job, then rethrows the first failure in chunk order. A
// cancellation is reported as such even when it surfaced in a later chunk
// than some other failure, because it explains the others.
void finish_jobs(std::vector<std::future<void>>& jobs) {
  wait_for_all(jobs);
  for (std::future<void>& job : jobs) {
    try {
      job.get();
    } catch (const RunCancelled&) {
      throw;
    } catch (...) {
      for (std::future<void>& other : jobs) {
        if (other.valid()) {
          try {
            other.get();
          } catch (const RunCancelled&) {
            throw;
          } catch (...) {
          }
        }
      }
      throw;
    }
  }
}

}  // namespace

ProfileBuilder::ProfileBuilder(std::string path, CsvOptions options, int thread_count_override)
    : path(std::move(path)), options(options), thread_count_override(thread_count_override) {}

int choose_thread_count(unsigned hardware_threads) {
  if (hardware_threads == 0) return kThreadsWhenUnknown;
  return hardware_threads < static_cast<unsigned>(kMaxThreads) ? static_cast<int>(hardware_threads)
                                                               : kMaxThreads;
}

std::string file_name_of(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

CsvScan ProfileBuilder::scan(const SamplePlan& plan) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0 = Clock::now();

  // The reader serves validation and the header only; scanners open the
  // file themselves.
  CsvScan outcome;
  bool lone_cr_line_ends = false;
  int64_t size = 0;
  {
    CsvReader reader(path, options);
    reader.open();
    outcome.column_names = reader.header_names;
    lone_cr_line_ends = reader.header_ended_with_lone_cr;
    size = static_cast<int64_t>(reader.size_at_open);
    reader.close();
  }
  if (outcome.column_names.empty()) {
    throw std::runtime_error("[quarn] No columns found in: " + path);
  }

  // Measured once, when the header was read: the run covers the file as it
  // was then. A file that grows meanwhile is profiled up to this size; one
  // that shrinks fails the run.
  if (control != nullptr) control->bytes_total.store(size, std::memory_order_relaxed);
  const size_t columns = outcome.column_names.size();
  int threads = thread_count_override > 0
                    ? thread_count_override
                    : choose_thread_count(std::thread::hardware_concurrency());
  const auto fits = [&](int thread_count) {
    const int64_t chunks =
        plan.mode == SampleMode::Spread
            ? static_cast<int64_t>(spread_ranges(size, plan.sample_size, columns).size())
            : thread_count;
    return max_memory_bytes <= 0 ||
           estimate_run_bytes(columns, chunks, thread_count) <= max_memory_bytes;
  };
  while (threads > 1 && !fits(threads)) --threads;
  if (!fits(threads)) {
    const int64_t needed = estimate_run_bytes(
        columns,
        plan.mode == SampleMode::Spread
            ? static_cast<int64_t>(spread_ranges(size, plan.sample_size, columns).size())
            : 1,
        1);
    throw std::runtime_error("[quarn] Not enough memory to profile " + std::to_string(columns) +
                             " columns: the run needs about " + std::to_string(needed >> 20) +
                             " MiB, the limit is " + std::to_string(max_memory_bytes >> 20) +
                             " MiB: " + path);
  }
  // Cut at byte offsets only; each scanner aligns itself to line starts.
  const std::vector<ChunkRange> ranges = plan.mode == SampleMode::Spread
                                             ? spread_ranges(size, plan.sample_size, columns)
                                             : thread_ranges(size, threads, plan);

  const bool skip_correlations = columns > max_correlation_columns;
  const auto task_for = [&](size_t i, std::vector<ColumnType> imposed_types) {
    ChunkTask task;
    task.path = path;
    task.options = options;
    task.column_count = columns;
    task.start = ranges[i].start;
    task.end = ranges[i].end;
    task.row_limit = ranges[i].row_limit;
    task.skip_correlations = skip_correlations;
    task.lone_cr_line_ends = lone_cr_line_ends;
    task.imposed_types = std::move(imposed_types);
    task.control = control;
    return task;
  };

  // Declared before the pool: running tasks write into both, so the pool
  // must go first on every way out of this block.
  std::vector<PartialProfile> results(ranges.size());
  std::vector<ChunkOutcome> outcomes(ranges.size());
  {
    TaskPool pool(threads);
    std::vector<std::future<void>> done;
    done.reserve(ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
      done.push_back(pool.submit([task = task_for(i, {}), &result = results[i],
                                  &chunk = outcomes[i]] { chunk = scan_chunk(task, result); }));
    }
    // A failed chunk's result may be incomplete; never merge it.
    finish_jobs(done);

    const std::vector<ColumnType> settled_types = settle_column_types(results, columns);
    std::vector<std::future<void>> redone;
    for (size_t i = 0; i < ranges.size(); ++i) {
      if (!read_with_other_types(results[i], settled_types)) continue;
      redone.push_back(pool.submit([task = task_for(i, settled_types), &result = results[i],
                                    &chunk = outcomes[i]] { chunk = scan_chunk(task, result); }));
    }
    finish_jobs(redone);
  }
  const Clock::time_point t1 = Clock::now();

  // Merge in chunk order.
  for (PartialProfile& part : results) merge_partial_profile(outcome.partial, part);
  const Clock::time_point t2 = Clock::now();

  RunReport& report = outcome.report;
  report.threads = threads;
  report.chunks = static_cast<int64_t>(ranges.size());
  report.scan_ms = milliseconds_between(t0, t1);
  report.merge_ms = milliseconds_between(t1, t2);
  report.rows = outcome.partial.rows;
  report.file_bytes = size;
  for (const ChunkOutcome& chunk : outcomes) {
    report.sampled_bytes += chunk.spanned_bytes;
    report.stopped_at_row_limit = report.stopped_at_row_limit || chunk.stopped_at_row_limit;
  }
  report.correlations_skipped = skip_correlations;
  return outcome;
}

DatasetProfile ProfileBuilder::build(bool is_sampled, long long sample_size) {
  SamplePlan plan;
  if (is_sampled) {
    plan.mode = SampleMode::FirstOfEachThreadRange;
    plan.sample_size = static_cast<int64_t>(sample_size);
  }
  CsvScan outcome = scan(plan);
  last_report = outcome.report;
  if (progress_callback) progress_callback(outcome.report.rows);

  ProfileLabels labels;
  labels.file_path = path;
  labels.file_name = file_name_of(path);
  labels.num_rows = outcome.partial.rows;
  labels.scan_time_ms = outcome.report.scan_ms + outcome.report.merge_ms;
  labels.is_sampled = is_sampled;
  return assemble_profile(outcome.partial, outcome.column_names, labels);
}

}  // namespace quarn
