/*
 * Splits a buffer in one pass: the whole buffer is classified into masks first, then the line-end
 * bits are visited in ascending order and each line is cut to its record and walked into fields.
 * The same masks serve the line ends, the NUL search and the field walk.
 */
#include "core/csv/record_block_splitter.hpp"

#include <bit>

#include "core/csv/field_walker.hpp"

namespace quarn {

namespace {

// The offset of the first set bit of `select(masks[k])` at or after `from`,
// or `size` when there is none before it.
template <class Select>
uint64_t next_marked(const BlockMasks* masks, uint64_t from, uint64_t size, Select select) {
  if (from >= size) return size;
  uint64_t block = from / kClassifiedBlockBytes;
  // Clears the bits before `from` in its block: from = 70 starts in block 1 with the lowest 6 bits
  // dropped.
  uint64_t bits = select(masks[block]) & (~uint64_t{0} << (from % kClassifiedBlockBytes));
  const uint64_t blocks = (size + kClassifiedBlockBytes - 1) / kClassifiedBlockBytes;
  for (;;) {
    if (bits != 0) {
      const uint64_t p =
          block * kClassifiedBlockBytes + static_cast<uint64_t>(std::countr_zero(bits));
      return p < size ? p : size;
    }
    if (++block == blocks) return size;
    bits = select(masks[block]);
  }
}

}  // namespace

RecordBlockSplitter::RecordBlockSplitter(char delimiter, char quote, bool lone_cr_line_ends)
    : RecordBlockSplitter(delimiter, quote, lone_cr_line_ends, select_block_classifier()) {}

RecordBlockSplitter::RecordBlockSplitter(char delimiter, char quote, bool lone_cr_line_ends,
                                         BlockClassifier classify)
    : delimiter_(delimiter),
      quote_(quote),
      lone_cr_line_ends_(lone_cr_line_ends),
      classify_(classify) {}

size_t RecordBlockSplitter::split(const char* data, size_t size, bool end_of_input,
                                  SplitRecords& out) {
  out.clear();
  // Each stored record appends its end, which is also the next one's start, so this leading 0
  // gives record 0 its start.
  out.record_starts.push_back(0);
  if (size == 0) return 0;

  const uint64_t n = size;
  masks_.resize(classified_block_count(size));
  classify_(data, size, delimiter_, quote_, masks_.data());
  const BlockMasks* masks = masks_.data();

  const bool lone_cr = lone_cr_line_ends_;
  const auto line_end_bits = [lone_cr](const BlockMasks& m) {
    return lone_cr ? (m.line_feed | m.carriage_return) : m.line_feed;
  };
  const auto nul_bits = [](const BlockMasks& m) { return m.nul; };

  // NUL bytes are rare: the next one is looked up again only once a line
  // has passed it.
  uint64_t next_nul = next_marked(masks, 0, n, nul_bits);
  const auto add_record = [&](uint64_t line_start, uint64_t line_end) {
    // Lines arrive in ascending order, so a NUL at or after line_start is still the nearest one.
    if (next_nul < line_start) next_nul = next_marked(masks, line_start, n, nul_bits);
    uint64_t record_end = next_nul < line_end ? next_nul : line_end;
    // Only CR bytes can trail a record here: an LF would have ended the line.
    while (record_end > line_start && data[record_end - 1] == '\r') --record_end;
    if (record_end == line_start) return;
    field_walk::FieldWalk walk;
    walk.field_start = line_start;
    // The masks cover the buffer from its first byte, hence first block 0, while line_start and
    // record_end bound the walk to this record.
    field_walk::walk_fields(data, masks, 0, line_start, record_end, record_end, quote_, walk,
                            out.fields);
    field_walk::finish_fields(data, record_end, quote_, walk, out.fields);
    out.record_starts.push_back(out.fields.size());
  };

  uint64_t line_start = 0;
  const uint64_t blocks = masks_.size();
  for (uint64_t block = 0; block < blocks; ++block) {
    // `ends & (ends - 1)` drops the lowest set bit, so each round takes the next line end. With
    // lone_cr, a CR LF pair ends two lines, the second empty and skipped by add_record.
    for (uint64_t ends = line_end_bits(masks[block]); ends != 0; ends &= ends - 1) {
      const uint64_t line_end =
          block * kClassifiedBlockBytes + static_cast<uint64_t>(std::countr_zero(ends));
      add_record(line_start, line_end);
      line_start = line_end + 1;
    }
  }
  // For "a,b\nc" this returns 4: the unfinished "c" yields no record and stays with the caller.
  if (!end_of_input) return line_start;
  if (line_start < n) add_record(line_start, n);
  return n;
}

}  // namespace quarn
