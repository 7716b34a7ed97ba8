// Cost of the quantile sketch where a profile pays for it: filling fresh
// sketches (every Arrow batch and every CSV chunk starts its columns'
// sketches afresh, and a fresh sketch's first values are its dearest) and
// merging the sketches of parts.
//
// For each size N, sketches of N values are filled one after another from
// the same inputs until about 16M values went in; the figure is thread CPU
// time per value. Two inputs: normal doubles (every value distinct) and
// integers in [-10000, 10000) (many ties), as the float and int columns of
// bench/arrow_profile_bench.py's table; each fed one add() at a time and by
// blocks. A checksum of the sketches' bytes
// is printed so that two builds can be checked to give the same sketches.
//
// Run: build/dev/quantile_sketch_bench (configure with
// -DQUARN_BUILD_BENCH=ON and a Release or RelWithDebInfo build type);
// `perf record -g build/dev/quantile_sketch_bench fresh` profiles the
// fresh-sketch part alone, and `quantile_sketch_bench fresh N` only the
// block-fed fresh sketches of N normal values.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/stats/distinct_sketch.hpp"
#include "core/stats/quantile_sketch.hpp"

namespace {

constexpr size_t kInputs = size_t{1} << 22;
constexpr size_t kValuesPerSize = size_t{1} << 24;

// CPU time of this thread: the machine is shared, and time spent waiting
// for a core is not a cost of the code.
double thread_cpu_nanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

uint64_t checksum_of(const quarn::QuantileSketch& sketch, uint64_t running) {
  for (const uint8_t byte : quarn::serialize_quantile_sketch(sketch)) {
    running = quarn::fmix64(running ^ byte);
  }
  return running;
}

// How a fresh sketch takes its values: one add() each, as a CSV date column
// does, or add_finite_values by blocks of 256, as the Arrow road does.
enum class Feed { kOneByOne, kBlocks };

// Sketches of `size` values each, from consecutive stretches of the inputs.
void fresh_sketches(const char* name, const std::vector<double>& inputs, size_t size, Feed feed) {
  constexpr size_t kBlock = 256;
  const size_t sketches = kValuesPerSize / size;
  uint64_t check = 0;
  double nanoseconds = 0;
  for (size_t s = 0; s < sketches; ++s) {
    const double* first = inputs.data() + (s * size) % (inputs.size() - size + 1);
    const double start = thread_cpu_nanoseconds();
    quarn::QuantileSketch sketch;
    if (feed == Feed::kOneByOne) {
      for (size_t i = 0; i < size; ++i) sketch.add(first[i]);
    } else {
      for (size_t i = 0; i < size; i += kBlock) {
        sketch.add_finite_values(first + i, std::min(kBlock, size - i));
      }
    }
    nanoseconds += thread_cpu_nanoseconds() - start;
    check = checksum_of(sketch, check);
  }
  std::printf("fresh sketch, %-8s %-7s %9zu values  %7.2f ns/value   (check %016llx)\n", name,
              feed == Feed::kOneByOne ? "add" : "blocks", size,
              nanoseconds / static_cast<double>(sketches * size),
              static_cast<unsigned long long>(check));
}

// 64 sketches of `size` values merged in order into one: CPU time per merge.
void merges(const char* name, const std::vector<double>& inputs, size_t size) {
  constexpr size_t kParts = 64;
  std::vector<quarn::QuantileSketch> parts(kParts);
  for (size_t p = 0; p < kParts; ++p) {
    const double* first = inputs.data() + (p * size) % (inputs.size() - size + 1);
    for (size_t i = 0; i < size; ++i) parts[p].add(first[i]);
  }
  constexpr int kRounds = 20;
  uint64_t check = 0;
  double nanoseconds = 0;
  for (int round = 0; round < kRounds; ++round) {
    const double start = thread_cpu_nanoseconds();
    quarn::QuantileSketch whole;
    for (const quarn::QuantileSketch& part : parts) whole.merge_from(part);
    nanoseconds += thread_cpu_nanoseconds() - start;
    check = checksum_of(whole, check);
  }
  std::printf("merge of parts, %-6s %9zu values  %7.2f us/merge  (check %016llx)\n", name, size,
              nanoseconds / 1e3 / (kRounds * kParts), static_cast<unsigned long long>(check));
}

}  // namespace

int main(int argc, char** argv) {
  const bool fresh_only = argc > 1 && std::strcmp(argv[1], "fresh") == 0;
  // `fresh N`: only the block-fed fresh sketches of N values (for perf).
  const size_t only_size = fresh_only && argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
  std::mt19937_64 rng(42);
  std::normal_distribution<double> normal(100.0, 15.0);
  std::uniform_int_distribution<int> integer(-10'000, 9'999);
  std::vector<double> doubles(kInputs), integers(kInputs);
  for (double& x : doubles) x = normal(rng);
  for (double& x : integers) x = integer(rng);

  if (only_size > 0) {
    fresh_sketches("normal", doubles, only_size, Feed::kBlocks);
    return 0;
  }
  for (const size_t size : {size_t{1} << 16, size_t{1} << 18, size_t{1} << 20}) {
    for (const Feed feed : {Feed::kOneByOne, Feed::kBlocks}) {
      fresh_sketches("normal", doubles, size, feed);
      fresh_sketches("integer", integers, size, feed);
    }
  }
  if (fresh_only) return 0;
  for (const size_t size : {size_t{1} << 12, size_t{1} << 16, size_t{1} << 20}) {
    merges("normal", doubles, size);
  }
  return 0;
}
