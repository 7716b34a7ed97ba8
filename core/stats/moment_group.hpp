// The summary of a group of kMomentGroupSize values for the column moments
// (column_accumulator.hpp): each value put on the running unit, checked to
// fit it, and the group's own mean and central sums of powers 2, 3 and 4.
// This is most of what a long numeric column costs, and the one part of the
// moments that comes in processor-specific variants.
//
// The sums are kept in four partial sums, value j in partial j mod 4, each
// added in the order of the values and starting from zero, and the partials
// are combined as (p0 + p1) + (p2 + p3). A variant of four lanes runs that
// exact sequence of roundings, one partial per lane, with no fused
// multiply-add (each product is rounded before it is added), so every
// variant gives the scalar kernel's sums to the bit. A variant is chosen
// once, at run time, from what the processor reports.
#pragma once

#include <cstddef>
#include <vector>

namespace quarn {

inline constexpr size_t kMomentGroupSize = 16;

struct MomentGroupSums {
  double mean = 0.0;  // of the values on the unit
  double m2 = 0.0;
  double m3 = 0.0;
  double m4 = 0.0;
};

// Puts xs[0..16) on the unit, y = (x - shift) * inverse_scale, and returns
// false when a y is not finite or lies more than `limit` from
// `shifted_mean` (the value by value path then takes the group); otherwise
// fills `out` with the mean and central sums of the y.
using MomentGroupKernel = bool (*)(const double* xs, double shift, double inverse_scale,
                                   double shifted_mean, double limit, MomentGroupSums& out);

bool moment_group_scalar(const double* xs, double shift, double inverse_scale, double shifted_mean,
                         double limit, MomentGroupSums& out);
bool moment_group_avx2(const double* xs, double shift, double inverse_scale, double shifted_mean,
                       double limit, MomentGroupSums& out);

struct MomentGroupVariant {
  const char* name;
  MomentGroupKernel kernel;
};

// The variants this processor can execute, scalar first.
std::vector<MomentGroupVariant> supported_moment_group_kernels();

// The variant the moments use: the last supported one, or the scalar one
// under QUARN_FORCE_SCALAR; chosen on the first call.
MomentGroupKernel moment_group_kernel();

}  // namespace quarn
