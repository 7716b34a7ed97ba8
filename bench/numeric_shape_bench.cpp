// Per-value cost of a numeric column's shape as the roads feed it: blocks of
// 256 numbers through add_shape_numbers, a fresh shape for every 1M values
// (one record batch), for the column kinds of a typical table: integers
// over 20,000 values (the frequent values churn as a Misra-Gries summary),
// all-distinct measurements (the frequent values are dropped early) and
// integers over 200 values (exact counts). Prints a checksum of every shape
// so that no timed loop can be discarded. Run: build/bench/numeric_shape_bench
// (configure with -DQUARN_BUILD_BENCH=ON and a Release build type).
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "core/stats/column_shape.hpp"
#include "core/stats/frequent_values.hpp"
#include "core/stats/quantile_sketch.hpp"

namespace {

constexpr size_t kBatch = 1'000'000;
constexpr size_t kBlock = 256;
constexpr int kBatches = 8;
constexpr size_t kInputs = size_t{1} << 16;

double thread_cpu_nanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

double checksum(const quarn::ColumnShape& shape) {
  double sum = static_cast<double>(shape.frequent.error_bound + shape.frequent.total +
                                   static_cast<int64_t>(shape.frequent.entries.size()));
  const quarn::QuantileView view = quarn::make_quantile_view(shape.quantiles);
  return sum + quarn::quantile(view, 0.5);
}

void report(const char* name, const std::vector<double>& xs) {
  double best = 1e300, check = 0;
  for (int round = 0; round < 5; ++round) {
    const double start = thread_cpu_nanoseconds();
    for (int b = 0; b < kBatches; ++b) {
      quarn::ColumnShape shape;
      // The inputs cycle through a buffer the caches hold, as the roads
      // hand the shape numbers they have just read.
      for (size_t i = 0; i < kBatch; i += kBlock) {
        const size_t at = (static_cast<size_t>(b) * kBatch + i) % kInputs;
        quarn::add_shape_numbers(shape, xs.data() + at, kBlock);
      }
      check += checksum(shape);
    }
    const double ns = (thread_cpu_nanoseconds() - start) / (kBatches * double{kBatch});
    best = ns < best ? ns : best;
  }
  std::printf("%-40s %6.2f ns/value   (check %.6g)\n", name, best, check);
}

}  // namespace

int main(int argc, char** argv) {
  // An argument picks one kind (0, 1 or 2), for a profiler.
  const int only = argc > 1 ? argv[1][0] - '0' : -1;
  std::mt19937_64 rng(42);
  const size_t n = kInputs;
  std::vector<double> uniform(n), measured(n), few(n);
  for (double& x : uniform) x = static_cast<double>(static_cast<int64_t>(rng() % 20'000) - 10'000);
  std::normal_distribution<double> normal(100.0, 15.0);
  for (double& x : measured) x = normal(rng);
  for (double& x : few) x = static_cast<double>(rng() % 200);
  if (only < 0 || only == 0) report("integers, uniform over 20,000", uniform);
  if (only < 0 || only == 1) report("measured values, all distinct", measured);
  if (only < 0 || only == 2) report("integers, uniform over 200", few);
}
