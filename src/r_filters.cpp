// The entry points of the Relief-family SNP filters: `mdrReliefScores`
// scores SNPs of packed genotypes, `mdrReliefDistances` gives the distances
// between individuals they rest on.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "r_boundary.h"
#include "r_packed_object.h"
#include "relief.h"

namespace {

// 1-based packed columns, or NULL for every SNP.
std::vector<std::uint32_t> snpsArg(SEXP x, const varnok::PackedSnps& packed) {
  std::vector<std::uint32_t> snps;
  if (Rf_isNull(x)) {
    for (std::uint32_t j = 0; j < packed.snps; ++j) snps.push_back(j);
    return snps;
  }
  if (TYPEOF(x) != INTSXP) Rcpp::stop("'snps' must be an integer vector of packed columns");
  for (R_xlen_t k = 0; k < Rf_xlength(x); ++k) {
    const int j = INTEGER(x)[k];
    if (j < 1 || static_cast<std::uint32_t>(j) > packed.snps) Rcpp::stop("'snps' must be columns of the packed SNPs");
    snps.push_back(static_cast<std::uint32_t>(j - 1));
  }
  return snps;
}

varnok::ReliefMethod methodArg(SEXP x) {
  const std::string method = Rcpp::as<std::string>(x);
  if (method == "relieff") return varnok::ReliefMethod::ReliefF;
  if (method == "surf") return varnok::ReliefMethod::Surf;
  if (method == "surfstar") return varnok::ReliefMethod::SurfStar;
  if (method == "multisurf") return varnok::ReliefMethod::MultiSurf;
  Rcpp::stop("'method' must be \"relieff\", \"surf\", \"surfstar\" or \"multisurf\"");
}

SEXP counts(const std::vector<std::uint32_t>& x) {
  std::vector<std::int32_t> values(x.begin(), x.end());
  return varnok::newIntegers(values.data(), static_cast<R_xlen_t>(values.size()));
}

// Bytes that can be had: a number, Inf for no limit.
double memoryLimitArg(SEXP x) {
  const double limit = varnok::doubleArg(x);
  if (std::isnan(limit) || limit < 0) Rcpp::stop("'memoryLimit' must be a number of bytes, Inf for no limit");
  return limit;
}

// mdrReliefScores' work, with at most `startable` worker threads started.
SEXP reliefEntry(SEXP packedArg, SEXP snpsArg_, SEXP methodArg_, SEXP neighboursArg, SEXP threadsArg,
                 SEXP cpuPathArg, unsigned startable, double memoryLimit = std::numeric_limits<double>::infinity()) {
  const varnok::PackedSnps packed = varnok::packedArg(packedArg);
  varnok::ReliefRequest request;
  request.snps = snpsArg(snpsArg_, packed);
  request.method = methodArg(methodArg_);
  const int k = varnok::integerArg(neighboursArg);
  if (k < 1) Rcpp::stop("'k' must be at least 1");
  request.neighbours = static_cast<unsigned>(k);
  request.threads = varnok::threadsArg(threadsArg);
  request.path = varnok::chooseCpuPath(varnok::integerArg(cpuPathArg));
  request.startable = startable;
  request.memoryLimit = memoryLimit;
  const varnok::ReliefResult result = varnok::reliefScores(packed, request);
  Rcpp::List out;
  Rcpp::RObject scores(varnok::newVector(REALSXP, static_cast<R_xlen_t>(result.scores.size())));
  std::copy(result.scores.begin(), result.scores.end(), REAL(scores));
  varnok::assignValue(out, "scores", scores);
  const char* names[varnok::kNeighbourSets] = {"nearHits", "nearMisses", "farHits", "farMisses"};
  for (unsigned s = 0; s < varnok::kNeighbourSets; ++s) varnok::assignValue(out, names[s], counts(result.setSize[s]));
  return out;
}

}  // namespace

// Scores of the SNPs `snps`, measuring distances over those SNPs only:
// "scores", and per individual (in packing order) the sizes of its
// neighbour sets "nearHits", "nearMisses", "farHits", "farMisses". A filter
// that needs more than `memoryLimit` bytes stops before any work.
extern "C" SEXP mdrReliefScores(SEXP packedArg, SEXP snpsArg_, SEXP methodArg_, SEXP neighboursArg, SEXP threadsArg,
                                SEXP cpuPathArg, SEXP memoryLimitArg_) {
  VARNOK_BEGIN
  return reliefEntry(packedArg, snpsArg_, methodArg_, neighboursArg, threadsArg, cpuPathArg, ~0u,
                     memoryLimitArg(memoryLimitArg_));
  VARNOK_END
}

// For tests: mdrReliefScores when the system lets only `startable` threads
// start.
extern "C" SEXP mdrReliefScoresStartingThreads(SEXP packedArg, SEXP snpsArg_, SEXP methodArg_, SEXP neighboursArg,
                                               SEXP threadsArg, SEXP cpuPathArg, SEXP startableArg_) {
  VARNOK_BEGIN
  return reliefEntry(packedArg, snpsArg_, methodArg_, neighboursArg, threadsArg, cpuPathArg,
                     varnok::startableArg(startableArg_));
  VARNOK_END
}

namespace {

// mdrReliefDistances' work, with at most `startable` worker threads started.
SEXP distancesEntry(SEXP packedArg, SEXP snpsArg_, SEXP threadsArg, SEXP cpuPathArg, unsigned startable) {
  const varnok::PackedSnps packed = varnok::packedArg(packedArg);
  const varnok::PairDistances d = varnok::pairDistances(packed, snpsArg(snpsArg_, packed), varnok::threadsArg(threadsArg),
                                                        varnok::chooseCpuPath(varnok::integerArg(cpuPathArg)),
                                                        startable);
  const std::uint32_t n = d.individuals();
  Rcpp::List out;
  Rcpp::RObject differ(varnok::newVector(INTSXP, static_cast<R_xlen_t>(n) * n));
  Rcpp::RObject both(varnok::newVector(INTSXP, static_cast<R_xlen_t>(n) * n));
  for (std::uint32_t a = 0; a < n; ++a) {
    for (std::uint32_t b = 0; b < n; ++b) {
      const std::uint64_t at = static_cast<std::uint64_t>(b) * n + a;
      INTEGER(differ)[at] = a == b ? 0 : static_cast<int>(d.at(a, b).differ);
      INTEGER(both)[at] = a == b ? 0 : static_cast<int>(d.at(a, b).both);
    }
  }
  varnok::setDim(differ, {n, n});
  varnok::setDim(both, {n, n});
  varnok::assignValue(out, "differ", differ);
  varnok::assignValue(out, "both", both);
  return out;
}

}  // namespace

// The distances over the SNPs `snps` between every two individuals, as
// integer matrices in packing order: "differ" (SNPs both are genotyped at
// and differ) and "both" (SNPs both are genotyped at); 0 on the diagonal.
extern "C" SEXP mdrReliefDistances(SEXP packedArg, SEXP snpsArg_, SEXP threadsArg, SEXP cpuPathArg) {
  VARNOK_BEGIN
  return distancesEntry(packedArg, snpsArg_, threadsArg, cpuPathArg, ~0u);
  VARNOK_END
}

// For tests: mdrReliefDistances when the system lets only `startable`
// threads start.
extern "C" SEXP mdrReliefDistancesStartingThreads(SEXP packedArg, SEXP snpsArg_, SEXP threadsArg, SEXP cpuPathArg,
                                                  SEXP startableArg_) {
  VARNOK_BEGIN
  return distancesEntry(packedArg, snpsArg_, threadsArg, cpuPathArg, varnok::startableArg(startableArg_));
  VARNOK_END
}
