// The reference classification, one byte at a time. Every other variant must
// give exactly these masks. Bits are set without branches, since the bytes of
// a CSV file make every branch here unpredictable.
#include <algorithm>

#include "core/csv/block_classifier.hpp"

namespace quarn {

void classify_blocks_scalar(const char* data, size_t length, char delimiter, char quote,
                            BlockMasks* masks) {
  for (size_t k = 0; k * kClassifiedBlockBytes < length; ++k) {
    const char* block = data + k * kClassifiedBlockBytes;
    const size_t present = std::min(kClassifiedBlockBytes, length - k * kClassifiedBlockBytes);
    BlockMasks m{};
    for (size_t i = 0; i < present; ++i) {
      const char c = block[i];
      m.quote |= static_cast<uint64_t>(c == quote) << i;
      m.delimiter |= static_cast<uint64_t>(c == delimiter) << i;
      m.line_feed |= static_cast<uint64_t>(c == '\n') << i;
      m.carriage_return |= static_cast<uint64_t>(c == '\r') << i;
      m.nul |= static_cast<uint64_t>(c == '\0') << i;
    }
    masks[k] = m;
  }
}

}  // namespace quarn
