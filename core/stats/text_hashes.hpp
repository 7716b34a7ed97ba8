// The hash_text (distinct_sketch.hpp) of each text of a block, in one pass
// before the per-cell work that uses them: the distinct sketch, the
// frequent values, the value counts and the record hash all take the same
// hash. FNV-1a is one serial multiply per byte, so the portable variant
// spends about four cycles a byte; the AVX-512 variant runs 32 texts'
// chains at once, eight to a vector, each lane's multiplies masked off once
// its text has ended. The hashes are exact integer arithmetic, so every
// variant (chosen once at run time) gives hash_text's value to the bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quarn {

// The bytes past a text that hash_texts may load: it reads each text eight
// bytes at a time, the last word reaching up to seven bytes past the end.
inline constexpr size_t kTextHashPadding = 8;

// hashes[k] = hash_text(texts[k]) for every k < n. Every non-empty text must
// be followed by at least kTextHashPadding readable bytes (a buffer the
// caller padded); an empty text is never read.
using TextHashKernel = void (*)(const std::string_view* texts, size_t n, uint64_t* hashes);

// hashes[k] = hash_text of the bytes chars[offsets[k] .. offsets[k + 1]) for
// every k < n, the empty text where the end does not pass the start: Arrow's
// text layout. The offsets must never decrease (arrow_validation.cpp checks
// them); no byte is read outside [chars + offsets[0], chars + offsets[n]), so
// no padding is needed, and chars may be null when no text has a byte.
using OffsetTextHashKernel32 = void (*)(const int32_t* offsets, const char* chars, size_t n,
                                        uint64_t* hashes);
using OffsetTextHashKernel64 = void (*)(const int64_t* offsets, const char* chars, size_t n,
                                        uint64_t* hashes);

void hash_texts_scalar(const std::string_view* texts, size_t n, uint64_t* hashes);
void hash_offset_texts32_scalar(const int32_t* offsets, const char* chars, size_t n,
                                uint64_t* hashes);
void hash_offset_texts64_scalar(const int64_t* offsets, const char* chars, size_t n,
                                uint64_t* hashes);
void hash_texts_avx512(const std::string_view* texts, size_t n, uint64_t* hashes);
void hash_offset_texts32_avx512(const int32_t* offsets, const char* chars, size_t n,
                                uint64_t* hashes);
void hash_offset_texts64_avx512(const int64_t* offsets, const char* chars, size_t n,
                                uint64_t* hashes);

struct TextHashVariant {
  const char* name;
  TextHashKernel kernel;
  OffsetTextHashKernel32 offsets32;
  OffsetTextHashKernel64 offsets64;
};

// The variants this processor can execute, the portable one first.
std::vector<TextHashVariant> supported_text_hash_kernels();

// The last supported variant, or the portable one under QUARN_FORCE_SCALAR.
TextHashVariant text_hash_kernels();

}  // namespace quarn
