// Records whose quotes are all the plain kind: a field that is quoted opens
// with a quote at its first byte and closes with one at its last, with no
// quote in between ("arrived late, box damaged"). Such a record is cut from
// its block masks alone: the bytes inside quotes are a prefix XOR of the
// quote bits, and the delimiters outside them end the fields, so the record
// costs one bit step per field instead of the general walk's step per quote
// and delimiter with its branches on the quoting state.
//
// The fields are exactly the general walk's (field_walker.hpp): a quoted
// field is its inner bytes, the others are as they stand, and no doubled
// quote is stepped over. A record with any other quote (a doubled one, one
// mid-field, one left open) or whose delimiter is the quote is left to the
// walk, which alone knows those rules.
#pragma once

#include <bit>
#include <cstdint>

#include "core/csv/block_classifier.hpp"
#include "core/csv/field_view.hpp"
#include "core/csv/field_walker.hpp"

namespace quarn::plain_quotes {

// Bit i is set when an odd number of the bits of `bits` lie at or below i.
// Shifts and XORs rather than a carry-less multiply: this runs inlined in
// the splitter, where a processor-specific variant would cost a call per
// block, and a quoted block needs it once.
inline uint64_t prefix_xor(uint64_t bits) {
  bits ^= bits << 1;
  bits ^= bits << 2;
  bits ^= bits << 4;
  bits ^= bits << 8;
  bits ^= bits << 16;
  bits ^= bits << 32;
  return bits;
}

// Cuts the record [begin, end) (begin < end) of a buffer whose masks[0]
// describes its first 64 bytes, giving every field to emit(FieldView) in
// order. Returns false, having emitted any number of fields, when the record
// holds a quote that is not plain: the caller then cuts it by the walk.
//
// Why the test per quote suffices: an opening quote (one after an even count
// of the record's quotes) must follow a delimiter or start the record, and a
// closing one must precede a delimiter or end the record. The byte before an
// opening quote and after a closing one lie outside quotes, so those
// delimiters end fields; no delimiter between the pair does. Each quoted
// field is then one pair at its two ends, and every other field is
// quote-free, which is where the walk's rules agree with these.
template <class Emit>
[[gnu::always_inline]] inline bool split_plain_quoted_record(const char* data,
                                                             const BlockMasks* masks,
                                                             uint64_t begin, uint64_t end,
                                                             char quote, Emit&& emit) {
  const uint64_t first_block = begin / kClassifiedBlockBytes;
  const uint64_t last_block = (end - 1) / kClassifiedBlockBytes;
  uint64_t inside_carry = 0;     // all ones while the previous block ended inside quotes
  uint64_t delimiter_carry = 0;  // bit 0 set when the previous block's last byte is a delimiter
  uint64_t closing_carry = 0;    // bit 0 set when the previous block's last byte closed quotes
  uint64_t field_start = begin;
  const auto emit_field = [&](uint64_t field_end) __attribute__((always_inline)) {
    // Only a validated opening quote can start a field.
    if (field_start < field_end && data[field_start] == quote) {
      emit(FieldView(data + field_start + 1, field_end - field_start - 2));
    } else {
      emit(FieldView(data + field_start, field_end - field_start));
    }
  };
  for (uint64_t block = first_block; block <= last_block; ++block) {
    const uint64_t base = block * kClassifiedBlockBytes;
    const BlockMasks& m = masks[block];
    const uint64_t valid = field_walk::bits_inside(base, begin, end);
    const uint64_t quote_bits = m.quote & valid;
    uint64_t field_ends = m.delimiter & valid;
    if ((quote_bits & field_ends) != 0) return false;  // the delimiter is the quote
    if ((closing_carry & ~field_ends) != 0) return false;
    closing_carry = 0;

    if ((quote_bits | inside_carry) != 0) {
      const uint64_t inside = prefix_xor(quote_bits) ^ inside_carry;
      const uint64_t opening = quote_bits & inside;
      const uint64_t closing = quote_bits & ~inside;
      uint64_t may_open = (field_ends << 1) | delimiter_carry;
      if (block == first_block) may_open |= uint64_t{1} << (begin - base);
      // A closing quote at the block's last byte is checked with the next
      // block's delimiters.
      uint64_t may_close = (field_ends >> 1) | (uint64_t{1} << 63);
      if (block == last_block) may_close |= uint64_t{1} << (end - 1 - base);
      if ((opening & ~may_open) != 0 || (closing & ~may_close) != 0) return false;
      closing_carry = closing >> 63;
      inside_carry = static_cast<uint64_t>(-static_cast<int64_t>(inside >> 63));
      field_ends &= ~inside;
    }
    delimiter_carry = field_ends >> 63;

    for (; field_ends != 0; field_ends &= field_ends - 1) {
      const uint64_t p = base + static_cast<uint64_t>(std::countr_zero(field_ends));
      emit_field(p);
      field_start = p + 1;
    }
  }
  if (inside_carry != 0) return false;  // a quote left open
  emit_field(end);
  return true;
}

}  // namespace quarn::plain_quotes
