// Four 16-byte compares and movemasks per wanted byte and block. SSE2 is part
// of every x86-64 processor, so this is the fallback below AVX2; the target
// attribute still names it so the file reads like its siblings.
#include "core/csv/block_classifier.hpp"

#if defined(__x86_64__)
#include <emmintrin.h>

namespace quarn {

namespace {

__attribute__((target("sse2"))) inline uint64_t match_bits(const __m128i parts[4], __m128i wanted) {
  uint64_t bits = 0;
  for (int part = 0; part < 4; ++part) {
    const auto found =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(parts[part], wanted)));
    bits |= static_cast<uint64_t>(found) << (16 * part);
  }
  return bits;
}

// Classifies `block_count` whole blocks.
__attribute__((target("sse2"))) void classify_full_blocks(const char* data, size_t block_count,
                                                          char delimiter, char quote,
                                                          BlockMasks* masks) {
  const __m128i quotes = _mm_set1_epi8(quote);
  const __m128i delimiters = _mm_set1_epi8(delimiter);
  const __m128i line_feeds = _mm_set1_epi8('\n');
  const __m128i carriage_returns = _mm_set1_epi8('\r');
  const __m128i nuls = _mm_setzero_si128();
  for (size_t k = 0; k < block_count; ++k) {
    const char* block = data + k * kClassifiedBlockBytes;
    __m128i parts[4];
    for (int part = 0; part < 4; ++part) {
      parts[part] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
    }
    masks[k].quote = match_bits(parts, quotes);
    masks[k].delimiter = match_bits(parts, delimiters);
    masks[k].line_feed = match_bits(parts, line_feeds);
    masks[k].carriage_return = match_bits(parts, carriage_returns);
    masks[k].nul = match_bits(parts, nuls);
  }
}

}  // namespace

void classify_blocks_sse2(const char* data, size_t length, char delimiter, char quote,
                          BlockMasks* masks) {
  classify_blocks_with_padded_tail(data, length, delimiter, quote, masks, classify_full_blocks);
}

}  // namespace quarn

#else

namespace quarn {

// Not an x86 processor: never selected, but keeps the variant table uniform.
void classify_blocks_sse2(const char* data, size_t length, char delimiter, char quote,
                          BlockMasks* masks) {
  classify_blocks_scalar(data, length, delimiter, quote, masks);
}

}  // namespace quarn

#endif
