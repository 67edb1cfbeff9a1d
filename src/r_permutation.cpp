// The `mdrScanPermuted` entry point for permutation tests: the best balanced
// accuracy of one order under each of many case labellings of the packed
// individuals, the labellings given as case masks over the packed bits,
// the cells labelled by the tie rule given after the threshold.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "r_boundary.h"
#include "r_packed_object.h"
#include "permuted.h"

// Ranks [from, to) of the order's combinations as mdrScan numbers them (to
// = Inf: all), on `threads` threads; for each mask the best accuracy over
// the range, so ranges and masks may be split across calls and merged by
// their maximum.
extern "C" SEXP mdrScanPermuted(SEXP packedArg, SEXP orderArg, SEXP thresholdArg, SEXP tiesArg,
                                SEXP caseMasksArg, SEXP fromArg, SEXP toArg, SEXP threadsArg, SEXP cpuPathArg) {
  VARNOK_BEGIN
  const varnok::PackedSnps snps = varnok::packedArg(packedArg);
  // Every individual of a cell is then a case or a control of the labelling.
  if (snps.classSize[varnok::kOther] != 0) Rcpp::stop("permuted scans need a status of 0 and 1 only");
  varnok::PermutedScan scan;
  scan.order = varnok::orderArg(orderArg);
  scan.threshold = varnok::doubleArg(thresholdArg);
  scan.ties = varnok::tiesArg(tiesArg);
  scan.from = varnok::rankArg(fromArg, "'from' must be a whole rank of 0 or more");
  scan.to = varnok::rankArg(toArg, "'to' must be a whole rank of 0 or more");
  const unsigned threads = varnok::threadsArg(threadsArg);
  std::uint32_t count = 0;
  const std::vector<std::uint64_t> words = varnok::caseMaskWords(caseMasksArg, snps.wordsPerPlane, &count);
  const varnok::CaseMasks masks{words.data(), count};
  const varnok::CpuPath path = varnok::chooseCpuPath(varnok::integerArg(cpuPathArg));
  const std::vector<double> best = varnok::bestPermutedAccuracy(snps, scan, masks, path, threads);
  return Rcpp::NumericVector(best.begin(), best.end());
  VARNOK_END
}
