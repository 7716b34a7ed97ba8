#include "core/engine/profile_builder.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "core/csv/csv_reader.hpp"
#include "core/engine/chunk_scanner.hpp"
#include "core/engine/task_pool.hpp"
#include "core/stats/column_finalization.hpp"
#include "core/stats/correlation.hpp"

namespace quarn {

namespace {

constexpr int kMaxThreads = 8;
constexpr int kThreadsWhenUnknown = 4;

double milliseconds_between(std::chrono::steady_clock::time_point from,
                            std::chrono::steady_clock::time_point to) {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from);
  return static_cast<double>(nanoseconds.count()) / 1000000.0;
}

int64_t measure_file(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("[quarn] Cannot probe file: " + path);
  fseeko(file, 0, SEEK_END);
  const off_t size = ftello(file);
  std::fclose(file);
  return size < 0 ? 0 : static_cast<int64_t>(size);
}

// The type every cell of a column is read with: the one the file's first
// non-missing cell gives, i.e. the one decided by the lowest-numbered chunk
// that decided any.
std::vector<ColumnType> settle_column_types(const std::vector<ChunkResult>& results,
                                            size_t columns) {
  std::vector<ColumnType> settled(columns, ColumnType::Unknown);
  for (size_t c = 0; c < columns; ++c) {
    for (const ChunkResult& result : results) {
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
bool read_with_other_types(const ChunkResult& result, const std::vector<ColumnType>& settled) {
  for (size_t c = 0; c < settled.size(); ++c) {
    const ColumnType decided = result.accumulators[c].type_code;
    if (decided != ColumnType::Unknown && decided != settled[c]) return true;
  }
  return false;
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

DatasetProfile ProfileBuilder::build(bool is_sampled, long long sample_size) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0 = Clock::now();

  // The reader serves validation and the header only; scanners open the
  // file themselves.
  std::vector<std::string> column_names;
  bool lone_cr_line_ends = false;
  {
    CsvReader reader(path, options);
    reader.open();
    column_names = reader.header_names;
    lone_cr_line_ends = reader.header_ended_with_lone_cr;
    reader.close();
  }
  if (column_names.empty()) throw std::runtime_error("[quarn] No columns found in: " + path);

  const int64_t size = measure_file(path);
  const int threads = thread_count_override > 0
                          ? thread_count_override
                          : choose_thread_count(std::thread::hardware_concurrency());
  // Cut at byte offsets only; each scanner aligns itself to line starts.
  const int64_t share = size / threads;
  std::vector<int64_t> starts(static_cast<size_t>(threads));
  std::vector<int64_t> ends(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    starts[static_cast<size_t>(i)] = i * share;
    ends[static_cast<size_t>(i)] = i + 1 == threads ? size : (i + 1) * share;
  }

  const size_t columns = column_names.size();
  const bool skip_correlations = columns > max_correlation_columns;
  if (skip_correlations) {
    std::printf(
        "[quarn info] %zu columns exceeds correlation threshold (%zu). Skipping correlation "
        "matrix to prevent OOM. Individual column stats will still be computed.\n",
        columns, max_correlation_columns);
    std::fflush(stdout);
  }

  const int64_t row_limit = is_sampled ? static_cast<int64_t>(sample_size / threads) : 0;
  const auto task_for = [&](int i, std::vector<ChunkResult>& results,
                            const std::vector<ColumnType>* imposed_types) {
    ChunkTask task;
    task.builder = this;
    task.chunk_index = i;
    task.start = starts[static_cast<size_t>(i)];
    task.end = ends[static_cast<size_t>(i)];
    task.column_names = &column_names;
    task.results = &results;
    task.row_limit = row_limit;
    task.skip_correlations = skip_correlations;
    task.lone_cr_line_ends = lone_cr_line_ends;
    task.imposed_types = imposed_types;
    return task;
  };

  // Declared before the pool: running tasks point at both, so the pool must
  // go first on every way out of this block.
  std::vector<ChunkResult> results(static_cast<size_t>(threads));
  std::vector<ColumnType> settled_types;
  {
    TaskPool pool(threads);
    std::vector<std::future<void>> done;
    done.reserve(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) {
      done.push_back(pool.submit([task = task_for(i, results, nullptr)] { scan_chunk(task); }));
    }
    wait_for_all(done);
    // A failed chunk's result may be incomplete; never merge it.
    rethrow_first_failure(done);

    settled_types = settle_column_types(results, columns);
    std::vector<std::future<void>> redone;
    for (int i = 0; i < threads; ++i) {
      if (!read_with_other_types(results[static_cast<size_t>(i)], settled_types)) continue;
      redone.push_back(
          pool.submit([task = task_for(i, results, &settled_types)] { scan_chunk(task); }));
    }
    wait_for_all(redone);
    rethrow_first_failure(redone);
  }
  const Clock::time_point t1 = Clock::now();

  // Merge into chunk 0, in chunk order.
  ChunkResult& total = results[0];
  int64_t total_rows = total.rows;
  for (size_t t = 1; t < results.size(); ++t) {
    const ChunkResult& part = results[t];
    total_rows += part.rows;
    for (size_t c = 0; c < columns; ++c) {
      total.accumulators[c].merge_from(part.accumulators[c]);
      total.sketches[c].merge_from(part.sketches[c]);
    }
    if (!skip_correlations) total.pairs.merge_from(part.pairs);
  }
  for (ColumnAccumulator& acc : total.accumulators) finalize_moments(acc);
  const Clock::time_point t2 = Clock::now();

  const double scan_ms = milliseconds_between(t0, t1);
  const double merge_ms = milliseconds_between(t1, t2);
  std::printf(
      "[quarn info] Profiler timing: %d threads processed chunks in %.1f ms | Merge took "
      "%.1f ms\n",
      threads, scan_ms, merge_ms);
  std::fflush(stdout);
  if (progress_callback) progress_callback(total_rows);

  DatasetProfile profile;
  profile.file_path = path;
  profile.file_name = file_name_of(path);
  profile.num_rows = total_rows;
  profile.num_cols = static_cast<int64_t>(columns);
  profile.scan_time_ms = scan_ms + merge_ms;
  profile.is_sampled = is_sampled;
  profile.columns.reserve(columns);
  for (size_t c = 0; c < columns; ++c) {
    append_column(profile, make_column_profile(total.accumulators[c], total.sketches[c]));
  }
  if (!skip_correlations) collect_correlations(profile, total.pairs);
  finish_dataset_totals(profile);
  return profile;
}

}  // namespace quarn
