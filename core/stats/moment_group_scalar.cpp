/*
 * Reduces each group of kMomentGroupSize numbers to one output record: mean, sums of the second to
 * fourth powers of the deviations, extremes and a finite flag. Moments are taken on shifted and
 * scaled values, extremes on the raw ones.
 */
#include <cmath>

#include "core/stats/moment_group.hpp"

namespace quarn {

void moment_groups_scalar(const double* xs, size_t groups, double shift, double inverse_scale,
                          MomentGroupSums* out) {
  constexpr size_t G = kMomentGroupSize;
  for (size_t g = 0; g < groups; ++g, xs += G) {
    double y[G];
    bool finite = true;
    // A NaN fails both comparisons, so a later one is passed over while one in xs[0] stays as both
    // extremes.
    double lowest = xs[0], highest = xs[0];
    for (size_t j = 0; j < G; ++j) {
      y[j] = (xs[j] - shift) * inverse_scale;
      finite &= std::isfinite(y[j]);
      lowest = xs[j] < lowest ? xs[j] : lowest;
      highest = xs[j] > highest ? xs[j] : highest;
    }
    // Value j goes to lane j % 4, and the lanes add as (0+1)+(2+3); another order could round
    // differently.
    double sum[4] = {0, 0, 0, 0};
    for (size_t j = 0; j < G; j += 4) {
      for (size_t k = 0; k < 4; ++k) sum[k] += y[j + k];
    }
    const double mean = ((sum[0] + sum[1]) + (sum[2] + sum[3])) * (1.0 / G);
    double s2[4] = {0, 0, 0, 0}, s3[4] = {0, 0, 0, 0}, s4[4] = {0, 0, 0, 0};
    for (size_t j = 0; j < G; j += 4) {
      for (size_t k = 0; k < 4; ++k) {
        const double d = y[j + k] - mean;
        const double d2 = d * d;
        s2[k] += d2;
        s3[k] += d2 * d;
        s4[k] += d2 * d2;
      }
    }
    MomentGroupSums& sums = out[g];
    sums.mean = mean;
    sums.m2 = (s2[0] + s2[1]) + (s2[2] + s2[3]);
    sums.m3 = (s3[0] + s3[1]) + (s3[2] + s3[3]);
    sums.m4 = (s4[0] + s4[1]) + (s4[2] + s4[3]);
    sums.lowest = lowest;
    sums.highest = highest;
    sums.finite = finite;
  }
}

}  // namespace quarn
