// quarn's Arrow road: record batches handed over as Arrow PyCapsules, moved
// out of them and folded on several threads without the interpreter lock.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <nanobind/stl/string.h>

#include "bindings/engine/profile_state.hpp"
#include "core/arrow/arrow_c_data.hpp"
#include "core/engine/parallel_batch_profiler.hpp"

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

void* capsule_pointer(nb::handle capsule, const char* name) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(capsule_address(capsule, name)));
}

struct BatchRun {
  std::unique_ptr<ParallelBatchProfiler> profiler;
  std::string file_path;
  // finish() hands the state over; the run takes nothing more afterwards.
  bool finished = false;

  BatchRun(std::string path, int threads, int64_t max_memory, bool with_shape)
      : profiler(std::make_unique<ParallelBatchProfiler>(threads, max_memory, with_shape)),
        file_path(std::move(path)) {}
  BatchRun(const BatchRun&) = delete;
  BatchRun& operator=(const BatchRun&) = delete;
  // Workers may still hold batches whose release needs the interpreter
  // lock (a pyarrow buffer that wraps a Python object), so they are waited
  // for without it.
  ~BatchRun() {
    nb::gil_scoped_release unlocked;
    profiler.reset();
  }
};

void check_not_finished(const BatchRun& self) {
  if (self.finished) throw std::runtime_error("[quarn] This batch run has already finished");
}

void consume_capsules(BatchRun& self, nb::handle schema_capsule, nb::handle array_capsule) {
  check_not_finished(self);
  auto* schema = static_cast<ArrowSchema*>(capsule_pointer(schema_capsule, "arrow_schema"));
  auto* array = static_cast<ArrowArray*>(capsule_pointer(array_capsule, "arrow_array"));
  nb::gil_scoped_release unlocked;
  self.profiler->consume(schema, array);
}

ProfileState finish(BatchRun& self, const std::string& file_name, bool is_sampled,
                    nb::object source_rows) {
  check_not_finished(self);
  {
    nb::gil_scoped_release unlocked;
    self.profiler->finish();
  }
  self.finished = true;
  const int64_t rows = self.profiler->rows();
  ProfileState state;
  state.partial = self.profiler->take_partial();
  state.column_names = self.profiler->column_names();
  state.labels.file_path = self.file_path;
  state.labels.file_name = file_name;
  state.labels.num_rows = rows;
  state.labels.is_sampled = is_sampled;
  state.source_rows = !source_rows.is_none() ? nb::cast<int64_t>(source_rows)
                      : is_sampled           ? -1
                                             : rows;
  state.report.threads = self.profiler->thread_count();
  state.report.rows = rows;
  return state;
}

}  // namespace

void bind_batch_run(nb::module_& m) {
  nb::class_<BatchRun>(m, "BatchRun", "Profiles Arrow record batches handed over as capsules.")
      .def(nb::init<std::string, int, int64_t, bool>(), "file_path"_a, "threads"_a = 0,
           "max_memory"_a = 0, "with_shape"_a = true)
      .def("consume", &consume_capsules, "schema_capsule"_a, "array_capsule"_a,
           "Folds one batch (the two capsules of __arrow_c_array__) in, without the "
           "interpreter lock.")
      .def("finish", &finish, "file_name"_a, "is_sampled"_a, "source_rows"_a = nb::none(),
           "The state of every batch consumed; source_rows is the row count of the whole "
           "source when the producer knows it. The run takes nothing more afterwards.")
      .def_prop_ro("rows", [](const BatchRun& self) { return self.profiler->rows(); });
}

}  // namespace quarn
