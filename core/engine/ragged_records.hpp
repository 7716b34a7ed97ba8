// Records whose field count differs from the header's. Their cells are still
// profiled (a short record's missing fields count as missing cells, surplus
// fields are left out), and this record says how often that happened and
// where, so a misread file never passes without a word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn {

// How many ragged records a run names by line.
inline constexpr size_t kRaggedLinesKept = 10;

struct RaggedRecords {
  int64_t too_few = 0;
  int64_t too_many = 0;
  // Lines (1-based, in the file) where the first ragged records begin, at
  // most kRaggedLinesKept; within a chunk they are counted from the chunk's
  // first record until the builder shifts them.
  std::vector<int64_t> first_lines;
};

inline void note_ragged_record(RaggedRecords& ragged, size_t fields, size_t columns, int64_t line) {
  if (fields < columns) {
    ++ragged.too_few;
  } else {
    ++ragged.too_many;
  }
  if (ragged.first_lines.size() < kRaggedLinesKept) ragged.first_lines.push_back(line);
}

// Adds a later chunk's counts; its lines are shifted by line_offset, the
// lines before that chunk's first record.
inline void merge_ragged_records(RaggedRecords& into, const RaggedRecords& later,
                                 int64_t line_offset) {
  into.too_few += later.too_few;
  into.too_many += later.too_many;
  for (const int64_t line : later.first_lines) {
    if (into.first_lines.size() == kRaggedLinesKept) break;
    into.first_lines.push_back(line + line_offset);
  }
}

}  // namespace quarn
