#include "core/stats/missing_patterns.hpp"

#include <algorithm>

#include "core/stats/row_hash.hpp"

namespace quarn {

namespace {

// Column lists kept for a wide table: enough for every pattern the table
// of counts can hold, so memory stays bounded however many patterns pass.
constexpr size_t kMaxExamples = 4 * kFrequentCapacity;

bool key_before(const MissingPatternExample& e, uint64_t key) {
  return e.key < key;
}

}  // namespace

uint64_t wide_pattern_key(const uint32_t* columns, size_t count) {
  uint64_t h = kRowHashSeed;
  for (size_t i = 0; i < count; ++i) h = fold_cell_hash(h, fmix64(columns[i] + 1));
  return finish_row_hash(h ^ count);
}

const MissingPatternExample* MissingPatterns::find_example(uint64_t key) const {
  const auto it = std::lower_bound(examples.begin(), examples.end(), key, key_before);
  return it != examples.end() && it->key == key ? &*it : nullptr;
}

bool MissingPatterns::has_example(uint64_t key) const {
  return find_example(key) != nullptr;
}

void MissingPatterns::note_example(uint64_t key, const uint32_t* columns, size_t count) {
  if (examples.size() >= kMaxExamples) return;
  const auto it = std::lower_bound(examples.begin(), examples.end(), key, key_before);
  if (it != examples.end() && it->key == key) return;
  examples.insert(it, {key, std::vector<uint32_t>(columns, columns + count)});
}

void MissingPatterns::merge_from(const MissingPatterns& other) {
  counts.merge_from(other.counts);
  complete_rows += other.complete_rows;
  for (const MissingPatternExample& e : other.examples) {
    note_example(e.key, e.columns.data(), e.columns.size());
  }
}

std::vector<MissingPattern> top_missing_patterns(const MissingPatterns& patterns,
                                                 size_t column_count, size_t limit) {
  std::vector<MissingPattern> result;
  // Asking for every kept value keeps the order of top_frequent_values
  // (count, then key) and lets unexplained wide keys be skipped.
  for (const FrequentValue& v : top_frequent_values(patterns.counts, kFrequentCapacity)) {
    if (result.size() >= limit) break;
    const auto key = static_cast<uint64_t>(v.integer);
    MissingPattern pattern;
    pattern.count = v.count;
    pattern.error = v.error;
    if (column_count <= kMaskPatternColumns) {
      for (uint32_t c = 0; c < column_count; ++c) {
        if ((key >> c) & 1U) pattern.columns.push_back(c);
      }
    } else {
      const MissingPatternExample* example = patterns.find_example(key);
      if (example == nullptr) continue;
      pattern.columns = example->columns;
    }
    result.push_back(std::move(pattern));
  }
  return result;
}

}  // namespace quarn
