// Sorting the quantile sketch's lowest level, the one part of the sketch
// that comes in processor-specific variants.
//
// The lowest level is filled unsorted and sorted whenever it is compacted
// (quantile_sketch.hpp): every value the sketch keeps as an item passes
// through one such sort, a few dozen to a few hundred items long, so the
// sort is most of what a fresh sketch's values cost.
//
// The variants sort by keys, not doubles: a finite double's bits mapped so
// that the signed order of the keys is the doubles' order, with -0.0 just
// below +0.0 (level_sort_key); each variant maps the level to keys and back
// in its own lanes. Two keys are equal only when their doubles
// are the same bits, so every correct sort gives the same array and every
// variant gives exactly the scalar one's result, whatever its method. A
// variant is chosen once, at run time, from what the processor reports,
// never from the compiler flags of the build machine.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace quarn {

// Keys whose signed order is the total order of the doubles' values: the
// bits of a negative double, whose magnitude grows with its bits, are
// flipped below the sign.
inline int64_t level_sort_key(double x) {
  const int64_t bits = std::bit_cast<int64_t>(x);
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

inline double level_sort_value(int64_t key) {
  return std::bit_cast<double>(key ^ static_cast<int64_t>(static_cast<uint64_t>(key >> 63) >> 1));
}

// Sorts the finite doubles values[0, size) by their keys: they are mapped
// to keys, sorted and mapped back, the mapping in the variant's own lanes.
// `scratch` holds at least 2 * size keys and overlaps none of the values.
using LevelSortKernel = void (*)(double* values, uint32_t size, int64_t* scratch);

void sort_level_scalar(double* values, uint32_t size, int64_t* scratch);
void sort_level_avx512(double* values, uint32_t size, int64_t* scratch);

// The sort and what a compaction keeps of the sorted level, at once: the
// sorted items at positions pick, pick + 2, ... (size / 2 of them, pick 0
// or 1) as doubles to the front of `scratch`, and for an odd size the
// largest item to values[size - 1]; values[0, size - 1) are left as the
// variant leaves them. A compaction reads nothing else of the level, so
// the sorted level never goes back to doubles whole. `scratch` holds at
// least 2 * size keys and overlaps none of the values.
using LevelHalvingKernel = void (*)(double* values, uint32_t size, uint32_t pick, int64_t* scratch);

void sort_and_halve_level_scalar(double* values, uint32_t size, uint32_t pick, int64_t* scratch);
void sort_and_halve_level_avx512(double* values, uint32_t size, uint32_t pick, int64_t* scratch);

// What a compaction keeps of a level already sorted (any level above the
// lowest): its items at positions pick, pick + 2, ... (size / 2 of them) to
// out[0, size / 2), which overlaps none of them.
using LevelPickKernel = void (*)(const double* level, uint32_t size, uint32_t pick, double* out);

void pick_level_items_scalar(const double* level, uint32_t size, uint32_t pick, double* out);
void pick_level_items_avx512(const double* level, uint32_t size, uint32_t pick, double* out);

struct LevelSortVariant {
  const char* name;
  LevelSortKernel kernel;
  LevelHalvingKernel halving;
  LevelPickKernel picking;
};

// The widest variant the processor runs, unless the environment variable
// QUARN_FORCE_SCALAR starts with "1" (read on every call).
LevelSortKernel select_level_sort_kernel();
LevelHalvingKernel select_level_halving_kernel();
LevelPickKernel select_level_pick_kernel();

// The variants this processor can execute, scalar first; for tests and
// benchmarks that run each one explicitly.
std::vector<LevelSortVariant> supported_level_sort_kernels();

}  // namespace quarn
