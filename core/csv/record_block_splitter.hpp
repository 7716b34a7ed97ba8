// Cutting a buffer that holds many lines into records and fields in one
// call, without a line reader in between: the entry point for a scanner that
// splits a block of records (say 64 KiB) into per-column cells in one pass.
//
// Line rules, the same as the line reader's (core/csv/line_reader.hpp)
// followed by the scanner's skipping of empty records:
//  * a line ends at an LF; with lone_cr_line_ends (a file whose header ended
//    with a lone CR) at a CR or an LF;
//  * a line's record is the line cut at its first NUL byte, without its
//    trailing CR bytes;
//  * an empty record is skipped;
//  * quotes never span lines: a line end always ends the record.
// A record's fields follow split_record's rules exactly (record_splitter.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/csv/block_classifier.hpp"
#include "core/csv/field_view.hpp"

namespace quarn {

// The records of one split call. The views point into the caller's buffer:
// they stay valid while that buffer holds the same bytes. Storage is kept
// between calls, so a scanner that reuses one SplitRecords allocates only
// while its buffers grow.
struct SplitRecords {
  // Every record's fields, record after record.
  std::vector<FieldView> fields;
  // Record r holds fields [record_starts[r], record_starts[r + 1]); one
  // entry more than there are records.
  std::vector<size_t> record_starts;

  size_t record_count() const { return record_starts.empty() ? 0 : record_starts.size() - 1; }
  std::span<const FieldView> record(size_t r) const {
    return {fields.data() + record_starts[r], record_starts[r + 1] - record_starts[r]};
  }
  void clear() {
    fields.clear();
    record_starts.clear();
  }
};

// One per scanning thread: it owns the masks of the buffer being split and
// is not shared; different threads use different splitters.
class RecordBlockSplitter {
 public:
  // The classification variant is chosen here, once (QUARN_FORCE_SCALAR is
  // read now); tests pass each variant explicitly.
  RecordBlockSplitter(char delimiter, char quote, bool lone_cr_line_ends);
  RecordBlockSplitter(char delimiter, char quote, bool lone_cr_line_ends, BlockClassifier classify);

  // Replaces `out` with the records of the complete lines in
  // [data, data + size) and returns how many bytes those lines took, line
  // ends included: the caller keeps the remaining bytes, an unfinished line,
  // for the next call. With end_of_input, the bytes after the last line end
  // form one more (last) line and the whole buffer is consumed. Reads
  // nothing outside [data, data + size).
  size_t split(const char* data, size_t size, bool end_of_input, SplitRecords& out);

 private:
  char delimiter_;
  char quote_;
  bool lone_cr_line_ends_;
  BlockClassifier classify_;
  std::vector<BlockMasks> masks_;  // one per 64-byte block of the buffer
};

}  // namespace quarn
