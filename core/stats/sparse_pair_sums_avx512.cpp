// Eight pairs (a, c..c+7) of a record per step, steered by one bit mask of
// the record's columns that count (numeric and given a number; a table has
// at most 64 columns): the earlier columns are its set bits, and a group of
// eight later columns is taken only if one of them is set, so a record's
// gaps cost few steps. Groups sit on multiples of eight in rows of a
// multiple of eight, so each field of a group is one aligned cache line,
// and the same line in every record: a record's loads then take the
// previous record's stores straight from the store buffer (a masked store,
// or a group that starts elsewhere, would make them wait for the cache).
// The pairs that do not take the record keep their fields through masked
// adds into full-width stores.
//
// Compiled for AVX-512F alone, per function. AVX-512F has fused
// multiply-adds, and GCC contracts a product and a sum into one even under
// -std=c++20: this file is built with -ffp-contract=off (CMakeLists.txt),
// so each lane rounds exactly as add_pair does (the bit-for-bit test fails
// without it). Only called after the processor reported AVX-512F.
#include "core/stats/sparse_pair_sums.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <bit>

namespace quarn {

namespace {

__attribute__((target("avx512f"))) inline void update_field(double* field, __mmask8 on,
                                                            __m512d addend) {
  __m512d old = _mm512_load_pd(field);
  // Hides from the compiler that `old` is the memory it stores back to:
  // it would otherwise turn the masked add and full store into a masked
  // store, which a later load cannot take from the store buffer.
  asm("" : "+v"(old));
  _mm512_store_pd(field, _mm512_mask_add_pd(old, on, old, addend));
}

}  // namespace

__attribute__((target("avx512f"))) void add_sparse_record_avx512(SparsePairSums& sums,
                                                                 const double* values,
                                                                 const uint8_t* given) {
  const size_t columns = sums.columns;
  const uint8_t* numeric = sums.numeric.data();
  // Bit c: column c takes part in this record's pairs. A plain loop without
  // branches: which cells are missing is a coin toss in files with gaps.
  uint64_t present = 0;
  for (size_t c = 0; c < columns; ++c) {
    present |= static_cast<uint64_t>(given[c] & numeric[c]) << c;
  }
  // The fields' addresses in locals: stores through double* could change a
  // vector's own pointer as far as the compiler knows.
  int64_t* const count_field = sums.count.data();
  double* const ref_x_field = sums.ref_x.data();
  double* const ref_y_field = sums.ref_y.data();
  double* const sum_x_field = sums.sum_x.data();
  double* const sum_y_field = sums.sum_y.data();
  double* const sum_xy_field = sums.sum_xy.data();
  double* const sum_xx_field = sums.sum_xx.data();
  double* const sum_yy_field = sums.sum_yy.data();
  const size_t stride = sums.stride;
  const __m512i zero = _mm512_setzero_si512();
  const __m512i one = _mm512_set1_epi64(1);
  constexpr size_t kLanes = 8;
  static_assert(kSparsePairGroup % kLanes == 0);
  // The later columns of the earlier column taken next: the bits above it.
  uint64_t later = present;
  while (later != 0) {
    const auto a = static_cast<size_t>(std::countr_zero(later));
    later &= later - 1;
    const __m512d xs = _mm512_set1_pd(values[a]);
    const size_t row = a * stride;
    uint64_t pending = later;
    while (pending != 0) {
      const size_t c = static_cast<size_t>(std::countr_zero(pending)) / kLanes * kLanes;
      const auto on = static_cast<__mmask8>(pending >> c);
      pending &= ~(uint64_t{0xff} << c);
      const size_t k = row + c;
      const __m512d ys = _mm512_maskz_loadu_pd(on, values + c);
      auto* count = reinterpret_cast<__m512i*>(count_field + k);
      const __m512i counts = _mm512_load_si512(count);
      // The first value of a pair sets its reference; after a pair's first
      // record the references are only read.
      const __mmask8 first = _mm512_mask_cmpeq_epi64_mask(on, counts, zero);
      __m512d ref_x = _mm512_load_pd(ref_x_field + k);
      __m512d ref_y = _mm512_load_pd(ref_y_field + k);
      if (first != 0) {
        ref_x = _mm512_mask_mov_pd(ref_x, first, xs);
        ref_y = _mm512_mask_mov_pd(ref_y, first, ys);
        _mm512_store_pd(ref_x_field + k, ref_x);
        _mm512_store_pd(ref_y_field + k, ref_y);
      }
      _mm512_store_si512(count, _mm512_mask_add_epi64(counts, on, counts, one));
      const __m512d dx = _mm512_sub_pd(xs, ref_x);
      const __m512d dy = _mm512_sub_pd(ys, ref_y);
      update_field(sum_x_field + k, on, dx);
      update_field(sum_y_field + k, on, dy);
      update_field(sum_xy_field + k, on, _mm512_mul_pd(dx, dy));
      update_field(sum_xx_field + k, on, _mm512_mul_pd(dx, dx));
      update_field(sum_yy_field + k, on, _mm512_mul_pd(dy, dy));
    }
  }
}

}  // namespace quarn

#else

namespace quarn {
void add_sparse_record_avx512(SparsePairSums& sums, const double* values, const uint8_t* given) {
  add_sparse_record_scalar(sums, values, given);
}
}  // namespace quarn

#endif
