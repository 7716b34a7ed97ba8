// Eight records at a time: the present cells' hashes are expanded into
// their records' lanes (the missing ones take the missing-cell hash), folded
// with a 64-bit multiply and a rotate, and the pattern and count of the
// records with a missing cell updated under a mask. Compiled for AVX-512F
// and DQ per function; only called after the processor reported both.
#include "core/stats/record_cell_fold.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <bit>

#include "core/stats/row_hash.hpp"

namespace quarn {

namespace {

// Every lane: the zero-masking forms, whose unmasked twins leave GCC
// warning of an undefined register they never read.
constexpr __mmask8 kAll = 0xFF;

__attribute__((target("avx512f,avx512dq"))) inline __m512i fold_lanes(__m512i row, __m512i cell) {
  const __m512i factor = _mm512_set1_epi64(static_cast<int64_t>(0xc2b2ae3d27d4eb4fULL));
  return _mm512_maskz_rol_epi64(kAll, _mm512_mullo_epi64(_mm512_xor_si512(row, cell), factor), 29);
}

}  // namespace

__attribute__((target("avx512f,avx512dq"))) void fold_record_cells_avx512(
    const uint8_t* given, size_t n, const uint64_t* given_hashes, RecordCellColumn column,
    uint64_t* hashes, uint64_t* patterns, uint32_t* missing) {
  const __m512i missing_hash = _mm512_set1_epi64(static_cast<int64_t>(kMissingCellHash));
  const __m512i bit = _mm512_set1_epi64(static_cast<int64_t>(column.bit));
  const __m512i key = _mm512_set1_epi64(static_cast<int64_t>(column.column_key));
  const __m512i one = _mm512_set1_epi64(1);
  size_t k = 0;
  size_t r = 0;
  for (; r + 8 <= n; r += 8) {
    const __m512i flags = _mm512_maskz_cvtepu8_epi64(
        kAll, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(given + r)));
    const __mmask8 present = _mm512_test_epi64_mask(flags, flags);
    const __mmask8 absent = static_cast<__mmask8>(~present);
    const __m512i cells = _mm512_mask_expandloadu_epi64(missing_hash, present, given_hashes + k);
    k += static_cast<size_t>(std::popcount(static_cast<unsigned>(present)));
    _mm512_storeu_si512(hashes + r, fold_lanes(_mm512_loadu_si512(hashes + r), cells));
    if (absent == 0) continue;
    const __m512i pattern = _mm512_loadu_si512(patterns + r);
    const __m512i marked = column.wide ? fold_lanes(pattern, key) : _mm512_or_si512(pattern, bit);
    _mm512_mask_storeu_epi64(patterns + r, absent, marked);
    const __m512i counts = _mm512_maskz_cvtepu32_epi64(
        kAll, _mm256_loadu_si256(reinterpret_cast<__m256i*>(missing + r)));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(missing + r),
        _mm512_maskz_cvtepi64_epi32(kAll, _mm512_mask_add_epi64(counts, absent, counts, one)));
  }
  if (r < n) {
    fold_record_cells_scalar(given + r, n - r, given_hashes + k, column, hashes + r, patterns + r,
                             missing + r);
  }
}

}  // namespace quarn

#else

namespace quarn {
void fold_record_cells_avx512(const uint8_t* given, size_t n, const uint64_t* given_hashes,
                              RecordCellColumn column, uint64_t* hashes, uint64_t* patterns,
                              uint32_t* missing) {
  fold_record_cells_scalar(given, n, given_hashes, column, hashes, patterns, missing);
}
}  // namespace quarn

#endif
