// One value at a time: the key's hash exactly as the frequent values'
// add_integer computes it.
#include "core/stats/distinct_sketch.hpp"
#include "core/stats/frequent_values.hpp"
#include "core/stats/integer_key_hashes.hpp"

namespace quarn {

void hash_integer_keys_scalar(const double* xs, size_t n, uint64_t* hashes) {
  for (size_t i = 0; i < n; ++i) {
    const auto bits = static_cast<uint64_t>(static_cast<int64_t>(xs[i]));
    hashes[i] = fmix64(bits ^ frequent_detail::kIntegerSalt);
  }
}

}  // namespace quarn
