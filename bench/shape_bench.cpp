// Per-value cost of the column shape summaries (quantile sketch, frequent
// values, value counts, date parsing) next to the moments and distinct-count
// updates every profile already pays, plus the quantile sketch's measured
// rank error on 10 million values, whole and merged from 8 parts.
//
// Inputs are generated up front; every result is printed so no timed loop
// can be discarded. Run: build/dev/shape_bench (configure with
// -DQUARN_BUILD_BENCH=ON and a Release or RelWithDebInfo build type).
#include <time.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/csv/date_rules.hpp"
#include "core/stats/column_accumulator.hpp"
#include "core/stats/distinct_sketch.hpp"
#include "core/stats/frequent_values.hpp"
#include "core/stats/quantile_sketch.hpp"
#include "core/stats/value_counts.hpp"

namespace {

constexpr size_t kInputs = size_t{1} << 20;  // power of two: cycling is a mask
constexpr int64_t kCalls = 20'000'000;

// CPU time of this thread, not wall time: the build machines are shared,
// and time spent waiting for a core is not a cost of the code.
double thread_cpu_nanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

template <typename Body>
double nanoseconds_per_call(Body body) {
  body(kCalls / 10);  // warm caches and branch predictors
  const double start = thread_cpu_nanoseconds();
  body(kCalls);
  return (thread_cpu_nanoseconds() - start) / static_cast<double>(kCalls);
}

double max_rank_error(const quarn::QuantileSketch& sketch, const std::vector<double>& sorted) {
  const quarn::QuantileView view = quarn::make_quantile_view(sketch);
  const double n = static_cast<double>(sorted.size());
  double worst = 0.0;
  for (int i = 1; i < 1000; ++i) {
    const double q = i / 1000.0;
    const double v = quarn::quantile(view, q);
    const double lo =
        static_cast<double>(std::lower_bound(sorted.begin(), sorted.end(), v) - sorted.begin()) / n;
    const double hi =
        static_cast<double>(std::upper_bound(sorted.begin(), sorted.end(), v) - sorted.begin()) / n;
    worst = std::max(worst, q < lo ? lo - q : (q > hi ? q - hi : 0.0));
  }
  return worst;
}

}  // namespace

int main() {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> normal(100.0, 15.0);
  std::vector<double> numbers(kInputs);
  for (double& x : numbers) x = normal(rng);
  // Zipf(1.1) identifiers over a million values: the heavy-hitters regime.
  std::vector<int64_t> zipf(kInputs);
  {
    std::vector<double> cumulative(1'000'000);
    double sum = 0;
    for (size_t i = 0; i < cumulative.size(); ++i)
      cumulative[i] = sum += std::pow(static_cast<double>(i) + 1.0, -1.1);
    std::uniform_real_distribution<double> u(0, sum);
    for (int64_t& id : zipf) {
      id = std::lower_bound(cumulative.begin(), cumulative.end(), u(rng)) - cumulative.begin();
    }
  }
  constexpr size_t kTextWidth = 16;
  std::vector<char> texts(kInputs * kTextWidth);
  std::vector<uint8_t> text_lengths(kInputs);
  for (size_t i = 0; i < kInputs; ++i) {
    const std::string t = "category_" + std::to_string(rng() % 200);
    std::copy(t.begin(), t.end(), texts.begin() + static_cast<long>(i * kTextWidth));
    text_lengths[i] = static_cast<uint8_t>(t.size());
  }
  constexpr size_t kStampWidth = 32;
  std::vector<char> stamps(kInputs * kStampWidth);
  for (size_t i = 0; i < kInputs; ++i) {
    std::snprintf(stamps.data() + i * kStampWidth, kStampWidth,
                  "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(1990 + rng() % 40),
                  static_cast<int>(1 + rng() % 12), static_cast<int>(1 + rng() % 28),
                  static_cast<int>(rng() % 24), static_cast<int>(rng() % 60),
                  static_cast<int>(rng() % 60), static_cast<int>(rng() % 1000));
  }
  const auto mask = [](int64_t i) { return static_cast<size_t>(i) & (kInputs - 1); };

  std::printf("%-44s %8s\n", "per value", "ns");
  // The checksum is read after the timed loop has run.
  const auto report = [](const char* name, double ns, const auto& checksum) {
    std::printf("%-44s %8.2f   (check %g)\n", name, ns, checksum());
  };

  quarn::ColumnAccumulator moments;
  report("moments: ColumnAccumulator::add_number", nanoseconds_per_call([&](int64_t calls) {
           for (int64_t i = 0; i < calls; ++i) moments.add_number(numbers[mask(i)]);
         }),
         [&] { return static_cast<double>(moments.m2); });
  quarn::DistinctSketch distinct;
  report("distinct: DistinctSketch::add_number", nanoseconds_per_call([&](int64_t calls) {
           for (int64_t i = 0; i < calls; ++i) distinct.add_number(numbers[mask(i)]);
         }),
         [&] { return static_cast<double>(distinct.estimate()); });
  quarn::QuantileSketch quantiles;
  report("quantiles: QuantileSketch::add", nanoseconds_per_call([&](int64_t calls) {
           for (int64_t i = 0; i < calls; ++i) quantiles.add(numbers[mask(i)]);
         }),
         [&] { return static_cast<double>(quantiles.used); });
  // A column of a chunk: a fresh sketch for every 1M values, so the cost
  // of a sketch's first values (before it samples) counts as it does in a run.
  double fresh_items = 0;
  report("quantiles: fresh sketch per 1M values", nanoseconds_per_call([&](int64_t calls) {
           quarn::QuantileSketch fresh;
           for (int64_t i = 0; i < calls; ++i) {
             if (i % 1'000'000 == 0) fresh = quarn::QuantileSketch();
             fresh.add(numbers[mask(i)]);
           }
           fresh_items += fresh.used;
         }),
         [&] { return fresh_items; });
  quarn::FrequentValues few_numbers;
  report("frequent: add_integer, 200 distinct", nanoseconds_per_call([&](int64_t calls) {
           for (int64_t i = 0; i < calls; ++i) few_numbers.add_integer(zipf[mask(i)] % 200);
         }),
         [&] { return static_cast<double>(few_numbers.entries.size()); });
  quarn::FrequentValues zipf_numbers;
  report("frequent: add_integer, Zipf over 1e6", nanoseconds_per_call([&](int64_t calls) {
           for (int64_t i = 0; i < calls; ++i) zipf_numbers.add_integer(zipf[mask(i)]);
         }),
         [&] { return static_cast<double>(zipf_numbers.error_bound); });
  quarn::FrequentValues few_texts;
  report("frequent: add_text, 200 distinct", nanoseconds_per_call([&](int64_t calls) {
           for (int64_t i = 0; i < calls; ++i) {
             few_texts.add_text(texts.data() + mask(i) * kTextWidth, text_lengths[mask(i)]);
           }
         }),
         [&] { return static_cast<double>(few_texts.entries.size()); });
  // Columns of many distinct values, where nearly every value is new and
  // the table churns. A fresh table every 625,000 values, as each record
  // batch of a 5M-row table cut into 8 starts its tables afresh.
  constexpr int64_t kBatchValues = 625'000;
  std::vector<int64_t> uniform(kInputs);
  for (int64_t& x : uniform) x = static_cast<int64_t>(rng() % 20'000) - 10'000;
  std::vector<char> ids(kInputs * kTextWidth);
  std::vector<uint8_t> id_lengths(kInputs);
  // Hashed up front, as the roads hash each text once for the distinct count.
  std::vector<uint64_t> id_hashes(kInputs);
  for (size_t i = 0; i < kInputs; ++i) {
    // Mostly distinct, a third of them longer than the 14 kept bytes.
    const std::string t = (i % 3 == 0 ? "customer-" : "id-") + std::to_string(rng() % 5'000'000);
    std::copy(t.begin(), t.end(), ids.begin() + static_cast<long>(i * kTextWidth));
    id_lengths[i] = static_cast<uint8_t>(t.size());
    id_hashes[i] = quarn::hash_text(t.data(), t.size());
  }
  double batch_bounds = 0;
  report("frequent: add_integer, uniform over 20,000", nanoseconds_per_call([&](int64_t calls) {
           quarn::FrequentValues batch;
           for (int64_t i = 0; i < calls; ++i) {
             if (i % kBatchValues == 0) batch = quarn::FrequentValues();
             batch.add_integer(uniform[mask(i)]);
           }
           batch_bounds += static_cast<double>(batch.error_bound);
         }),
         [&] { return batch_bounds; });
  double distinct_sizes = 0;
  report("frequent: add_integer, all distinct", nanoseconds_per_call([&](int64_t calls) {
           quarn::FrequentValues batch;
           for (int64_t i = 0; i < calls; ++i) {
             if (i % kBatchValues == 0) batch = quarn::FrequentValues();
             batch.add_integer(i);
           }
           distinct_sizes += static_cast<double>(batch.entries.size());
         }),
         [&] { return distinct_sizes; });
  double id_bounds = 0;
  report("frequent: add_hashed_text, ids over 5e6", nanoseconds_per_call([&](int64_t calls) {
           quarn::FrequentValues batch;
           for (int64_t i = 0; i < calls; ++i) {
             if (i % kBatchValues == 0) batch = quarn::FrequentValues();
             batch.add_hashed_text(id_hashes[mask(i)], ids.data() + mask(i) * kTextWidth,
                                   id_lengths[mask(i)]);
           }
           id_bounds += static_cast<double>(batch.error_bound);
         }),
         [&] { return id_bounds; });
  {
    // Merging 8 full batch tables in order, per merged counter.
    std::vector<quarn::FrequentValues> batches(8);
    for (size_t b = 0; b < batches.size(); ++b) {
      for (int64_t i = 0; i < kBatchValues; ++i) {
        batches[b].add_integer(uniform[mask(static_cast<int64_t>(b) * kBatchValues + i)]);
      }
    }
    constexpr int kMerges = 2'000;
    double merged_bounds = 0;
    const auto merge_all = [&](int rounds) {
      for (int r = 0; r < rounds; ++r) {
        quarn::FrequentValues merged;
        for (const quarn::FrequentValues& b : batches) merged.merge_from(b);
        merged_bounds += static_cast<double>(merged.error_bound);
      }
    };
    merge_all(kMerges / 10);
    const double start = thread_cpu_nanoseconds();
    merge_all(kMerges);
    const double ns = (thread_cpu_nanoseconds() - start) /
                      (static_cast<double>(kMerges) * static_cast<double>(batches.size()) *
                       static_cast<double>(batches[0].entries.size()));
    report("frequent: merge 8 batch tables, per counter", ns, [&] { return merged_bounds; });
  }
  quarn::ValueCounts number_counts;
  report("value counts: add_number", nanoseconds_per_call([&](int64_t calls) {
           for (int64_t i = 0; i < calls; ++i) number_counts.add_number(numbers[mask(i)] - 100.0);
         }),
         [&] { return static_cast<double>(number_counts.negatives); });
  quarn::ValueCounts text_counts;
  report("value counts: add_text (12-13 bytes)", nanoseconds_per_call([&](int64_t calls) {
           for (int64_t i = 0; i < calls; ++i) {
             text_counts.add_text(texts.data() + mask(i) * kTextWidth, text_lengths[mask(i)]);
           }
         }),
         [&] { return static_cast<double>(text_counts.total_chars); });
  int64_t stamp_sum = 0;
  report("dates: parse_cell_time (24 bytes)", nanoseconds_per_call([&](int64_t calls) {
           for (int64_t i = 0; i < calls; ++i) {
             const char* s = stamps.data() + mask(i) * kStampWidth;
             const auto t = quarn::parse_cell_time(s, s + 24);
             stamp_sum += t ? t->micros : 1;
           }
         }),
         [&] { return static_cast<double>(stamp_sum); });

  // Accuracy at 10 million values, whole and merged from 8 parts.
  constexpr size_t kAccuracyValues = 10'000'000;
  std::vector<double> values(kAccuracyValues);
  std::lognormal_distribution<double> lognormal(0, 2);
  for (double& v : values) v = lognormal(rng);
  quarn::QuantileSketch whole, merged;
  for (const double v : values) whole.add(v);
  for (size_t p = 0; p < 8; ++p) {
    quarn::QuantileSketch part;
    for (size_t i = kAccuracyValues * p / 8; i < kAccuracyValues * (p + 1) / 8; ++i) {
      part.add(values[i]);
    }
    merged.merge_from(part);
  }
  std::sort(values.begin(), values.end());
  std::printf(
      "quantile sketch, 10M lognormal values: max rank error %.4f%% whole, %.4f%% merged "
      "from 8 parts; %u items (%zu bytes of items)\n",
      100 * max_rank_error(whole, values), 100 * max_rank_error(merged, values), whole.used,
      whole.items.size() * sizeof(double));

  // Distribution of the largest rank error over 30 independent 1M-value runs
  // (compare with bench/quantile_error_reference.py, which measures Apache
  // DataSketches' KLL the same way).
  std::vector<double> errors;
  std::vector<double> run(1'000'000);
  for (int r = 0; r < 30; ++r) {
    for (double& v : run) v = lognormal(rng);
    quarn::QuantileSketch sketch;
    for (const double v : run) sketch.add(v);
    std::sort(run.begin(), run.end());
    errors.push_back(100 * max_rank_error(sketch, run));
  }
  std::sort(errors.begin(), errors.end());
  std::printf(
      "quantile sketch, 30 runs of 1M lognormal values, max rank error over 999 "
      "quantiles: median %.3f%%, worst %.3f%%\n",
      errors[errors.size() / 2], errors.back());
  return 0;
}
