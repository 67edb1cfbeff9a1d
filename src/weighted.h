// Scans whose genotype cells are judged by a sum of per-individual weights
// instead of a ratio of cases to controls: residual scores of a null model
// of the covariates (case-control status, survival: martingale residuals)
// or a quantitative trait. The weights are whole numbers (fixed point,
// rounded once by the caller), so a cell's sum is exact in any order of
// addition. They are held as bit planes over the packed individuals: bit b
// of every individual's weight less the smallest weight. A cell's sum is
// then sum_b 2^b x popcount(cell AND plane b), the smallest weight times its
// individuals added back.
#ifndef VARNOK_WEIGHTED_H
#define VARNOK_WEIGHTED_H

#include <cstdint>
#include <vector>

#include "bitplanes.h"
#include "cpu.h"
#include "ranked_top.h"
#include "wide_integers.h"

namespace varnok {

// Weights whose magnitude times N stays within 2^53: every cell sum and the
// total are then exact in 64-bit integers and in doubles alike. The product
// of a sum with a count that a quantitative cell is judged by is formed in
// 128 bits, and so are the sums of squared weights.
constexpr double kExactSum = 9007199254740992.0;  // 2^53

// The weights of the packed individuals as bit planes.
struct WeightPlanes {
  WeightPlanes(const PackedSnps& snps, const double* rowWeights);
  std::vector<std::uint64_t> planes;   // plane b at b * wordsPerPlane
  std::vector<std::uint64_t> shifted;  // weight less the smallest, per bit position
  std::vector<WideU128> squares;       // weight squared, per bit position
  std::int64_t smallest = 0;
  std::uint64_t largest = 0;           // largest weight less the smallest
  unsigned bits = 0;
  WideU128 totalSquares;
};

// How a cell is labelled, from its weight sum and individuals.
enum class WeightedLabel {
  // High when the cell's sum is above 0 (case-control scores).
  SignOfSum,
  // High when the cell's mean is at least the mean of everybody genotyped at
  // the combination (a quantitative trait).
  AboveMean
};

// How a labelled combination is scored.
enum class WeightedScore {
  // Balanced accuracy against the status: the seven scores.
  BalancedAccuracy,
  // The pooled-variance two-sample t statistic between the individuals of
  // high and of low cells. Scores: individuals high, low, their weight
  // sums, 0, 0, t.
  TwoSampleT
};

// Where a cell whose sum lies exactly on the boundary goes, and the rule
// itself: the one place a weighted cell is labelled. `sum` and `count` are
// the cell's; `total` and `everyone` those of every genotyped individual
// (the boundary is 0 for sign labels, the overall mean otherwise). For a
// given count and combination a cell is high from one sum up, so a cell
// whose sum is known to lie in a range is labelled once the range lies on
// one side of that sum.
struct WeightedRule {
  WeightedLabel label;
  WeightedScore score;
  bool boundaryHigh;
  // The portable two-halves products even where the compiler has its own
  // 128-bit integers: a check of the one against the other.
  bool halves = false;
  // The smallest sum at which a cell of `count` (at least 1, at most
  // `everyone`) individuals is high: above 0 (at least 0 with
  // boundaryHigh); times `everyone` above (at least) count x total.
  std::int64_t lowestHigh(std::int64_t count, std::int64_t total, std::int64_t everyone) const {
    const std::int64_t above = boundaryHigh ? 0 : 1;
    if (label == WeightedLabel::SignOfSum) return above;
    if (halves) return leastMultipleByHalves(above, count, total, everyone);
    return leastMultiple<WideU128>(above, count, total, everyone);
  }
  bool high(std::int64_t sum, std::int64_t count, std::int64_t total, std::int64_t everyone) const {
    return sum >= lowestHigh(count, total, everyone);
  }

private:
  // The least s with s x everyone >= above + count x total, the product in
  // 128 bits; the quotient is within |total| + 1 as count <= everyone.
  template <class U128>
  static std::int64_t leastMultiple(std::int64_t above, std::int64_t count, std::int64_t total,
                                    std::int64_t everyone) {
    const std::uint64_t magnitude = total < 0 ? 0 - static_cast<std::uint64_t>(total) : static_cast<std::uint64_t>(total);
    const std::uint64_t e = static_cast<std::uint64_t>(everyone);
    U128 product = U128::product(static_cast<std::uint64_t>(count), magnitude);
    if (total >= 0) {
      product += U128::of(static_cast<std::uint64_t>(above) + e - 1);
      return static_cast<std::int64_t>(product.quotient(e));
    }
    product -= U128::of(static_cast<std::uint64_t>(above));  // at least count >= 1 >= above
    return -static_cast<std::int64_t>(product.quotient(e));
  }
  // The same from two 64-bit halves, out of line: the scans' cells never
  // take it.
  static std::int64_t leastMultipleByHalves(std::int64_t above, std::int64_t count, std::int64_t total,
                                            std::int64_t everyone);
};

// The default side of the boundary: sums of exactly 0 are low (the ratio
// rule's "above"); a mean equal to the overall mean is high ("at least").
inline bool defaultBoundaryHigh(WeightedLabel label) { return label == WeightedLabel::AboveMean; }

struct WeightedRequest {
  unsigned order;          // 1 to 4
  WeightedRule rule;
  std::uint64_t topSize;   // at least 1
  std::uint64_t from, to;  // ranks [from, to) as mdrScan numbers them, `to` clamped
  bool anchored;
  std::uint32_t anchor;
};

// The range's top list (score descending, then rank), from `threads` worker
// threads each scanning a part of the range; the calling thread answers
// interrupts. The same list for any number of threads.
ScanResult weightedScan(const PackedSnps& snps, const WeightPlanes& weights, const WeightedRequest& request,
                        CpuPath path, unsigned threads);

}  // namespace varnok

#endif
