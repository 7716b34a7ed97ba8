// Throughput of the CSV scan kernels and the cost of the numeric cell rule.
// Plain wall-clock timing; each figure is the best of several repetitions.
#include <fast_float/fast_float.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/csv/cell_rules.hpp"
#include "core/csv/record_splitter.hpp"
#include "core/csv/scan_kernel.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// 64 MiB, that is 67,108,864 bytes. The MB/s figures divide by 1e6, so a pass of 0.01 s prints as
// 6711 MB/s.
constexpr uint64_t kBufferBytes = 64ull << 20;
constexpr int kRepetitions = 5;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Random text with a ',' on average every mean_gap bytes.
std::vector<uint8_t> make_buffer(uint64_t mean_gap, std::mt19937_64& rng) {
  std::vector<uint8_t> buffer(kBufferBytes);
  // Uniform over 1 to 2 * mean_gap - 1, so the average is mean_gap: 12 draws from 1 to 23. The
  // lower bound must stay at 1, since a gap of 0 would leave next_stop behind i and no further
  // comma would be written.
  std::uniform_int_distribution<uint64_t> gap(1, 2 * mean_gap - 1);
  uint64_t next_stop = gap(rng);
  for (uint64_t i = 0; i < buffer.size(); ++i) {
    if (i == next_stop) {
      buffer[i] = ',';
      next_stop += gap(rng);
    } else {
      // Lowercase letters only, so the commas are the only bytes that can match the two characters
      // the kernels are given.
      buffer[i] = static_cast<uint8_t>('a' + rng() % 26);
    }
  }
  return buffer;
}

void bench_kernels() {
  std::mt19937_64 rng(1);
  for (const uint64_t mean_gap : {12u, 200u}) {
    const std::vector<uint8_t> buffer = make_buffer(mean_gap, rng);
    // Every kernel scans the same buffer, so the stop counts printed for one gap can be compared
    // between kernels.
    for (const auto& [name, kernel] : quarn::supported_scan_kernels()) {
      double best = 1e30;
      uint64_t stops = 0;
      for (int r = 0; r < kRepetitions; ++r) {
        const auto start = Clock::now();
        stops = 0;
        // Counts kernel calls, not commas: a last call that runs to the end of the buffer without
        // finding one is counted too. The + 1 steps over the stop just found; without it the next
        // call would start on the same comma.
        for (uint64_t pos = 0; pos < buffer.size(); ++stops) {
          pos = kernel(buffer.data(), buffer.size(), pos, ',', '"') + 1;
        }
        best = std::min(best, seconds_since(start));
      }
      std::printf("scan %-7s stop every ~%3llu bytes: %8.0f MB/s  (%llu stops)\n", name,
                  static_cast<unsigned long long>(mean_gap), kBufferBytes / best / 1e6,
                  static_cast<unsigned long long>(stops));
    }
  }
}

void bench_numeric(const char* label, const std::vector<std::string>& cells) {
  constexpr int kPasses = 20;
  double best = 1e30;
  double sink = 0;
  for (int r = 0; r < kRepetitions; ++r) {
    const auto start = Clock::now();
    for (int pass = 0; pass < kPasses; ++pass) {
      for (const std::string& cell : cells) {
        const std::optional<double> value = quarn::parse_numeric_cell(cell);
        // Adding each result, or 1.0 for a cell that is not a number, and printing the sum keeps
        // the compiler from dropping the parse.
        sink += value ? *value : 1.0;
      }
    }
    best = std::min(best, seconds_since(start));
  }
  // The best time covers kPasses rounds: 100,000 cells make 2,000,000 calls, so 0.02 s prints as
  // 10 ns/cell.
  std::printf("parse_numeric_cell %-9s %6.1f ns/cell  (checksum %g)\n", label,
              best * 1e9 / (static_cast<double>(cells.size()) * kPasses), sink);
}

void bench_split_record() {
  // A typical numeric/text row: 12 fields, a quoted one among them.
  const std::string line = "12345,-0.5,3.14159,\"Smith, John\",2024-01-05,abc,7,0.001,42,x,yes,99";
  std::vector<quarn::FieldView> fields;
  // Room for all 12 fields before the clock starts.
  fields.reserve(16);
  constexpr int kLines = 2000000;
  double best = 1e30;
  size_t total = 0;
  for (int r = 0; r < kRepetitions; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < kLines; ++i) {
      quarn::split_record(line.data(), static_cast<int64_t>(line.size()), ',', '"', fields);
      // Summed over all repetitions: 12 fields per line give 120,000,000, with the quoted comma
      // kept inside its field.
      total += fields.size();
    }
    best = std::min(best, seconds_since(start));
  }
  std::printf("split_record %zu-byte line: %6.1f ns/line, %6.0f MB/s  (fields %zu)\n", line.size(),
              best * 1e9 / kLines, static_cast<double>(line.size() * kLines) / best / 1e6, total);
}

}  // namespace

int main() {
#ifdef FASTFLOAT_VERSION_MAJOR
  std::printf("fast_float %d.%d.%d\n", FASTFLOAT_VERSION_MAJOR, FASTFLOAT_VERSION_MINOR,
              FASTFLOAT_VERSION_PATCHLEVEL);
#else
  std::printf("fast_float (version macros not provided by this release)\n");
#endif
  bench_kernels();

  std::mt19937_64 rng(2);
  std::vector<std::string> integers;
  std::vector<std::string> decimals;
  for (int i = 0; i < 100000; ++i) {
    // The cast to signed comes before the subtraction, which would otherwise wrap for draws below
    // 1,000,000. Values run from -1,000,000 to 999,999.
    integers.push_back(std::to_string(static_cast<int64_t>(rng() % 2000000) - 1000000));
    char text[32];
    // One to five decimals of a value from -5000 to 4999.999: a draw of 5001234 with two places
    // gives "1.23".
    std::snprintf(text, sizeof text, "%.*f", static_cast<int>(1 + rng() % 5),
                  (static_cast<double>(rng() % 10000000) - 5000000.0) / 1000.0);
    decimals.push_back(text);
  }
  bench_numeric("integers", integers);
  bench_numeric("decimals", decimals);
  bench_split_record();
  return 0;
}
