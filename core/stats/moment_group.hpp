// The summaries of groups of kMomentGroupSize values for the column moments
// (column_accumulator.hpp): each value put on the running unit, and each
// group's own mean and central sums of powers 2, 3 and 4, its extremes and
// whether every value is finite on the unit. This is most of what a long
// numeric column costs, and the one part of the moments that comes in
// processor-specific variants.
//
// The sums are kept in four partial sums, value j in partial j mod 4, each
// added in the order of the values and starting from zero, and the partials
// are combined as (p0 + p1) + (p2 + p3). A variant of four lanes runs that
// exact sequence of roundings, one partial per lane (an eight-lane variant
// takes two groups at once), with no fused
// multiply-add (each product is rounded before it is added), so every
// variant gives the scalar kernel's sums to the bit. A variant is chosen
// once, at run time, from what the processor reports.
//
// Nothing here depends on the running moments, only on the unit: whether a
// group fits the running mean is settled afterwards from its extremes
// (ColumnAccumulator::group_fits), so the summaries of a run of groups are
// computed in one call, none waiting for the previous group's combination.
#pragma once

#include <cstddef>
#include <vector>

namespace quarn {

inline constexpr size_t kMomentGroupSize = 16;
// The most groups one kernel call summarises (a caller's buffer size).
inline constexpr size_t kMomentGroupsPerCall = 16;

struct MomentGroupSums {
  double mean = 0.0;  // of the values on the unit
  double m2 = 0.0;
  double m3 = 0.0;
  double m4 = 0.0;
  // The group's smallest and largest value (either zero when the extreme is
  // a zero); meaningful only when `finite`.
  double lowest = 0.0;
  double highest = 0.0;
  // Every value, put on the unit, is a finite number.
  bool finite = false;
};

// Summarises the `groups` groups xs[16 g .. 16 g + 16) on the unit
// y = (x - shift) * inverse_scale into out[0..groups); groups is at most
// kMomentGroupsPerCall. The sums of a group that is not finite are
// unspecified.
using MomentGroupKernel = void (*)(const double* xs, size_t groups, double shift,
                                   double inverse_scale, MomentGroupSums* out);

void moment_groups_scalar(const double* xs, size_t groups, double shift, double inverse_scale,
                          MomentGroupSums* out);
void moment_groups_avx2(const double* xs, size_t groups, double shift, double inverse_scale,
                        MomentGroupSums* out);
void moment_groups_avx512(const double* xs, size_t groups, double shift, double inverse_scale,
                          MomentGroupSums* out);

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
