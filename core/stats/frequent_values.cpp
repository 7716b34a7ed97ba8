#include "core/stats/frequent_values.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/stats/byte_codec.hpp"
#include "core/stats/distinct_sketch.hpp"

namespace quarn {

namespace {

constexpr size_t kIndexSlots = kFrequentIndexSlots;
static_assert(std::has_single_bit(kIndexSlots));
static_assert(kFrequentCapacity < 0xffff, "positions + 1 fit the 16-bit index");

using frequent_detail::kIntegerSalt;
using frequent_detail::kNumberSalt;

// Kept bytes past a key's length are zero, so the whole field compares: as
// two overlapping words, without a call, since a hit runs it on every value.
static_assert(kFrequentKeptBytes >= 8 && kFrequentKeptBytes <= 16);
bool same_kept_bytes(const FrequentEntry& a, const FrequentEntry& b) {
  uint64_t a_low, a_high, b_low, b_high;
  std::memcpy(&a_low, a.kept, 8);
  std::memcpy(&b_low, b.kept, 8);
  std::memcpy(&a_high, a.kept + kFrequentKeptBytes - 8, 8);
  std::memcpy(&b_high, b.kept + kFrequentKeptBytes - 8, 8);
  return a_low == b_low && a_high == b_high;
}

bool same_key(const FrequentEntry& a, const FrequentEntry& b) {
  return a.hash == b.hash && a.kind == b.kind && a.kept_length == b.kept_length &&
         same_kept_bytes(a, b);
}

FrequentEntry text_key(uint64_t hash, const char* data, size_t length) {
  FrequentEntry key;
  key.kind = FrequentKind::Text;
  key.hash = hash;
  const size_t kept = std::min(length, kFrequentKeptBytes);
  if (kept > 0) std::memcpy(key.kept, data, kept);  // data may be null when empty
  key.kept_length = static_cast<uint8_t>(kept);
  if (length > kFrequentKeptBytes) key.kept_length |= FrequentEntry::kTruncatedFlag;
  return key;
}

FrequentEntry word_key(FrequentKind kind, uint64_t bits) {
  FrequentEntry key;
  key.kind = kind;
  key.hash = fmix64(bits ^ (kind == FrequentKind::Number ? kNumberSalt : kIntegerSalt));
  std::memcpy(key.kept, &bits, sizeof bits);
  key.kept_length = sizeof bits;
  return key;
}

uint64_t kept_word(const FrequentEntry& entry) {
  uint64_t bits;
  std::memcpy(&bits, entry.kept, sizeof bits);
  return bits;
}

// Position of the slot holding `key`, or of the empty slot where it belongs.
size_t find_slot(const FrequentValues& v, const FrequentEntry& key) {
  const size_t mask = v.index.size() - 1;
  size_t slot = static_cast<size_t>(key.hash) & mask;
  while (v.index[slot] != 0 && !same_key(v.entries[v.index[slot] - 1u], key)) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

// Index slots for `counters` counters: four per counter, a power of two.
size_t index_slots_for(size_t counters) {
  return std::bit_ceil(std::max(counters, kFrequentFirstCapacity) * 4);
}

// The counters' keys are distinct, so each one's slot is the first empty
// one from its hash: no key comparisons, and the same slots find_slot gives.
void rebuild_index(FrequentValues& v) {
  std::fill(v.index.begin(), v.index.end(), uint16_t{0});
  const size_t mask = v.index.size() - 1;
  for (size_t i = 0; i < v.entries.size(); ++i) {
    size_t slot = static_cast<size_t>(v.entries[i].hash) & mask;
    while (v.index[slot] != 0) slot = (slot + 1) & mask;
    v.index[slot] = static_cast<uint16_t>(i + 1);
  }
}

// Counts spread over fewer values than this are ranked by a histogram.
constexpr int64_t kCountedRange = 512;

// The count at position `rank` of the counts in ascending order. A column
// that fills the table with new values (the usual reason for a purge) holds
// small counts close together: a histogram of them finds the rank in two
// passes without the branches of a selection, and gives the same count.
int64_t count_at_rank(const std::vector<FrequentEntry>& entries, size_t rank) {
  int64_t lowest = entries[0].count, highest = entries[0].count;
  for (const FrequentEntry& e : entries) {
    lowest = std::min(lowest, e.count);
    highest = std::max(highest, e.count);
  }
  if (highest - lowest < kCountedRange) {
    std::array<uint16_t, kCountedRange> histogram{};
    for (const FrequentEntry& e : entries) ++histogram[static_cast<size_t>(e.count - lowest)];
    size_t below = 0;
    for (size_t b = 0;; ++b) {
      below += histogram[b];
      if (below > rank) return lowest + static_cast<int64_t>(b);
    }
  }
  std::array<int64_t, kFrequentCapacity> counts;
  const size_t n = entries.size();
  for (size_t i = 0; i < n; ++i) counts[i] = entries[i].count;
  std::nth_element(counts.begin(), counts.begin() + static_cast<long>(rank),
                   counts.begin() + static_cast<long>(n));
  return counts[rank];
}

// Subtracts the median counter value from every counter and drops the
// counters it empties: at least half the table is freed. The survivors keep
// their order.
void purge(FrequentValues& v) {
  const int64_t cut = count_at_rank(v.entries, v.entries.size() / 2);
  size_t kept = 0;
  for (const FrequentEntry& e : v.entries) {
    if (e.count <= cut) continue;
    v.entries[kept] = e;
    v.entries[kept].count -= cut;
    ++kept;
  }
  v.entries.resize(kept);
  v.error_bound += cut;
  rebuild_index(v);
}

}  // namespace

void FrequentValues::add_entry(const FrequentEntry& key, int64_t weight) {
  if (index.empty()) {
    entries.reserve(kFrequentFirstCapacity);
    index.assign(index_slots_for(kFrequentFirstCapacity), 0);
  }
  const size_t slot = find_slot(*this, key);
  if (index[slot] != 0) {
    entries[index[slot] - 1u].count += weight;
    return;
  }
  insert_new(key, weight, slot);
}

void FrequentValues::insert_new(const FrequentEntry& key, int64_t weight, size_t slot) {
  if (entries.size() == kFrequentCapacity) {
    purge(*this);
    slot = find_slot(*this, key);
  }
  // Doubling by hand, capped at the table's capacity: push_back's own
  // growth could overshoot it (from a copied vector's exact size, say).
  if (entries.size() == entries.capacity()) {
    entries.reserve(
        std::min(std::max(2 * entries.capacity(), kFrequentFirstCapacity), kFrequentCapacity));
  }
  if (index.size() < index_slots_for(entries.size() + 1)) {
    index.assign(index_slots_for(entries.size() + 1), 0);
    rebuild_index(*this);
    slot = find_slot(*this, key);
  }
  entries.push_back(key);
  entries.back().count = weight;
  index[slot] = static_cast<uint16_t>(entries.size());
}

void FrequentValues::add_text(const char* data, size_t length) {
  add_hashed_text(hash_text(data, length), data, length);
}

void FrequentValues::add_hashed_text(uint64_t hash, const char* data, size_t length) {
  add_entry(text_key(hash, data, length), 1);
  ++total;
}

void FrequentValues::add_number(double x) {
  if (std::isnan(x)) return;
  add_entry(word_key(FrequentKind::Number, std::bit_cast<uint64_t>(x == 0.0 ? 0.0 : x)), 1);
  ++total;
}

void FrequentValues::add_new_integer(int64_t x) {
  add_entry(word_key(FrequentKind::Integer, static_cast<uint64_t>(x)), 1);
  ++total;
}

void FrequentValues::insert_new_integer(uint64_t bits, size_t slot) {
  insert_new(word_key(FrequentKind::Integer, bits), 1, slot);
  ++total;
}

void FrequentValues::merge_from(const FrequentValues& other) {
  if (other.total == 0) return;
  if (total == 0) {
    *this = other;
    return;
  }
  // Every purge below lowers any count by at most its cut, which it adds to
  // the bound, so the bound of the merge starts as the sum of both bounds.
  error_bound += other.error_bound;
  for (const FrequentEntry& e : other.entries) add_entry(e, e.count);
  total += other.total;
}

std::vector<FrequentValue> top_frequent_values(const FrequentValues& values, size_t limit) {
  std::vector<const FrequentEntry*> order;
  order.reserve(values.entries.size());
  for (const FrequentEntry& e : values.entries) order.push_back(&e);
  const auto before = [](const FrequentEntry* a, const FrequentEntry* b) {
    if (a->count != b->count) return a->count > b->count;
    if (a->kind != b->kind) return a->kind < b->kind;
    const int bytes = std::memcmp(a->kept, b->kept, kFrequentKeptBytes);
    if (bytes != 0) return bytes < 0;
    if (a->kept_length != b->kept_length) return a->kept_length < b->kept_length;
    return a->hash < b->hash;
  };
  const size_t shown = std::min(limit, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<long>(shown), order.end(), before);
  std::vector<FrequentValue> top;
  top.reserve(shown);
  for (size_t i = 0; i < shown; ++i) {
    const FrequentEntry& e = *order[i];
    FrequentValue v;
    v.kind = e.kind;
    v.count = e.count;
    v.share = static_cast<double>(e.count) / static_cast<double>(values.total);
    v.error = values.error_bound;
    if (e.kind == FrequentKind::Text) {
      v.text.assign(e.kept, e.kept_size());
      v.text_truncated = e.truncated();
    } else if (e.kind == FrequentKind::Number) {
      v.number = std::bit_cast<double>(kept_word(e));
    } else {
      v.integer = static_cast<int64_t>(kept_word(e));
    }
    top.push_back(std::move(v));
  }
  return top;
}

namespace {

constexpr uint32_t kFrequentMagic = 0x31564651;  // "QFV1"

}  // namespace

std::vector<uint8_t> serialize_frequent_values(const FrequentValues& values) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.put_u32(kFrequentMagic);
  w.put_u32(static_cast<uint32_t>(kFrequentCapacity));
  w.put_u32(static_cast<uint32_t>(kFrequentKeptBytes));
  w.put_i64(values.total);
  w.put_i64(values.error_bound);
  w.put_u32(static_cast<uint32_t>(values.entries.size()));
  for (const FrequentEntry& e : values.entries) {
    w.put_u64(e.hash);
    w.put_i64(e.count);
    w.put_u8(static_cast<uint8_t>(e.kind));
    w.put_u8(e.kept_length);
    w.put_bytes(e.kept, e.kept_size());
  }
  return out;
}

FrequentValues deserialize_frequent_values(std::span<const uint8_t> bytes) {
  ByteReader r(bytes, "frequent values");
  r.check(r.get_u32() == kFrequentMagic, "not a frequent-values summary");
  r.check(r.get_u32() == kFrequentCapacity, "capacity differs from this build");
  r.check(r.get_u32() == kFrequentKeptBytes, "kept text length differs from this build");
  FrequentValues v;
  v.total = r.get_i64();
  v.error_bound = r.get_i64();
  const uint32_t size = r.get_u32();
  r.check(v.total >= 0 && v.error_bound >= 0 && v.error_bound <= v.total, "totals");
  r.check(size <= kFrequentCapacity, "more counters than the capacity");
  if (v.total == 0) {
    r.check(size == 0, "counters without values");
    r.expect_end();
    return v;
  }
  v.entries.reserve(size);
  v.index.assign(index_slots_for(size), 0);
  int64_t counted = 0;
  for (uint32_t i = 0; i < size; ++i) {
    FrequentEntry e;
    e.hash = r.get_u64();
    e.count = r.get_i64();
    const uint8_t kind = r.get_u8();
    e.kept_length = r.get_u8();
    r.check(e.count > 0 && e.count <= v.total - counted, "counts exceed the total");
    counted += e.count;
    r.check(kind >= 1 && kind <= 3, "unknown value kind");
    e.kind = static_cast<FrequentKind>(kind);
    if (e.kind == FrequentKind::Text) {
      r.check(e.kept_size() <= kFrequentKeptBytes, "kept text too long");
      r.check(!e.truncated() || e.kept_size() == kFrequentKeptBytes, "truncated short text");
      r.get_bytes(e.kept, e.kept_size());
      // A whole text must carry its own hash; a truncated one cannot be
      // checked beyond its prefix.
      r.check(e.truncated() || e.hash == hash_text(e.kept, e.kept_size()), "hash mismatch");
    } else {
      r.check(e.kept_length == 8, "number width");
      r.get_bytes(e.kept, 8);
      const FrequentEntry expected = word_key(e.kind, kept_word(e));
      r.check(e.hash == expected.hash, "hash mismatch");
      r.check(e.kind != FrequentKind::Number || !std::isnan(std::bit_cast<double>(kept_word(e))),
              "NaN value");
    }
    const size_t slot = find_slot(v, e);
    r.check(v.index[slot] == 0, "duplicate value");
    v.entries.push_back(e);
    v.index[slot] = static_cast<uint16_t>(v.entries.size());
  }
  r.expect_end();
  return v;
}

}  // namespace quarn
