// Checks that a record batch handed over through the Arrow C Data Interface
// can be read by the profiler without leaving its buffers, before anything
// is read or folded.
//
// The structures come from another library, or from hand-written code, and
// nothing in the interface proves them consistent; a single wrong count or
// offset would otherwise make the row loops read arbitrary memory. The checks
// come in two depths:
//   - structure: pointers, counts, lengths, offsets, null counts and buffer
//     counts, a constant amount of work per column;
//   - content: the offsets of text and binary columns over the rows the batch
//     covers, one pass over those rows, since the text loops index the
//     character buffer with them.
// Buffer sizes are not part of the interface and cannot be checked: a buffer
// that is present is taken to be as long as its array's offset and length
// say.
//
// A free function over the C structures, so that any holder of profiling
// state can run it before changing that state.
#pragma once

#include "core/arrow/arrow_c_data.hpp"

namespace quarn {

// Throws std::runtime_error when `array` (with `schema`) is not a struct
// array whose children every read of the profiler can be made on: row r of
// the batch, for r in [0, array.length), is element
// array.offset + child.offset + r of each child. The message names the
// column (index and name) and the fault. Reads no buffer but the offsets of
// text and binary columns that have rows to read.
void validate_arrow_batch(const ArrowSchema& schema, const ArrowArray& array);

}  // namespace quarn
