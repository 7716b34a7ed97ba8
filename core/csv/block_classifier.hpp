// The one primitive every CSV splitter is built on: where the quote,
// delimiter, line-end and NUL bytes sit in 64-byte blocks, one bit per byte.
// The splitters walk these bits instead of the bytes, so the rules for
// fields and lines are written once (field_walker.hpp, record_splitter.cpp,
// record_block_splitter.cpp) and only this byte classification comes in
// processor-specific variants. Every variant gives exactly the scalar one's
// masks; a variant is chosen once, at run time, from what the processor
// reports, never from the compiler flags of the build machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn {

inline constexpr size_t kClassifiedBlockBytes = 64;

// Bit i of each mask describes byte i of the block. A plain record without
// initialisers, so arrays of it on the stack cost nothing until filled.
struct BlockMasks {
  uint64_t quote;
  uint64_t delimiter;
  uint64_t line_feed;
  uint64_t carriage_return;
  uint64_t nul;
};

// Fills masks[k] for the block [data + 64 k, data + 64 (k + 1)) for every
// k < ceil(length / 64). Bits of a partial last block's missing bytes are
// clear in every mask. Reads nothing outside [data, data + length), so a
// buffer may end right before an unreadable page. The masks are independent
// of each other: a byte equal to both the delimiter and the quote is set in
// both, and the splitters decide which rule wins.
using BlockClassifier = void (*)(const char* data, size_t length, char delimiter, char quote,
                                 BlockMasks* masks);

// Number of masks a buffer of `length` bytes fills.
inline constexpr size_t classified_block_count(size_t length) {
  return (length + kClassifiedBlockBytes - 1) / kClassifiedBlockBytes;
}

// The block-by-block frame of a vector variant: `classify_full_blocks` fills
// the masks of whole blocks, and the last, partial block is classified from a
// zero-padded copy whose extra bytes' bits are then cleared, so no byte past
// the buffer is read.
template <typename ClassifyFullBlocks>
inline void classify_blocks_with_padded_tail(const char* data, size_t length, char delimiter,
                                             char quote, BlockMasks* masks,
                                             ClassifyFullBlocks classify_full_blocks) {
  const size_t full_blocks = length / kClassifiedBlockBytes;
  classify_full_blocks(data, full_blocks, delimiter, quote, masks);
  const size_t tail = length % kClassifiedBlockBytes;
  if (tail == 0) return;
  char padded[kClassifiedBlockBytes] = {};
  for (size_t i = 0; i < tail; ++i) padded[i] = data[full_blocks * kClassifiedBlockBytes + i];
  BlockMasks& m = masks[full_blocks];
  classify_full_blocks(padded, 1, delimiter, quote, &m);
  const uint64_t kept = (uint64_t{1} << tail) - 1;
  m.quote &= kept;
  m.delimiter &= kept;
  m.line_feed &= kept;
  m.carriage_return &= kept;
  m.nul &= kept;
}

void classify_blocks_scalar(const char* data, size_t length, char delimiter, char quote,
                            BlockMasks* masks);
void classify_blocks_sse2(const char* data, size_t length, char delimiter, char quote,
                          BlockMasks* masks);
void classify_blocks_avx2(const char* data, size_t length, char delimiter, char quote,
                          BlockMasks* masks);
void classify_blocks_avx512(const char* data, size_t length, char delimiter, char quote,
                            BlockMasks* masks);

struct BlockClassifierVariant {
  const char* name;
  BlockClassifier classify;
};

// The widest variant the processor runs, unless the environment variable
// QUARN_FORCE_SCALAR starts with "1". The environment is read on every call,
// so callers that keep the result read it once, when they choose.
BlockClassifier select_block_classifier();

// The variants this processor can execute, scalar first; meant for tests and
// benchmarks that run each one explicitly.
std::vector<BlockClassifierVariant> supported_block_classifiers();

}  // namespace quarn
