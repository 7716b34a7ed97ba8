// Drives one CSV profiling run from a path to a finished DatasetProfile:
// validate the file and read its header, cut it into byte ranges, scan the
// ranges in parallel into partial profiles, merge them in range order and
// assemble the profile. The builder prints nothing: what it measured is in
// its report, and each front end decides what to show.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/csv/csv_options.hpp"
#include "core/engine/ragged_records.hpp"
#include "core/engine/run_control.hpp"
#include "core/stats/partial_profile.hpp"
#include "core/stats/result_records.hpp"

namespace quarn {

// Which records a run folds in.
enum class SampleMode {
  // Every record.
  All,
  // The first sample_size / threads records of each thread's range.
  FirstOfEachThreadRange,
  // sample_size records from many evenly spaced ranges, the same whatever
  // the thread count.
  Spread,
};

struct SamplePlan {
  SampleMode mode = SampleMode::All;
  int64_t sample_size = 0;
};

// What a run measured, for the front end to show or not.
struct RunReport {
  int threads = 0;
  int64_t chunks = 0;
  double scan_ms = 0.0;
  double merge_ms = 0.0;
  int64_t rows = 0;
  int64_t file_bytes = 0;
  // Bytes from the start of the first record folded to the end of the last,
  // summed over the ranges: with `rows` it gives the mean record size.
  int64_t sampled_bytes = 0;
  // Some range stopped at its row limit: records were left unread.
  bool stopped_at_row_limit = false;
  bool correlations_skipped = false;
  // Chunks read a second time because they took some column for another
  // type than the file's first cell gave it.
  int64_t chunks_read_again = 0;
};

// A scanned file before assembly: its header and its merged state.
struct CsvScan {
  std::vector<std::string> column_names;
  PartialProfile partial;
  RunReport report;
  // Counted with options.quoted_line_breaks. Lines are listed for records
  // whose every earlier chunk was read to its end (a sampled run that
  // stopped a chunk early lists only those before it).
  RaggedRecords ragged;
};

// How a file read with options.quoted_line_breaks begins: the column names
// and where the data records start, found from the first record alone.
struct RecordFileHead {
  std::vector<std::string> column_names;
  // Bytes of the UTF-8 byte-order mark (0 or 3).
  int64_t bom_bytes = 0;
  // Offset of the first data record, past the mark and the header.
  int64_t data_offset = 0;
  // Line ends before the first data record.
  int64_t header_lines = 0;
  bool lone_cr_line_ends = false;
  // The data bytes among the first 64 KiB of the file (at least one) hold
  // no quote byte: quotes are likely rare in the data.
  bool quote_free_sample = false;
};

// Reads the head of the file at path. With options.has_header the first
// record gives the names (without surrounding spaces, tabs and quotes);
// otherwise they are column_1, column_2, ... as many as the first record has
// fields. Throws std::runtime_error when the file cannot be read or holds no
// record.
RecordFileHead read_record_file_head(const std::string& path, const CsvOptions& options);

class ProfileBuilder {
 public:
  // thread_count_override > 0 fixes the number of threads; 0 takes it from
  // the hardware (see choose_thread_count).
  ProfileBuilder(std::string path, CsvOptions options, int thread_count_override = 0);

  // Scans the file into its merged partial profile. Throws
  // std::runtime_error when the file cannot be used, changes underneath the
  // run or a chunk fails, and RunCancelled when `control` asks to stop.
  CsvScan scan(const SamplePlan& plan);

  // Runs the whole profile. is_sampled asks for at most sample_size records
  // in total (the first records of each thread's range) and is echoed in
  // the result. The run's report is left in last_report.
  DatasetProfile build(bool is_sampled, long long sample_size);

  // Read by the scanners while they run; not changed during a build.
  std::string path;
  CsvOptions options;
  // Called once per successful build with the number of data rows scanned.
  std::function<void(long long)> progress_callback;
  int thread_count_override = 0;
  // Keep the shape of every column besides its moments (quarn's engine
  // does; kevrola_core's runs do not, and return what they always did).
  bool with_shape = false;
  // With the shape: the whole-record statistics (duplicate rows, missing
  // patterns). Off only to time what they cost (bench/builder_bench.cpp).
  bool with_rows = true;
  // Optional; must outlive the run.
  RunControl* control = nullptr;
  // Most bytes the run may hold (0: no limit). A run that would need more
  // uses fewer threads, and fails with a clear error when even one thread
  // would not fit, before anything large is allocated.
  int64_t max_memory_bytes = 0;
  // When > 0 (quarn's runs), each chunk gets at least this many data bytes
  // per column: fewer threads for a file too small for its width to keep
  // them busy, whose per-chunk column state would only cost memory.
  int64_t min_chunk_bytes_per_column = 0;
  RunReport last_report;
};

// The hardware thread count, 4 when the platform does not know it, at most 8.
int choose_thread_count(unsigned hardware_threads);

// The part of path after its last '/' or '\\'; empty when path ends in one.
std::string file_name_of(const std::string& path);

// Byte ranges a Spread sample is read from, at most this many; fewer for
// wide files, so that the ranges' partial profiles together stay within
// kSpreadSampleBytes whatever the thread count.
inline constexpr int64_t kSpreadSampleRanges = 256;
inline constexpr int64_t kSpreadSampleBytes = int64_t{256} << 20;

}  // namespace quarn
