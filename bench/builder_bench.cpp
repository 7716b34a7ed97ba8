// End-to-end throughput of a CSV profiling run: profiles one file with
// ProfileBuilder several times and reports MB/s per repetition and the median.
//
//   builder_bench FILE [THREADS] [REPETITIONS] [DIGEST_FILE]
//
// THREADS 0 (the default) lets the builder choose. QUARN_BENCH_SHAPE=1 in
// the environment keeps each column's shape (quantiles, frequent values,
// value counts), as quarn's full profile does. QUARN_BENCH_DECIMAL_COMMA=1
// reads the file as ';'-separated with a decimal comma (the comma road of
// the cell rules). QUARN_BENCH_RECORDS=1 reads records as quarn's engine
// does (RFC 4180: quoted line breaks), not a line per record.
// Each run also reports its merge time (the chunks' partial profiles joined
// on one thread at the end, the report's merge_ms). QUARN_BENCH_ROWS=0 drops the whole-record
// statistics (duplicate rows, missing patterns) from a run with the shape, to time what they cost.
// With DIGEST_FILE, the last run's profile is written there with every double in hexadecimal, so
// two builds can be checked for bit-identical results with a plain diff.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/csv/csv_options.hpp"
#include "core/engine/profile_builder.hpp"
#include "core/stats/result_records.hpp"

namespace {

void write_digest(const quarn::DatasetProfile& profile, const char* path) {
  FILE* out = std::fopen(path, "w");
  if (out == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", path);
    std::exit(1);
  }
  std::fprintf(out, "rows %lld cols %lld numeric %lld string %lld nulls %lld cells %lld pct %a\n",
               static_cast<long long>(profile.num_rows), static_cast<long long>(profile.num_cols),
               static_cast<long long>(profile.num_numeric),
               static_cast<long long>(profile.num_string),
               static_cast<long long>(profile.total_null_cells),
               static_cast<long long>(profile.total_cells), profile.overall_null_pct);
  for (const quarn::ColumnProfile& c : profile.columns) {
    std::fprintf(out,
                 "%s %s total %lld null %lld unique %lld null_pct %a unique_pct %a mean %a "
                 "stddev %a var %a skew %a kurt %a min %a max %a range %a len %lld..%lld mean "
                 "%a flags %d%d%d\n",
                 c.name.c_str(), c.type_str.c_str(), static_cast<long long>(c.total_count),
                 static_cast<long long>(c.null_count), static_cast<long long>(c.unique_approx),
                 c.null_pct, c.unique_pct, c.mean, c.stddev, c.variance, c.skewness, c.kurtosis,
                 c.val_min, c.val_max, c.range, static_cast<long long>(c.min_str_len),
                 static_cast<long long>(c.max_str_len), c.mean_str_len, c.has_high_nulls,
                 c.is_constant, c.is_high_cardinality);
  }
  for (const quarn::CorrelationResult& r : profile.correlations) {
    std::fprintf(out, "corr %s %s %a %s %s\n", r.col_a.c_str(), r.col_b.c_str(), r.r,
                 r.direction.c_str(), r.strength.c_str());
  }
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [THREADS] [REPETITIONS] [DIGEST_FILE]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const int threads = argc > 2 ? std::atoi(argv[2]) : 0;
  const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const char* digest_path = argc > 4 ? argv[4] : nullptr;

  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    std::fprintf(stderr, "cannot stat %s\n", path.c_str());
    return 1;
  }
  const double megabytes = static_cast<double>(info.st_size) / 1e6;

  const char* shape_switch = std::getenv("QUARN_BENCH_SHAPE");
  const bool with_shape = shape_switch != nullptr && std::string(shape_switch) == "1";
  const char* comma_switch = std::getenv("QUARN_BENCH_DECIMAL_COMMA");
  quarn::CsvOptions options;
  if (comma_switch != nullptr && std::string(comma_switch) == "1") {
    options.delimiter = ';';
    options.decimal = ',';
  }
  // QUARN_BENCH_RECORDS=1: records as quarn's engine reads them (quoted
  // line breaks, doubled quotes read as one), instead of a line per record.
  const char* records_switch = std::getenv("QUARN_BENCH_RECORDS");
  options.quoted_line_breaks = records_switch != nullptr && std::string(records_switch) == "1";
  const char* rows_switch = std::getenv("QUARN_BENCH_ROWS");
  const bool with_rows = rows_switch == nullptr || std::string(rows_switch) != "0";
  std::vector<double> rates;
  std::vector<double> merges;  // the report's merge_ms: the partial profiles joined
  quarn::DatasetProfile last;
  for (int r = 0; r < repetitions; ++r) {
    quarn::ProfileBuilder builder(path, options, threads);
    builder.with_shape = with_shape;
    builder.with_rows = with_rows;
    const auto start = std::chrono::steady_clock::now();
    last = builder.build(false, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rates.push_back(megabytes / seconds);
    merges.push_back(builder.last_report.merge_ms);
    std::fprintf(stderr, "run %d: %.1f MB/s (%.3f s, merge %.1f ms)\n", r + 1, rates.back(),
                 seconds, merges.back());
  }
  std::vector<double> sorted = rates;
  std::sort(sorted.begin(), sorted.end());
  const size_t mid = sorted.size() / 2;
  const double median =
      sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2.0;
  std::sort(merges.begin(), merges.end());
  const double merge_median =
      merges.size() % 2 == 1 ? merges[mid] : (merges[mid - 1] + merges[mid]) / 2.0;
  std::fprintf(stderr,
               "%s threads=%d median %.1f MB/s (%.3f s), merge %.1f ms, over %d runs (%.1f MB, "
               "%lld rows)\n",
               path.c_str(), threads, median, megabytes / median, merge_median, repetitions,
               megabytes, static_cast<long long>(last.num_rows));
  if (digest_path != nullptr) write_digest(last, digest_path);
  return 0;
}
