// Splitting of data lines for the chunk scanner. A record is one physical
// line with its line end already removed; fields are views into that line.
// For cutting a whole buffer of lines into records and fields in one call,
// see record_block_splitter.hpp.
#pragma once

#include <cstdint>
#include <vector>

#include "core/csv/block_classifier.hpp"
#include "core/csv/field_view.hpp"
#include "core/csv/field_walker.hpp"

namespace quarn {

// Cuts [data, data + length) into fields. A quote byte outside quotes drops
// what the field held so far and opens quoting; inside quotes a doubled quote
// is stepped over (both bytes stay), any other quote closes quoting and stays
// in place. One trailing quote byte of each field is dropped. No trimming and
// no unescaping happen, and LF/CR are ordinary bytes. length <= 0 gives one
// empty field. `fields` is emptied first; its storage is reused. Returns
// whether a doubled quote was stepped over (a field holds one), for callers
// that read doubled quotes as one.
//
// The bytes are classified by the variant select_block_classifier() gives
// on the first call in the process (QUARN_FORCE_SCALAR is read then).
// Reads nothing outside [data, data + length); safe from any thread.
bool split_record(const char* data, int64_t length, char delimiter, char quote,
                  std::vector<FieldView>& fields);

// The same with an explicit classification variant, for tests and
// benchmarks that run every variant.
bool split_record_with(BlockClassifier classify, const char* data, int64_t length, char delimiter,
                       char quote, std::vector<FieldView>& fields);

// One record of a buffer whose bytes were classified as a whole (masks[0]
// describes the buffer's first 64 bytes): [begin, end) cut into fields as
// split_record cuts it, each field given to emit(FieldView) in order.
// Records laid back to back in one buffer are classified in one call this
// way, rather than a call (and a partial last block) per record. Returns
// whether a doubled quote was stepped over. Always inlined: the block
// splitter calls it for every quoted record, and as a call of its own it
// cost a text-heavy profile 1%.
template <class Emit>
[[gnu::always_inline]] inline bool split_classified_record(const char* data,
                                                           const BlockMasks* masks, uint64_t begin,
                                                           uint64_t end, char quote, Emit&& emit) {
  if (begin >= end) {
    emit(FieldView());
    return false;
  }
  field_walk::FieldWalk walk;
  walk.field_start = begin;
  field_walk::walk_fields(data, masks, 0, begin, end, end, quote, walk, emit);
  emit(field_walk::last_field(data, end, quote, walk));
  return walk.doubled_quote;
}

}  // namespace quarn
