#include "core/csv/record_splitter.hpp"

#include <algorithm>
#include <cstring>

#include "core/csv/field_walker.hpp"

namespace quarn {

namespace {

// Blocks classified per call of the variant: 1 KiB of line, so the masks
// stay on the stack and most lines need a single call.
constexpr uint64_t kWindowBlocks = 16;

}  // namespace

void split_record_with(BlockClassifier classify, const char* data, int64_t length, char delimiter,
                       char quote, std::vector<FieldView>& fields) {
  fields.clear();
  if (length <= 0) {
    fields.emplace_back();
    return;
  }
  const auto n = static_cast<uint64_t>(length);
  field_walk::FieldWalk walk;
  BlockMasks masks[kWindowBlocks];
  const uint64_t full_blocks = n / kClassifiedBlockBytes;
  for (uint64_t block = 0; block < full_blocks; block += kWindowBlocks) {
    const uint64_t count = std::min(kWindowBlocks, full_blocks - block);
    const uint64_t begin = block * kClassifiedBlockBytes;
    classify(data + begin, count, delimiter, quote, masks);
    field_walk::walk_fields(data, masks, block, begin, begin + count * kClassifiedBlockBytes, n,
                            quote, walk, fields);
  }
  const uint64_t tail = n % kClassifiedBlockBytes;
  if (tail != 0) {
    // The last, partial block is classified from a padded copy, so no byte
    // past the line is ever read; the padding lies outside the walked range.
    char padded[kClassifiedBlockBytes] = {};
    const uint64_t begin = full_blocks * kClassifiedBlockBytes;
    std::memcpy(padded, data + begin, tail);
    classify(padded, 1, delimiter, quote, masks);
    field_walk::walk_fields(data, masks, full_blocks, begin, n, n, quote, walk, fields);
  }
  field_walk::finish_fields(data, n, quote, walk, fields);
}

void split_record(const char* data, int64_t length, char delimiter, char quote,
                  std::vector<FieldView>& fields) {
  // Chosen once: the choice cannot change while the process runs, and the
  // environment is not read again for every record.
  static const BlockClassifier classify = select_block_classifier();
  split_record_with(classify, data, length, delimiter, quote, fields);
}

}  // namespace quarn
