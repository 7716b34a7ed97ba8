// Per-value cost of the frequent values' probes, on tables the caches hold
// and on tables they do not:
//  - a file of many columns: 1000 tables, each fed 65 numbers a visit in
//    turn (a block of 65,536 cells over 1000 columns), measured values of
//    three decimals (add_numbers_until_inexact), until each table stops at
//    the first fraction after it became inexact;
//  - columns of integers by the block (add_integers): 20 tables fed 3,000
//    integers a visit, over 20,000 values (a Misra-Gries summary that
//    churns), all distinct (ids) and over 7 values (a table in L1);
//  - one column of few numbers by the stretch (the table in L1).
// Prints a checksum of every table so that no timed loop can be discarded.
// Run: build/bench/frequent_probe_bench [NAME PART] (configure with
// -DQUARN_BUILD_BENCH=ON and a Release build type).
#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/stats/column_shape.hpp"
#include "core/stats/frequent_values.hpp"

namespace {

double thread_cpu_nanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

double checksum(const quarn::FrequentValues& f) {
  return static_cast<double>(f.error_bound + f.total + static_cast<int64_t>(f.entries.size()));
}

// The cases whose names contain this text (the first argument), or all.
const char* only = "";

template <typename Round>
void report(const char* name, Round round) {
  if (std::strstr(name, only) == nullptr) return;
  double best = 1e300, check = 0;
  for (int r = 0; r < 7; ++r) {
    int64_t values = 0;
    const double start = thread_cpu_nanoseconds();
    check += round(values);
    const double ns = (thread_cpu_nanoseconds() - start) / static_cast<double>(values);
    best = ns < best ? ns : best;
  }
  std::printf("%-44s %6.2f ns/value   (check %.6g)\n", name, best, check);
}

// Columns of measured values, `per_visit` numbers a visit, until each
// table stops; `columns` tables in turn.
void many_columns(const char* name, size_t columns, size_t per_visit, std::mt19937_64& g) {
  constexpr size_t kVisits = 40;
  std::normal_distribution<double> normal;
  std::vector<double> xs(columns * per_visit * kVisits);
  for (double& x : xs) x = std::round(normal(g) * 1000.0) / 1000.0;
  const auto integral = [](double x) { return quarn::is_exact_integer(x); };
  report(name, [&](int64_t& values) {
    std::vector<quarn::FrequentValues> tables(columns);
    std::vector<char> stopped(columns, 0);
    double check = 0;
    for (size_t visit = 0; visit < kVisits; ++visit) {
      for (size_t c = 0; c < columns; ++c) {
        if (stopped[c]) continue;
        const double* block = xs.data() + (visit * columns + c) * per_visit;
        const size_t took = tables[c].add_numbers_until_inexact(block, per_visit, integral);
        values += static_cast<int64_t>(took);
        if (took < per_visit) stopped[c] = 1;
      }
    }
    for (const quarn::FrequentValues& f : tables) check += checksum(f);
    return check;
  });
}

// Columns of integers drawn from `spread` values (0: all distinct),
// `per_visit` a visit.
void integer_columns(const char* name, size_t columns, uint64_t spread, std::mt19937_64& g,
                     size_t per_visit = 3'000) {
  const size_t kPerVisit = per_visit;
  const size_t kVisits = 180'000 / per_visit;
  std::vector<double> xs(columns * kPerVisit * kVisits);
  for (size_t i = 0; i < xs.size(); ++i) {
    xs[i] = static_cast<double>(spread == 0 ? i : g() % spread);
  }
  report(name, [&](int64_t& values) {
    std::vector<quarn::FrequentValues> tables(columns);
    for (size_t visit = 0; visit < kVisits; ++visit) {
      for (size_t c = 0; c < columns; ++c) {
        tables[c].add_integers(xs.data() + (visit * columns + c) * kPerVisit, kPerVisit);
        values += kPerVisit;
      }
    }
    double check = 0;
    for (const quarn::FrequentValues& f : tables) check += checksum(f);
    return check;
  });
}

void few_numbers(const char* name, std::mt19937_64& g) {
  constexpr size_t kPerCall = 3'000;
  std::vector<double> xs(kPerCall * 200);
  for (double& x : xs) x = static_cast<double>(g() % 7) * 0.5;
  const auto integral = [](double x) { return quarn::is_exact_integer(x); };
  report(name, [&](int64_t& values) {
    quarn::FrequentValues f;
    for (size_t at = 0; at < xs.size(); at += kPerCall) {
      values +=
          static_cast<int64_t>(f.add_numbers_until_inexact(xs.data() + at, kPerCall, integral));
    }
    return checksum(f);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) only = argv[1];
  std::mt19937_64 g(2027);
  many_columns("1000 columns of measures, 65 a visit", 1000, 65, g);
  many_columns("400 columns of measures, 163 a visit", 400, 163, g);
  many_columns("20 columns of measures, 3276 a visit", 20, 3276, g);
  integer_columns("20 columns of integers over 20,000", 20, 20'000, g);
  integer_columns("20 columns of integers over 2,000", 20, 2'000, g);
  integer_columns("20 columns of integers over 200", 20, 200, g);
  integer_columns("20 columns of ids", 20, 0, g);
  integer_columns("20 columns of integers over 7", 20, 7, g);
  integer_columns("1 column of integers over 20,000", 1, 20'000, g);
  integer_columns("1 column of integers over 20,000, 256 a run", 1, 20'000, g, 256);
  integer_columns("1000 columns of integers over 2,000, 65 a run", 1000, 2'000, g, 65);
  integer_columns("1000 columns of integers over 20,000, 65 a run", 1000, 20'000, g, 65);
  few_numbers("1 column of 7 numbers by the stretch", g);
  return 0;
}
