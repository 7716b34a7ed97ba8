#include "core/engine/profile_builder.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "core/csv/csv_reader.hpp"
#include "core/csv/doubled_quotes.hpp"
#include "core/csv/line_reader.hpp"
#include "core/csv/quote_count.hpp"
#include "core/csv/record_splitter.hpp"
#include "core/csv/regular_file.hpp"
#include "core/engine/chunk_scanner.hpp"
#include "core/engine/run_memory.hpp"
#include "core/engine/task_pool.hpp"
#include "core/stats/correlation.hpp"
#include "core/stats/profile_assembly.hpp"
#include "core/stats/row_set_join.hpp"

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
std::vector<ChunkRange> spread_ranges(int64_t size, int64_t sample_size, size_t columns,
                                      bool with_shape) {
  const int64_t by_memory = std::max<int64_t>(
      1, kSpreadSampleBytes / std::max<int64_t>(1, partial_profile_bytes(columns, with_shape)));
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

// Whether a chunk that read_with_other_types flags holds what reading it
// again would give, but for the type labels: every column it typed
// otherwise is int against float (the two fold their cells alike, as
// numbers), and every column the settled types give numbers was folded as
// numbers from the chunk's first record. A chunk read again takes those
// columns as numbers from its first record, so a column decided later, or
// never, would join the pair sums at another record. Without pair sums
// that does not matter. A float column whose cells in a later chunk start
// with a whole number ("12" before "12.5") is common, and reading such a
// chunk twice made the run up to twice as long.
bool holds_other_number_labels_only(const PartialProfile& result, const ChunkOutcome& chunk,
                                    const std::vector<ColumnType>& settled, bool with_pairs) {
  const auto whole_or_fraction = [](ColumnType t) {
    return t == ColumnType::Int || t == ColumnType::Float;
  };
  for (size_t c = 0; c < settled.size(); ++c) {
    const ColumnType decided = result.accumulators[c].type_code;
    if (decided != ColumnType::Unknown && decided != settled[c] &&
        !(whole_or_fraction(decided) && whole_or_fraction(settled[c]))) {
      return false;
    }
    if (with_pairs && carries_numbers(settled[c]) &&
        (chunk.numbers_from_first_record.empty() || chunk.numbers_from_first_record[c] == 0)) {
      return false;
    }
  }
  return true;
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

// A header cell as a column name: without the spaces and tabs around it,
// without the closing quote that padding after it kept in the cell (a
// trailing run of an odd number of quotes; an even run is doubled quotes
// the name holds), and with each doubled quote read as one.
std::string header_name(FieldView field, char quote) {
  size_t first = 0;
  size_t last = field.size();
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (first < last && blank(field[first])) ++first;
  while (last > first && blank(field[last - 1])) --last;
  size_t quotes = 0;
  while (last - quotes > first && field[last - 1 - quotes] == quote) ++quotes;
  if (quotes % 2 == 1) --last;
  std::string name(field.data() + first, last - first);
  name.resize(collapse_doubled_quotes(name.data(), name.size(), quote));
  return name;
}

// Whether the first line end outside quotes in the file's head is a CR not
// followed by an LF: a file of classic Mac line ends.
bool head_ends_lines_with_lone_cr(const std::string& head, char quote) {
  bool inside = false;
  for (size_t i = 0; i < head.size(); ++i) {
    const char c = head[i];
    if (c == quote) inside = !inside;
    if (inside) continue;
    if (c == '\n') return false;
    if (c == '\r') return i + 1 < head.size() && head[i + 1] != '\n';
  }
  return false;
}

// The ranges of a run over a file's data records: `ranges` cut over
// [0, data bytes) and moved behind the header. No range but the first starts
// at the data offset itself, so each one's first record is found by looking
// back one byte into the data.
void move_behind_head(std::vector<ChunkRange>& ranges, int64_t data_offset) {
  for (ChunkRange& range : ranges) {
    range.start += data_offset;
    range.end += data_offset;
  }
}

// A piece of the data before a range start smaller than this is not worth a
// job of its own.
constexpr int64_t kLeastQuoteCountPiece = int64_t{1} << 20;

// Whether the byte before each range's start lies inside quotes: the quote
// bytes of the data before it. The segments between look-back bytes are cut
// into pieces counted in parallel, as many per segment as the pool has
// threads: one job per segment kept every thread but one idle on a run of two
// ranges while half the file was read, and every scanner waits for the count.
// A count is a sum, so the pieces give exactly the segment's count.
std::vector<uint8_t> quote_parity_at_starts(const std::string& path, char quote,
                                            const std::vector<ChunkRange>& ranges,
                                            int64_t data_offset, TaskPool& pool) {
  const size_t count = ranges.size();
  std::vector<uint8_t> inside(count, 0);
  if (count < 2) return inside;
  // Segment i covers [look-back byte of range i, look-back byte of range i + 1).
  const auto look_back = [&](size_t i) {
    return i == 0 ? data_offset : std::max(data_offset, ranges[i].start - 1);
  };
  struct Piece {
    size_t segment;
    int64_t from;
    int64_t to;
    int64_t quotes;
  };
  std::vector<Piece> pieces;
  const auto threads = static_cast<int64_t>(pool.thread_count());
  for (size_t i = 0; i + 1 < count; ++i) {
    const int64_t from = look_back(i);
    const int64_t bytes = look_back(i + 1) - from;
    const int64_t parts =
        std::clamp<int64_t>(bytes / kLeastQuoteCountPiece, 1, std::max<int64_t>(threads, 1));
    for (int64_t k = 0; k < parts; ++k) {
      pieces.push_back({i, from + bytes * k / parts, from + bytes * (k + 1) / parts, 0});
    }
  }
  std::vector<std::future<void>> jobs;
  jobs.reserve(pieces.size());
  const BlockClassifier classify = select_block_classifier();
  for (Piece& piece : pieces) {
    jobs.push_back(pool.submit([&] {
      const std::optional<int64_t> n =
          count_quote_bytes(path, piece.from, piece.to, quote, classify);
      // The piece lay within the file as measured at the start: reading
      // less of it means the file shrank underneath the run.
      if (!n) throw std::runtime_error("[quarn] File changed while profiling: " + path);
      piece.quotes = *n;
    }));
  }
  finish_jobs(jobs);
  std::vector<int64_t> quotes(count - 1, 0);
  for (const Piece& piece : pieces) quotes[piece.segment] += piece.quotes;
  int64_t before = 0;
  for (size_t i = 1; i < count; ++i) {
    before += quotes[i - 1];
    inside[i] = static_cast<uint8_t>(before & 1);
  }
  return inside;
}

}  // namespace

RecordFileHead read_record_file_head(const std::string& path, const CsvOptions& options) {
  constexpr size_t kHeadBytes = 65536;
  RecordFileHead head;
  std::string bytes(kHeadBytes, '\0');
  {
    // The reader has checked that this is a regular file; it is opened the
    // same way again, so a file swapped for a FIFO meanwhile cannot block.
    const RegularFile file = open_regular_file(path);
    if (file.status == OpenStatus::NotRegular) {
      throw std::runtime_error(not_regular_file_message(path));
    }
    FILE* stream = file.status == OpenStatus::Opened ? ::fdopen(file.fd, "rb") : nullptr;
    if (stream == nullptr) {
      if (file.status == OpenStatus::Opened) ::close(file.fd);
      throw std::runtime_error("[quarn] Cannot open file: " + path);
    }
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), stream));
    std::fclose(stream);
  }
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) head.bom_bytes = 3;
  head.lone_cr_line_ends = head_ends_lines_with_lone_cr(
      bytes.substr(static_cast<size_t>(head.bom_bytes)), options.quote);

  LineReader reader;
  if (!open_line_reader(reader, path.c_str(), head.lone_cr_line_ends, options.quote) ||
      !seek_to_record(reader, head.bom_bytes)) {
    throw std::runtime_error("[quarn] Cannot open file: " + path);
  }
  FieldView first;
  bool found = false;
  while (!found && read_record(reader, first)) found = !first.empty();
  if (!found) throw std::runtime_error("[quarn] Failed to read header from: " + path);
  std::vector<FieldView> fields;
  split_record(first.data(), static_cast<int64_t>(first.size()), options.delimiter, options.quote,
               fields);
  if (options.has_header) {
    for (const FieldView field : fields) {
      head.column_names.push_back(header_name(field, options.quote));
    }
    head.data_offset = reader.position;
    head.header_lines = reader.line_ends;
  } else {
    for (size_t c = 0; c < fields.size(); ++c) {
      head.column_names.push_back("column_" + std::to_string(c + 1));
    }
    head.data_offset = head.bom_bytes;
  }
  const auto sampled_from = static_cast<size_t>(head.data_offset);
  head.quote_free_sample =
      sampled_from < bytes.size() && bytes.find(options.quote, sampled_from) == std::string::npos;
  return head;
}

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
  const bool quoted_records = options.quoted_line_breaks;
  RecordFileHead head;
  // Bytes after the header: what bounds the values a run can hold.
  int64_t data_bytes = 0;
  if (quoted_records) {
    // The reader validates the file only (open, not binary); the names come
    // from the first record, which may span lines.
    CsvOptions validation = options;
    validation.has_header = false;
    CsvReader reader(path, validation);
    reader.open();
    size = static_cast<int64_t>(reader.size_at_open);
    reader.close();
    head = read_record_file_head(path, options);
    outcome.column_names = head.column_names;
    lone_cr_line_ends = head.lone_cr_line_ends;
    data_bytes = size - head.data_offset;
  } else {
    CsvReader reader(path, options);
    reader.open();
    outcome.column_names = reader.header_names;
    lone_cr_line_ends = reader.header_ended_with_lone_cr;
    size = static_cast<int64_t>(reader.size_at_open);
    data_bytes =
        size - static_cast<int64_t>(std::min<uint64_t>(reader.header_end, reader.size_at_open));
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
  if (min_chunk_bytes_per_column > 0) {
    // Every chunk sets up state for every column: a wide file of few records
    // is read on fewer threads than it would keep busy.
    const int64_t worth = std::max<int64_t>(
        1, data_bytes / (static_cast<int64_t>(columns) * min_chunk_bytes_per_column));
    threads = static_cast<int>(std::min<int64_t>(threads, worth));
  }
  const int64_t most_values = most_values_in(data_bytes);
  const auto fits = [&](int thread_count) {
    const int64_t chunks =
        plan.mode == SampleMode::Spread
            ? static_cast<int64_t>(
                  spread_ranges(size, plan.sample_size, columns, with_shape).size())
            : thread_count;
    return max_memory_bytes <= 0 || estimate_run_bytes(columns, chunks, thread_count, with_shape,
                                                       most_values) <= max_memory_bytes;
  };
  while (threads > 1 && !fits(threads)) --threads;
  if (!fits(threads)) {
    const int64_t needed = estimate_run_bytes(
        columns,
        plan.mode == SampleMode::Spread
            ? static_cast<int64_t>(
                  spread_ranges(size, plan.sample_size, columns, with_shape).size())
            : 1,
        1, with_shape, most_values);
    throw std::runtime_error("[quarn] Not enough memory to profile " + std::to_string(columns) +
                             " columns: the run needs about " + std::to_string(needed >> 20) +
                             " MiB, the limit is " + std::to_string(max_memory_bytes >> 20) +
                             " MiB: " + path);
  }
  // Cut at byte offsets only; each scanner aligns itself to line starts. In
  // record mode the cuts fall in the data after the header, no more of them
  // than there are data bytes, so that every range but the first starts
  // past the first data byte.
  std::vector<ChunkRange> ranges;
  if (quoted_records) {
    const int64_t data_bytes = std::max<int64_t>(0, size - head.data_offset);
    const int64_t most = std::max<int64_t>(1, data_bytes);
    if (plan.mode == SampleMode::Spread) {
      ranges = spread_ranges(data_bytes, std::min(plan.sample_size, most), columns, with_shape);
      // The clamp above must not shrink the sample: restore the quotas.
      const int64_t count = static_cast<int64_t>(ranges.size());
      for (int64_t i = 0; i < count; ++i) {
        ranges[static_cast<size_t>(i)].row_limit =
            plan.sample_size / count + (i < plan.sample_size % count ? 1 : 0);
      }
    } else {
      ranges = thread_ranges(data_bytes, static_cast<int>(std::min<int64_t>(threads, most)), plan);
    }
    move_behind_head(ranges, head.data_offset);
    // The head is read already: its bytes count as done, so progress still
    // ends at the file size.
    if (control != nullptr) {
      control->bytes_done.fetch_add(head.data_offset, std::memory_order_relaxed);
    }
  } else {
    ranges = plan.mode == SampleMode::Spread
                 ? spread_ranges(size, plan.sample_size, columns, with_shape)
                 : thread_ranges(size, threads, plan);
  }

  const bool skip_correlations = columns > max_correlation_columns;
  std::vector<uint8_t> inside_quotes_before(ranges.size(), 0);
  // Where the data's first bytes hold no quote, every range but the first is
  // read as if its start lay outside quotes, and each scanner counts the
  // quote bytes before the next range's start from its own reads: this saves
  // a pass over all the data before the last range, which every scanner
  // waited for. The counts then give the true parities, and a range that was
  // read with the wrong one is read again with the right one, so the profile
  // is the same either way.
  const bool parities_after_scan =
      quoted_records && ranges.size() > 1 && head.quote_free_sample &&
      std::all_of(ranges.begin(), ranges.end(),
                  [](const ChunkRange& r) { return r.row_limit <= 0; });
  // The segment of the data whose quote bytes decide the parity at the start
  // of range i + 1: [look-back byte of range i, look-back byte of range i + 1).
  const auto look_back = [&](size_t i) {
    return i == 0 ? head.data_offset : std::max(head.data_offset, ranges[i].start - 1);
  };
  const auto task_for = [&](size_t i, std::vector<ColumnType> imposed_types) {
    ChunkTask task;
    task.path = path;
    task.options = options;
    task.column_count = columns;
    task.start = ranges[i].start;
    task.end = ranges[i].end;
    task.row_limit = ranges[i].row_limit;
    task.skip_correlations = skip_correlations;
    task.with_shape = with_shape;
    task.with_rows = with_rows;
    task.row_hash_budget = row_hash_budget(max_memory_bytes, static_cast<int64_t>(ranges.size()));
    task.lone_cr_line_ends = lone_cr_line_ends;
    task.inside_quotes_before = inside_quotes_before[i] != 0;
    task.starts_at_record = quoted_records && i == 0;
    task.imposed_types = std::move(imposed_types);
    task.control = control;
    if (parities_after_scan && i + 1 < ranges.size()) {
      task.quotes_from = look_back(i);
      task.quotes_to = look_back(i + 1);
    }
    return task;
  };

  // Declared before the pool: running tasks write into both, so the pool
  // must go first on every way out of this function. It outlives the scan
  // to join the chunks' record hashes.
  std::vector<PartialProfile> results(ranges.size());
  std::vector<ChunkOutcome> outcomes(ranges.size());
  std::vector<RowHashSet> row_sets;
  TaskPool pool(threads);
  {
    if (quoted_records && !parities_after_scan) {
      inside_quotes_before =
          quote_parity_at_starts(path, options.quote, ranges, head.data_offset, pool);
    }
    std::vector<std::future<void>> done;
    done.reserve(ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
      done.push_back(pool.submit([task = task_for(i, {}), &result = results[i],
                                  &chunk = outcomes[i]] { chunk = scan_chunk(task, result); }));
    }
    // A failed chunk's result may be incomplete; never merge it.
    finish_jobs(done);
    if (parities_after_scan) {
      // Every parity first: a range read again overwrites its outcome.
      std::vector<uint8_t> guessed = inside_quotes_before;
      int64_t before = 0;
      for (size_t i = 1; i < ranges.size(); ++i) {
        before += outcomes[i - 1].quote_bytes;
        inside_quotes_before[i] = static_cast<uint8_t>(before & 1);
      }
      std::vector<std::future<void>> reread;
      for (size_t i = 1; i < ranges.size(); ++i) {
        if (inside_quotes_before[i] == guessed[i]) continue;
        ++outcome.report.chunks_read_again;
        reread.push_back(pool.submit([task = task_for(i, {}), &result = results[i],
                                      &chunk = outcomes[i]] { chunk = scan_chunk(task, result); }));
      }
      finish_jobs(reread);
    }

    const std::vector<ColumnType> settled_types = settle_column_types(results, columns);
    std::vector<std::future<void>> redone;
    for (size_t i = 0; i < ranges.size(); ++i) {
      if (!read_with_other_types(results[i], settled_types)) continue;
      if (holds_other_number_labels_only(results[i], outcomes[i], settled_types,
                                         !skip_correlations)) {
        for (size_t c = 0; c < columns; ++c) {
          ColumnType& type = results[i].accumulators[c].type_code;
          if (type != ColumnType::Unknown) type = settled_types[c];
        }
        continue;
      }
      ++outcome.report.chunks_read_again;
      redone.push_back(pool.submit([task = task_for(i, settled_types), &result = results[i],
                                    &chunk = outcomes[i]] { chunk = scan_chunk(task, result); }));
    }
    finish_jobs(redone);
  }
  const Clock::time_point t1 = Clock::now();

  // The chunks' record hashes, the one state whose merge walks millions of
  // rows, are taken out and joined apart, side by side on the pool's
  // threads (row_set_join.hpp), once the rest is merged; the sets left in
  // the chunks are empty, so merging them changes nothing. Only when every
  // chunk keeps its record state: otherwise the merge drops it anyway. A
  // chunk whose rows are about all distinct hands its set over unsettled,
  // so that the join sorts each of them once (row_set_join.hpp).
  const bool join_rows_apart = std::all_of(results.begin(), results.end(),
                                           [](const PartialProfile& r) { return r.has_rows; });
  if (join_rows_apart) {
    for (PartialProfile& result : results) {
      row_sets.push_back(std::move(result.row_hashes));
      result.row_hashes.clear();
    }
  }
  // Merge in chunk order: the first chunk's state is taken as it is (not
  // copied), and each merged one is let go at once, so the run holds one
  // chunk's state less at the peak.
  for (size_t i = 0; i < results.size(); ++i) {
    if (i == 0) {
      outcome.partial = std::move(results[0]);
    } else {
      merge_partial_profile(outcome.partial, results[i]);
    }
    results[i] = PartialProfile();
  }
  if (join_rows_apart && outcome.partial.has_rows) {
    std::vector<RowHashSet*> later;
    for (RowHashSet& set : row_sets) later.push_back(&set);
    join_row_sets(outcome.partial.row_hashes, later, static_cast<size_t>(pool.thread_count()),
                  [&pool](size_t count, const std::function<void(size_t)>& job) {
                    run_jobs(pool, count, job);
                  });
  }
  row_sets.clear();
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

  // Ragged records, their lines shifted by the lines before each chunk; once
  // a chunk stopped early, the lines of those after it are unknown.
  int64_t line_offset = head.header_lines;
  bool lines_known = true;
  for (ChunkOutcome& chunk : outcomes) {
    if (!lines_known) chunk.ragged.first_lines.clear();
    merge_ragged_records(outcome.ragged, chunk.ragged, line_offset);
    line_offset += chunk.spanned_lines;
    lines_known = lines_known && !chunk.stopped_at_row_limit;
  }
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
