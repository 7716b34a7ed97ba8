#include "bindings/bindings.hpp"

namespace quarn {
void bind_arrow_profiler(nanobind::module_&) {}
}  // namespace quarn
