#include "core/stats/frequent_values.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/stats/byte_codec.hpp"
#include "core/stats/counts_above_one.hpp"
#include "core/stats/distinct_sketch.hpp"
#include "core/stats/integer_key_hashes.hpp"
#include "core/stats/text_word.hpp"

namespace quarn {

namespace {

constexpr size_t kIndexSlots = kFrequentIndexSlots;
static_assert(std::has_single_bit(kIndexSlots));
static_assert(kFrequentCapacity < 0xffff, "positions + 1 fit the 16-bit index");
static_assert(kFrequentKeptBytes == 14, "a key's kept bytes are six of its head and its tail");

using frequent_detail::Key;

uint64_t kept_word(const FrequentEntry& entry) {
  uint64_t bits;
  std::memcpy(&bits, entry.kept, sizeof bits);
  return bits;
}

// Writes the counter for `key` with `count`, word by word.
void store(FrequentEntry& e, const Key& key, int64_t count) {
  e.hash = key.hash;
  e.count = count;
  std::memcpy(reinterpret_cast<char*>(&e) + 16, &key.head, sizeof key.head);
  std::memcpy(reinterpret_cast<char*>(&e) + 24, &key.tail, sizeof key.tail);
}

// Position of the slot holding `key`, or of the empty slot where it belongs.
// Inlined into every caller: it is the whole search of a text or a merged
// counter, and a call would spill the key it compares.
[[gnu::always_inline]] inline size_t find_slot(const FrequentValues& v, const Key& key) {
  const size_t mask = v.index.size() - 1;
  size_t slot = static_cast<size_t>(key.hash) & mask;
  while (v.index[slot] != 0 && !frequent_detail::holds(v.entries[v.index[slot] - 1u], key)) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

// Index slots for `counters` counters: eight per counter, a power of two.
size_t index_slots_for(size_t counters) {
  return std::bit_ceil(std::max(counters, kFrequentFirstCapacity) * kFrequentSlotsPerCounter);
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

// Counts below this are ranked by the first pass's histogram.
constexpr size_t kSmallCounts = 64;
// Counts spread over fewer values than this are ranked by a histogram.
constexpr int64_t kCountedRange = 512;

// The count at position `rank` of the counts in ascending order. A column
// that fills the table with new values (the usual reason for a purge) holds
// small counts, mostly ones: a histogram of the counts, the large ones in
// its last bucket, finds such a rank in one pass. Four histograms filled in
// turn keep a run of equal counts from waiting on one bucket's increments.
// A rank among the large counts goes on to the exact methods below; every
// method gives the same count. `all_at_most` tells, where the first pass
// saw it, that no count exceeds the one returned (a column of ids, whose
// counters are all ones).
int64_t count_at_rank(const CounterStorage<FrequentEntry>& entries, size_t rank,
                      bool& all_at_most) {
  all_at_most = false;
  const size_t n = entries.size();
  std::array<std::array<uint16_t, kSmallCounts>, 4> small{};
  const auto bucket = [](int64_t count) {
    return static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), kSmallCounts - 1));
  };
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (size_t lane = 0; lane < 4; ++lane) ++small[lane][bucket(entries[i + lane].count)];
  }
  for (; i < n; ++i) ++small[0][bucket(entries[i].count)];
  size_t below = 0;
  for (size_t b = 0; b + 1 < kSmallCounts; ++b) {
    below += size_t{small[0][b]} + small[1][b] + small[2][b] + small[3][b];
    if (below > rank) {
      all_at_most = below == n;
      return static_cast<int64_t>(b);
    }
  }

  int64_t lowest = entries[0].count, highest = entries[0].count;
  for (const FrequentEntry& e : entries) {
    lowest = std::min(lowest, e.count);
    highest = std::max(highest, e.count);
  }
  if (highest - lowest < kCountedRange) {
    std::array<uint16_t, kCountedRange> histogram{};
    for (const FrequentEntry& e : entries) ++histogram[static_cast<size_t>(e.count - lowest)];
    below = 0;
    for (size_t b = 0;; ++b) {
      below += histogram[b];
      if (below > rank) return lowest + static_cast<int64_t>(b);
    }
  }
  std::array<int64_t, kFrequentCapacity> counts;
  for (size_t k = 0; k < n; ++k) counts[k] = entries[k].count;
  std::nth_element(counts.begin(), counts.begin() + static_cast<long>(rank),
                   counts.begin() + static_cast<long>(n));
  return counts[rank];
}

// Subtracts the median counter value from every counter and drops the
// counters it empties: at least half the table is freed. The survivors keep
// their order. Every counter is written at the next free position and the
// position moves on only for a survivor: no branch on a coin-flip test.
// The purge of a table whose counts are mostly ones, the usual one in a
// column of many distinct values (a table of 1024 counters keeps few values
// that came twice): the median is then 1, and the survivors are the
// counters above it. One pass notes where they are and counts the ones;
// the few survivors are then moved down, where the general purge writes
// every counter and ranks the counts in a pass of its own. The same
// counters, counts and bound as the general purge, which takes the table
// when more than half of it is not ones.
bool purge_ones(FrequentValues& v) {
  static const CountsAboveOneKernel mark_above_one = counts_above_one_kernel();
  FrequentEntry* e = v.entries.data();
  const size_t n = v.entries.size();
  // Bit i of word i / 64: counter i is above 1.
  std::array<uint64_t, kFrequentCapacity / 64> above{};
  const size_t kept = mark_above_one(e, n, above.data());
  // The count at rank n / 2 is 1 when more than n / 2 counts are ones
  // (every count is at least 1).
  if (n - kept <= n / 2) return false;
  size_t k = 0;
  for (size_t w = 0; w < above.size(); ++w) {
    for (uint64_t word = above[w]; word != 0; word &= word - 1) {
      e[k] = e[w * 64 + static_cast<size_t>(std::countr_zero(word))];
      e[k].count -= 1;
      ++k;
    }
  }
  v.entries.shrink_to(kept);
  v.error_bound += 1;
  rebuild_index(v);
  return true;
}

void purge(FrequentValues& v) {
  if (purge_ones(v)) return;
  bool all_cut = false;
  const int64_t cut = count_at_rank(v.entries, v.entries.size() / 2, all_cut);
  if (all_cut) {
    // The loop below would keep none of them.
    v.entries.clear();
    v.error_bound += cut;
    rebuild_index(v);
    return;
  }
  FrequentEntry* e = v.entries.data();
  const size_t n = v.entries.size();
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    // The count is set in place after the copy: a changed copy built on
    // the stack would be read back wider than it was written, a stall.
    const int64_t count = e[i].count - cut;
    e[kept] = e[i];
    e[kept].count = count;
    kept += count > 0 ? 1 : 0;
  }
  v.entries.shrink_to(kept);
  v.error_bound += cut;
  rebuild_index(v);
}

}  // namespace

void FrequentValues::make_room() {
  if (entries.size() == kFrequentCapacity) purge(*this);
  // Doubling by hand, capped at the table's capacity: push_back's own
  // growth could overshoot it (from a copied vector's exact size, say).
  if (entries.size() == entries.capacity()) {
    entries.reserve(
        std::min(std::max(2 * entries.capacity(), kFrequentFirstCapacity), kFrequentCapacity));
  }
  if (index.size() < index_slots_for(entries.size() + 1)) {
    index.assign(index_slots_for(entries.size() + 1), 0);
    rebuild_index(*this);
  }
}

namespace {

// add_entry's body, inlined into each kind of value and into merges: the
// search, then a counter written in place when it fits (a column of many
// distinct values), with only a purge or growth left to a call.
[[gnu::always_inline]] inline void add_key(FrequentValues& v, const Key& key, int64_t weight) {
  if (v.index.empty()) {
    v.entries.reserve(kFrequentFirstCapacity);
    v.index.assign(index_slots_for(kFrequentFirstCapacity), 0);
  }
  const size_t slot = find_slot(v, key);
  if (v.index[slot] != 0) {
    v.entries[v.index[slot] - 1u].count += weight;
    return;
  }
  if (!v.has_room()) [[unlikely]] {
    v.insert_new(key, weight, slot);
    return;
  }
  store(v.entries.append_unchecked(), key, weight);
  v.index[slot] = static_cast<uint16_t>(v.entries.size());
}

}  // namespace

void FrequentValues::add_entry(const Key& key, int64_t weight) {
  add_key(*this, key, weight);
}

void FrequentValues::insert_new(const Key& key, int64_t weight, size_t slot) {
  if (!has_room()) {
    make_room();
    slot = find_slot(*this, key);
  }
  store(entries.append_unchecked(), key, weight);
  index[slot] = static_cast<uint16_t>(entries.size());
}

void FrequentValues::add_text(const char* data, size_t length) {
  add_hashed_text(hash_text(data, length), data, length);
}

void FrequentValues::insert_new_text(uint64_t hash, uint64_t head, uint64_t tail, size_t slot) {
  ++total;
  const Key key{hash, head, tail};
  if (index.empty()) {
    add_key(*this, key, 1);  // the first value: the first storage
    return;
  }
  if (has_room()) [[likely]] {
    store(entries.append_unchecked(), key, 1);
    index[slot] = static_cast<uint16_t>(entries.size());
    return;
  }
  insert_new(key, 1, slot);
}

void FrequentValues::add_number(double x) {
  if (std::isnan(x)) return;
  add_key(
      *this,
      frequent_detail::word_key(FrequentKind::Number, std::bit_cast<uint64_t>(x == 0.0 ? 0.0 : x)),
      1);
  ++total;
}

void FrequentValues::add_new_integer(int64_t x) {
  add_entry(frequent_detail::word_key(FrequentKind::Integer, static_cast<uint64_t>(x)), 1);
  ++total;
}

namespace {

// The table that took the last run of integers on this thread (only a hint
// for the fetches: no table depends on it).
thread_local const FrequentValues* last_integer_run = nullptr;

}  // namespace

void FrequentValues::add_integers(const double* xs, size_t n) {
  using frequent_detail::kCounterLead;
  using frequent_detail::kSlotLead;
  // The keys' hashes by the chunk, in vector lanes, ahead of the searches
  // that need them.
  static const IntegerKeyHashKernel hash_keys = integer_key_hash_kernel();
  // The probes are pipelined (frequent_detail::kSlotLead) for a short run
  // into a table that another table's run came between: a column's runs
  // one after another (the Arrow road's chunks of a column) find their
  // table in the caches.
  const bool cold = n <= frequent_detail::kColdRun && last_integer_run != this;
  last_integer_run = this;
  // A chunk's hashes then run kSlotLead past its end, for the fetches of
  // its last values, as zeros past the run.
  constexpr size_t kChunk = 256;
  uint64_t hashes[kChunk + kSlotLead];
  for (size_t begin = 0; begin < n; begin += kChunk) {
    const size_t end = std::min(n, begin + kChunk);
    if (cold) {
      const size_t hashed = std::min(n, end + kSlotLead);
      hash_keys(xs + begin, hashed - begin, hashes);
      std::fill(hashes + (hashed - begin), hashes + (end - begin) + kSlotLead, uint64_t{0});
    } else {
      hash_keys(xs + begin, end - begin, hashes);
    }
    size_t i = begin;
    while (i < end) {
      if (index.empty()) {
        add_new_integer(static_cast<int64_t>(xs[i++]));
        continue;
      }
      // The storage as it stands until the next purge or growth, in
      // locals: through the table, every counter store could change its
      // size, its total or where its index lies, and each value would wait
      // for them in memory.
      FrequentEntry* counters = entries.data();
      uint16_t* slots = index.data();
      const size_t mask = index.size() - 1;
      // has_room(): size < capacity and 8 * (size + 1) <= index slots.
      const size_t room = std::min(entries.capacity(), index.size() / kFrequentSlotsPerCounter);
      size_t size = entries.size();
      const size_t first = i;
      uint64_t bits = 0, hash = 0;
      size_t slot = 0;
      bool full = false;
      const auto run = [&](auto fetch) {
        if constexpr (decltype(fetch)::value) {
          // The slots of the first values, in this storage; later ones are
          // fetched kSlotLead ahead.
          for (size_t j = i; j < std::min(end, i + kSlotLead); ++j) {
            frequent_detail::fetch_slot(slots, mask, hashes[j - begin]);
          }
          // The counters of the values before the first the loop fetches
          // (see add_numbers_until_inexact).
          for (size_t j = i; j < std::min(end, i + kCounterLead); ++j) {
            frequent_detail::fetch_counter(counters, slots, mask, hashes[j - begin]);
          }
        }
        for (; i < end; ++i) {
          const uint64_t* next = hashes + (i - begin);
          if constexpr (decltype(fetch)::value) {
            frequent_detail::fetch_slot(slots, mask, next[kSlotLead]);
            frequent_detail::fetch_counter(counters, slots, mask, next[kCounterLead]);
          }
          bits = static_cast<uint64_t>(static_cast<int64_t>(xs[i]));
          hash = next[0];
          slot = hash & mask;
          bool found = false;
          for (; slots[slot] != 0; slot = (slot + 1) & mask) {
            FrequentEntry& entry = counters[slots[slot] - 1u];
            // An integer's hash is a bijection of its bits (fmix64 of the
            // bits with a salt), so an integer counter with the same hash
            // holds the same integer.
            if (entry.hash == hash && entry.kind == FrequentKind::Integer) {
              ++entry.count;
              found = true;
              break;
            }
          }
          if (found) continue;
          if (size >= room) [[unlikely]] {
            full = true;
            return;
          }
          const Key key = frequent_detail::word_key(FrequentKind::Integer, bits);
          store(counters[size++], {hash, key.head, key.tail}, 1);
          slots[slot] = static_cast<uint16_t>(size);
        }
      };
      if (cold && index.size() >= frequent_detail::kFetchedIndexSlots) {
        run(std::true_type{});
      } else {
        run(std::false_type{});
      }
      entries.extend_unchecked(size);
      total += static_cast<int64_t>(i - first);
      if (full) {
        insert_new_integer(bits, hash, slot);
        ++i;
      }
    }
  }
}

void FrequentValues::add_integer_repeated(int64_t x, int64_t count) {
  add_entry(frequent_detail::word_key(FrequentKind::Integer, static_cast<uint64_t>(x)), count);
  total += count;
}

void FrequentValues::insert_new_integer(uint64_t bits, uint64_t hash, size_t slot) {
  ++total;
  Key key = frequent_detail::word_key(FrequentKind::Integer, bits);
  key.hash = hash;  // already computed
  insert_new(key, 1, slot);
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
  for (const FrequentEntry& e : other.entries) add_key(*this, frequent_detail::key_of(e), e.count);
  total += other.total;
}

std::vector<FrequentValue> top_frequent_values(const FrequentValues& values, size_t limit) {
  std::vector<const FrequentEntry*> order;
  order.reserve(values.entries.size());
  for (const FrequentEntry& e : values.entries) order.push_back(&e);
  const auto before = [](const FrequentEntry* a, const FrequentEntry* b) {
    if (a->count != b->count) return a->count > b->count;
    if (a->kind != b->kind) return a->kind < b->kind;
    // Numbers in their order (dates too, whose ISO texts from a CSV file
    // sort the same way), texts by their bytes; one table holds no value
    // twice.
    if (a->kind == FrequentKind::Integer) {
      return static_cast<int64_t>(kept_word(*a)) < static_cast<int64_t>(kept_word(*b));
    }
    if (a->kind == FrequentKind::Number) {
      return std::bit_cast<double>(kept_word(*a)) < std::bit_cast<double>(kept_word(*b));
    }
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
      r.check(e.hash == frequent_detail::word_key(e.kind, kept_word(e)).hash, "hash mismatch");
      r.check(e.kind != FrequentKind::Number || !std::isnan(std::bit_cast<double>(kept_word(e))),
              "NaN value");
    }
    const size_t slot = find_slot(v, frequent_detail::key_of(e));
    r.check(v.index[slot] == 0, "duplicate value");
    v.entries.push_back(e);
    v.index[slot] = static_cast<uint16_t>(v.entries.size());
  }
  r.expect_end();
  return v;
}

}  // namespace quarn
