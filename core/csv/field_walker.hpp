// The field rules of a record, applied to the bit masks of its bytes. Shared
// by split_record (one record) and RecordBlockSplitter (many records), so
// both cut fields identically. Internal to the CSV splitters.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "core/csv/block_classifier.hpp"
#include "core/csv/field_view.hpp"

namespace quarn::field_walk {

// Where the walk through one record stands between two stretches of blocks.
struct FieldWalk {
  uint64_t field_start = 0;  // offset of the current field's first byte
  bool in_quotes = false;
  // The second quote of a doubled pair opened the block after the last one
  // walked: that byte has already been stepped over.
  bool skip_first_bit = false;
  // A doubled quote was stepped over somewhere in the record.
  bool doubled_quote = false;
};

// A closing quote is removed only when it ends the field.
inline FieldView field_without_closing_quote(const char* first, uint64_t size, char quote) {
  if (size > 0 && first[size - 1] == quote) --size;
  return FieldView(first, size);
}

// Bits of the block at `base` that fall inside [begin, end).
inline uint64_t bits_inside(uint64_t base, uint64_t begin, uint64_t end) {
  uint64_t valid = ~uint64_t{0};
  if (begin > base) valid <<= (begin - base);
  if (end - base < kClassifiedBlockBytes) valid &= (uint64_t{1} << (end - base)) - 1;
  return valid;
}

// Walks the bytes [begin, end) of a record that ends at record_end (>= end),
// appending every field that closes there. masks[0] describes the block at
// offset first_block * 64 of data and the masks must cover [begin, end).
// Starting the walk in several stretches gives the same fields as one
// stretch, as long as the stretches follow each other.
//
// The rules: a quote byte outside quotes drops what the field held so far
// and opens quoting; inside quotes a doubled quote is stepped over (both
// bytes stay) and any other quote closes quoting and stays in place; the
// quote test comes first, so a delimiter equal to the quote opens quoting.
// A record without quotes (nearly every one) costs one bit step per field.
// Every field goes to emit(FieldView), in order.
template <class Emit>
inline void walk_fields(const char* data, const BlockMasks* masks, uint64_t first_block,
                        uint64_t begin, uint64_t end, uint64_t record_end, char quote,
                        FieldWalk& walk, Emit&& emit) {
  if (begin >= end) return;
  const uint64_t last_block = (end - 1) / kClassifiedBlockBytes;
  for (uint64_t block = begin / kClassifiedBlockBytes; block <= last_block; ++block) {
    const uint64_t base = block * kClassifiedBlockBytes;
    const BlockMasks& m = masks[block - first_block];
    uint64_t valid = bits_inside(base, begin, end);
    if (walk.skip_first_bit) valid &= ~uint64_t{1};
    walk.skip_first_bit = false;
    const uint64_t quote_bits = m.quote & valid;
    uint64_t delimiter_bits = m.delimiter & valid;

    if (!walk.in_quotes && quote_bits == 0) {
      // No byte of the record in this block is a quote, so a field ending
      // here can end with one only when it ends at the block's first byte:
      // only then is its last byte read.
      for (; delimiter_bits != 0; delimiter_bits &= delimiter_bits - 1) {
        const int bit = std::countr_zero(delimiter_bits);
        const uint64_t p = base + static_cast<uint64_t>(bit);
        uint64_t size = p - walk.field_start;
        if (bit == 0 && size > 0 && data[p - 1] == quote) --size;
        emit(FieldView(data + walk.field_start, size));
        walk.field_start = p + 1;
      }
      continue;
    }

    for (uint64_t events = quote_bits | delimiter_bits; events != 0; events &= events - 1) {
      const int bit = std::countr_zero(events);
      const uint64_t p = base + static_cast<uint64_t>(bit);
      const bool is_quote = ((quote_bits >> bit) & 1) != 0;
      if (!walk.in_quotes) {
        if (is_quote) {
          walk.in_quotes = true;
        } else {
          emit(field_without_closing_quote(data + walk.field_start, p - walk.field_start, quote));
        }
        walk.field_start = p + 1;
      } else if (is_quote) {
        if (p + 1 < record_end && data[p + 1] == quote) {
          // Step over the second quote of the pair: both bytes stay.
          walk.doubled_quote = true;
          if (bit + 1 < static_cast<int>(kClassifiedBlockBytes)) {
            events &= ~(uint64_t{1} << (bit + 1));
          } else {
            walk.skip_first_bit = true;
          }
        } else {
          walk.in_quotes = false;
        }
      }
    }
  }
}

// The same, appending every field to `fields`.
inline void walk_fields(const char* data, const BlockMasks* masks, uint64_t first_block,
                        uint64_t begin, uint64_t end, uint64_t record_end, char quote,
                        FieldWalk& walk, std::vector<FieldView>& fields) {
  walk_fields(data, masks, first_block, begin, end, record_end, quote, walk,
              [&fields](FieldView field) { fields.push_back(field); });
}

// The record's last field, which the record's end closes.
inline FieldView last_field(const char* data, uint64_t record_end, char quote,
                            const FieldWalk& walk) {
  return field_without_closing_quote(data + walk.field_start, record_end - walk.field_start, quote);
}

// Appends the record's last field.
inline void finish_fields(const char* data, uint64_t record_end, char quote, const FieldWalk& walk,
                          std::vector<FieldView>& fields) {
  fields.push_back(last_field(data, record_end, quote, walk));
}

}  // namespace quarn::field_walk
