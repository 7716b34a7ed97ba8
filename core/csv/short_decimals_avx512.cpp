// Eight cells at a time, one to a 64-bit lane: each cell's bytes after its
// sign are loaded as a word (the padding past the cell makes that safe) and
// masked to the cell's length; one byte compare finds the digits, another
// the point, and a lane is taken only when its bytes are digits and at most
// one point. The point is closed up with two shifts around its lowest bit,
// the digits right-aligned and combined by two multiply-adds and a 32-bit
// multiply, converted, and divided by the power of ten of the digits after
// the point, picked by a permute. Compiled for AVX-512F, BW and DQ per
// function; only called after the processor reported them.
#include "core/csv/short_decimals.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "core/csv/plain_decimal.hpp"

namespace quarn {

namespace {

// Read in place of an empty cell, which may have no bytes at all.
alignas(16) constexpr char kNoBytes[16] = {};

// Every lane: the zero-masking forms, whose unmasked twins leave GCC
// warning of an undefined register they never read.
constexpr __mmask8 kAll = 0xFF;

constexpr size_t kStagedCells = 64;

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512dq"))) void parse_short_decimals_avx512(
    const FieldView* cells, size_t n, double* values, uint8_t* ok) {
  const __m512i one = _mm512_set1_epi64(1);
  const __m512i eight = _mm512_set1_epi64(8);
  const __m512i sixty_four = _mm512_set1_epi64(64);
  const __m512i all_ones = _mm512_set1_epi64(-1);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i zero_chars = _mm512_set1_epi8('0');
  const __m512i nine = _mm512_set1_epi8(9);
  const __m512i point_chars = _mm512_set1_epi8('.');
  const __m512i low_bytes = _mm512_set1_epi64(0x0101010101010101LL);
  // Neighbouring digits, the more significant first (in the lower byte):
  // 10a + b, then 100ab + cd, then 10^4 abcd + efgh.
  const __m512i tens = _mm512_set1_epi16(0x010A);
  const __m512i hundreds = _mm512_set1_epi32(0x00010064);
  const __m512i ten_thousand = _mm512_set1_epi64(10000);
  const __m512d powers = _mm512_loadu_pd(plain_decimal_detail::kExactPowersOfTen);
  // The cells' words, lengths and signs are written a stretch at a time and
  // only then loaded as vectors: a vector load right after the eight stores
  // it covers cannot take their data from the store queue and waits for
  // them to reach the cache.
  alignas(64) uint64_t words[kStagedCells];
  alignas(64) uint64_t lengths[kStagedCells];
  alignas(64) uint64_t sign_bits[kStagedCells];
  size_t k = 0;
  while (n - k >= 8) {
    const size_t staged = std::min(kStagedCells, (n - k) / 8 * 8);
    for (size_t i = 0; i < staged; ++i) {
      const FieldView cell = cells[k + i];
      const char* first = cell.empty() ? kNoBytes : cell.data();
      const size_t sign = first[0] == '-' ? 1 : 0;
      std::memcpy(&words[i], first + sign, sizeof(uint64_t));
      // Nine stands for any length past eight: such a lane is never taken.
      lengths[i] = std::min<size_t>(cell.size() - sign, 9);
      sign_bits[i] = uint64_t{sign} << 63;
    }
    for (size_t g = 0; g < staged; g += 8) {
      const __m512i bytes = _mm512_load_si512(words + g);
      const __m512i length = _mm512_load_si512(lengths + g);
      const __m512i sign = _mm512_load_si512(sign_bits + g);
      const __mmask8 length_ok = _mm512_cmplt_epu64_mask(_mm512_sub_epi64(length, one), eight);
      // The cell's bytes of each word (none for a length of 0 or 9: shifting
      // by 64 or more gives 0).
      const __m512i present = _mm512_maskz_srlv_epi64(
          kAll, all_ones, _mm512_sub_epi64(sixty_four, _mm512_maskz_slli_epi64(kAll, length, 3)));
      const __m512i digits = _mm512_and_si512(_mm512_xor_si512(bytes, zero_chars), present);
      const __mmask64 in_cell = _mm512_test_epi8_mask(present, present);
      const __mmask64 is_digit = _mm512_cmple_epu8_mask(digits, nine);
      const __mmask64 is_point = _mm512_mask_cmpeq_epi8_mask(in_cell, bytes, point_chars);
      const __mmask64 other = in_cell & ~is_digit & ~is_point;
      const __m512i other_bytes = _mm512_movm_epi8(other);
      const __mmask8 has_other = _mm512_test_epi64_mask(other_bytes, other_bytes);
      // 0xFF at each point; its lowest bit tells the first point's place.
      const __m512i points = _mm512_movm_epi8(is_point);
      const __m512i lowest = _mm512_and_si512(points, _mm512_sub_epi64(zero, points));
      const __m512i through_point = _mm512_sub_epi64(_mm512_maskz_slli_epi64(kAll, lowest, 8), one);
      // One point is exactly the byte at the lowest bit (the arithmetic is
      // modulo 2^64, so a point in the last byte works too).
      const __mmask8 one_point_at_most = _mm512_cmpeq_epi64_mask(
          points, _mm512_sub_epi64(_mm512_maskz_slli_epi64(kAll, lowest, 8), lowest));
      const __mmask8 has_point = _mm512_test_epi64_mask(points, points);
      // Without a point `lowest` is 0: below is every byte and nothing moves.
      const __m512i below = _mm512_sub_epi64(lowest, one);
      const __m512i closed = _mm512_or_si512(
          _mm512_and_si512(digits, below),
          _mm512_maskz_andnot_epi64(kAll, below, _mm512_maskz_srli_epi64(kAll, digits, 8)));
      const __m512i digit_count = _mm512_mask_sub_epi64(length, has_point, length, one);
      const __mmask8 some_digit = _mm512_test_epi64_mask(digit_count, digit_count);
      // The cell's bytes after the point, counted by a multiply that adds the
      // bytes' low bits into the top byte.
      const __m512i after_point = _mm512_maskz_andnot_epi64(kAll, through_point, present);
      const __m512i fraction_digits = _mm512_maskz_srli_epi64(
          kAll, _mm512_mullo_epi64(_mm512_and_si512(after_point, low_bytes), low_bytes), 56);
      // Leading zero digits fill the word, the most significant in byte 0.
      const __m512i aligned = _mm512_maskz_sllv_epi64(
          kAll, closed,
          _mm512_sub_epi64(sixty_four, _mm512_maskz_slli_epi64(kAll, digit_count, 3)));
      const __m512i pairs = _mm512_maddubs_epi16(aligned, tens);
      const __m512i quads = _mm512_madd_epi16(pairs, hundreds);
      const __m512i whole = _mm512_add_epi64(_mm512_maskz_mul_epu32(kAll, quads, ten_thousand),
                                             _mm512_maskz_srli_epi64(kAll, quads, 32));
      const __m512d scaled = _mm512_div_pd(
          _mm512_cvtepi64_pd(whole), _mm512_maskz_permutexvar_pd(kAll, fraction_digits, powers));
      // Setting the sign bit keeps "-0" and "-0.0" at negative zero.
      const __m512d value = _mm512_castsi512_pd(_mm512_or_si512(_mm512_castpd_si512(scaled), sign));
      const __mmask8 taken = length_ok & one_point_at_most & some_digit & ~has_other;
      _mm512_storeu_pd(values + k + g, value);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(ok + k + g),
                       _mm512_maskz_cvtepi64_epi8(kAll, _mm512_maskz_mov_epi64(taken, one)));
    }
    k += staged;
  }
  if (k < n) parse_short_decimals_scalar(cells + k, n - k, values + k, ok + k);
}

}  // namespace quarn

#else

namespace quarn {
void parse_short_decimals_avx512(const FieldView* cells, size_t n, double* values, uint8_t* ok) {
  parse_short_decimals_scalar(cells, n, values, ok);
}
}  // namespace quarn

#endif
