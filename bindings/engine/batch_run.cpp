// quarn's Arrow road: record batches handed over as Arrow PyCapsules and
// folded without the interpreter lock.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include <nanobind/stl/string.h>

#include "bindings/engine/profile_state.hpp"
#include "core/arrow/arrow_c_data.hpp"
#include "core/arrow/arrow_profiler.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace quarn {

namespace {

// The address a capsule of the Arrow PyCapsule interface carries; the
// capsule's name says what it holds, so a swapped or foreign capsule is
// refused before its pointer is used.
uint64_t capsule_address(nb::handle capsule, const char* name) {
  if (!PyCapsule_CheckExact(capsule.ptr())) {
    throw nb::type_error((std::string("expected a PyCapsule named '") + name + "'").c_str());
  }
  void* pointer = PyCapsule_GetPointer(capsule.ptr(), name);
  if (pointer == nullptr) throw nb::python_error();
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}

struct BatchRun {
  ArrowProfiler profiler;
  std::string file_path;
  int64_t rows = 0;
};

void consume_capsules(BatchRun& self, nb::handle schema_capsule, nb::handle array_capsule) {
  const uint64_t schema = capsule_address(schema_capsule, "arrow_schema");
  const uint64_t array = capsule_address(array_capsule, "arrow_array");
  const auto* batch = reinterpret_cast<const ArrowArray*>(static_cast<uintptr_t>(array));
  const int64_t length = batch->length;
  // The capsules (and so the batch) stay alive as arguments of this call.
  nb::gil_scoped_release unlocked;
  self.profiler.consume_batch(schema, array);
  if (length > 0) self.rows += length;
}

ProfileState finish(const BatchRun& self, const std::string& file_name, bool is_sampled,
                    nb::object source_rows) {
  ProfileState state;
  state.partial = self.profiler.partial();
  state.column_names = self.profiler.column_names();
  state.labels.file_path = self.file_path;
  state.labels.file_name = file_name;
  state.labels.num_rows = self.rows;
  state.labels.is_sampled = is_sampled;
  state.source_rows = !source_rows.is_none() ? nb::cast<int64_t>(source_rows)
                      : is_sampled           ? -1
                                             : self.rows;
  state.report.threads = 1;
  state.report.rows = self.rows;
  return state;
}

}  // namespace

void bind_batch_run(nb::module_& m) {
  nb::class_<BatchRun>(m, "BatchRun", "Profiles Arrow record batches handed over as capsules.")
      .def(
          "__init__",
          [](BatchRun* self, const std::string& file_path) {
            new (self) BatchRun{ArrowProfiler(file_path, 0), file_path, 0};
          },
          "file_path"_a)
      .def("consume", &consume_capsules, "schema_capsule"_a, "array_capsule"_a,
           "Folds one batch (the two capsules of __arrow_c_array__) in, without the "
           "interpreter lock.")
      .def("finish", &finish, "file_name"_a, "is_sampled"_a, "source_rows"_a = nb::none(),
           "The state of every batch consumed so far; source_rows is the row count of the "
           "whole source when the producer knows it.")
      .def_prop_ro("rows", [](const BatchRun& self) { return self.rows; });
}

}  // namespace quarn
