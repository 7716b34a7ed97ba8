// Whole-record state: duplicate rows (the record-hash set) and missing-cell
// patterns. The set is checked against a std::set of the same hashes, split
// anywhere; the CSV road against hand-counted files read in 1..8 chunks;
// the saved bytes round-trip and refuse state of other rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/engine/profile_builder.hpp"
#include "core/engine/run_memory.hpp"
#include "core/stats/missing_patterns.hpp"
#include "core/stats/profile_serialization.hpp"
#include "core/stats/row_hash_set.hpp"
#include "core/stats/row_set_join.hpp"
#include "tests/cpp/csv_temp_file.hpp"

namespace quarn {
namespace {

using testing_files::TempCsvFile;

// Random hashes with repeats: `distinct` values drawn `rows` times.
std::vector<uint64_t> drawn_hashes(size_t rows, size_t distinct, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> pool(distinct);
  for (uint64_t& h : pool) h = rng();
  std::vector<uint64_t> out(rows);
  for (uint64_t& h : out) h = pool[rng() % distinct];
  return out;
}

TEST(RowHashSet, CountsRowsEqualToAnEarlierOneWhereverThePartsAreCut) {
  for (const auto& [rows, distinct] :
       {std::pair<size_t, size_t>{1, 1}, {1000, 1000}, {50000, 300}, {200000, 150000}}) {
    const std::vector<uint64_t> hashes = drawn_hashes(rows, distinct, 7);
    const std::set<uint64_t> reference(hashes.begin(), hashes.end());
    const auto expected = static_cast<int64_t>(rows - reference.size());
    RowHashSet whole;
    for (const uint64_t h : hashes) whole.add(h);
    EXPECT_EQ(whole.duplicates().count, expected) << rows;
    EXPECT_FALSE(whole.duplicates().estimated);
    // Parts of uneven sizes, some left unsettled, merged in order.
    for (const size_t parts : {2, 3, 8}) {
      RowHashSet merged;
      size_t start = 0;
      for (size_t p = 0; p < parts; ++p) {
        const size_t end = p + 1 == parts ? rows : start + (rows - start) / (parts - p + 1);
        RowHashSet part;
        for (size_t i = start; i < end; ++i) part.add(hashes[i]);
        if (p % 2 == 0) part.settle();
        merged.merge_from(part);
        start = end;
      }
      const DuplicateRows got = merged.duplicates();
      EXPECT_EQ(got.count, expected) << rows << " rows in " << parts << " parts";
      EXPECT_EQ(got.error, 0);
    }
  }
}

// The reference for the repeated records: every hash's count and first row.
struct Occurrences {
  int64_t count = 0;
  uint64_t first = 0;
};

TEST(RowHashSet, RepeatCountsAndFirstRowsDoNotDependOnTheParts) {
  // One record past the count cap (70000 rows), a few heavy ones, many pairs,
  // and singletons; the locator of each row is its index.
  std::mt19937_64 rng(3);
  std::vector<uint64_t> hashes;
  for (int i = 0; i < 70000; ++i) hashes.push_back(1);
  for (int r = 0; r < 5; ++r)
    for (int i = 0; i < 300; ++i) hashes.push_back(100 + r % 3);  // 600, 600 (a tie) and 300
  for (int i = 0; i < 20000; ++i) hashes.push_back(rng());
  const size_t pairs = hashes.size();
  for (size_t i = 80000; i < pairs; i += 2) hashes.push_back(hashes[i]);
  std::shuffle(hashes.begin(), hashes.end(), rng);
  std::map<uint64_t, Occurrences> reference;
  for (size_t i = 0; i < hashes.size(); ++i) {
    Occurrences& o = reference[hashes[i]];
    if (o.count++ == 0) o.first = i;
  }
  std::vector<std::pair<uint64_t, Occurrences>> ranked(reference.begin(), reference.end());
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
  std::vector<std::pair<int64_t, uint64_t>> expected;
  for (size_t i = 0; i < 5; ++i)
    expected.emplace_back(ranked[i].second.count, ranked[i].second.first);
  ASSERT_EQ(expected[0].first, 70000);

  for (const size_t parts : {1, 2, 7}) {
    for (const bool reversed : {false, true}) {
      std::vector<RowHashSet> sets(parts);
      const size_t step = hashes.size() / parts + 1;
      for (size_t i = 0; i < hashes.size(); ++i) sets[i / step].add(hashes[i], i);
      for (size_t p = 0; p < parts; p += 2) sets[p].settle();
      if (reversed) std::reverse(sets.begin(), sets.end());
      RowHashSet merged;
      for (const RowHashSet& part : sets) merged.merge_from(part);
      merged.settle();
      std::vector<std::pair<int64_t, uint64_t>> got;
      for (const RepeatedRowExample& e : merged.top_repeated(5))
        got.emplace_back(e.count, e.locator);
      EXPECT_EQ(got, expected) << parts << " parts, reversed " << reversed;
    }
  }
  // A set read back from saved bytes knows no counts: it shows no records,
  // nor does what it is merged into.
  RowHashSet live;
  for (size_t i = 0; i < 1000; ++i) live.add(hashes[i], i);
  RowHashSet loaded;
  loaded.repeats_known = false;
  live.merge_from(loaded);
  live.settle();
  EXPECT_TRUE(live.top_repeated(5).empty());
}

// Every record's exact count and first row, read off a settled set.
std::map<uint64_t, Occurrences> set_contents(const RowHashSet& set) {
  std::map<uint64_t, Occurrences> got;
  for (const HashedRow& row : set.sorted) {
    int64_t count = static_cast<int64_t>(row.capped_count());
    if (row.capped_count() == kCountCap) {
      const auto it = std::find_if(set.large_counts.begin(), set.large_counts.end(),
                                   [&](const LargeCount& e) { return e.hash == row.hash; });
      count = it == set.large_counts.end() ? -1 : it->count;
    }
    got[row.hash] = {count, row.locator()};
  }
  return got;
}

// The settled set holds exactly the records of `reference`, each with its
// count and first row.
void expect_contents(const RowHashSet& set, const std::map<uint64_t, Occurrences>& reference,
                     const std::string& what) {
  const std::map<uint64_t, Occurrences> got = set_contents(set);
  ASSERT_EQ(got.size(), reference.size()) << what;
  for (const auto& [hash, expected] : reference) {
    const auto it = got.find(hash);
    ASSERT_NE(it, got.end()) << what << " hash " << hash;
    ASSERT_EQ(it->second.count, expected.count) << what << " hash " << hash;
    ASSERT_EQ(it->second.first, expected.first) << what << " hash " << hash;
  }
}

TEST(RowHashSet, ManySettlesKeepEveryCountAndFirstRow) {
  // A small budget settles every 70000 rows: the set grows by merges in
  // place and into larger buffers, repeats meet across settles, and one
  // record passes the count cap only once its settles' counts are joined.
  std::mt19937_64 rng(5);
  std::vector<uint64_t> pool(60000);
  for (uint64_t& h : pool) h = rng() | 1;
  std::vector<uint64_t> hashes;
  for (size_t i = 0; i < 900000; ++i) {
    const uint64_t pick = rng() % 100;
    hashes.push_back(pick < 15 ? 2 : pick < 20 ? 4 : pool[rng() % pool.size()]);
  }
  std::map<uint64_t, Occurrences> reference;
  for (size_t i = 0; i < hashes.size(); ++i) {
    Occurrences& o = reference[hashes[i]];
    if (o.count++ == 0) o.first = i;
  }
  ASSERT_GT(reference[2].count, static_cast<int64_t>(kCountCap));
  ASSERT_LT(reference[4].count, static_cast<int64_t>(kCountCap));
  const auto same = [&](const RowHashSet& set, const std::string& what) {
    expect_contents(set, reference, what);
    EXPECT_EQ(set.duplicates().count, static_cast<int64_t>(hashes.size() - reference.size()));
  };
  RowHashSet whole;
  whole.budget = 70000;
  for (size_t i = 0; i < hashes.size(); ++i) whole.add(hashes[i], i);
  whole.settle();
  same(whole, "one set");
  // Parts settled on their own, merged in order and in reverse: settled
  // sets merge in one walk, unsettled ones through the pending rows, and
  // parts handed over (moved) give what copied parts give.
  for (const bool settle_parts : {true, false}) {
    for (const bool reversed : {false, true}) {
      for (const bool moved : {false, true}) {
        std::vector<RowHashSet> parts(5);
        for (size_t i = 0; i < hashes.size(); ++i) {
          RowHashSet& part = parts[i * parts.size() / hashes.size()];
          part.budget = 70000;
          part.add(hashes[i], i);
        }
        if (settle_parts)
          for (RowHashSet& part : parts) part.settle();
        if (reversed) std::reverse(parts.begin(), parts.end());
        RowHashSet merged;
        merged.budget = 70000;
        for (RowHashSet& part : parts) {
          if (moved) {
            merged.merge_from(std::move(part));
          } else {
            merged.merge_from(part);
          }
        }
        merged.settle();
        same(merged, std::string(settle_parts ? "settled" : "unsettled") + " parts" +
                         (reversed ? " reversed" : "") + (moved ? " moved" : ""));
      }
    }
  }
}

TEST(RowHashSet, OnlyRowsAboutAllDistinctWaitForTheirFirstSettleAndJoinAsOthers) {
  // Two parts as a CSV run's chunks build them (blocks of rows, a first
  // settle due at 50000 rows or, while they are about all distinct, at
  // 200000), settled at their end only when they repeat, then joined: rows
  // all distinct but for a few repeats across the parts, and rows drawn
  // from 20000 records.
  std::mt19937_64 rng(11);
  std::vector<uint64_t> distinct(150000);
  for (uint64_t& h : distinct) h = rng();
  for (size_t i = 0; i < 500; ++i) distinct[75000 + i] = distinct[i];  // part 0's, in part 1
  for (const bool repeating : {false, true}) {
    const std::vector<uint64_t> hashes = repeating ? drawn_hashes(150000, 20000, 12) : distinct;
    std::map<uint64_t, Occurrences> reference;
    for (size_t i = 0; i < hashes.size(); ++i) {
      Occurrences& o = reference[hashes[i]];
      if (o.count++ == 0) o.first = i;
    }
    std::vector<RowHashSet> parts(2);
    const size_t half = hashes.size() / 2;
    std::vector<int64_t> locators(hashes.size());
    for (size_t i = 0; i < locators.size(); ++i) locators[i] = static_cast<int64_t>(i);
    for (size_t p = 0; p < 2; ++p) {
      RowHashSet& part = parts[p];
      part.settle_at_least = 50000;
      part.settle_at_least_while_distinct = 200000;
      for (size_t i = p * half; i < (p + 1) * half; i += 1000) {
        const size_t n = std::min<size_t>(1000, (p + 1) * half - i);
        part.add_rows(hashes.data() + i, locators.data() + i, n);
      }
      // Distinct rows wait, all of them pending; repeated ones settled at
      // 50000 rows, and the 25000 after those repeat its rows.
      EXPECT_EQ(part.sorted.empty(), !repeating) << repeating;
      EXPECT_EQ(part.rows_about_distinct(), !repeating) << repeating;
      if (!part.rows_about_distinct()) part.settle();
    }
    std::vector<RowHashSet*> later{&parts[1]};
    join_row_sets(parts[0], later, 4, [](size_t count, const std::function<void(size_t)>& job) {
      for (size_t i = 0; i < count; ++i) job(i);
    });
    parts[0].settle();
    const std::string what = repeating ? "repeating rows" : "distinct rows";
    expect_contents(parts[0], reference, what);
    EXPECT_EQ(parts[0].duplicates().count, static_cast<int64_t>(hashes.size() - reference.size()))
        << what;
  }
}

TEST(RowHashSet, RecentRowsFoldRepeatsAsTheSettleDoes) {
  // Phases that turn the recent rows off and on again: distinct rows (a
  // probe without hits, then a bypass), a few records, one record repeated
  // past the count cap in a row, and a mix; the locators are out of order
  // and some too large to keep. Rows go in blocks of random sizes, in parts
  // left unsettled (their recent rows not yet out) and merged copied or
  // moved, and must give every count and smallest locator a map gives.
  std::mt19937_64 rng(23);
  std::vector<uint64_t> hashes;
  for (int i = 0; i < 10000; ++i) hashes.push_back(rng());
  for (int i = 0; i < 400000; ++i) hashes.push_back(1000 + rng() % 3);
  for (int i = 0; i < 150000; ++i) hashes.push_back(5);
  std::vector<uint64_t> pool(5000);
  for (uint64_t& h : pool) h = rng();
  for (int i = 0; i < 200000; ++i)
    hashes.push_back(rng() % 8 == 0 ? rng() : pool[rng() % pool.size()]);
  std::vector<int64_t> locators(hashes.size());
  for (int64_t& at : locators)
    at = rng() % 50 == 0 ? INT64_MAX : static_cast<int64_t>(rng() % (uint64_t{1} << 40));
  std::map<uint64_t, Occurrences> reference;
  for (size_t i = 0; i < hashes.size(); ++i) {
    Occurrences& o = reference[hashes[i]];
    ++o.count;
    const uint64_t at = std::min(static_cast<uint64_t>(locators[i]), kUnknownLocator);
    o.first = o.count == 1 ? at : std::min(o.first, at);
  }
  ASSERT_GT(reference[5].count, 2 * static_cast<int64_t>(kCountCap));
  ASSERT_LT(reference.size(), size_t{70000});
  const auto expected_duplicates = static_cast<int64_t>(hashes.size() - reference.size());
  const auto fill = [&](RowHashSet& set, size_t begin, size_t end) {
    for (size_t at = begin; at < end;) {
      const size_t n = std::min<size_t>(1 + rng() % 5000, end - at);
      set.add_rows(hashes.data() + at, locators.data() + at, n);
      at += n;
    }
  };
  const auto same = [&](RowHashSet set, const std::string& what) {
    EXPECT_EQ(set.duplicates().count, expected_duplicates) << what << ", unsettled";
    set.settle();
    EXPECT_EQ(set.duplicates().count, expected_duplicates) << what;
    expect_contents(set, reference, what);
  };
  for (const int64_t budget : {kDefaultRowHashBudget, int64_t{70000}}) {
    const std::string under = ", budget " + std::to_string(budget);
    RowHashSet whole;
    whole.budget = budget;
    fill(whole, 0, hashes.size());
    same(whole, "one set" + under);
    for (const bool moved : {false, true}) {
      std::vector<RowHashSet> parts(3);
      const size_t cuts[] = {0, 300000, 420000, hashes.size()};
      for (size_t p = 0; p < parts.size(); ++p) {
        parts[p].budget = budget;
        fill(parts[p], cuts[p], cuts[p + 1]);
      }
      RowHashSet merged;
      merged.budget = budget;
      for (size_t p = 0; p < parts.size(); ++p) {
        if (moved) {
          merged.merge_from(std::move(parts[p]));
        } else {
          merged.merge_from(parts[p]);
        }
      }
      same(merged, std::string(moved ? "moved" : "copied") + " parts" + under);
    }
  }
}

TEST(RowHashSet, TheLastFewRowsAfterASettleMergeAsAnyOthers) {
  // A full pending buffer settles (the floor is the budget, 200000 rows:
  // 120000 records twice, too far apart for the recent rows to fold), then
  // a few rows come before the set settles for good: repeats of earlier
  // rows with smaller locators, new rows, and one record past the count cap
  // that the earlier rows saw too. They are sorted beside themselves in the
  // pending buffer and merged from there.
  std::mt19937_64 rng(31);
  std::vector<uint64_t> pool(120000);
  for (uint64_t& h : pool) h = rng();
  for (const size_t tail : {size_t{1}, size_t{5000}, size_t{90000}}) {
    std::vector<uint64_t> hashes;
    std::vector<int64_t> locators;
    for (size_t i = 0; i < 2 * pool.size(); ++i) {
      hashes.push_back(i % 50 == 0 ? 77 : pool[i % pool.size()]);
      locators.push_back(static_cast<int64_t>(1000000 + i));
    }
    for (size_t i = 0; i < tail; ++i) {
      const uint64_t pick = rng() % 8;
      hashes.push_back(pick == 0 ? rng() : pick == 1 ? pool[rng() % pool.size()] : 77);
      locators.push_back(static_cast<int64_t>(rng() % 2000000));
    }
    std::map<uint64_t, Occurrences> reference;
    for (size_t i = 0; i < hashes.size(); ++i) {
      Occurrences& o = reference[hashes[i]];
      const auto at = static_cast<uint64_t>(locators[i]);
      o.first = o.count++ == 0 ? at : std::min(o.first, at);
    }
    RowHashSet set;
    set.budget = 200000;
    for (size_t at = 0; at < hashes.size(); at += 256) {
      set.add_rows(hashes.data() + at, locators.data() + at,
                   std::min<size_t>(256, hashes.size() - at));
    }
    set.settle();
    ASSERT_FALSE(set.over_budget);
    expect_contents(set, reference, std::to_string(tail) + " rows after");
  }
}

TEST(RowHashSet, SettlesSortHashesOfEveryLayout) {
  // A settle sorts by the top hash bits, then by the next ones within each
  // bucket, then rows sharing all of those where they lie: hashes bunched
  // in one bucket, sharing long prefixes, differing only in their low
  // bits, or repeated must come out as std::map orders them, with every
  // count and first row.
  struct Layout {
    const char* name;
    uint64_t (*hash)(std::mt19937_64& rng);
  };
  const Layout layouts[] = {
      {"uniform", [](std::mt19937_64& rng) { return rng(); }},
      {"one top bucket", [](std::mt19937_64& rng) { return (uint64_t{0x5a} << 56) | rng() >> 8; }},
      {"low bits only", [](std::mt19937_64& rng) { return rng() & 0xfffff; }},
      {"shared prefix of 40 bits",
       [](std::mt19937_64& rng) { return (rng() % 4 << 60) | (rng() & 0xffffff); }},
      {"few records",
       [](std::mt19937_64& rng) { return uint64_t{0x9e3779b97f4a7c15} * (1 + rng() % 7); }},
      {"uniform and repeated",
       [](std::mt19937_64& rng) { return rng() % 3 == 0 ? 0x1234 : rng() >> (rng() % 64); }},
      // One slot of the recent rows for all, so that their repeats reach the
      // settle unfolded, in a run sharing 40 top bits.
      {"few records in one recent slot",
       [](std::mt19937_64& rng) { return (uint64_t{0x77} << 56) | (rng() % 5 << 20) | 0xabc; }},
  };
  std::mt19937_64 rng(17);
  for (const Layout& layout : layouts) {
    // 300000 rows settle at once (buckets of over a thousand rows); under a
    // budget of 70000 they settle in parts that merge; 3000 rows are too few
    // to scatter into buckets.
    for (const auto& [rows, budget] : {std::pair<size_t, int64_t>{300000, kDefaultRowHashBudget},
                                       {300000, 70000},
                                       {3000, 70000}}) {
      std::vector<uint64_t> hashes(rows);
      for (uint64_t& h : hashes) h = layout.hash(rng);
      std::map<uint64_t, Occurrences> reference;
      for (size_t i = 0; i < hashes.size(); ++i) {
        Occurrences& o = reference[hashes[i]];
        if (o.count++ == 0) o.first = i;
      }
      if (budget < static_cast<int64_t>(reference.size())) continue;
      RowHashSet set;
      set.budget = budget;
      std::vector<int64_t> locators(hashes.size());
      for (size_t i = 0; i < locators.size(); ++i) locators[i] = static_cast<int64_t>(i);
      for (size_t at = 0; at < hashes.size(); at += 4096) {
        const size_t n = std::min<size_t>(4096, hashes.size() - at);
        set.add_rows(hashes.data() + at, locators.data() + at, n);
      }
      set.settle();
      const std::string what = std::string(layout.name) + ", budget " + std::to_string(budget);
      ASSERT_TRUE(
          std::is_sorted(set.sorted.begin(), set.sorted.end(),
                         [](const HashedRow& a, const HashedRow& b) { return a.hash <= b.hash; }))
          << what << ": not strictly increasing";
      expect_contents(set, reference, what);
    }
  }
}

TEST(RowHashSet, BeyondTheBudgetTheCountIsAnEstimateWithinItsError) {
  // Three hundred thousand rows over 100000 distinct: 200000 duplicates.
  const std::vector<uint64_t> hashes = drawn_hashes(300000, 100000, 11);
  const std::set<uint64_t> reference(hashes.begin(), hashes.end());
  const auto expected = static_cast<int64_t>(hashes.size() - reference.size());
  for (const size_t parts : {1, 4}) {
    RowHashSet merged;
    const size_t step = hashes.size() / parts;
    for (size_t p = 0; p < parts; ++p) {
      RowHashSet part;
      part.budget = 5000;
      for (size_t i = p * step; i < (p + 1) * step; ++i) part.add(hashes[i]);
      part.settle();
      merged.merge_from(part);
    }
    const DuplicateRows got = merged.duplicates();
    EXPECT_TRUE(got.estimated);
    EXPECT_TRUE(merged.sorted.empty() && merged.pending.empty()) << "memory given back";
    EXPECT_GT(got.error, 0);
    EXPECT_LE(std::llabs(got.count - expected), got.error) << got.count << " vs " << expected;
  }
  // An exact part merged with an estimated one is estimated.
  RowHashSet exact;
  exact.add(1);
  RowHashSet over;
  over.budget = 1;
  over.add(2);
  over.add(3);
  over.settle();
  exact.merge_from(over);
  EXPECT_TRUE(exact.duplicates().estimated);
}

TEST(MissingPatterns, WideKeysKeepTheirColumnListsAndNarrowOnesAreMasks) {
  MissingPatterns narrow;
  for (int i = 0; i < 5; ++i) narrow.add(0b101);
  narrow.add(0b010);
  narrow.complete_rows = 3;
  const std::vector<MissingPattern> top = top_missing_patterns(narrow, 3);
  ASSERT_EQ(top.size(), 2U);
  EXPECT_EQ(top[0].columns, (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(top[0].count, 5);
  EXPECT_EQ(top[1].columns, (std::vector<uint32_t>{1}));
  EXPECT_EQ(narrow.rows(), 9);

  MissingPatterns wide;
  const std::vector<uint32_t> a = {3, 70, 99};
  const std::vector<uint32_t> b = {65};
  const uint64_t key_a = wide_pattern_key(a.data(), a.size());
  const uint64_t key_b = wide_pattern_key(b.data(), b.size());
  EXPECT_NE(key_a, key_b);
  MissingPatterns later;
  wide.add(key_a);
  wide.note_example(key_a, a.data(), a.size());
  later.add(key_b);
  later.add(key_b);
  later.note_example(key_b, b.data(), b.size());
  wide.merge_from(later);
  const std::vector<MissingPattern> wide_top = top_missing_patterns(wide, 100);
  ASSERT_EQ(wide_top.size(), 2U);
  EXPECT_EQ(wide_top[0].columns, b);
  EXPECT_EQ(wide_top[0].count, 2);
  EXPECT_EQ(wide_top[1].columns, a);
}

CsvScan scan_with_rows(const std::string& path, int threads) {
  ProfileBuilder builder(path, CsvOptions{}, threads);
  builder.with_shape = true;
  return builder.scan(SamplePlan{});
}

// Rows repeat with a period of 37 (so repeats cross every chunk cut), in
// three spellings of the same cells: quoted, unquoted, and "1.0" for 1.
// Column b is empty or NA on every fifth row, c absent (a short record) on
// every eleventh.
std::string repeating_file(int rows) {
  std::string text = "a,b,c\n";
  for (int r = 0; r < rows; ++r) {
    const int k = r % 37;
    const std::string a = r % 2 == 0 ? std::to_string(k) : std::to_string(k) + ".0";
    std::string b = "x" + std::to_string(k % 5);
    if (k % 5 == 0) b = r % 3 == 0 ? "" : "NA";
    if (r % 4 == 1 && !b.empty() && b != "NA") b = "\"" + b + "\"";
    text += a + "," + b;
    if (k % 11 != 0) text += ",z";
    text += "\n";
  }
  return text;
}

TEST(WholeRows, CsvCountsAreTheSameInEveryChunking) {
  constexpr int kRows = 30000;
  const TempCsvFile file(repeating_file(kRows));
  for (const int threads : {1, 2, 8}) {
    const CsvScan scan = scan_with_rows(file.path(), threads);
    ASSERT_TRUE(scan.partial.has_rows);
    const DuplicateRows duplicates = scan.partial.row_hashes.duplicates();
    EXPECT_EQ(duplicates.count, kRows - 37) << threads << " threads";
    EXPECT_FALSE(duplicates.estimated);
    const MissingPatterns& patterns = scan.partial.missing_patterns;
    // k % 5 == 0 misses b (k = 0, 5, ..., 35: 8 of 37); k % 11 == 0 misses
    // c (k = 0, 11, 22, 33); k = 0 misses both.
    const std::vector<MissingPattern> top = top_missing_patterns(patterns, 3);
    int64_t only_b = 0, only_c = 0, both = 0;
    for (int r = 0; r < kRows; ++r) {
      const int k = r % 37;
      const bool b = k % 5 == 0, c = k % 11 == 0;
      only_b += b && !c;
      only_c += c && !b;
      both += b && c;
    }
    ASSERT_EQ(top.size(), 3U);
    EXPECT_EQ(top[0].columns, (std::vector<uint32_t>{1}));
    EXPECT_EQ(top[0].count, only_b);
    EXPECT_EQ(top[1].columns, (std::vector<uint32_t>{2}));
    EXPECT_EQ(top[1].count, only_c);
    EXPECT_EQ(top[2].columns, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(top[2].count, both);
    EXPECT_EQ(patterns.complete_rows, kRows - only_b - only_c - both);
  }
}

TEST(WholeRows, CsvRecordsAboutAllDistinctShowTheSameExamplesInEveryChunking) {
  // 40000 distinct records; the first 1000 come again at the end (across
  // every chunk cut), and record 7 twice more: the chunks' sets are joined
  // unsettled, and the examples are the first occurrences in the file.
  std::string text = "a,b\n";
  std::vector<uint64_t> offsets;
  const auto line = [](int r) { return std::to_string(r) + ",v" + std::to_string(r % 7) + "\n"; };
  for (int r = 0; r < 40000; ++r) {
    offsets.push_back(text.size());
    text += line(r);
  }
  for (int r = 0; r < 1000; ++r) text += line(r);
  text += line(7) + line(7);
  const TempCsvFile file(text);
  for (const int threads : {1, 2, 8}) {
    const CsvScan scan = scan_with_rows(file.path(), threads);
    const RowHashSet& set = scan.partial.row_hashes;
    EXPECT_EQ(set.duplicates().count, 1002) << threads << " threads";
    const std::vector<RepeatedRowExample> top = set.top_repeated(3);
    ASSERT_EQ(top.size(), 3U) << threads << " threads";
    EXPECT_EQ(top[0].count, 4);
    EXPECT_EQ(top[0].locator, offsets[7]);
    for (size_t i = 1; i < top.size(); ++i) {
      EXPECT_EQ(top[i].count, 2);
      EXPECT_LT(top[i].locator, offsets[1000]) << threads << " threads";
    }
    EXPECT_TRUE(set.pending.empty());
  }
}

TEST(WholeRows, AMemoryLimitTurnsTheCountIntoAnEstimate) {
  EXPECT_EQ(row_hash_budget(0, 8), kDefaultRowHashBudget);
  // A quarter of the limit, shared by the parts, 16 bytes a hash.
  EXPECT_EQ(row_hash_budget(int64_t{64} << 20, 2), (int64_t{64} << 20) / 4 / 2 / 48);
  EXPECT_EQ(row_hash_budget(1, 1), 1);
  // 200000 distinct rows, each twice, against a budget of 131072 hashes.
  std::string text = "a,b\n";
  for (int r = 0; r < 400000; ++r) text += std::to_string(r % 200000) + ",x\n";
  const TempCsvFile file(text);
  ProfileBuilder builder(file.path(), CsvOptions{}, 1);
  builder.with_shape = true;
  builder.max_memory_bytes = int64_t{8} << 20;
  const CsvScan scan = builder.scan(SamplePlan{});
  const DuplicateRows duplicates = scan.partial.row_hashes.duplicates();
  EXPECT_TRUE(duplicates.estimated);
  EXPECT_LE(std::llabs(duplicates.count - 200000), duplicates.error) << duplicates.count;
}

TEST(WholeRows, MinimalRunsKeepNoRecordState) {
  const TempCsvFile file(repeating_file(100));
  ProfileBuilder builder(file.path(), CsvOptions{}, 1);
  const CsvScan scan = builder.scan(SamplePlan{});
  EXPECT_FALSE(scan.partial.has_rows);
}

TEST(WholeRows, SavedStateRoundTripsAndForgedHashesAreRefused) {
  const TempCsvFile file(repeating_file(2000));
  const CsvScan scan = scan_with_rows(file.path(), 2);
  ProfileSource source;
  const std::string bytes = encode_profile(scan.partial, scan.column_names, source);
  const SavedProfile back = decode_profile(bytes, "rows.qprof");
  ASSERT_TRUE(back.partial.has_rows);
  EXPECT_EQ(back.partial.row_hashes.duplicates().count, 2000 - 37);
  EXPECT_EQ(back.partial.missing_patterns.complete_rows,
            scan.partial.missing_patterns.complete_rows);
  EXPECT_EQ(top_missing_patterns(back.partial.missing_patterns, 3).size(), 3U);

  // State that does not cover the profile's rows is refused.
  const auto refused = [&](const PartialProfile& forged) {
    const std::string forged_bytes = encode_profile(forged, scan.column_names, source);
    try {
      decode_profile(forged_bytes, "forged.qprof");
    } catch (const std::invalid_argument& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  PartialProfile extra = back.partial;
  extra.row_hashes.rows -= 1;
  EXPECT_NE(refused(extra).find("row hashes cover"), std::string::npos);
  PartialProfile patterns = back.partial;
  patterns.missing_patterns.complete_rows += 1;
  EXPECT_NE(refused(patterns).find("missing patterns do not cover"), std::string::npos);
}

}  // namespace
}  // namespace quarn
