// Splitting of data lines for the chunk scanner. A record is one physical
// line with its line end already removed; fields are views into that line.
// For cutting a whole buffer of lines into records and fields in one call,
// see record_block_splitter.hpp.
#pragma once

#include <algorithm>
#include <cstddef>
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

// Splits `records` records held back to back in one buffer, record r being
// [record_ends[r - 1], record_ends[r]) (from 0 for the first), by exactly
// split_record's rules. The buffer is classified in windows that run across
// record boundaries, so short records share blocks and calls of the
// variant. The fields go to `sink` as they are found: sink.add(field) for
// each field of a record in order, then sink.end_record(r, doubled_quote)
// (whether a doubled quote was stepped over in it). Fields are views into
// data; an empty record gives one empty field, as in split_record.
template <typename RecordSink>
void split_records_back_to_back(BlockClassifier classify, const char* data,
                                const size_t* record_ends, size_t records, char delimiter,
                                char quote, RecordSink& sink) {
  // 4 KiB of records per call of the variant: the masks stay on the stack
  // and in the first-level cache with the bytes they describe.
  constexpr uint64_t kWindowBlocks = 64;
  constexpr uint64_t kWindowBytes = kWindowBlocks * kClassifiedBlockBytes;
  BlockMasks masks[kWindowBlocks];
  size_t r = 0;
  uint64_t record_begin = 0;
  field_walk::FieldWalk walk;
  const uint64_t n = records > 0 ? record_ends[records - 1] : 0;
  for (uint64_t window = 0; window < n; window += kWindowBytes) {
    const uint64_t window_end = std::min(n, window + kWindowBytes);
    classify(data + window, window_end - window, delimiter, quote, masks);
    while (r < records) {
      const uint64_t record_end = record_ends[r];
      if (record_end == record_begin) {
        sink.add(FieldView());
        sink.end_record(r, false);
        ++r;
        continue;
      }
      field_walk::walk_fields_into(data, masks, window / kClassifiedBlockBytes,
                                   std::max(record_begin, window), std::min(record_end, window_end),
                                   record_end, quote, walk, sink);
      // The record goes on in the next window.
      if (record_end > window_end) break;
      field_walk::finish_fields_into(data, record_end, quote, walk, sink);
      sink.end_record(r, walk.doubled_quote);
      ++r;
      record_begin = record_end;
      walk = field_walk::FieldWalk{};
      walk.field_start = record_begin;
    }
  }
  // Empty records after the last byte.
  for (; r < records; ++r) {
    sink.add(FieldView());
    sink.end_record(r, false);
  }
}

}  // namespace quarn
