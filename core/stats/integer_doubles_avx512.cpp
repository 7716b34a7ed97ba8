// Eight values at a time by the AVX-512DQ conversion, which rounds by the
// current mode as the scalar conversion does. Compiled for AVX-512F and DQ
// per function; only called after the processor reported both.
#include "core/stats/integer_doubles.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

namespace quarn {

__attribute__((target("avx512f,avx512dq"))) void integer_doubles_avx512(const int64_t* vs, size_t n,
                                                                        double* out) {
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    _mm512_storeu_pd(out + k, _mm512_cvtepi64_pd(_mm512_loadu_si512(vs + k)));
  }
  if (k < n) integer_doubles_scalar(vs + k, n - k, out + k);
}

}  // namespace quarn

#else

namespace quarn {
void integer_doubles_avx512(const int64_t* vs, size_t n, double* out) {
  integer_doubles_scalar(vs, n, out);
}
}  // namespace quarn

#endif
