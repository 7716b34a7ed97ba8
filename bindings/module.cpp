// The kevrola_core extension module. NB_MODULE gives multi-phase
// initialisation: no methods table, no per-module state, one execution slot
// and a declaration that sub-interpreters are not supported.
#include "bindings/bindings.hpp"

NB_MODULE(kevrola_core, m) {
  m.doc() = "quarn native core \u2014 a fast engine for exploratory data analysis";
  quarn::bind_result_classes(m);
  quarn::bind_profile_function(m);
  quarn::bind_arrow_profiler(m);
}
