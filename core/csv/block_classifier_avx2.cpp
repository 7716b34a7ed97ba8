// Two 32-byte compares and movemasks per wanted byte and block. Compiled for
// AVX2 per function, so the rest of the library stays baseline x86-64; only
// called after the processor reported AVX2.
#include "core/csv/block_classifier.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

namespace quarn {

namespace {

__attribute__((target("avx2"))) inline uint64_t match_bits(__m256i low, __m256i high,
                                                           __m256i wanted) {
  const auto low_bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted)));
  const auto high_bits =
      static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted)));
  return static_cast<uint64_t>(low_bits) | (static_cast<uint64_t>(high_bits) << 32);
}

// Classifies `block_count` whole blocks.
__attribute__((target("avx2"))) void classify_full_blocks(const char* data, size_t block_count,
                                                          char delimiter, char quote,
                                                          BlockMasks* masks) {
  const __m256i quotes = _mm256_set1_epi8(quote);
  const __m256i delimiters = _mm256_set1_epi8(delimiter);
  const __m256i line_feeds = _mm256_set1_epi8('\n');
  const __m256i carriage_returns = _mm256_set1_epi8('\r');
  const __m256i nuls = _mm256_setzero_si256();
  for (size_t k = 0; k < block_count; ++k) {
    const char* block = data + k * kClassifiedBlockBytes;
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
    masks[k].quote = match_bits(low, high, quotes);
    masks[k].delimiter = match_bits(low, high, delimiters);
    masks[k].line_feed = match_bits(low, high, line_feeds);
    masks[k].carriage_return = match_bits(low, high, carriage_returns);
    masks[k].nul = match_bits(low, high, nuls);
  }
}

}  // namespace

void classify_blocks_avx2(const char* data, size_t length, char delimiter, char quote,
                          BlockMasks* masks) {
  classify_blocks_with_padded_tail(data, length, delimiter, quote, masks, classify_full_blocks);
}

}  // namespace quarn

#else

namespace quarn {

// Not an x86 processor: never selected, but keeps the variant table uniform.
void classify_blocks_avx2(const char* data, size_t length, char delimiter, char quote,
                          BlockMasks* masks) {
  classify_blocks_scalar(data, length, delimiter, quote, masks);
}

}  // namespace quarn

#endif
