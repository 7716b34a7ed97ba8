// Splitting and number parsing of a generated numeric CSV block, per block
// classification variant: the cost a columnar scanner pays before any
// statistics. Timed in the thread's CPU time, so that other work on a shared
// machine inflates the figures less than wall-clock time would; each figure
// is the best of several repetitions.
//
//   split_parse_bench [MEGABYTES]   (default 32)
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/csv/block_classifier.hpp"
#include "core/csv/cell_rules.hpp"
#include "core/csv/record_block_splitter.hpp"
#include "core/csv/record_splitter.hpp"

namespace {

// Seconds of CPU time this thread has used.
double cpu_seconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
constexpr int kRepetitions = 5;
constexpr size_t kPieceBytes = 64 * 1024;

// Twenty columns like a typical measurement file: twelve decimals with four
// places, five integers of growing width, two with two or three places and
// a row number.
std::string make_numeric_csv(size_t bytes) {
  std::mt19937_64 rng(1);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::string out;
  out.reserve(bytes + 256);
  char cell[48];
  for (long row = 0; out.size() < bytes; ++row) {
    for (int c = 0; c < 12; ++c) {
      std::snprintf(cell, sizeof cell, "%.4f,", normal(rng) * (c + 1) + 10.0 * c);
      out += cell;
    }
    for (int k = 0; k < 5; ++k) {
      const long span = 100L * static_cast<long>(std::pow(10, k));
      std::snprintf(cell, sizeof cell, "%ld,", static_cast<long>(rng() % (2 * span)) - span);
      out += cell;
    }
    std::snprintf(cell, sizeof cell, "%.3f,%.2f,%ld\n", std::abs(normal(rng)) * 6.0,
                  100.0 + 15.0 * normal(rng), row);
    out += cell;
  }
  return out;
}

struct Timing {
  double seconds = 1e30;
  size_t cells = 0;
  double checksum = 0;
};

void report(const char* road, const char* variant, const std::string& csv, const Timing& t) {
  std::printf("%-22s %-7s %8.0f MB/s %7.2f ns/cell  (cells %zu, checksum %.6g)\n", road, variant,
              static_cast<double>(csv.size()) / t.seconds / 1e6,
              t.seconds * 1e9 / static_cast<double>(t.cells), t.cells, t.checksum);
}

// The block road: 64 KiB pieces through RecordBlockSplitter, the unfinished
// line carried into the next piece, optionally parsing every cell.
template <bool kParse>
Timing time_block_road(const std::string& csv, quarn::BlockClassifier classify) {
  Timing best;
  quarn::RecordBlockSplitter splitter(',', '"', false, classify);
  quarn::SplitRecords records;
  for (int r = 0; r < kRepetitions; ++r) {
    const double start = cpu_seconds();
    size_t cells = 0;
    double sum = 0;
    for (size_t begin = 0; begin < csv.size();) {
      const size_t size = std::min(kPieceBytes, csv.size() - begin);
      begin += splitter.split(csv.data() + begin, size, begin + size == csv.size(), records);
      cells += records.fields.size();
      if constexpr (kParse) {
        for (const quarn::FieldView f : records.fields) {
          const std::optional<double> v = quarn::parse_numeric_cell(f);
          sum += v ? *v : 0.0;
        }
      }
    }
    best.seconds = std::min(best.seconds, cpu_seconds() - start);
    best.cells = cells;
    best.checksum = sum;
  }
  return best;
}

// The line road the chunk scanner takes today: find each line end, then
// split_record on the line.
Timing time_line_road(const std::string& csv, quarn::BlockClassifier classify) {
  Timing best;
  std::vector<quarn::FieldView> fields;
  for (int r = 0; r < kRepetitions; ++r) {
    const double start = cpu_seconds();
    size_t cells = 0;
    for (const char* p = csv.data(); p < csv.data() + csv.size();) {
      const char* end = static_cast<const char*>(std::memchr(p, '\n', csv.data() + csv.size() - p));
      if (end == nullptr) end = csv.data() + csv.size();
      quarn::split_record_with(classify, p, end - p, ',', '"', fields);
      cells += fields.size();
      p = end + 1;
    }
    best.seconds = std::min(best.seconds, cpu_seconds() - start);
    best.cells = cells;
  }
  return best;
}

// Parsing alone, over cells already cut, so the split cost is not in it.
Timing time_parse_only(const std::string& csv) {
  quarn::RecordBlockSplitter splitter(',', '"', false);
  quarn::SplitRecords records;
  splitter.split(csv.data(), csv.size(), true, records);
  Timing best;
  for (int r = 0; r < kRepetitions; ++r) {
    const double start = cpu_seconds();
    double sum = 0;
    for (const quarn::FieldView f : records.fields) {
      const std::optional<double> v = quarn::parse_numeric_cell(f);
      sum += v ? *v : 0.0;
    }
    best.seconds = std::min(best.seconds, cpu_seconds() - start);
    best.cells = records.fields.size();
    best.checksum = sum;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
  const std::string csv = make_numeric_csv(megabytes << 20);
  std::printf("numeric block: %.1f MB, 20 columns\n", static_cast<double>(csv.size()) / 1e6);
  for (const quarn::BlockClassifierVariant& v : quarn::supported_block_classifiers()) {
    report("line road split", v.name, csv, time_line_road(csv, v.classify));
    report("block road split", v.name, csv, time_block_road<false>(csv, v.classify));
    report("block road split+parse", v.name, csv, time_block_road<true>(csv, v.classify));
  }
  report("parse_numeric_cell", "-", csv, time_parse_only(csv));
  return 0;
}
