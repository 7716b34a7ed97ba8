// The frequent values' add and merge as they were before the single-probe
// insert and the counting purge, kept step for step (the table's methods
// became free functions over the same record) so that the tests can check
// that the faster code builds exactly the same tables: the same counters in
// the same order, the same bound and the same bytes for the same values and
// merges.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/stats/distinct_sketch.hpp"
#include "core/stats/frequent_values.hpp"

namespace quarn::reference {

namespace frequent_detail_ref {

// Compares the whole kept array, beyond kept_length too, so equal keys must also agree in their
// unused bytes.
inline bool same_key(const FrequentEntry& a, const FrequentEntry& b) {
  return a.hash == b.hash && a.kind == b.kind && a.kept_length == b.kept_length &&
         std::memcmp(a.kept, b.kept, kFrequentKeptBytes) == 0;
}

// The salt differs by kind, so an integer and a number with the same 64 bits start from different
// hashes.
inline FrequentEntry word_key(FrequentKind kind, uint64_t bits) {
  FrequentEntry key;
  key.kind = kind;
  key.hash = fmix64(bits ^ (kind == FrequentKind::Number ? frequent_detail::kNumberSalt
                                                         : frequent_detail::kIntegerSalt));
  std::memcpy(key.kept, &bits, sizeof bits);
  key.kept_length = sizeof bits;
  return key;
}

// Linear probing: returns the key's slot or the empty one where it belongs. A slot holds the
// entry's position plus one, and 0 means empty. The mask needs a power-of-two size, and a missing
// key ends the loop only at an empty slot.
inline size_t find_slot(const FrequentValues& v, const FrequentEntry& key) {
  const size_t mask = v.index.size() - 1;
  size_t slot = static_cast<size_t>(key.hash) & mask;
  while (v.index[slot] != 0 && !same_key(v.entries[v.index[slot] - 1u], key)) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

// Keeps the index at most a quarter full: 100 counters, if above the first capacity, ask for 400
// slots and get 512.
inline size_t index_slots_for(size_t counters) {
  return std::bit_ceil(std::max(counters, kFrequentFirstCapacity) * 4);
}

inline void rebuild_index(FrequentValues& v) {
  std::fill(v.index.begin(), v.index.end(), uint16_t{0});
  for (size_t i = 0; i < v.entries.size(); ++i) {
    v.index[find_slot(v, v.entries[i])] = static_cast<uint16_t>(i + 1);
  }
}

// Makes room by subtracting the upper median from every count and dropping what falls to zero or
// below. Counts 5, 1, 3, 2 give a cut of 3: only the 5 stays, as 2, and the bound grows by 3. The
// selection reorders a copy, so the survivors keep their order.
inline void purge(FrequentValues& v) {
  std::array<int64_t, kFrequentCapacity> counts{};
  const size_t n = v.entries.size();
  for (size_t i = 0; i < n; ++i) counts[i] = v.entries[i].count;
  const size_t median = n / 2;
  std::nth_element(counts.begin(), counts.begin() + static_cast<long>(median),
                   counts.begin() + static_cast<long>(n));
  const int64_t cut = counts[median];
  v.entries.shrink_to(
      static_cast<size_t>(std::remove_if(v.entries.begin(), v.entries.end(),
                                         [cut](const FrequentEntry& e) { return e.count <= cut; }) -
                          v.entries.begin()));
  for (FrequentEntry& e : v.entries) e.count -= cut;
  v.error_bound += cut;
  rebuild_index(v);
}

}  // namespace frequent_detail_ref

// Leaves total to the callers, since a merge adds many weights but one total.
inline void add_entry(FrequentValues& v, const FrequentEntry& key, int64_t weight) {
  using namespace frequent_detail_ref;
  if (v.index.empty()) {
    v.entries.reserve(kFrequentFirstCapacity);
    v.index.assign(index_slots_for(kFrequentFirstCapacity), 0);
  }
  size_t slot = find_slot(v, key);
  if (v.index[slot] != 0) {
    v.entries[v.index[slot] - 1u].count += weight;
    return;
  }
  if (v.entries.size() == kFrequentCapacity) {
    purge(v);
    // The purge moved entries and rebuilt the index, so the earlier slot is stale.
    slot = find_slot(v, key);
  }
  if (v.entries.size() == v.entries.capacity()) {
    v.entries.reserve(
        std::min(std::max(2 * v.entries.capacity(), kFrequentFirstCapacity), kFrequentCapacity));
  }
  // Sized for the entry about to be added; growing rehashes every key, so the slot is looked up
  // again.
  if (v.index.size() < index_slots_for(v.entries.size() + 1)) {
    v.index.assign(index_slots_for(v.entries.size() + 1), 0);
    rebuild_index(v);
    slot = find_slot(v, key);
  }
  v.entries.push_back(key);
  // A merged key arrives with its own count, which the weight replaces.
  v.entries.back().count = weight;
  v.index[slot] = static_cast<uint16_t>(v.entries.size());
}

inline void add_integer(FrequentValues& v, int64_t x) {
  add_entry(v, frequent_detail_ref::word_key(FrequentKind::Integer, static_cast<uint64_t>(x)), 1);
  ++v.total;
}

// NaN is left out of total as well. Negative zero becomes 0.0, as the key compares bits and would
// split the two.
inline void add_number(FrequentValues& v, double x) {
  if (std::isnan(x)) return;
  add_entry(v,
            frequent_detail_ref::word_key(FrequentKind::Number,
                                          std::bit_cast<uint64_t>(x == 0.0 ? 0.0 : x)),
            1);
  ++v.total;
}

inline void add_text(FrequentValues& v, const char* data, size_t length) {
  FrequentEntry key;
  key.kind = FrequentKind::Text;
  key.hash = hash_text(data, length);
  const size_t kept = std::min(length, kFrequentKeptBytes);
  if (kept > 0) std::memcpy(key.kept, data, kept);
  key.kept_length = static_cast<uint8_t>(kept);
  // The hash covers the full text, and the flag keeps a cut text apart from one that is exactly
  // the kept bytes.
  if (length > kFrequentKeptBytes) key.kept_length |= FrequentEntry::kTruncatedFlag;
  add_entry(v, key, 1);
  ++v.total;
}

// Replays the other table's counters in their order, which decides when purges fall and so the
// resulting table. Both bounds add up, and purges on the way raise the sum further.
inline void merge(FrequentValues& into, const FrequentValues& other) {
  if (other.total == 0) return;
  if (into.total == 0) {
    into = other;
    return;
  }
  into.error_bound += other.error_bound;
  for (const FrequentEntry& e : other.entries) add_entry(into, e, e.count);
  into.total += other.total;
}

}  // namespace quarn::reference
