// The `mdrScanWeighted` entry point: one range of combination ranks of one
// order scored by per-individual weights (whole numbers, one per row of the
// packed genotypes), with the same top list as `mdrScan`.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "r_boundary.h"
#include "r_packed_object.h"
#include "weighted.h"

namespace {

// The kinds of analysis as R numbers them: how each labels its cells and
// scores a combination. Survival residuals (observed less expected events)
// are labelled by their sign, as case-control scores are, and ranked by t.
struct WeightedKind {
  varnok::WeightedLabel label;
  varnok::WeightedScore score;
};
constexpr WeightedKind kWeightedKinds[] = {
    {varnok::WeightedLabel::SignOfSum, varnok::WeightedScore::BalancedAccuracy},  // 0: case-control
    {varnok::WeightedLabel::AboveMean, varnok::WeightedScore::TwoSampleT},        // 1: quantitative
    {varnok::WeightedLabel::SignOfSum, varnok::WeightedScore::TwoSampleT}};       // 2: survival

varnok::WeightedRule ruleArg(SEXP kindArg, SEXP boundaryHighArg, bool halves = false) {
  const int kind = varnok::integerArg(kindArg);
  if (kind < 0 || kind > 2) Rcpp::stop("'kind' must be 0, 1 or 2");
  varnok::WeightedRule rule;
  rule.label = kWeightedKinds[kind].label;
  rule.score = kWeightedKinds[kind].score;
  const int boundary = Rcpp::as<int>(boundaryHighArg);
  rule.boundaryHigh = boundary == NA_INTEGER ? varnok::defaultBoundaryHigh(rule.label) : boundary != 0;
  rule.halves = halves;
  return rule;
}

// The weights, checked: whole numbers small enough that every cell sum and
// every total is exact (see kExactSum).
std::vector<double> weightsArg(SEXP x, std::uint64_t n) {
  if (TYPEOF(x) != REALSXP || static_cast<std::uint64_t>(Rf_xlength(x)) != n) {
    Rcpp::stop("'weights' must be a double vector with one weight per packed individual");
  }
  const double* w = REAL(x);
  const double limit = n == 0 ? 0 : std::floor(varnok::kExactSum / static_cast<double>(n));
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!(std::fabs(w[i]) <= limit) || w[i] != std::floor(w[i])) {
      Rcpp::stop("'weights' must be whole numbers of magnitude at most 2^53 / N");
    }
  }
  return std::vector<double>(w, w + n);
}

}  // namespace

// `kind` 0: case-control (sign of the sum, balanced accuracy; the packed
// status must be 0 and 1 only); 1: quantitative (mean against the overall
// mean, two-sample t); 2: survival (sign of the sum, two-sample t).
// `boundaryHigh`: NA for the default side of a cell whose sum is exactly on
// the boundary, else TRUE (high) or FALSE (low).
extern "C" SEXP mdrScanWeighted(SEXP packedArg, SEXP orderArg, SEXP weightsArg_, SEXP kindArg,
                                SEXP boundaryHighArg, SEXP topSizeArg, SEXP fromArg, SEXP toArg, SEXP anchorArg,
                                SEXP threadsArg, SEXP cpuPathArg) {
  VARNOK_BEGIN
  const varnok::PackedSnps snps = varnok::packedArg(packedArg);
  varnok::WeightedRequest request;
  request.order = varnok::orderArg(orderArg);
  request.rule = ruleArg(kindArg, boundaryHighArg);
  if (request.rule.score == varnok::WeightedScore::BalancedAccuracy && snps.classSize[varnok::kOther] != 0) {
    Rcpp::stop("case-control weighted scans need a status of 0 and 1 only");
  }
  const int topSize = varnok::integerArg(topSizeArg);
  if (topSize < 1) Rcpp::stop("'topSize' must be at least 1");
  request.topSize = static_cast<std::uint64_t>(topSize);
  request.from = varnok::rankArg(fromArg, "'from' must be a whole rank of 0 or more");
  request.to = varnok::rankArg(toArg, "'to' must be a whole rank of 0 or more");
  request.anchored = varnok::anchorArg(anchorArg, snps.snps, request.anchor);
  const unsigned threads = varnok::threadsArg(threadsArg);
  const varnok::CpuPath path = varnok::chooseCpuPath(varnok::integerArg(cpuPathArg));
  const std::vector<double> weights = weightsArg(weightsArg_, snps.individuals);
  const varnok::WeightPlanes planes(snps, weights.data());
  return varnok::scanList(varnok::weightedScan(snps, planes, request, path, threads), request.order);
  VARNOK_END
}

// The labels of a table's cells from their weight sums and individuals
// (whole numbers, as the scans hold them): TRUE where a cell is high, by the
// rule the scans apply. Cells without individuals are low. `halves`: TRUE
// to form the rule's products from two 64-bit halves (a check of them).
extern "C" SEXP mdrWeightedLabels(SEXP sumsArg, SEXP countsArg, SEXP kindArg, SEXP boundaryHighArg,
                                  SEXP halvesArg) {
  VARNOK_BEGIN
  if (TYPEOF(halvesArg) != LGLSXP || Rf_xlength(halvesArg) != 1 || LOGICAL(halvesArg)[0] == NA_LOGICAL) {
    Rcpp::stop("'halves' must be TRUE or FALSE");
  }
  const varnok::WeightedRule rule = ruleArg(kindArg, boundaryHighArg, LOGICAL(halvesArg)[0] != 0);
  if (TYPEOF(sumsArg) != REALSXP || TYPEOF(countsArg) != REALSXP || Rf_xlength(sumsArg) != Rf_xlength(countsArg)) {
    Rcpp::stop("'sums' and 'counts' must be double vectors of one length");
  }
  const R_xlen_t n = Rf_xlength(sumsArg);
  const double* sums = REAL(sumsArg);
  const double* counts = REAL(countsArg);
  // Whole numbers whose magnitudes add up to at most 2^53 (as the scans'
  // weights ensure): every partial total is then exact in doubles, and the
  // products the rule forms of a sum with a count are exact in 128 bits.
  const double limit = varnok::kExactSum;
  double total = 0, everyone = 0, magnitudes = 0;
  for (R_xlen_t i = 0; i < n; ++i) {
    if (!(std::fabs(sums[i]) <= limit) || sums[i] != std::floor(sums[i]) || !(counts[i] >= 0 && counts[i] <= limit) ||
        counts[i] != std::floor(counts[i])) {
      Rcpp::stop("'sums' and 'counts' must be whole numbers of magnitude at most 2^53");
    }
    total += sums[i];
    everyone += counts[i];
    magnitudes += std::fabs(sums[i]);
  }
  if (!(magnitudes <= limit && everyone <= limit)) {
    Rcpp::stop("'sums' and 'counts' must each add up to at most 2^53 in magnitude");
  }
  Rcpp::LogicalVector high(n);
  for (R_xlen_t i = 0; i < n; ++i) {
    const std::int64_t count = static_cast<std::int64_t>(counts[i]);
    high[i] = count > 0 && rule.high(static_cast<std::int64_t>(sums[i]), count, static_cast<std::int64_t>(total),
                                     static_cast<std::int64_t>(everyone));
  }
  return high;
  VARNOK_END
}
