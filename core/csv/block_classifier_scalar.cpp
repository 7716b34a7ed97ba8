// The reference classification, one byte at a time. Every other variant must
// give exactly these masks.
#include "core/csv/block_classifier.hpp"

namespace quarn {

void classify_blocks_scalar(const char* data, size_t block_count, char delimiter, char quote,
                            BlockMasks* masks) {
  for (size_t k = 0; k < block_count; ++k) {
    const char* block = data + k * kClassifiedBlockBytes;
    BlockMasks m;
    for (unsigned i = 0; i < kClassifiedBlockBytes; ++i) {
      const char c = block[i];
      const uint64_t bit = uint64_t{1} << i;
      if (c == quote) m.quote |= bit;
      if (c == delimiter) m.delimiter |= bit;
      if (c == '\n') m.line_feed |= bit;
      if (c == '\r') m.carriage_return |= bit;
      if (c == '\0') m.nul |= bit;
    }
    masks[k] = m;
  }
}

}  // namespace quarn
