// One 64-byte load per block and AVX-512BW byte compares straight into mask
// registers: each mask is one instruction. The last, partial block uses a
// masked load, which suppresses faults on the masked-out bytes, so nothing
// past the buffer is touched and no padded copy is needed. Compiled for
// AVX-512BW per function; only called after the processor reported it.
#include "core/csv/block_classifier.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

namespace quarn {

__attribute__((target("avx512f,avx512bw"))) void classify_blocks_avx512(const char* data,
                                                                        size_t length,
                                                                        char delimiter, char quote,
                                                                        BlockMasks* masks) {
  const __m512i quotes = _mm512_set1_epi8(quote);
  const __m512i delimiters = _mm512_set1_epi8(delimiter);
  const __m512i line_feeds = _mm512_set1_epi8('\n');
  const __m512i carriage_returns = _mm512_set1_epi8('\r');
  const __m512i nuls = _mm512_setzero_si512();
  const size_t blocks = classified_block_count(length);
  for (size_t k = 0; k < blocks; ++k) {
    const size_t offset = k * kClassifiedBlockBytes;
    const size_t present = length - offset;
    // All ones for a whole block; only the present bytes for the last one.
    const __mmask64 live = present >= kClassifiedBlockBytes
                               ? ~__mmask64{0}
                               : static_cast<__mmask64>((uint64_t{1} << present) - 1);
    const __m512i block = _mm512_maskz_loadu_epi8(live, data + offset);
    masks[k].quote = _mm512_mask_cmpeq_epi8_mask(live, block, quotes);
    masks[k].delimiter = _mm512_mask_cmpeq_epi8_mask(live, block, delimiters);
    masks[k].line_feed = _mm512_mask_cmpeq_epi8_mask(live, block, line_feeds);
    masks[k].carriage_return = _mm512_mask_cmpeq_epi8_mask(live, block, carriage_returns);
    masks[k].nul = _mm512_mask_cmpeq_epi8_mask(live, block, nuls);
  }
}

}  // namespace quarn

#else

namespace quarn {

// Not an x86 processor: never selected, but keeps the variant table uniform.
void classify_blocks_avx512(const char* data, size_t length, char delimiter, char quote,
                            BlockMasks* masks) {
  classify_blocks_scalar(data, length, delimiter, quote, masks);
}

}  // namespace quarn

#endif
