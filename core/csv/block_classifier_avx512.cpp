// One 64-byte load per block and AVX-512BW byte compares straight into mask
// registers: each mask is one instruction. Compiled for AVX-512BW per
// function; only called after the processor reported it.
#include "core/csv/block_classifier.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

namespace quarn {

__attribute__((target("avx512f,avx512bw"))) void classify_blocks_avx512(const char* data,
                                                                        size_t block_count,
                                                                        char delimiter, char quote,
                                                                        BlockMasks* masks) {
  const __m512i quotes = _mm512_set1_epi8(quote);
  const __m512i delimiters = _mm512_set1_epi8(delimiter);
  const __m512i line_feeds = _mm512_set1_epi8('\n');
  const __m512i carriage_returns = _mm512_set1_epi8('\r');
  const __m512i nuls = _mm512_setzero_si512();
  for (size_t k = 0; k < block_count; ++k) {
    const __m512i block = _mm512_loadu_si512(data + k * kClassifiedBlockBytes);
    masks[k].quote = _mm512_cmpeq_epi8_mask(block, quotes);
    masks[k].delimiter = _mm512_cmpeq_epi8_mask(block, delimiters);
    masks[k].line_feed = _mm512_cmpeq_epi8_mask(block, line_feeds);
    masks[k].carriage_return = _mm512_cmpeq_epi8_mask(block, carriage_returns);
    masks[k].nul = _mm512_cmpeq_epi8_mask(block, nuls);
  }
}

}  // namespace quarn

#else

namespace quarn {

// Not an x86 processor: never selected, but keeps the variant table uniform.
void classify_blocks_avx512(const char* data, size_t block_count, char delimiter, char quote,
                            BlockMasks* masks) {
  classify_blocks_scalar(data, block_count, delimiter, quote, masks);
}

}  // namespace quarn

#endif
