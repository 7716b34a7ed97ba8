// Joining settled record-hash sets stripe by stripe (row_set_join.hpp): the
// result must be, field for field, the set that merging them one after
// another gives, and agree with a std::map of every record's count and
// first row; jobs run on threads of their own, or in reverse order.
#include "core/stats/row_set_join.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/cpp/test_job_runners.hpp"

namespace quarn {
namespace {

// A set's rows: hash i of `hashes` at locator locators[i].
RowHashSet set_of(const std::vector<uint64_t>& hashes, const std::vector<int64_t>& locators,
                  int64_t budget, bool settled = true) {
  RowHashSet set;
  set.budget = budget;
  set.add_rows(hashes.data(), locators.data(), hashes.size());
  if (settled) set.settle();
  return set;
}

std::vector<RowHashSet> copies(const std::vector<RowHashSet>& sets) {
  return std::vector<RowHashSet>(sets.begin(), sets.end());
}

RowHashSet merged_one_by_one(std::vector<RowHashSet> sets) {
  RowHashSet into = std::move(sets[0]);
  for (size_t i = 1; i < sets.size(); ++i) into.merge_from(std::move(sets[i]));
  return into;
}

RowHashSet joined(std::vector<RowHashSet> sets, size_t stripes, const RunJobs& run) {
  RowHashSet into = std::move(sets[0]);
  std::vector<RowHashSet*> later;
  for (size_t i = 1; i < sets.size(); ++i) later.push_back(&sets[i]);
  join_row_sets(into, later, stripes, run);
  for (const RowHashSet* set : later) {
    EXPECT_TRUE(set->sorted.empty() && set->large_counts.empty() && set->rows == 0);
    EXPECT_EQ(set->sorted.capacity(), 0U) << "memory given back";
  }
  return into;
}

void expect_same_set(const RowHashSet& got, const RowHashSet& expected, const std::string& what) {
  ASSERT_EQ(got.sorted.size(), expected.sorted.size()) << what;
  for (size_t i = 0; i < got.sorted.size(); ++i) {
    ASSERT_EQ(got.sorted[i].hash, expected.sorted[i].hash) << what << " row " << i;
    ASSERT_EQ(got.sorted[i].packed, expected.sorted[i].packed) << what << " row " << i;
  }
  ASSERT_EQ(got.large_counts.size(), expected.large_counts.size()) << what;
  for (size_t i = 0; i < got.large_counts.size(); ++i) {
    EXPECT_EQ(got.large_counts[i].hash, expected.large_counts[i].hash) << what;
    EXPECT_EQ(got.large_counts[i].count, expected.large_counts[i].count) << what;
  }
  EXPECT_EQ(got.rows, expected.rows) << what;
  EXPECT_EQ(got.budget, expected.budget) << what;
  EXPECT_EQ(got.over_budget, expected.over_budget) << what;
  EXPECT_EQ(got.repeats_known, expected.repeats_known) << what;
  EXPECT_TRUE(got.pending.empty()) << what;
  EXPECT_EQ(got.sketch->estimate(), expected.sketch->estimate()) << what;
  const DuplicateRows a = got.duplicates();
  const DuplicateRows b = expected.duplicates();
  EXPECT_EQ(a.count, b.count) << what;
  EXPECT_EQ(a.estimated, b.estimated) << what;
  EXPECT_EQ(a.error, b.error) << what;
}

struct Occurrences {
  int64_t count = 0;
  uint64_t first = 0;
};

TEST(RowSetJoin, GivesTheSetOfTheMergesOneAfterAnother) {
  // Records drawn from a pool (so that many are in several sets) and, per
  // set, a few heavy ones: `hot` rows of one record in every set (past the
  // cap only once the sets' counts add up), `capped` rows of another in
  // every second set (at the cap within a set already), and a third at the
  // cap in the first set alone. Locators are random, so the smallest one
  // must be picked wherever it is.
  struct Case {
    size_t sets;
    size_t rows;      // per set
    size_t distinct;  // the pool the rows are drawn from (0: every row new)
    size_t hot;
    size_t capped;
    size_t stripes;
  };
  const Case cases[] = {
      {2, 300000, 200000, 40000, 0, 4},      // two sets: the two-way walk
      {2, 300000, 0, 0, 0, 6},               // no record in both: nothing moves
      {3, 200000, 150000, 30000, 70000, 8},  // three and more: the smallest head
      {8, 60000, 50000, 10000, 70000, 5},    // a run's eight chunks
      {5, 3000, 2000, 0, 70000, 4},          // too few rows to cut: one stripe
      {4, 300000, 100000, 0, 0, 3},          // most records in every set: the stripes move down
      {3, 100, 0, 0, 0, 2},                  // fewer rows than a page holds: copied
  };
  for (const Case& c : cases) {
    std::mt19937_64 rng(c.sets * 131 + c.rows);
    std::vector<uint64_t> pool(c.distinct);
    for (uint64_t& h : pool) h = rng();
    const uint64_t hot = rng(), capped = rng(), capped_once = rng(), capped_pending = rng();
    std::map<uint64_t, Occurrences> reference;
    std::vector<RowHashSet> sets;
    std::vector<RowHashSet> pending_sets;
    std::vector<RowHashSet> roomy_sets;
    for (size_t s = 0; s < c.sets; ++s) {
      std::vector<uint64_t> hashes;
      for (size_t i = 0; i < c.rows; ++i)
        hashes.push_back(c.distinct ? pool[rng() % c.distinct] : rng());
      hashes.insert(hashes.end(), c.hot, hot);
      if (s % 2 == 0) hashes.insert(hashes.end(), c.capped, capped);
      if (s == 0) hashes.insert(hashes.end(), c.capped, capped_once);
      std::vector<int64_t> locators(hashes.size());
      for (size_t i = 0; i < hashes.size(); ++i) {
        locators[i] = static_cast<int64_t>(rng() >> 20);
        Occurrences& o = reference[hashes[i]];
        o.first = o.count++ == 0 ? static_cast<uint64_t>(locators[i])
                                 : std::min(o.first, static_cast<uint64_t>(locators[i]));
      }
      sets.push_back(set_of(hashes, locators, kDefaultRowHashBudget));
      // The same rows left pending (joined in buckets): in every third set
      // all of them, in the next one the second half after the first half
      // settled, and the rest settled; every third set also takes a settled
      // part with a record at the cap into its pending rows, which brings
      // its exact count along.
      const std::vector<uint64_t> heavy(kCountCap + 5, capped_pending);
      const std::vector<int64_t> at(heavy.size(), static_cast<int64_t>(s) + 1);
      const auto fill = [&](RowHashSet& part) {
        const size_t half = s % 3 == 1 ? hashes.size() / 2 : hashes.size();
        part.add_rows(hashes.data(), locators.data(), half);
        if (s % 3 != 0) part.settle();
        part.add_rows(hashes.data() + half, locators.data() + half, hashes.size() - half);
        if (s % 3 == 2) part.settle();
        if (s % 3 == 0) part.merge_from(set_of(heavy, at, kDefaultRowHashBudget));
      };
      fill(pending_sets.emplace_back());
      // The same again with room for the join in every pending buffer (on
      // pages of their own, row_pages.hpp): the union is built in one of
      // them, the others' pages moved over.
      RowHashSet& roomy = roomy_sets.emplace_back();
      roomy.join_room = (kMappedRowBytes / sizeof(HashedRow)) * 3 / 2;
      fill(roomy);
      if (s % 3 == 0) {
        Occurrences& o = reference[capped_pending];
        o.first = o.count == 0 ? s + 1 : std::min<uint64_t>(o.first, s + 1);
        o.count += static_cast<int64_t>(heavy.size());
      }
    }
    const std::string what = std::to_string(c.sets) + " sets of " + std::to_string(c.rows);
    const RowHashSet expected = merged_one_by_one(copies(sets));
    ASSERT_EQ(expected.large_counts.empty(), c.capped == 0 && c.hot * c.sets < kCountCap) << what;
    expect_same_set(joined(copies(sets), c.stripes, run_on_threads), expected, what);
    expect_same_set(joined(copies(sets), c.stripes, run_backwards), expected, what + " backwards");
    RowHashSet pending_expected = merged_one_by_one(copies(pending_sets));
    pending_expected.settle();
    ASSERT_TRUE(pending_sets[0].pending_large_counts.size() == 1) << what;
    for (const auto& run : {RunJobs(run_on_threads), RunJobs(run_backwards)}) {
      RowHashSet got = joined(copies(pending_sets), c.stripes, run);
      expect_same_set(got, pending_expected, what + ", rows pending");
    }
    RowHashSet in_place = joined(std::move(roomy_sets), c.stripes, run_on_threads);
    expect_same_set(in_place, pending_expected, what + ", rows pending, joined in place");
    ASSERT_EQ(pending_expected.sorted.size(), reference.size()) << what;
    for (const HashedRow& row : pending_expected.sorted) {
      const Occurrences& o = reference.at(row.hash);
      ASSERT_EQ(exact_row_count(row, pending_expected.large_counts), o.count) << what;
      ASSERT_EQ(row.locator(), o.first) << what;
    }
    reference.erase(capped_pending);
    // And both agree with the map.
    ASSERT_EQ(expected.sorted.size(), reference.size()) << what;
    for (const HashedRow& row : expected.sorted) {
      const Occurrences& o = reference.at(row.hash);
      ASSERT_EQ(exact_row_count(row, expected.large_counts), o.count) << what;
      ASSERT_EQ(row.locator(), o.first) << what;
    }
  }
}

TEST(RowSetJoin, GoesOverTheBudgetExactlyWhenTheMergesDo) {
  // Sets of 100000 and `second_rows` rows, `shared` of them the same
  // records, under budgets of their own; the smallest budget counts for
  // the union. A set over its budget already takes the merges one by one;
  // sets with rows pending are joined in buckets, or settled first when
  // their union may be over the budget.
  struct Case {
    size_t second_rows;
    size_t shared;
    int64_t first_budget;
    int64_t second_budget;
    bool second_over;
    bool first_pending;
    const char* what;
  };
  const Case cases[] = {
      {100000, 50000, 150000, 150000, false, false, "the union fills the budget"},
      {100000, 49999, 150000, 150000, false, false, "one row past the budget"},
      {100000, 50000, 200000, 149999, false, false, "the later set's smaller budget"},
      {50000, 0, 150000, 99999, false, false, "a set larger than the other's budget"},
      {100000, 50000, 200000, 200000, true, false, "a set over its budget already"},
      {100000, 50000, 200000, 200000, false, true, "rows still pending"},
      {100000, 50000, 150000, 150000, false, true, "rows pending, the union fills the budget"},
      {100000, 49999, 150000, 150000, false, true, "rows pending, one row past the budget"},
  };
  std::mt19937_64 rng(17);
  for (const Case& c : cases) {
    std::vector<uint64_t> first(100000), second(c.second_rows);
    for (uint64_t& h : first) h = rng();
    for (size_t i = 0; i < second.size(); ++i) second[i] = i < c.shared ? first[i] : rng();
    std::vector<int64_t> locators(100000);
    for (size_t i = 0; i < locators.size(); ++i) locators[i] = static_cast<int64_t>(i);
    std::vector<RowHashSet> sets;
    sets.push_back(set_of(first, locators, c.first_budget, !c.first_pending));
    locators.resize(second.size());
    sets.push_back(set_of(second, locators, c.second_over ? 1000 : c.second_budget));
    ASSERT_EQ(sets[1].over_budget, c.second_over);
    const RowHashSet expected = merged_one_by_one(copies(sets));
    RowHashSet got = joined(copies(sets), 4, run_on_threads);
    if (c.first_pending) {
      // Merged through the pending rows: the same set once settled.
      got.settle();
      RowHashSet settled = expected;
      settled.settle();
      expect_same_set(got, settled, c.what);
    } else {
      expect_same_set(got, expected, c.what);
    }
  }
}

// A union whose sets add up to more than the budget is counted before it
// is written: over three sets (each stripe counted by its smallest heads)
// as over two, at the budget and one row past it, it is kept or dropped
// exactly as the merges one after another keep or drop it.
TEST(RowSetJoin, ThreeSetsNearTheBudgetAreCountedExactly) {
  std::mt19937_64 rng(23);
  std::vector<uint64_t> common(30000);
  for (uint64_t& h : common) h = rng();
  for (const int64_t extra : {0, 1}) {
    // Three sets of 40000 rows share 30000 records: the union is 60000 rows
    // and the sets 120000 together.
    std::vector<RowHashSet> sets;
    for (int s = 0; s < 3; ++s) {
      std::vector<uint64_t> hashes = common;
      for (int i = 0; i < 10000; ++i) hashes.push_back(rng());
      std::vector<int64_t> locators(hashes.size());
      for (size_t i = 0; i < locators.size(); ++i)
        locators[i] = s * 100000 + static_cast<int64_t>(i);
      sets.push_back(set_of(hashes, locators, 60000 - extra));
    }
    const RowHashSet expected = merged_one_by_one(copies(sets));
    ASSERT_EQ(expected.over_budget, extra == 1);
    for (const size_t stripes : {1, 4}) {
      expect_same_set(
          joined(copies(sets), stripes, run_backwards), expected,
          "budget 60000 - " + std::to_string(extra) + ", " + std::to_string(stripes) + " stripes");
    }
  }
}

// Sets with rows pending whose union may outgrow the budget are counted
// with their pending rows sorted where they lie, before any set merges them
// in: at the budget the union is the merges' one (a record past the count
// cap in pending rows keeps its exact count), one row past it is dropped.
TEST(RowSetJoin, PendingRowsNearTheBudgetAreCountedBeforeTheyMerge) {
  // The first set's rows all pending; the second's half settled, then the
  // rest pending with the heavy record (merged into its settled rows).
  std::mt19937_64 rng(31);
  std::vector<uint64_t> first(60000), second(60000);
  for (uint64_t& h : first) h = rng();
  for (size_t i = 0; i < second.size(); ++i) second[i] = i < 20000 ? first[i] : rng();
  const uint64_t heavy = rng();
  second.insert(second.end(), kCountCap + 5, heavy);
  std::vector<int64_t> locators(second.size());
  for (size_t i = 0; i < locators.size(); ++i) locators[i] = static_cast<int64_t>(i);
  // 100001 records in all.
  for (const int64_t budget : {100001, 100000}) {
    std::vector<RowHashSet> sets;
    sets.push_back(set_of(first, locators, budget, false));
    RowHashSet& part = sets.emplace_back();
    part.budget = budget;
    part.add_rows(second.data(), locators.data(), 30000);
    part.settle();
    part.add_rows(second.data() + 30000, locators.data() + 30000, second.size() - 30000);
    RowHashSet expected = merged_one_by_one(copies(sets));
    expected.settle();
    ASSERT_EQ(expected.over_budget, budget == 100000);
    for (const size_t stripes : {1, 4}) {
      RowHashSet got = joined(copies(sets), stripes, run_on_threads);
      got.settle();
      expect_same_set(got, expected, "budget " + std::to_string(budget));
    }
    if (!expected.over_budget) {
      ASSERT_EQ(expected.large_counts.size(), 1U);
      EXPECT_EQ(expected.large_counts[0].count, static_cast<int64_t>(kCountCap) + 5);
    }
  }
}

TEST(RowSetJoin, AFailedJobLeavesEverySetAsItWas) {
  // Settled sets (the striped join) and sets with rows pending (the join in
  // buckets, which may move a set's recent rows to its pending ones).
  for (const bool settled : {true, false}) {
    std::mt19937_64 rng(23);
    std::vector<RowHashSet> sets;
    for (int s = 0; s < 3; ++s) {
      std::vector<uint64_t> hashes(100000);
      for (uint64_t& h : hashes) h = rng() % 250000;
      sets.push_back(
          set_of(hashes, std::vector<int64_t>(hashes.size(), s), kDefaultRowHashBudget, settled));
    }
    std::vector<RowHashSet> tried = copies(sets);
    std::vector<RowHashSet*> later{&tried[1], &tried[2]};
    const RunJobs failing = [](size_t count, const std::function<void(size_t)>& job) {
      run_on_threads(count, job);
      throw std::runtime_error("a job failed");
    };
    EXPECT_THROW(join_row_sets(tried[0], later, 4, failing), std::runtime_error);
    for (size_t s = 0; s < sets.size(); ++s) {
      tried[s].settle();
      sets[s].settle();
      expect_same_set(tried[s], sets[s],
                      "set " + std::to_string(s) + (settled ? "" : ", rows pending"));
    }
  }
}

// Sets with room for the join in their pending buffers: the union is built
// in the buffer of the one with the most rows (here a later one, so that
// the set joined into gives its own rows away too), and is the set the
// merges one after another give. A failed job leaves every set valid,
// without rows: the buffers were taken from the start.
TEST(RowSetJoin, JoinsInTheBufferOfTheLargestSet) {
  const auto roomy_sets = [] {
    std::mt19937_64 rng(29);
    std::vector<RowHashSet> sets(3);
    for (size_t s = 0; s < sets.size(); ++s) {
      sets[s].join_room = kMappedRowBytes / sizeof(HashedRow) * 2;
      std::vector<uint64_t> hashes(s == 1 ? 150001 : 40000 + 37 * s);
      for (uint64_t& h : hashes) h = rng() % 120000;
      std::vector<int64_t> locators(hashes.size());
      for (size_t i = 0; i < locators.size(); ++i)
        locators[i] = static_cast<int64_t>(s * 1000000 + i);
      sets[s].add_rows(hashes.data(), locators.data(), hashes.size());
    }
    return sets;
  };
  std::vector<RowHashSet> sets = roomy_sets();
  RowHashSet expected = merged_one_by_one(copies(sets));
  expected.settle();
  for (const size_t stripes : {1, 4}) {
    expect_same_set(joined(roomy_sets(), stripes, run_on_threads), expected,
                    std::to_string(stripes) + " stripes");
  }
  const RunJobs failing = [](size_t count, const std::function<void(size_t)>& job) {
    run_on_threads(count, job);
    throw std::runtime_error("a job failed");
  };
  std::vector<RowHashSet*> later{&sets[1], &sets[2]};
  EXPECT_THROW(join_row_sets(sets[0], later, 4, failing), std::runtime_error);
  for (RowHashSet& set : sets) {
    EXPECT_TRUE(set.sorted.empty() && set.pending.empty());
    set.add(7, 3);
    set.settle();
    ASSERT_EQ(set.sorted.size(), 1U);
    EXPECT_EQ(set.sorted[0].locator(), 3U);
  }
}

}  // namespace
}  // namespace quarn
