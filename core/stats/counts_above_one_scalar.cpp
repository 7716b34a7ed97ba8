// One counter at a time, its test shifted into the word of its 64.
#include <algorithm>

#include "core/stats/counts_above_one.hpp"
#include "core/stats/frequent_values.hpp"

namespace quarn {

size_t mark_counts_above_one_scalar(const FrequentEntry* entries, size_t n, uint64_t* words) {
  size_t marked = 0;
  for (size_t i = 0; i < n; i += 64) {
    uint64_t word = 0;
    const size_t end = std::min(n, i + 64);
    for (size_t j = i; j < end; ++j) {
      const bool above = entries[j].count > 1;
      word |= uint64_t{above} << (j - i);
      marked += above ? 1 : 0;
    }
    words[i / 64] = word;
  }
  return marked;
}

}  // namespace quarn
