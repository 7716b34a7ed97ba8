// Partitioning rows by their top hash bits in jobs side by side
// (row_sort.hpp): every bucket must hold the same rows as the one-job
// partition gives, whatever the jobs' order, however unevenly the rows lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/stats/row_sort.hpp"
#include "tests/cpp/test_job_runners.hpp"

namespace quarn {
namespace {

using JobRunner = std::function<void(size_t, const std::function<void(size_t)>&)>;

std::vector<size_t> bucket_starts(const std::vector<HashedRow>& rows) {
  std::vector<size_t> start((size_t{1} << kRowTopBits) + 1, 0);
  for (const HashedRow& row : rows) ++start[(row.hash >> (64 - kRowTopBits)) + 1];
  for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
  return start;
}

// Each bucket's rows, sorted by (hash, packed): the partition's order
// within a bucket is free.
std::vector<HashedRow> by_bucket_sorted(std::vector<HashedRow> rows,
                                        const std::vector<size_t>& start) {
  for (size_t b = 0; b + 1 < start.size(); ++b) {
    std::sort(rows.begin() + static_cast<ptrdiff_t>(start[b]),
              rows.begin() + static_cast<ptrdiff_t>(start[b + 1]),
              [](const HashedRow& x, const HashedRow& y) {
                return x.hash != y.hash ? x.hash < y.hash : x.packed < y.packed;
              });
  }
  return rows;
}

TEST(RowPartition, JobsSideBySideFillTheBucketsOfOneJob) {
  std::mt19937_64 rng(41);
  const auto uniform = [&](size_t n) {
    std::vector<HashedRow> rows(n);
    for (size_t i = 0; i < n; ++i) rows[i] = {rng(), i};
    return rows;
  };
  struct Case {
    std::string name;
    std::vector<HashedRow> rows;
  };
  std::vector<Case> cases;
  cases.push_back({"uniform", uniform(200003)});
  {
    // Rows already in hash order: every job's rows are of its own few
    // buckets, nearly all of them left for the pass on one thread.
    std::vector<HashedRow> rows = uniform(100000);
    std::sort(rows.begin(), rows.end(),
              [](const HashedRow& x, const HashedRow& y) { return x.hash < y.hash; });
    cases.push_back({"sorted", rows});
    std::reverse(rows.begin(), rows.end());
    cases.push_back({"reversed", rows});
  }
  {
    // A few buckets only, most of them empty, one of them most rows.
    std::vector<HashedRow> rows = uniform(50000);
    for (HashedRow& row : rows) {
      const uint64_t top = rng() % 4 == 0 ? rng() % 3 : 200;
      row.hash = (top << (64 - kRowTopBits)) | (row.hash >> kRowTopBits);
    }
    cases.push_back({"few buckets", rows});
  }
  cases.push_back({"fewer rows than jobs", uniform(3)});
  cases.push_back({"no rows", {}});
  for (const Case& c : cases) {
    const std::vector<size_t> start = bucket_starts(c.rows);
    std::vector<HashedRow> one = c.rows;
    partition_by_top_bits(one.data(), start.data());
    const std::vector<HashedRow> expected = by_bucket_sorted(one, start);
    for (const size_t parts : {2, 3, 8}) {
      for (const JobRunner& run : {JobRunner(run_on_threads), JobRunner(run_backwards)}) {
        std::vector<HashedRow> got = c.rows;
        partition_by_top_bits_in_parts(got.data(), start.data(), parts, run);
        got = by_bucket_sorted(got, start);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
          ASSERT_EQ(got[i].hash, expected[i].hash) << c.name << ", " << parts << " jobs, row " << i;
          ASSERT_EQ(got[i].packed, expected[i].packed) << c.name << ", " << parts << " jobs";
        }
      }
    }
  }
}

}  // namespace
}  // namespace quarn
