/*
 * Picks one hash at a time; the AVX-512 variant also hands it the last n % 8 hashes.
 */
#include "core/stats/distinct_sketch.hpp"
#include "core/stats/sketch_register_picks.hpp"

namespace quarn {

void sketch_picks_scalar(const uint64_t* hashes, size_t n, uint16_t* indexes, uint8_t* rhos) {
  for (size_t k = 0; k < n; ++k) {
    indexes[k] = static_cast<uint16_t>(sketch_register_index(hashes[k]));
    rhos[k] = sketch_register_rho(hashes[k]);
  }
}

}  // namespace quarn
