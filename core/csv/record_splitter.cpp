#include "core/csv/record_splitter.hpp"

#include <algorithm>

#include "core/csv/field_walker.hpp"

namespace quarn {

namespace {

// Blocks classified per call of the variant: 1 KiB of line, so the masks
// stay on the stack and most lines need a single call.
constexpr uint64_t kWindowBlocks = 16;

}  // namespace

bool split_record_with(BlockClassifier classify, const char* data, int64_t length, char delimiter,
                       char quote, std::vector<FieldView>& fields) {
  fields.clear();
  if (length <= 0) {
    fields.emplace_back();
    return false;
  }
  const auto n = static_cast<uint64_t>(length);
  field_walk::FieldWalk walk;
  BlockMasks masks[kWindowBlocks];
  constexpr uint64_t kWindowBytes = kWindowBlocks * kClassifiedBlockBytes;
  for (uint64_t begin = 0; begin < n; begin += kWindowBytes) {
    const uint64_t end = std::min(n, begin + kWindowBytes);
    classify(data + begin, end - begin, delimiter, quote, masks);
    field_walk::walk_fields(data, masks, begin / kClassifiedBlockBytes, begin, end, n, quote, walk,
                            fields);
  }
  field_walk::finish_fields(data, n, quote, walk, fields);
  return walk.doubled_quote;
}

bool split_record(const char* data, int64_t length, char delimiter, char quote,
                  std::vector<FieldView>& fields) {
  // Chosen once: the choice cannot change while the process runs, and the
  // environment is not read again for every record.
  static const BlockClassifier classify = select_block_classifier();
  return split_record_with(classify, data, length, delimiter, quote, fields);
}

}  // namespace quarn
