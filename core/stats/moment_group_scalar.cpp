#include "core/stats/moment_group.hpp"

#include <cmath>

namespace quarn {

bool moment_group_scalar(const double* xs, double shift, double inverse_scale, double shifted_mean,
                         double limit, MomentGroupSums& out) {
  constexpr size_t G = kMomentGroupSize;
  double y[G];
  bool fits = true;
  for (size_t j = 0; j < G; ++j) {
    y[j] = (xs[j] - shift) * inverse_scale;
    fits &= std::fabs(y[j] - shifted_mean) <= limit;
  }
  if (!fits) return false;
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
  out.mean = mean;
  out.m2 = (s2[0] + s2[1]) + (s2[2] + s2[3]);
  out.m3 = (s3[0] + s3[1]) + (s3[2] + s3[3]);
  out.m4 = (s4[0] + s4[1]) + (s4[2] + s4[3]);
  return true;
}

}  // namespace quarn
