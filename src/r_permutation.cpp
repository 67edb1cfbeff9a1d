// The `mdrScanPermuted` and `mdrScanPermutedTile` entry points for
// permutation tests: the best balanced accuracy of one order (of the cross
// pairs of a tile) under each of many case labellings of the packed
// individuals, the labellings given as case masks over the packed bits,
// the cells labelled by the tie rule given after the threshold.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "r_boundary.h"
#include "r_packed_object.h"
#include "permuted.h"

namespace {

// Packed SNPs whose every individual is a case or a control, so that a case
// mask labels everyone in a cell.
varnok::PackedSnps labelledSnps(SEXP packedArg) {
  const varnok::PackedSnps snps = varnok::packedArg(packedArg);
  if (snps.classSize[varnok::kOther] != 0) Rcpp::stop("permuted scans need a status of 0 and 1 only");
  return snps;
}

// A permuted scan of the packed SNPs under the case masks given.
SEXP permutedEntry(const varnok::PackedSnps& snps, const varnok::PermutedScan& scan, SEXP caseMasksArg,
                   SEXP threadsArg, SEXP cpuPathArg) {
  const unsigned threads = varnok::threadsArg(threadsArg);
  std::uint32_t count = 0;
  const std::vector<std::uint64_t> words = varnok::caseMaskWords(caseMasksArg, snps.wordsPerPlane, &count);
  const varnok::CaseMasks masks{words.data(), count};
  const varnok::CpuPath path = varnok::chooseCpuPath(varnok::integerArg(cpuPathArg));
  const std::vector<double> best = varnok::bestPermutedAccuracy(snps, scan, masks, path, threads);
  return Rcpp::NumericVector(best.begin(), best.end());
}

}  // namespace

// Ranks [from, to) of the order's combinations as mdrScan numbers them (to
// = Inf: all), on `threads` threads; for each mask the best accuracy over
// the range, so ranges and masks may be split across calls and merged by
// their maximum.
extern "C" SEXP mdrScanPermuted(SEXP packedArg, SEXP orderArg, SEXP thresholdArg, SEXP tiesArg,
                                SEXP caseMasksArg, SEXP fromArg, SEXP toArg, SEXP threadsArg, SEXP cpuPathArg) {
  VARNOK_BEGIN
  const varnok::PackedSnps snps = labelledSnps(packedArg);
  varnok::PermutedScan scan;
  scan.order = varnok::orderArg(orderArg);
  scan.threshold = varnok::doubleArg(thresholdArg);
  scan.ties = varnok::tiesArg(tiesArg);
  scan.from = varnok::rankArg(fromArg, "'from' must be a whole rank of 0 or more");
  scan.to = varnok::rankArg(toArg, "'to' must be a whole rank of 0 or more");
  return permutedEntry(snps, scan, caseMasksArg, threadsArg, cpuPathArg);
  VARNOK_END
}

// The cross pairs of a tile (block I in columns 0 .. split - 1, block J in
// the rest, as mdrScanPairTile takes them; a split of 0: every pair) under
// each case mask: its best accuracy over them, merged with other tiles' by
// the maximum.
extern "C" SEXP mdrScanPermutedTile(SEXP packedArg, SEXP thresholdArg, SEXP tiesArg, SEXP caseMasksArg,
                                    SEXP splitArg, SEXP threadsArg, SEXP cpuPathArg) {
  VARNOK_BEGIN
  const varnok::PackedSnps snps = labelledSnps(packedArg);
  varnok::PermutedScan scan;
  scan.order = 2;
  scan.threshold = varnok::doubleArg(thresholdArg);
  scan.ties = varnok::tiesArg(tiesArg);
  const int split = varnok::integerArg(splitArg);
  if (split < 0) Rcpp::stop("'split' must be 0 or more");
  if (static_cast<std::uint32_t>(split) > snps.snps) {
    Rcpp::stop("'split' (%d) must not exceed the %u packed SNPs", split, static_cast<unsigned>(snps.snps));
  }
  scan.split = static_cast<std::uint32_t>(split);
  return permutedEntry(snps, scan, caseMasksArg, threadsArg, cpuPathArg);
  VARNOK_END
}
