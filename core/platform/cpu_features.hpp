// What the processor running this code supports, for the run-time choice of
// kernel variants (never the build machine's compile flags), and the switch
// that forces the scalar variants everywhere.
#pragma once

#include <cstdlib>

namespace quarn {

// __builtin_cpu_init is safe to repeat and needed when the first query runs
// before the runtime's own initialisation, e.g. from a static constructor.
#if defined(__x86_64__)
inline bool cpu_has_sse2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
}
inline bool cpu_has_popcnt_bmi() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
}
inline bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
inline bool cpu_has_avx2_fma() {
  return cpu_has_avx2() && __builtin_cpu_supports("fma");
}
inline bool cpu_has_avx512f() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}
inline bool cpu_has_avx512bw() {
  return cpu_has_avx512f() && __builtin_cpu_supports("avx512bw");
}
inline bool cpu_has_avx512dq() {
  return cpu_has_avx512f() && __builtin_cpu_supports("avx512dq");
}
inline bool cpu_has_avx512cd() {
  return cpu_has_avx512f() && __builtin_cpu_supports("avx512cd");
}
inline bool cpu_has_avx512vbmi2() {
  return cpu_has_avx512bw() && __builtin_cpu_supports("avx512vbmi2");
}
#else
inline bool cpu_has_sse2() {
  return false;
}
inline bool cpu_has_popcnt_bmi() {
  return false;
}
inline bool cpu_has_avx2() {
  return false;
}
inline bool cpu_has_avx2_fma() {
  return false;
}
inline bool cpu_has_avx512f() {
  return false;
}
inline bool cpu_has_avx512bw() {
  return false;
}
inline bool cpu_has_avx512dq() {
  return false;
}
inline bool cpu_has_avx512cd() {
  return false;
}
inline bool cpu_has_avx512vbmi2() {
  return false;
}
#endif

// QUARN_FORCE_SCALAR: only its first character counts, so "1" and "10" force
// the scalar variants while "0" and "" leave the choice to the processor. The
// environment is read on every call; callers that keep their choice read it
// once, when they choose.
inline bool scalar_variants_forced() {
  const char* force = std::getenv("QUARN_FORCE_SCALAR");
  return force != nullptr && force[0] == '1';
}

}  // namespace quarn
