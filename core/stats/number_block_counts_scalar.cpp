// Two values at a time in a pair of lanes (plain vector types: SSE2 on every
// x86-64): every test is one compare, a lane's count goes down by its
// all-ones mask. A number is an exact integer when adding and taking away
// 2^52 leaves its magnitude as it was (rounding drops any fraction below
// 2^52; from 2^52 on every double is an integer), and it is below 2^53.
#include <cmath>
#include <cstring>
#include <limits>

#include "core/stats/number_block_counts.hpp"

namespace quarn {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwoTo52 = 4503599627370496.0;
constexpr double kTwoTo53 = 9007199254740992.0;

}  // namespace

void count_numbers_one_by_one(const double* xs, size_t from, size_t n, NumberBlockCounts& counts) {
  for (size_t i = from; i < n; ++i) {
    const double x = xs[i];
    const double magnitude = std::fabs(x);
    const bool integer = magnitude < kTwoTo53 &&
                         (magnitude >= kTwoTo52 || (magnitude + kTwoTo52) - kTwoTo52 == magnitude);
    counts.zeros += x == 0.0 ? 1 : 0;
    counts.negatives += x < 0.0 && x != -kInf ? 1 : 0;
    counts.positive_infinities += x == kInf ? 1 : 0;
    counts.negative_infinities += x == -kInf ? 1 : 0;
    counts.not_a_number += std::isnan(x) ? 1 : 0;
    counts.fractional += !integer && std::isfinite(x) ? 1 : 0;
  }
}

NumberBlockCounts count_block_numbers_scalar(const double* xs, size_t n) {
  using Lanes = double __attribute__((vector_size(16)));
  using Counts = int64_t __attribute__((vector_size(16)));
  const Lanes zero = {0.0, 0.0}, inf = {kInf, kInf}, minus_inf = {-kInf, -kInf};
  const Lanes two_to_52 = {kTwoTo52, kTwoTo52}, two_to_53 = {kTwoTo53, kTwoTo53};
  Counts zeros = {}, below = {}, positive = {}, negative = {}, nan = {}, fractional = {};
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    Lanes x;
    std::memcpy(&x, xs + i, sizeof x);
    const Lanes magnitude = x < zero ? -x : x;
    // Strict IEEE arithmetic (no fast-math) keeps both roundings.
    const Lanes rounded = (magnitude + two_to_52) - two_to_52;
    const Counts whole = (magnitude >= two_to_52) | (rounded == magnitude);
    const Counts finite = magnitude < inf;
    const Counts integer = whole & (magnitude < two_to_53);
    zeros += x == zero;
    below += x < zero;
    positive += x == inf;
    negative += x == minus_inf;
    nan += x != x;
    fractional += finite & ~integer;
  }
  NumberBlockCounts counts;
  // The masks are -1 per true lane: the sums are negative counts.
  counts.zeros = -(zeros[0] + zeros[1]);
  counts.positive_infinities = -(positive[0] + positive[1]);
  counts.negative_infinities = -(negative[0] + negative[1]);
  counts.negatives = -(below[0] + below[1]) - counts.negative_infinities;
  counts.not_a_number = -(nan[0] + nan[1]);
  counts.fractional = -(fractional[0] + fractional[1]);
  count_numbers_one_by_one(xs, i, n, counts);
  return counts;
}

}  // namespace quarn
