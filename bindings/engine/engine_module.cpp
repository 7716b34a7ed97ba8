// quarn._engine: the quarn package's own binding of the native core. Unlike
// kevrola_core it releases the interpreter lock while native work runs,
// can be cancelled and watched from another thread, prints nothing, and
// returns the mergeable state of a run rather than a finished record.
#include "bindings/engine/profile_state.hpp"
#include "core/engine/run_control.hpp"

namespace nb = nanobind;

NB_MODULE(_engine, m) {
  m.doc() = "quarn's native engine";
  nb::register_exception_translator([](const std::exception_ptr& error, void*) {
    try {
      std::rethrow_exception(error);
    } catch (const quarn::RunCancelled&) {
      PyErr_SetString(PyExc_KeyboardInterrupt, "profiling cancelled");
    }
  });
  quarn::bind_profile_state(m);
  quarn::bind_csv_run(m);
  quarn::bind_batch_run(m);
  quarn::bind_saved_states(m);
}
