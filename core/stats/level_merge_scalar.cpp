// The portable level merge: a linear merge without a branch on the items.
#include <cstring>
#include <limits>

#include "core/stats/level_merge.hpp"

namespace quarn {

// Written with conditional moves: on random data a branch here is
// mispredicted half the time. A step waits for the one before it (which
// side moved decides the next load), so the smallest items are placed from
// the front and the largest from the back in the same loop, two
// independent chains. Both runs are copied between infinities, which no
// item equals, so neither end needs a bound: the front never takes a +inf
// while finite items are left, the back never a -inf. The copies also let
// `out` be `a`.
void merge_levels_scalar(const double* a, uint32_t na, const double* b, uint32_t nb, double* out,
                         double* scratch) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double* b_run = scratch + 1;
  double* a_run = b_run + nb + 2;
  // An empty run may come as a null pointer, which memcpy must not get.
  if (nb > 0) std::memcpy(b_run, b, sizeof(double) * nb);
  if (na > 0) std::memcpy(a_run, a, sizeof(double) * na);
  b_run[-1] = -kInf;
  b_run[nb] = kInf;
  a_run[-1] = -kInf;
  a_run[na] = kInf;
  const uint32_t total = na + nb;
  const double* front_b = b_run;
  const double* front_a = a_run;
  const double* back_b = b_run + nb - 1;
  const double* back_a = a_run + na - 1;
  double* front_out = out;
  double* back_out = out + total - 1;
  for (uint32_t step = 0; step < total / 2; ++step) {
    // Equal items keep a's first, from either end.
    const bool take_b = *front_b < *front_a;
    *front_out++ = take_b ? *front_b : *front_a;
    front_b += take_b ? 1 : 0;
    front_a += take_b ? 0 : 1;
    const bool take_a = *back_a > *back_b;
    *back_out-- = take_a ? *back_a : *back_b;
    back_a -= take_a ? 1 : 0;
    back_b -= take_a ? 0 : 1;
  }
  if (total % 2 != 0) *front_out = *front_b < *front_a ? *front_b : *front_a;
}

}  // namespace quarn
