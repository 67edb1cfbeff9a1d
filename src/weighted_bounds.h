// Upper bounds on the balanced accuracy a weighted case-control scan can
// give a combination, from its cells' case and control counts alone: a
// combination whose bound is below what the top list asks is never
// labelled by its weights. Whatever the labels, the accuracy is
//   1/2 + 1/2 sum over high cells of (cases / all cases - controls / all controls),
// largest where exactly the cells whose share of the cases exceeds their
// share of the controls are high (their case-to-control ratio above the
// combination's own).
//
// Rounding: scoresOf forms the accuracy from two quotients and one sum, each
// rounded once, of values at most 2, so its double lies within 2.3e-16 of
// the exact accuracy, for any labelling. The bounds add 1e-12 and round
// their own terms up by far more than their rounding: a bound below an
// accuracy that the rounded score of some labelling reaches is impossible.
#ifndef VARNOK_WEIGHTED_BOUNDS_H
#define VARNOK_WEIGHTED_BOUNDS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "bitplanes.h"
#include "cells.h"

namespace varnok {

// What the bounds add for the rounding of the scores (see above).
constexpr double kRoundingMargin = 1e-12;

// The bound from every cell's counts by class (`cells` cells, status "other"
// absent): the best labelling's rounded accuracy plus the margin. NaN where
// the cells hold no case or no control, as the score is: it prunes nothing.
inline double balancedAccuracyBound(const std::int64_t (*classCount)[kClasses], unsigned cells) {
  std::uint64_t cases = 0, controls = 0;
  for (unsigned i = 0; i < cells; ++i) {
    cases += static_cast<std::uint64_t>(classCount[i][kCase]);
    controls += static_cast<std::uint64_t>(classCount[i][kControl]);
  }
  std::uint64_t tp = 0, fp = 0;
  for (unsigned i = 0; i < cells; ++i) {
    const std::uint64_t c = static_cast<std::uint64_t>(classCount[i][kCase]);
    const std::uint64_t k = static_cast<std::uint64_t>(classCount[i][kControl]);
    const std::uint64_t high = c * controls > k * cases;  // counts below 2^32: exact
    tp += high * c;
    fp += high * k;
  }
  return balancedAccuracyOf(tp, fp, cases, controls) + kRoundingMargin;
}

// The bound from a tally under a fixed ratio rule instead: `tp`, `fp`,
// `cases`, `controls` of the cells labelled high exactly where their ratio of
// cases to controls exceeds a / b (a, b > 0 and every count below 2^31). The
// cells the best labelling labels otherwise have ratios r between a / b and
// the combination's cases / controls, rho, and each adds
// controls_c |r - rho| / cases <= controls_c |a / b - rho| / cases, at most
// |a controls - b cases| / (2 b cases) in all (halved as the accuracy is).
// Infinity where the combination holds no case or no control.
inline double balancedAccuracyBound(std::uint64_t tp, std::uint64_t fp, std::uint64_t cases, std::uint64_t controls,
                                    std::int64_t a, std::int64_t b) {
  if (cases == 0 || controls == 0) return std::numeric_limits<double>::infinity();
  const std::int64_t gap = std::llabs(a * static_cast<std::int64_t>(controls) - b * static_cast<std::int64_t>(cases));
  const double slack = static_cast<double>(gap) / (2.0 * static_cast<double>(b) * static_cast<double>(cases));
  return balancedAccuracyOf(tp, fp, cases, controls) + slack * (1 + 1e-9) + kRoundingMargin;
}

// The t statistic between high and low individuals (pooled variance) is
// sqrt((n - 2) B / (T - B)) where T - B is positive, B the between-group sum
// of squares and T the total sum of squares about the mean of the n
// genotyped individuals; it grows with B. Any split of cells into two groups
// has B at most the between-cell sum of squares, sum_c D_c^2 / n_c with D_c
// the cell's sum less n_c times the overall mean; a cell whose sum is known
// to lie in [lo, hi] adds at most the larger of its ends' terms. Shifting
// every weight by one amount changes neither B nor T, so the shifted sums
// serve. The terms' sum and the result are rounded up by 1e-9, relatively, and
// T down, by far more than their rounding (and the score's own).
class BetweenCellsBound {
public:
  // `shiftedTotal` and `everyone`: the shifted sum and individuals of all
  // genotyped; `totalSquares`: the sum of their squared (unshifted)
  // weights, `total` their (unshifted) sum.
  // `reciprocals[n]` is 1 / n for 0 < n < `reciprocalsUpTo`, rounded to
  // the nearest double: a cell's term is then a product, not a quotient,
  // within three roundings of the exact one.
  BetweenCellsBound(double shiftedTotal, std::int64_t everyone, double totalSquares, double total,
                    const double* reciprocals, std::int64_t reciprocalsUpTo)
      : mean_(shiftedTotal / static_cast<double>(everyone)), everyone_(everyone), reciprocals_(reciprocals),
        reciprocalsUpTo_(reciprocalsUpTo) {
    const double centring = total * (total / static_cast<double>(everyone));
    totalLeast_ = (totalSquares - centring) - 1e-9 * (totalSquares + std::fabs(centring));
  }
  void start() { between_ = 0; }
  // A cell of `count` individuals whose shifted sum lies in [lo, hi].
  void add(std::int64_t count, std::int64_t lo, std::int64_t hi) {
    if (count == 0) return;
    const double n = static_cast<double>(count), centre = n * mean_;
    const double far = std::max(std::fabs(static_cast<double>(hi) - centre), std::fabs(static_cast<double>(lo) - centre));
    // The centre and the ends are within a few units of their exact values.
    const double deviation = far * (1 + 1e-9) + 1e-9 * (static_cast<double>(hi) + centre) + 4;
    const double reciprocal = count < reciprocalsUpTo_ ? reciprocals_[count] : 1.0 / n;
    between_ += deviation * deviation * reciprocal;
  }
  // Whether no split of the cells added reaches a t statistic of `entry`
  // (positive): the squared bound, (n - 2) B / (T - B), against entry^2,
  // compared without a quotient or a root and with a margin far above
  // their rounding. False where B reaches T: no bound.
  bool below(double entry) const {
    if (everyone_ <= 2) return false;
    // The terms' own 1e-9 is applied to their sum, once.
    const double between = between_ * (1 + 1e-9);
    if (!(between < totalLeast_)) return false;
    return static_cast<double>(everyone_ - 2) * between * (1 + 4e-9) < entry * entry * (totalLeast_ - between);
  }

private:
  double mean_;
  std::int64_t everyone_;
  const double* reciprocals_;
  std::int64_t reciprocalsUpTo_;
  double totalLeast_;
  double between_ = 0;
};

}  // namespace varnok

#endif
