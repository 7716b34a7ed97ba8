// Repeated records folded before they reach a record-hash set's pending
// rows (row_hash_set.hpp).
//
// A column of booleans, or a few categorical columns, has a handful of
// distinct records over millions of rows; each row appended to the pending
// buffer costs 16 bytes written, a scatter and a sort at the next settle,
// all to be folded into one row there. A small direct-mapped cache of the
// recent hashes, by their low bits, folds them first: a row whose hash is in
// its slot adds one to the slot's count and keeps the smaller locator; any
// other row evicts the slot's row to the pending buffer and takes its place.
// A slot is flushed before its count reaches kCountCap, so every row the
// cache writes has an exact count below the cap, and the settle folds equal
// hashes into the same counts and smallest locators as without it.
//
// On rows that are all distinct every row would miss, and the lookup is
// work on top of the plain append. So the cache watches its hits: a window
// of kProbeRows rows with fewer than one hit in kWorthHitsOneIn turns it off
// for the next kBypassRows rows, which go straight to the pending buffer
// (the rows it holds stay until they are evicted or flushed), after which
// it probes again. Which rows it combines changes no settled set.
//
// Memory: kSlots rows of 16 bytes (64 KiB), allocated on first use and
// given back when the set settles.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/stats/hashed_row.hpp"

namespace quarn {

struct RepeatCache {
  static constexpr int kSlotBits = 12;
  static constexpr size_t kSlots = size_t{1} << kSlotBits;
  static constexpr uint32_t kProbeRows = 4096;
  static constexpr uint32_t kBypassRows = 64 * kProbeRows;
  static constexpr uint32_t kWorthHitsOneIn = 8;
  // A slot's row is written out at this count, while it is still exact.
  static constexpr uint64_t kFlushCount = kCountCap - 1;

  // kSlots rows, or none until the first row; a slot whose packed word is 0
  // is empty (a row in the cache has a count of at least one).
  RowBuffer slots;
  // Rows to go in the current window, and the hits in it so far.
  uint32_t window_left = kProbeRows;
  uint32_t window_hits = 0;
  bool bypassing = false;
};

// Passes `count` rows (hashes and their locators, not negative) through the
// cache, writing the rows it evicts or flushes from `out` on; returns where
// they end (at most `count` rows). Adds the hits to cache.window_hits.
inline HashedRow* cache_rows(RepeatCache& cache, const uint64_t* hashes, const int64_t* locators,
                             size_t count, HashedRow* out) {
  HashedRow* const slots = cache.slots.data();
  constexpr uint64_t kMask = RepeatCache::kSlots - 1;
  constexpr uint64_t kOne = uint64_t{1} << kLocatorBits;
  uint32_t hits = 0;
  for (size_t k = 0; k < count; ++k) {
    const uint64_t h = hashes[k];
    const uint64_t locator = std::min(static_cast<uint64_t>(locators[k]), kUnknownLocator);
    HashedRow& slot = slots[h & kMask];
    if (slot.hash == h && slot.packed != 0) {
      ++hits;
      const uint64_t packed = slot.packed + kOne;
      slot.packed = (packed & ~kUnknownLocator) | std::min(packed & kUnknownLocator, locator);
      if ((slot.packed >> kLocatorBits) == RepeatCache::kFlushCount) {
        *out++ = slot;
        slot = {0, 0};
      }
      continue;
    }
    if (slot.packed != 0) *out++ = slot;
    slot = {h, kOne | locator};
  }
  cache.window_hits += hits;
  return out;
}

// Moves every row the cache holds to `out` (room for kSlots rows), emptying
// it; returns where they end.
inline HashedRow* flush_cache(RepeatCache& cache, HashedRow* out) {
  for (HashedRow& slot : cache.slots) {
    if (slot.packed == 0) continue;
    *out++ = slot;
    slot = {0, 0};
  }
  return out;
}

// Ends a window of rows: a probe whose hits did not pay turns the cache off
// for a while, and the end of a bypass turns it on for a probe.
inline void next_cache_window(RepeatCache& cache) {
  if (cache.bypassing) {
    cache.bypassing = false;
  } else {
    cache.bypassing =
        uint64_t{cache.window_hits} * RepeatCache::kWorthHitsOneIn < RepeatCache::kProbeRows;
  }
  cache.window_left = cache.bypassing ? RepeatCache::kBypassRows : RepeatCache::kProbeRows;
  cache.window_hits = 0;
}

}  // namespace quarn
