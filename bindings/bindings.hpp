// Registration steps of the kevrola_core module, one per Python-facing
// component. The module body calls them in the order Python sees the names.
//
// Producers of a DatasetProfile hand it to Python with to_python_profile()
// (dataset_profile_object.hpp): the Python class wraps the record.
#pragma once

#include <nanobind/nanobind.h>

#include "bindings/dataset_profile_object.hpp"

namespace quarn {

void bind_result_classes(nanobind::module_& m);
void bind_profile_function(nanobind::module_& m);
void bind_arrow_profiler(nanobind::module_& m);

}  // namespace quarn
