// The most frequent values of one column, with counts.
//
// One table of up to kFrequentCapacity (1024) counters serves two regimes.
// While a column has at most 1024 distinct values (over everything added
// and merged) every count is exact. Beyond that the table becomes a mergeable
// Misra-Gries summary: when a new value finds the table full, the median
// counter value v is subtracted from every counter, counters at or below v
// are dropped, and v is added to the summary's error bound.
// Every kept count then satisfies
//     count <= true count <= count + error_bound,
// and every value whose true count exceeds error_bound is in the table.
// Each subtraction removes at least v from half the counters, so
// error_bound <= 2n / 1024, about 0.2% of the values seen; the bound is
// tracked exactly and reported with every count. Freeing half the table at
// once makes purges rare on a column of many distinct values, where nearly
// every value is new. Merging adds the
// counters and the two error bounds, then purges the same way as needed.
//
// Keys: a value is identified by its kind (text, number, integer), a 64-bit
// hash of the whole value and the kept bytes: numbers and integers keep their
// 8 bytes; texts keep their first kFrequentKeptBytes (14) bytes for display
// and flag that the text was longer. Two different long texts sharing a
// prefix differ in their hashes, so they never fold into one counter
// (barring a 64-bit hash collision). Numbers are keyed by value: -0.0 counts
// as 0.0; NaN is not a value (the caller counts it as missing) and is ignored.
//
// Memory: 32 bytes per counter plus an index of 16-bit positions with eight
// slots per counter (an eighth full at most, so that a value not in the
// table, the usual case in a column of many distinct values, mostly ends its
// search at the first probe: with four slots a counter, searches ran 14-35%
// longer). Both start small at the first value and double as the counters
// need, up to 1024 counters and 8192 slots (48 KiB): a column
// of a few distinct values pays for a few. The sizes are storage only:
// counters sit in insertion order and purges depend on their number, so the
// table holds the same counters whatever its storage. A purge of a table
// of mostly ones (a column of many distinct values) notes the few counters
// above 1 in one pass and moves only those. Any other purge finds the
// median count with a stack histogram of the small counts in one pass,
// else with a histogram of the range when the counts are close together,
// else by selection in a stack copy of the counts; it moves the survivors
// down without a branch per counter.
//
// Determinism: counters sit in insertion order and purges are a pure function
// of the table, so a given input and merge grouping give identical tables.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "core/stats/counter_storage.hpp"
#include "core/stats/distinct_sketch.hpp"
#include "core/stats/text_word.hpp"

namespace quarn {

inline constexpr size_t kFrequentCapacity = 1024;
inline constexpr size_t kFrequentKeptBytes = 14;
inline constexpr size_t kFrequentTopCount = 10;
inline constexpr size_t kFrequentSlotsPerCounter = 8;
inline constexpr size_t kFrequentIndexSlots = kFrequentSlotsPerCounter * kFrequentCapacity;
// The first storage: 2 counters and their 8 slots.
inline constexpr size_t kFrequentFirstCapacity = 2;

enum class FrequentKind : uint8_t { Text = 1, Number = 2, Integer = 3 };

struct FrequentEntry {
  uint64_t hash = 0;
  int64_t count = 0;
  FrequentKind kind = FrequentKind::Text;
  // Bytes of `kept` in use; kTruncatedFlag is set when a text was longer.
  uint8_t kept_length = 0;
  char kept[kFrequentKeptBytes] = {};

  static constexpr uint8_t kTruncatedFlag = 0x80;
  bool truncated() const { return (kept_length & kTruncatedFlag) != 0; }
  size_t kept_size() const { return kept_length & ~kTruncatedFlag; }
};

static_assert(sizeof(FrequentEntry) == 32, "counters are sized for the memory budget");

namespace frequent_detail {
// Distinct salts keep a number and an integer with the same bits apart.
inline constexpr uint64_t kNumberSalt = 0x6e756d6265720001ULL;
inline constexpr uint64_t kIntegerSalt = 0x696e746567720002ULL;

// A counter's key as three words: its hash, then bytes 16-23 (kind, kept
// length, the first six kept bytes) and bytes 24-31 (the last eight kept
// bytes). Kept bytes past a key's length are zero, so three word compares
// compare whole keys, and a key built in registers is stored as words that
// later word loads read back without a stall.
struct Key {
  uint64_t hash = 0;
  uint64_t head = 0;
  uint64_t tail = 0;
};

static_assert(offsetof(FrequentEntry, kind) == 16 && offsetof(FrequentEntry, kept) == 18);
// The words are the counter's bytes in memory order; the integer and number
// keys below put the value's low bytes first, as a little-endian store does.
static_assert(std::endian::native == std::endian::little);

inline uint64_t head_word(const FrequentEntry& e) {
  uint64_t w;
  std::memcpy(&w, reinterpret_cast<const char*>(&e) + 16, sizeof w);
  return w;
}

inline uint64_t tail_word(const FrequentEntry& e) {
  uint64_t w;
  std::memcpy(&w, reinterpret_cast<const char*>(&e) + 24, sizeof w);
  return w;
}

inline Key key_of(const FrequentEntry& e) {
  return {e.hash, head_word(e), tail_word(e)};
}

inline bool holds(const FrequentEntry& e, const Key& key) {
  return e.hash == key.hash && head_word(e) == key.head && tail_word(e) == key.tail;
}

// An integer or a number: its 8 bytes, kept_length 8.
inline Key word_key(FrequentKind kind, uint64_t bits) {
  const uint64_t salt = kind == FrequentKind::Number ? kNumberSalt : kIntegerSalt;
  return {fmix64(bits ^ salt), static_cast<uint64_t>(kind) | uint64_t{8} << 8 | bits << 16,
          bits >> 48};
}

// The key of a number as the frequent values count it: an exact integer
// (`whole`) by its int64 bits, any other number by its bits, -0.0 as 0.0
// (x + 0.0 is x, bit for bit, for every other number). NaN is not a value:
// its key has the head 0, which no value's key has (kinds start at 1).
// Without a branch on `whole` or NaN, both unpredictable in a column of
// integers and fractions mixed: both keys' bits are made and one is picked
// by mask, and only a whole number is converted to an integer.
inline Key number_key(double x, bool whole) {
  const uint64_t pick = uint64_t{0} - static_cast<uint64_t>(whole);
  const auto integer = static_cast<uint64_t>(static_cast<int64_t>(whole ? x : 0.0));
  const uint64_t number = std::bit_cast<uint64_t>(x + 0.0);
  const uint64_t bits = (integer & pick) | (number & ~pick);
  const uint64_t kind = static_cast<uint64_t>(FrequentKind::Number) + (pick & 1);
  const uint64_t salt = (kIntegerSalt & pick) | (kNumberSalt & ~pick);
  const uint64_t value = uint64_t{0} - static_cast<uint64_t>(whole || x == x);
  return {fmix64(bits ^ salt), (kind | uint64_t{8} << 8 | bits << 16) & value, bits >> 48};
}
static_assert(static_cast<int>(FrequentKind::Integer) ==
              static_cast<int>(FrequentKind::Number) + 1);

// The probes' software pipeline. A table the caches do not hold (a file of
// a thousand columns visits each column's table for a few dozen values a
// block, and 48 KiB tables of a thousand columns fill no cache) leaves
// every probe waiting on two dependent loads: the index slot, then the
// counter it names. The loops that take a run of values know their keys'
// hashes ahead, so the value kSlotLead ahead has its slot fetched and the
// value kCounterLead ahead, whose slot has arrived by then, the counter
// that slot names; the probe then finds both in the cache. Fetches are
// only hints: the table comes out the same whatever they find, and a fetch
// whose slot changes before its probe (a new counter, a purge) only wastes
// a line.
inline constexpr size_t kSlotLead = 32;
inline constexpr size_t kCounterLead = 8;
static_assert(kCounterLead < kSlotLead);
// When the fetches pay: a table past 64 counters (a column of few values
// keeps its table in the caches), taking a short run of values, a visit
// among many columns' (a block of 65,536 cells over 64 columns or more),
// whose tables evict each other between visits. A long run warms its own
// table within the run, and its probes then pay for fetches that find the
// lines in place.
inline constexpr size_t kFetchedIndexSlots = 1024;
inline constexpr size_t kColdRun = 1024;

[[gnu::always_inline]] inline void fetch_slot(const uint16_t* slots, size_t mask, uint64_t hash) {
  __builtin_prefetch(slots + (hash & mask));
}
// An empty slot names no counter: the first one is fetched, an address in
// the storage whatever the slot holds.
[[gnu::always_inline]] inline void fetch_counter(const FrequentEntry* counters,
                                                 const uint16_t* slots, size_t mask,
                                                 uint64_t hash) {
  const unsigned at = slots[hash & mask];
  __builtin_prefetch(counters + (at - (at != 0 ? 1u : 0u)), 1);
}
// A text's key: the first kFrequentKeptBytes bytes, zero past its length.
// `first` is the text's first_text_word, its first min(length, 8) bytes.
inline Key text_key(uint64_t hash, const char* data, size_t length, uint64_t first) {
  const size_t kept = std::min(length, kFrequentKeptBytes);
  const uint64_t low = first;
  uint64_t tail;
  if (kept >= 8) {
    // Bytes kept-8 .. kept-1, moved down so that byte 6 comes first.
    tail = load_text_word(data + kept - 8) >> (8 * (kFrequentKeptBytes - kept));
  } else {
    tail = low >> 48;
  }
  uint64_t kept_length = kept;
  if (length > kFrequentKeptBytes) kept_length |= FrequentEntry::kTruncatedFlag;
  return {hash, static_cast<uint64_t>(FrequentKind::Text) | kept_length << 8 | low << 16, tail};
}

}  // namespace frequent_detail

struct FrequentValues {
  CounterStorage<FrequentEntry> entries;
  // Open addressing on the hash: entry position + 1, 0 for an empty slot.
  std::vector<uint16_t> index;
  int64_t total = 0;        // values added, including merged ones
  int64_t error_bound = 0;  // 0 while every count is exact

  void add_text(const char* data, size_t length);
  // The same, with the text's hash_text already computed (the distinct-count
  // sketch of the column hashes every text too). Inline, search and new
  // counter alike (a column of ids makes a counter for nearly every text);
  // only the first text, a purge or growth goes on to insert_new_text.
  void add_hashed_text(uint64_t hash, const char* data, size_t length) {
    add_hashed_text(hash, data, length, first_text_word(data, length));
  }
  // The same, with the text's first_text_word too (its value counts read
  // that word as well). Returns the position of the text's counter, which
  // stays its position until a purge (a new value finding the table full).
  size_t add_hashed_text(uint64_t hash, const char* data, size_t length, uint64_t first);
  // `times` more occurrences of the text whose counter add_hashed_text
  // gave as `counter`, with no purge since.
  void add_text_repeats(size_t counter, int64_t times) {
    entries[counter].count += times;
    total += times;
  }
  void add_number(double x);
  // Inline, search and new counter alike (a column of many distinct
  // integers makes a counter for nearly every value); only a purge or
  // growth goes on to insert_new_integer.
  void add_integer(int64_t x);
  // add_integer for each of xs[0..n) in turn, numbers that are all exact
  // integers (is_exact_integer): the same table, with the table's size and
  // total held in registers through the block.
  void add_integers(const double* xs, size_t n);
  // add_integer for each exact integer of xs[0..n) (`integral` tells which:
  // is_exact_integer, whose home is the column shape) and add_number for
  // every other value, in turn, up to and including the first other value
  // after which the table is no longer exact: the caller may then drop the
  // table, as the column shape drops one of fractional numbers. Returns how
  // many values it took (n when none stopped it). The same table as one
  // call a value, with the table held in registers between purges.
  template <typename IsIntegral>
  size_t add_numbers_until_inexact(const double* xs, size_t n, IsIntegral integral);
  // `count` (> 0) occurrences of x at once: the same as that many
  // add_integer calls where x is in the table or the table has room for it,
  // as in a boolean column's table, which never holds more than two values.
  void add_integer_repeated(int64_t x, int64_t count);
  // Folds in a summary built over other rows of the same column.
  void merge_from(const FrequentValues& other);
  bool exact() const { return error_bound == 0; }

  // An integer add_integer did not find in the table.
  void add_new_integer(int64_t x);
  // A new integer for a table without room for it, once add_integer's
  // search ended at the empty index slot `slot`: purges or grows, then
  // inserts. The integer's bits and hash come in registers, so that the
  // search keeps no key on the stack.
  void insert_new_integer(uint64_t bits, uint64_t hash, size_t slot);
  // A text add_hashed_text did not find and had no room for, its key in
  // registers, its search ended at the empty slot `slot` (any slot while
  // the table is empty).
  void insert_new_text(uint64_t hash, uint64_t head, uint64_t tail, size_t slot);

  // Adds `weight` occurrences of the value `key` stands for.
  void add_entry(const frequent_detail::Key& key, int64_t weight);
  // Adds a value that is not in the table, whose search ended at the empty
  // index slot `slot`, with `weight` occurrences: purges a full table first.
  void insert_new(const frequent_detail::Key& key, int64_t weight, size_t slot);

  // Whether one more counter fits the storage and its index as they are:
  // one test on the path of every new value, for the table's capacity, the
  // vector's and the index's at once (the index never exceeds 8 slots per
  // counter of the full table, so a full table has no room either).
  bool has_room() const {
    return entries.size() < entries.capacity() &&
           kFrequentSlotsPerCounter * (entries.size() + 1) <= index.size();
  }
  // Purges a full table, then grows the storage and the index as needed.
  void make_room();
};

[[gnu::always_inline]] inline void FrequentValues::add_integer(int64_t x) {
  const auto bits = static_cast<uint64_t>(x);
  const uint64_t hash = fmix64(bits ^ frequent_detail::kIntegerSalt);
  if (index.empty()) [[unlikely]] {
    add_new_integer(x);
    return;
  }
  const size_t mask = index.size() - 1;
  size_t slot = hash & mask;
  for (; index[slot] != 0; slot = (slot + 1) & mask) {
    FrequentEntry& entry = entries[index[slot] - 1u];
    // An integer's key is its kind and its 8 kept bytes (the rest are zero).
    uint64_t kept;
    std::memcpy(&kept, entry.kept, sizeof kept);
    if (entry.hash == hash && entry.kind == FrequentKind::Integer && kept == bits) {
      ++entry.count;
      ++total;
      return;
    }
  }
  if (!has_room()) [[unlikely]] {
    insert_new_integer(bits, hash, slot);
    return;
  }
  ++total;
  // Every byte is written: a counter's storage may hold a purged one.
  FrequentEntry& entry = entries.append_unchecked();
  entry.hash = hash;
  entry.count = 1;
  const frequent_detail::Key key = frequent_detail::word_key(FrequentKind::Integer, bits);
  std::memcpy(reinterpret_cast<char*>(&entry) + 16, &key.head, sizeof key.head);
  std::memcpy(reinterpret_cast<char*>(&entry) + 24, &key.tail, sizeof key.tail);
  index[slot] = static_cast<uint16_t>(entries.size());
}

[[gnu::always_inline]] inline size_t FrequentValues::add_hashed_text(uint64_t hash,
                                                                     const char* data,
                                                                     size_t length,
                                                                     uint64_t first) {
  const frequent_detail::Key key = frequent_detail::text_key(hash, data, length, first);
  size_t slot = 0;
  if (!index.empty()) [[likely]] {
    const size_t mask = index.size() - 1;
    for (slot = hash & mask; index[slot] != 0; slot = (slot + 1) & mask) {
      FrequentEntry& entry = entries[index[slot] - 1u];
      if (frequent_detail::holds(entry, key)) {
        ++entry.count;
        ++total;
        return index[slot] - 1u;
      }
    }
    if (has_room()) [[likely]] {
      // Every byte is written: a counter's storage may hold a purged one.
      ++total;
      FrequentEntry& entry = entries.append_unchecked();
      entry.hash = key.hash;
      entry.count = 1;
      std::memcpy(reinterpret_cast<char*>(&entry) + 16, &key.head, sizeof key.head);
      std::memcpy(reinterpret_cast<char*>(&entry) + 24, &key.tail, sizeof key.tail);
      index[slot] = static_cast<uint16_t>(entries.size());
      return entries.size() - 1;
    }
  }
  // A new counter always comes last, after any purge.
  insert_new_text(key.hash, key.head, key.tail, slot);
  return entries.size() - 1;
}

template <typename IsIntegral>
size_t FrequentValues::add_numbers_until_inexact(const double* xs, size_t n, IsIntegral integral) {
  using frequent_detail::kCounterLead;
  using frequent_detail::Key;
  using frequent_detail::kSlotLead;
  // The keys ahead of their probes (the pipeline above): value j's at
  // ahead[j % kAhead], for j in [i, keyed).
  constexpr size_t kAhead = std::bit_ceil(kSlotLead + 1);
  Key ahead[kAhead];
  size_t keyed = 0;
  const auto key_at = [&](size_t j) { return frequent_detail::number_key(xs[j], integral(xs[j])); };
  size_t i = 0;
  while (i < n) {
    if (index.empty()) {
      // The first value: the first storage.
      const double x = xs[i++];
      if (integral(x)) {
        add_new_integer(static_cast<int64_t>(x));
        continue;
      }
      add_number(x);
      if (!exact()) return i;
      continue;
    }
    // The storage as it stands until the next purge or growth, in locals
    // (see add_integers); exactness changes only with a purge.
    FrequentEntry* counters = entries.data();
    uint16_t* slots = index.data();
    const size_t mask = index.size() - 1;
    const size_t room = std::min(entries.capacity(), index.size() / kFrequentSlotsPerCounter);
    // The kind whose value ends the run: a number, once the table is
    // inexact (0: no value's kind). A test of the kind against it, where a
    // test of whether the value was whole would mispredict on a column of
    // integers and fractions mixed.
    const bool inexact = !exact();
    const uint64_t ends_at = inexact ? static_cast<uint64_t>(FrequentKind::Number) : 0;
    size_t size = entries.size();
    int64_t added = 0;
    bool full = false;
    bool stop = false;
    Key key;
    size_t slot = 0;
    // The values up to the next purge or growth, with the probes pipelined
    // (`fetch`) or not.
    const auto run = [&](auto fetch) {
      if constexpr (decltype(fetch)::value) {
        keyed = std::max(keyed, i);
        for (; keyed < std::min(n, i + kSlotLead); ++keyed) ahead[keyed % kAhead] = key_at(keyed);
        for (size_t j = i; j < keyed; ++j) {
          frequent_detail::fetch_slot(slots, mask, ahead[j % kAhead].hash);
        }
        // The counters of the values before the first the loop fetches:
        // one wait for their slots, all in flight at once, where each of
        // their probes would wait in turn.
        for (size_t j = i; j < std::min(keyed, i + kCounterLead); ++j) {
          frequent_detail::fetch_counter(counters, slots, mask, ahead[j % kAhead].hash);
        }
      }
      for (; i < n; ++i) {
        Key next;
        if constexpr (decltype(fetch)::value) {
          if (keyed < n) {
            ahead[keyed % kAhead] = key_at(keyed);
            frequent_detail::fetch_slot(slots, mask, ahead[keyed % kAhead].hash);
            ++keyed;
          }
          if (i + kCounterLead < keyed) {
            frequent_detail::fetch_counter(counters, slots, mask,
                                           ahead[(i + kCounterLead) % kAhead].hash);
          }
          next = ahead[i % kAhead];
        } else {
          next = key_at(i);
        }
        if (next.head == 0) {
          // NaN is not a value, but ends the run as any other number does.
          if (inexact) {
            ++i;
            stop = true;
            return;
          }
          continue;
        }
        const uint64_t kind = next.head & 0xff;
        slot = next.hash & mask;
        bool found = false;
        for (; slots[slot] != 0; slot = (slot + 1) & mask) {
          FrequentEntry& entry = counters[slots[slot] - 1u];
          // A key's hash is a bijection of its bits within its kind (fmix64
          // of the bits with the kind's salt), so a counter of the same kind
          // and hash holds the same value.
          if (entry.hash == next.hash && static_cast<uint64_t>(entry.kind) == kind) {
            ++entry.count;
            found = true;
            break;
          }
        }
        if (!found) {
          if (size >= room) [[unlikely]] {
            key = next;
            full = true;
            return;
          }
          FrequentEntry& entry = counters[size++];
          entry.hash = next.hash;
          entry.count = 1;
          std::memcpy(reinterpret_cast<char*>(&entry) + 16, &next.head, sizeof next.head);
          std::memcpy(reinterpret_cast<char*>(&entry) + 24, &next.tail, sizeof next.tail);
          slots[slot] = static_cast<uint16_t>(size);
        }
        ++added;
        if (kind == ends_at) {
          ++i;
          stop = true;
          return;
        }
      }
    };
    if (n <= frequent_detail::kColdRun && index.size() >= frequent_detail::kFetchedIndexSlots) {
      run(std::true_type{});
    } else {
      run(std::false_type{});
    }
    entries.extend_unchecked(size);
    total += added;
    if (stop) return i;
    if (!full) break;
    // A new value finds no room: the purge or growth of any new value.
    ++total;
    insert_new(key, 1, slot);
    ++i;
    if ((key.head & 0xff) == static_cast<uint64_t>(FrequentKind::Number) && !exact()) return i;
  }
  return n;
}

// One reported value: text (the kept bytes) or a number or an integer.
struct FrequentValue {
  FrequentKind kind = FrequentKind::Text;
  std::string text;
  bool text_truncated = false;
  double number = 0.0;
  int64_t integer = 0;
  int64_t count = 0;   // a lower bound when error > 0
  double share = 0.0;  // count / values seen
  int64_t error = 0;   // the true count is within [count, count + error]
};

// The `limit` largest counts, largest first; ties in a fixed order (kind,
// then numbers by value and texts by their kept bytes, then hash) so
// reports do not depend on table order.
std::vector<FrequentValue> top_frequent_values(const FrequentValues& values,
                                               size_t limit = kFrequentTopCount);

std::vector<uint8_t> serialize_frequent_values(const FrequentValues& values);
// Throws std::invalid_argument on anything malformed (header, sizes, counts,
// kinds, hashes that do not match their values, duplicate keys).
FrequentValues deserialize_frequent_values(std::span<const uint8_t> bytes);

}  // namespace quarn
