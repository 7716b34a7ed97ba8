// Per-cell cost of the column statistics: nanoseconds per accumulator and
// sketch update, the operations a scan performs once per cell.
//
// Inputs are generated up front and cycled so the compiler cannot fold them,
// and every result is printed so no timed loop can be discarded.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "core/stats/column_accumulator.hpp"
#include "core/stats/distinct_sketch.hpp"

namespace {

constexpr size_t kInputs = 4096;  // power of two: cycling is a mask
constexpr int64_t kTextLength = 10;
constexpr int64_t kIterations = 50'000'000;

using Clock = std::chrono::steady_clock;

template <typename Body>
double nanoseconds_per_call(Body body) {
  body(kIterations / 10);  // warm caches and branch predictors
  const auto start = Clock::now();
  body(kIterations);
  const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
  return elapsed.count() / static_cast<double>(kIterations);
}

}  // namespace

int main() {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> normal(100.0, 15.0);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::vector<double> numbers(kInputs);
  for (double& x : numbers) x = normal(rng);
  std::vector<char> texts(kInputs * kTextLength);
  for (char& c : texts) c = static_cast<char>(letter(rng));

  quarn::ColumnAccumulator number_acc;
  const double add_number_ns = nanoseconds_per_call([&](int64_t calls) {
    for (int64_t i = 0; i < calls; ++i) number_acc.add_number(numbers[i & (kInputs - 1)]);
  });

  quarn::ColumnAccumulator text_acc;
  const double add_text_ns = nanoseconds_per_call([&](int64_t calls) {
    for (int64_t i = 0; i < calls; ++i) {
      text_acc.add_text(texts.data() + (i & (kInputs - 1)) * kTextLength, kTextLength);
    }
  });

  quarn::DistinctSketch number_sketch;
  const double sketch_number_ns = nanoseconds_per_call([&](int64_t calls) {
    for (int64_t i = 0; i < calls; ++i) number_sketch.add_number(numbers[i & (kInputs - 1)]);
  });

  quarn::DistinctSketch text_sketch;
  const double sketch_text_ns = nanoseconds_per_call([&](int64_t calls) {
    for (int64_t i = 0; i < calls; ++i) {
      text_sketch.add_text(texts.data() + (i & (kInputs - 1)) * kTextLength, kTextLength);
    }
  });

  std::printf("ColumnAccumulator::add_number          %6.2f ns\n", add_number_ns);
  std::printf("ColumnAccumulator::add_text (10 bytes) %6.2f ns\n", add_text_ns);
  std::printf("DistinctSketch::add_number             %6.2f ns\n", sketch_number_ns);
  std::printf("DistinctSketch::add_text (10 bytes)    %6.2f ns\n", sketch_text_ns);
  std::printf("(checks: mean %.6f, mean length %.1f, estimates %.0f and %.0f)\n", number_acc.mean(),
              text_acc.mean_str_len, number_sketch.estimate(), text_sketch.estimate());
  return 0;
}
