// The run-time choice among a kernel's variants. Every kernel lists the
// variants this processor supports with the scalar one first and the others
// in rising order of preference, so the choice is the last one listed,
// unless QUARN_FORCE_SCALAR asks for the scalar one. Choosing from the same
// list the tests run keeps what runs and what is tested the same variants.
#pragma once

#include <vector>

#include "core/platform/cpu_features.hpp"

namespace quarn {

template <typename Variant>
Variant preferred_variant(const std::vector<Variant>& supported) {
  return scalar_variants_forced() ? supported.front() : supported.back();
}

}  // namespace quarn
