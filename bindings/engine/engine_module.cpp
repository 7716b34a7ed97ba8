// quarn._engine: the quarn package's own binding of the native core. Unlike
// kevrola_core it releases the interpreter lock while native work runs,
// can be cancelled and watched from another thread, prints nothing, and
// returns the mergeable state of a run rather than a finished record.
#include <cstring>
#include <stdexcept>

#include "bindings/engine/profile_state.hpp"
#include "core/engine/run_control.hpp"

namespace nb = nanobind;

NB_MODULE(_engine, m) {
  m.doc() = "quarn's native engine";
  // Messages name paths and columns, which need not be UTF-8: they are
  // decoded with U+FFFD for what does not fit, never raised as a decoding
  // error in place of the real one.
  nb::register_exception_translator([](const std::exception_ptr& error, void*) {
    const auto raise = [](PyObject* type, const char* message) {
      PyObject* text =
          PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "replace");
      if (text == nullptr) return;
      PyErr_SetObject(type, text);
      Py_DECREF(text);
    };
    try {
      std::rethrow_exception(error);
    } catch (const quarn::RunCancelled&) {
      PyErr_SetString(PyExc_KeyboardInterrupt, "profiling cancelled");
    } catch (const nb::builtin_exception&) {
      throw;  // nanobind's own (TypeError and the like) keep their type
    } catch (const std::invalid_argument& e) {
      raise(PyExc_ValueError, e.what());
    } catch (const std::overflow_error& e) {
      raise(PyExc_OverflowError, e.what());
    } catch (const std::runtime_error& e) {
      raise(PyExc_RuntimeError, e.what());
    }
  });
  quarn::bind_profile_state(m);
  quarn::bind_csv_run(m);
  quarn::bind_batch_run(m);
  quarn::bind_saved_states(m);
}
