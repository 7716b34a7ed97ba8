// Eight cells at a time: their views' lengths and addresses split from two
// loads by two permutes, each cell's first four bytes gathered in one
// instruction, and has_leading_zero_padded's integer tests made in lanes.
// A cell that begins with whitespace goes to the portable test. Compiled for
// AVX-512F per function; only called after the processor reported it, and
// only where views hold their length, then their address
// (leading_zero_cells_choice.cpp). The zero-masking forms with every lane
// selected stand for the unmasked ones, which GCC 12 warns about.
#include "core/stats/leading_zero_cells.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <bit>

namespace quarn {

__attribute__((target("avx512f"))) int64_t count_leading_zero_cells_avx512(const FieldView* cells,
                                                                           size_t n) {
  constexpr __mmask8 kAll = 0xFF;
  const auto* words = reinterpret_cast<const int64_t*>(cells);
  const __m512i lengths_at = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
  const __m512i addresses_at = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
  const __m512i low_byte = _mm512_set1_epi64(0xFF);
  const __m512i two = _mm512_set1_epi64(2);
  const __m512i one = _mm512_set1_epi64(1);
  const __m512i nine = _mm512_set1_epi64(9);
  const __m512i digit_zero = _mm512_set1_epi64('0');
  int64_t found = 0;
  for (size_t i = 0; i < n; i += 8) {
    const size_t left = n - i;
    const auto lanes = static_cast<__mmask8>(left >= 8 ? 0xFF : (1u << left) - 1);
    // Two words a view: cells i..i+3 in the first load, i+4..i+7 in the
    // second, none read past the last cell.
    const auto first_words = static_cast<__mmask8>(left >= 4 ? 0xFF : (1u << (2 * left)) - 1);
    const auto second_words = static_cast<__mmask8>(left >= 8   ? 0xFF
                                                    : left <= 4 ? 0
                                                                : (1u << (2 * (left - 4))) - 1);
    const __m512i front = _mm512_maskz_loadu_epi64(first_words, words + 2 * i);
    const __m512i back = _mm512_maskz_loadu_epi64(second_words, words + 2 * i + 8);
    const __m512i lengths = _mm512_permutex2var_epi64(front, lengths_at, back);
    const __m512i addresses = _mm512_permutex2var_epi64(front, addresses_at, back);
    const __m256i gathered =
        _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), lanes, addresses, nullptr, 1);
    const __m512i bytes = _mm512_maskz_cvtepu32_epi64(kAll, gathered);
    const __m512i head = _mm512_and_si512(bytes, low_byte);
    const __mmask8 blank = _mm512_mask_cmpeq_epi64_mask(lanes, head, _mm512_set1_epi64(' ')) |
                           _mm512_mask_cmpeq_epi64_mask(lanes, head, _mm512_set1_epi64('\t'));
    const __mmask8 sign = _mm512_cmpeq_epi64_mask(head, _mm512_set1_epi64('-')) |
                          _mm512_cmpeq_epi64_mask(head, _mm512_set1_epi64('+'));
    const __m512i digits = _mm512_mask_srli_epi64(bytes, sign, bytes, 8);
    const __mmask8 zero_first =
        _mm512_cmpeq_epi64_mask(_mm512_and_si512(digits, low_byte), digit_zero);
    const __m512i second = _mm512_sub_epi64(
        _mm512_and_si512(_mm512_maskz_srli_epi64(kAll, digits, 8), low_byte), digit_zero);
    const __mmask8 digit_second = _mm512_cmple_epu64_mask(second, nine);
    const __m512i needed = _mm512_mask_add_epi64(two, sign, two, one);
    const __mmask8 long_enough = _mm512_cmpge_epu64_mask(lengths, needed);
    const auto hits =
        static_cast<__mmask8>(lanes & ~blank & zero_first & digit_second & long_enough & kAll);
    found += std::popcount(static_cast<unsigned>(hits));
    for (unsigned rest = blank; rest != 0; rest &= rest - 1) [[unlikely]] {
        found += has_leading_zero(cells[i + static_cast<size_t>(std::countr_zero(rest))]) ? 1 : 0;
      }
  }
  return found;
}

}  // namespace quarn

#else

namespace quarn {

int64_t count_leading_zero_cells_avx512(const FieldView* cells, size_t n) {
  return count_leading_zero_cells_scalar(cells, n);
}

}  // namespace quarn

#endif
