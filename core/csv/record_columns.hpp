// Cutting the records of a buffer, laid back to back, into column-major
// cells: cells[c * capacity + r] is field c of record r. The scanner's block
// of records goes through here once its bytes are classified.
//
// Most records of a file hold exactly the header's field count and no quote.
// For those, every field end is a delimiter, so a record's fields are read by
// index from the offsets of all the block's delimiters, taken at once
// (bit_positions.hpp), and written column by column with no bit step, no
// callback and no staging. Every other record (quotes, a field count of its
// own, an empty record) is cut by split_classified_record as before and
// staged with its neighbours, so both give the same views to the byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/csv/bit_positions.hpp"
#include "core/csv/block_classifier.hpp"
#include "core/csv/field_view.hpp"
#include "core/csv/record_splitter.hpp"

namespace quarn {

// Records filed together: a column's cells lie `capacity` views apart (16
// KiB in the scanner), so a record's fields all fall in one set of the
// first-level cache, and filed one record at a time each line was missed
// again for every record it holds. Eight records fill two whole lines of
// every column at once.
inline constexpr size_t kRecordsFiledTogether = 8;

namespace record_columns {

// Room for a block's offsets, sized for the worst case (every byte marked)
// but never cleared: only the entries a block writes are touched, so the
// pages beyond them are never faulted in, and no pass counts the marked
// bytes first.
class OffsetRoom {
 public:
  uint32_t* reserve(size_t entries) {
    if (entries > size_) {
      size_ = std::max(entries, 2 * size_);
      data_.reset(new uint32_t[size_]);
    }
    return data_.get();
  }
  const uint32_t* data() const { return data_.get(); }

 private:
  std::unique_ptr<uint32_t[]> data_;
  size_t size_ = 0;
};

inline constexpr uint32_t kPastEveryRecord = ~uint32_t{0};

// Whether the block's quotes are few enough for its groups of records to be
// mostly quote-free. Blocks of 64 bytes holding a quote are counted, a test
// per block: in a file that quotes a field of every record, taking the
// quotes' offsets first cost more than the general walk of the block.
inline bool quotes_are_rare(const BlockMasks* masks, size_t blocks, size_t records) {
  const size_t most = records / 4;
  size_t quoted = 0;
  for (size_t b = 0; b < blocks; ++b) {
    quoted += masks[b].quote != 0 ? 1 : 0;
    if (quoted > most) return false;
  }
  return true;
}

// Offsets of the set bits of one mask of `masks`, followed by `sentinels`
// entries past every record; returns how many bits were set.
template <class Member>
size_t take_offsets(const BlockMasks* masks, size_t blocks, Member member, size_t sentinels,
                    BitPositionsKernel positions, OffsetRoom& room) {
  uint32_t* out =
      room.reserve(blocks * kClassifiedBlockBytes + std::max(sentinels, kBitPositionsSlack));
  static_assert(sizeof(BlockMasks) % sizeof(uint64_t) == 0);
  const size_t found =
      positions(&(masks->*member), sizeof(BlockMasks) / sizeof(uint64_t), blocks, out);
  std::fill_n(out + found, sentinels, kPastEveryRecord);
  return found;
}

}  // namespace record_columns

// Storage one splitting thread reuses from block to block, so splitting
// allocates only while a block is larger than any before.
struct RecordColumnsScratch {
  record_columns::OffsetRoom delimiters;  // offsets of the delimiter bytes
  record_columns::OffsetRoom quotes;      // offsets of the quote bytes
  std::vector<FieldView> staged;          // kRecordsFiledTogether records' fields
};

// Cuts records [0, records) of `text` (record r is [record_ends[r - 1],
// record_ends[r]), record 0 starts at 0) into `cells`, whose `masks` cover
// the text up to the last record end. A record's missing fields are empty
// views; fields past `columns` are dropped. For every record that holds
// another field count than `columns` or a doubled quote,
// irregular(r, field_count, doubled_quote, fields) is called with the
// record's `columns` fields before they are filed, and may change them.
template <class Irregular>
void split_records_into_columns(const char* text, const BlockMasks* masks,
                                const size_t* record_ends, size_t records, size_t columns,
                                size_t capacity, char quote, BitPositionsKernel positions,
                                RecordColumnsScratch& scratch, FieldView* cells,
                                Irregular&& irregular) {
  if (records == 0 || columns == 0) return;
  const size_t length = record_ends[records - 1];
  const size_t blocks = classified_block_count(length);
  if (scratch.staged.size() < columns * kRecordsFiledTogether)
    scratch.staged.resize(columns * kRecordsFiledTogether);
  FieldView* const staged = scratch.staged.data();

  // Record r by the general walk into row i of the staged fields.
  const auto stage_walked = [&](size_t r, size_t i, size_t start) __attribute__((always_inline)) {
    const size_t end = record_ends[r];
    FieldView* fields = staged + i * columns;
    size_t count = 0;
    const bool doubled_quote =
        split_classified_record(text, masks, start, end, quote, [&](FieldView field) {
          if (count < columns) fields[count] = field;
          ++count;
        });
    if (count != columns || doubled_quote) [[unlikely]] {
      for (size_t c = count; c < columns; ++c) fields[c] = FieldView();
      irregular(r, count, doubled_quote, fields);
    }
  };
  const auto file_staged = [&](size_t first, size_t group) __attribute__((always_inline)) {
    for (size_t c = 0; c < columns; ++c) {
      FieldView* column = cells + c * capacity + first;
      for (size_t i = 0; i < group; ++i) column[i] = staged[i * columns + c];
    }
  };

  // Offsets are 32 bits and the sentinel lies past every record.
  const bool by_offsets = blocks * kClassifiedBlockBytes < record_columns::kPastEveryRecord &&
                          record_columns::quotes_are_rare(masks, blocks, records);
  if (!by_offsets) {
    size_t start = 0;
    for (size_t first = 0; first < records; first += kRecordsFiledTogether) {
      const size_t group = std::min(kRecordsFiledTogether, records - first);
      for (size_t i = 0; i < group; ++i) {
        stage_walked(first + i, i, start);
        start = record_ends[first + i];
      }
      file_staged(first, group);
    }
    return;
  }

  // A record's delimiters are read up to `columns` entries past its first
  // one, so that many sentinels follow the last.
  record_columns::take_offsets(masks, blocks, &BlockMasks::quote, 1, positions, scratch.quotes);
  record_columns::take_offsets(masks, blocks, &BlockMasks::delimiter, columns, positions,
                               scratch.delimiters);
  const uint32_t* const delimiters = scratch.delimiters.data();
  const uint32_t* const quotes = scratch.quotes.data();
  const size_t inner = columns - 1;  // delimiters of a regular record

  size_t next_delimiter = 0;  // first delimiter at or after `start`
  size_t next_quote = 0;      // first quote at or after `start`
  size_t start = 0;
  size_t starts[kRecordsFiledTogether];
  size_t firsts[kRecordsFiledTogether];  // index of each record's first delimiter
  bool regular[kRecordsFiledTogether];
  for (size_t first = 0; first < records; first += kRecordsFiledTogether) {
    const size_t group = std::min(kRecordsFiledTogether, records - first);
    bool all_regular = true;
    for (size_t i = 0; i < group; ++i) {
      const size_t end = record_ends[first + i];
      while (quotes[next_quote] < start) ++next_quote;
      const size_t k = next_delimiter;
      // Exactly `inner` delimiters in [start, end): the one `inner` entries
      // on is past the record, the one before it is not.
      const bool fits =
          delimiters[k + inner] >= end && (inner == 0 || delimiters[k + inner - 1] < end);
      const bool is_regular = end > start && quotes[next_quote] >= end && fits;
      starts[i] = start;
      firsts[i] = k;
      regular[i] = is_regular;
      all_regular &= is_regular;
      if (is_regular) [[likely]] {
        next_delimiter = k + inner;
      } else {
        while (delimiters[next_delimiter] < end) ++next_delimiter;
      }
      start = end;
    }

    if (all_regular) [[likely]] {
      // Column by column straight from the offsets. Field c of record i runs
      // from past delimiter c - 1 (the record's start for c = 0) to
      // delimiter c (the record's end for the last field).
      const uint32_t* d = delimiters + firsts[0];
      const size_t* ends = record_ends + first;
      if (inner == 0) {
        for (size_t i = 0; i < group; ++i)
          cells[first + i] = FieldView(text + starts[i], ends[i] - starts[i]);
        continue;
      }
      FieldView* column = cells + first;
      for (size_t i = 0; i < group; ++i)
        column[i] = FieldView(text + starts[i], d[i * inner] - starts[i]);
      for (size_t c = 1; c < inner; ++c) {
        column = cells + c * capacity + first;
        for (size_t i = 0; i < group; ++i) {
          const size_t begin = d[i * inner + c - 1] + size_t{1};
          column[i] = FieldView(text + begin, d[i * inner + c] - begin);
        }
      }
      column = cells + inner * capacity + first;
      for (size_t i = 0; i < group; ++i) {
        const size_t begin = d[i * inner + inner - 1] + size_t{1};
        column[i] = FieldView(text + begin, ends[i] - begin);
      }
      continue;
    }

    for (size_t i = 0; i < group; ++i) {
      if (!regular[i]) {
        stage_walked(first + i, i, starts[i]);
        continue;
      }
      FieldView* fields = staged + i * columns;
      size_t begin = starts[i];
      for (size_t c = 0; c < inner; ++c) {
        const size_t delimiter = delimiters[firsts[i] + c];
        fields[c] = FieldView(text + begin, delimiter - begin);
        begin = delimiter + 1;
      }
      fields[inner] = FieldView(text + begin, record_ends[first + i] - begin);
    }
    file_staged(first, group);
  }
}

}  // namespace quarn
