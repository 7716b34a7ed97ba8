#include "bindings/bindings.hpp"

namespace quarn {
void bind_profile_function(nanobind::module_&) {}
}  // namespace quarn
