/*
 * Hashes texts one at a time through hash_text, given as views or as 32-bit or 64-bit offsets, and
 * also serves the AVX-512 kernels for the texts they leave over.
 */
#include "core/stats/distinct_sketch.hpp"
#include "core/stats/text_hashes.hpp"

namespace quarn {

namespace {

template <typename Offset>
void hash_offset_texts(const Offset* offsets, const char* chars, size_t n, uint64_t* hashes) {
  for (size_t k = 0; k < n; ++k) {
    // Both offsets are widened before the subtraction, so 32-bit ones cannot overflow it; offsets
    // 0, 3, 3 give lengths 3 and 0.
    const int64_t start = offsets[k];
    const int64_t length = static_cast<int64_t>(offsets[k + 1]) - start;
    // Testing chars here keeps a null pointer out of the addition.
    hashes[k] = chars != nullptr && length > 0
                    ? hash_text(chars + start, static_cast<size_t>(length))
                    : hash_text(nullptr, 0);
  }
}

}  // namespace

void hash_texts_scalar(const std::string_view* texts, size_t n, uint64_t* hashes) {
  for (size_t k = 0; k < n; ++k) hashes[k] = hash_text(texts[k].data(), texts[k].size());
}

void hash_offset_texts32_scalar(const int32_t* offsets, const char* chars, size_t n,
                                uint64_t* hashes) {
  hash_offset_texts(offsets, chars, n, hashes);
}

void hash_offset_texts64_scalar(const int64_t* offsets, const char* chars, size_t n,
                                uint64_t* hashes) {
  hash_offset_texts(offsets, chars, n, hashes);
}

}  // namespace quarn
