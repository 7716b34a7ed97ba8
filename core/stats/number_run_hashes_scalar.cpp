/*
 * Hashes runs of float64 or int64 values one at a time and, when records are given, folds each
 * hash into its row's record.
 */
#include <cmath>

#include "core/stats/distinct_sketch.hpp"
#include "core/stats/number_run_hashes.hpp"
#include "core/stats/row_hash.hpp"

namespace quarn {

size_t hash_number_run_scalar(const double* xs, size_t n, uint64_t* finite_hashes,
                              uint64_t* records) {
  size_t finite = 0;
  for (size_t k = 0; k < n; ++k) {
    const uint64_t hash = hash_number(xs[k]);
    // Stored before the test: a non-finite value's hash is overwritten by the next one or left
    // past the returned count. For {1, NaN, 2} slot 1 ends with the hash of 2 and the result is 2.
    finite_hashes[finite] = hash;
    finite += std::isfinite(xs[k]) ? 1 : 0;
    if (records != nullptr && !std::isnan(xs[k])) records[k] = fold_cell_hash(records[k], hash);
  }
  return finite;
}

void hash_integer_run_scalar(const int64_t* vs, size_t n, double* values, uint64_t* hashes,
                             uint64_t* records) {
  for (size_t k = 0; k < n; ++k) {
    values[k] = static_cast<double>(vs[k]);
    hashes[k] = hash_integer(vs[k]);
    if (records != nullptr) records[k] = fold_cell_hash(records[k], hashes[k]);
  }
}

}  // namespace quarn
