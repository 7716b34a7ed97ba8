// Python view of ArrowProfiler: a constructor and two methods, no visible
// state. Addresses arrive as unsigned 64-bit integers, so nanobind itself
// refuses negative values, values of 2**64 or more, and floats.
#include <cstdint>
#include <string>
#include <utility>

#include <nanobind/stl/string.h>

#include "bindings/bindings.hpp"
#include "core/arrow/arrow_profiler.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace quarn {

void bind_arrow_profiler(nb::module_& m) {
  nb::class_<ArrowProfiler>(m, "ArrowProfiler")
      .def(nb::init<std::string, int64_t>(), "file_name"_a, "total_rows"_a)
      .def("consume_batch", &ArrowProfiler::consume_batch, "schema_ptr"_a, "array_ptr"_a)
      .def(
          "finalize",
          [](ArrowProfiler& self) {
            return DatasetProfileObject{self.finalize(), {}};
          },
          nb::rv_policy::move);
}

}  // namespace quarn
