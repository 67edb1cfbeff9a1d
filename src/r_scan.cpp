// The scan entry points for the package's R functions: `mdrScan` scores one
// range of combination ranks of one order on packed genotypes and returns
// the range's top list; `mdrScanPairTile` scores the cross pairs of two
// blocks of SNPs packed together, so a cluster job holds only their planes.
// Each takes, after the threshold, the tie rule of its cells: "default",
// "high" or "low".
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "r_boundary.h"
#include "r_packed_object.h"
#include "combinations.h"
#include "popcount.h"

namespace {

int topListSize(SEXP x) {
  const int topSize = varnok::integerArg(x);
  if (topSize < 1) Rcpp::stop("'topSize' must be at least 1");
  return topSize;
}

// Test switches of a scan: how many of its threads may start, which cells
// its scorers count, and the words of individuals pairs are counted over at
// a time (0: as the caches ask).
struct ScanSwitches {
  unsigned startable = ~0u;
  varnok::CellWay cells = varnok::CellWay::Cheapest;
  std::uint32_t wordRange = 0;
};

// mdrScan's work.
SEXP scanEntry(SEXP packedArg, SEXP orderArg, SEXP thresholdArg, SEXP tiesArg, SEXP topSizeArg, SEXP fromArg,
               SEXP toArg, SEXP anchorArg, SEXP threadsArg, SEXP cpuPathArg, const ScanSwitches& switches) {
  const varnok::PackedSnps snps = varnok::packedArg(packedArg);
  varnok::ScanRequest request;
  request.order = varnok::orderArg(orderArg);
  request.threshold = varnok::doubleArg(thresholdArg);
  request.ties = varnok::tiesArg(tiesArg);
  request.topSize = static_cast<std::uint64_t>(topListSize(topSizeArg));
  request.from = varnok::rankArg(fromArg, "'from' must be a whole rank of 0 or more");
  request.to = varnok::rankArg(toArg, "'to' must be a whole rank of 0 or more");
  request.anchored = varnok::anchorArg(anchorArg, snps.snps, request.anchor);
  const unsigned threads = varnok::threadsArg(threadsArg);
  const varnok::CpuPath path = varnok::chooseCpuPath(varnok::integerArg(cpuPathArg));
  request.cells = switches.cells;
  request.wordRange = switches.wordRange;
  return varnok::scanList(varnok::scanRangeThreaded(snps, request, path, threads, switches.startable), request.order);
}

}  // namespace

extern "C" SEXP mdrScan(SEXP packedArg, SEXP orderArg, SEXP thresholdArg, SEXP tiesArg, SEXP topSizeArg,
                        SEXP fromArg, SEXP toArg, SEXP anchorArg, SEXP threadsArg, SEXP cpuPathArg) {
  VARNOK_BEGIN
  return scanEntry(packedArg, orderArg, thresholdArg, tiesArg, topSizeArg, fromArg, toArg, anchorArg, threadsArg,
                   cpuPathArg, ScanSwitches());
  VARNOK_END
}

// For tests: mdrScan when the system lets only `startable` threads start.
extern "C" SEXP mdrScanStartingThreads(SEXP packedArg, SEXP orderArg, SEXP thresholdArg, SEXP tiesArg,
                                       SEXP topSizeArg, SEXP fromArg, SEXP toArg, SEXP anchorArg, SEXP threadsArg,
                                       SEXP cpuPathArg, SEXP startableArg) {
  VARNOK_BEGIN
  ScanSwitches switches;
  switches.startable = varnok::startableArg(startableArg);
  return scanEntry(packedArg, orderArg, thresholdArg, tiesArg, topSizeArg, fromArg, toArg, anchorArg, threadsArg,
                   cpuPathArg, switches);
  VARNOK_END
}

// For tests: mdrScan counting the cells one way, "every" or "few" (wherever
// the prefix allows), instead of the cheaper for each prefix.
extern "C" SEXP mdrScanCountingCells(SEXP packedArg, SEXP orderArg, SEXP thresholdArg, SEXP tiesArg,
                                     SEXP topSizeArg, SEXP fromArg, SEXP toArg, SEXP anchorArg, SEXP threadsArg,
                                     SEXP cpuPathArg, SEXP cellsArg) {
  VARNOK_BEGIN
  const std::string cells = Rcpp::as<std::string>(cellsArg);
  if (cells != "every" && cells != "few") Rcpp::stop("'cells' must be \"every\" or \"few\"");
  ScanSwitches switches;
  switches.cells = cells == "every" ? varnok::CellWay::Every : varnok::CellWay::Few;
  return scanEntry(packedArg, orderArg, thresholdArg, tiesArg, topSizeArg, fromArg, toArg, anchorArg, threadsArg,
                   cpuPathArg, switches);
  VARNOK_END
}

// For tests: mdrScan counting pairs over ranges of `words` words of
// individuals at a time, whatever their number, so that the sums over ranges
// are exercised at small sizes.
extern "C" SEXP mdrScanWordRanges(SEXP packedArg, SEXP orderArg, SEXP thresholdArg, SEXP tiesArg,
                                  SEXP topSizeArg, SEXP fromArg, SEXP toArg, SEXP anchorArg, SEXP threadsArg,
                                  SEXP cpuPathArg, SEXP wordsArg) {
  VARNOK_BEGIN
  const int words = varnok::integerArg(wordsArg);
  if (words < 1) Rcpp::stop("'words' must be at least 1");
  ScanSwitches switches;
  switches.wordRange = static_cast<std::uint32_t>(words);
  return scanEntry(packedArg, orderArg, thresholdArg, tiesArg, topSizeArg, fromArg, toArg, anchorArg, threadsArg,
                   cpuPathArg, switches);
  VARNOK_END
}

// The pairs of a tile: block I in columns 0 .. split - 1 of the packed SNPs,
// block J in columns split .. m - 1, I before J in the whole SNP order. Only
// the cross pairs (x, y), x in I and y in J, are scored; "rank" is their
// index x * (m - split) + (y - split) and "snps" are the packed columns. A
// split of 0 scores every pair, as mdrScan of order 2 does. Threads split
// the cross pairs evenly, every row of them being the same work.
extern "C" SEXP mdrScanPairTile(SEXP packedArg, SEXP thresholdArg, SEXP tiesArg, SEXP topSizeArg,
                                SEXP splitArg, SEXP threadsArg, SEXP cpuPathArg) {
  VARNOK_BEGIN
  const varnok::PackedSnps snps = varnok::packedArg(packedArg);
  varnok::ScanRequest request;
  request.order = 2;
  request.threshold = varnok::doubleArg(thresholdArg);
  request.ties = varnok::tiesArg(tiesArg);
  request.topSize = static_cast<std::uint64_t>(topListSize(topSizeArg));
  request.from = 0;
  request.to = ~std::uint64_t(0);
  request.anchored = false;
  request.anchor = 0;
  const int split = varnok::integerArg(splitArg);
  if (split < 0) Rcpp::stop("'split' must be 0 or more");
  if (static_cast<std::uint32_t>(split) > snps.snps) {
    Rcpp::stop("'split' (%d) must not exceed the %u packed SNPs", split, static_cast<unsigned>(snps.snps));
  }
  request.split = static_cast<std::uint32_t>(split);
  const unsigned threads = varnok::threadsArg(threadsArg);
  const varnok::CpuPath path = varnok::chooseCpuPath(varnok::integerArg(cpuPathArg));
  return varnok::scanList(varnok::scanRangeThreaded(snps, request, path, threads), request.order);
  VARNOK_END
}

// For benchmarks: the set bits of `rounds` sweeps over the words of `x`
// (AND-ed word by word with `y` when `y` is not NULL), on a CPU path. Timing
// it against a scan shows how close the scan's counting comes to the plain
// popcount rate of this processor.
extern "C" SEXP mdrCountWords(SEXP xArg, SEXP yArg, SEXP roundsArg, SEXP cpuPathArg) {
  VARNOK_BEGIN
  if (TYPEOF(xArg) != RAWSXP || (yArg != R_NilValue && (TYPEOF(yArg) != RAWSXP || Rf_xlength(yArg) != Rf_xlength(xArg)))) {
    Rcpp::stop("'x' and 'y' must be raw vectors of the same length");
  }
  const int rounds = varnok::integerArg(roundsArg);
  const varnok::CellCounter counter = varnok::cellCounter(varnok::chooseCpuPath(varnok::integerArg(cpuPathArg)));
  const std::uint64_t words = static_cast<std::uint64_t>(Rf_xlength(xArg)) / 8;
  const std::uint64_t* x = reinterpret_cast<const std::uint64_t*>(RAW(xArg));
  const std::uint64_t* y = yArg == R_NilValue ? nullptr : reinterpret_cast<const std::uint64_t*>(RAW(yArg));
  double bits = 0;
  for (int r = 0; r < rounds; ++r) {
    bits += static_cast<double>(y ? counter.countAnd(x, y, words) : counter.countWords(x, words));
  }
  return Rf_ScalarReal(bits);
  VARNOK_END
}

// For tests: the CPU paths this processor runs, 0 (portable) up to the best.
extern "C" SEXP mdrCpuPaths() {
  VARNOK_BEGIN
  const int best = static_cast<int>(varnok::bestCpuPath());
  Rcpp::IntegerVector paths(best + 1);
  for (int p = 0; p <= best; ++p) paths[p] = p;
  return paths;
  VARNOK_END
}

namespace {

// The cells' counts, checked: as many controls as cases, each cell within
// `individuals`.
void checkCellCounts(const Rcpp::IntegerVector& cases, const Rcpp::IntegerVector& controls, int individuals) {
  if (individuals < 0) Rcpp::stop("'individuals' must be 0 or more");
  if (cases.size() != controls.size()) Rcpp::stop("'cases' and 'controls' must have the same length");
  for (R_xlen_t i = 0; i < cases.size(); ++i) {
    if (cases[i] < 0 || controls[i] < 0 || cases[i] + static_cast<double>(controls[i]) > individuals) {
      Rcpp::stop("each cell must hold 0 to 'individuals' individuals");
    }
  }
}

}  // namespace

// The risk labels of a table of `order` SNPs whose cells hold cases[i] cases
// and controls[i] controls, among `individuals`, at a threshold and tie rule:
// the engine's own rule, so that a model's table labels its cells as the
// scans label them.
extern "C" SEXP mdrRiskLabels(SEXP thresholdArg, SEXP tiesArg, SEXP orderArg, SEXP individualsArg, SEXP casesArg,
                              SEXP controlsArg) {
  VARNOK_BEGIN
  const int individuals = varnok::integerArg(individualsArg);
  const Rcpp::IntegerVector cases(casesArg), controls(controlsArg);
  checkCellCounts(cases, controls, individuals);
  const varnok::RiskRule rule(varnok::doubleArg(thresholdArg),
                              varnok::cellRuleOf(varnok::orderArg(orderArg), varnok::tiesArg(tiesArg)),
                              static_cast<std::uint64_t>(individuals));
  Rcpp::LogicalVector high(cases.size());
  for (R_xlen_t i = 0; i < cases.size(); ++i) {
    high[i] = rule.high(static_cast<std::uint32_t>(cases[i]), static_cast<std::uint32_t>(controls[i]));
  }
  return high;
  VARNOK_END
}

// For tests: the risk labels of cells with cases[i] cases and controls[i]
// controls, among `individuals`, at a threshold and tie rule ("high" or
// "low"), order 2: `rule` as the engine's rule gives them, `kernel` as the
// tally kernel of a CPU path gives them (NULL where its 32-bit form does not
// hold).
extern "C" SEXP mdrCellLabels(SEXP thresholdArg, SEXP tiesArg, SEXP individualsArg, SEXP casesArg,
                              SEXP controlsArg, SEXP cpuPathArg) {
  VARNOK_BEGIN
  const int individuals = varnok::integerArg(individualsArg);
  const Rcpp::IntegerVector cases(casesArg), controls(controlsArg);
  checkCellCounts(cases, controls, individuals);
  const varnok::RiskRule rule(varnok::doubleArg(thresholdArg), varnok::cellRuleOf(2, varnok::tiesArg(tiesArg)),
                              static_cast<std::uint64_t>(individuals));
  const varnok::CellCounter counter = varnok::cellCounter(varnok::chooseCpuPath(varnok::integerArg(cpuPathArg)));
  Rcpp::LogicalVector byRule(cases.size()), byKernel(cases.size());
  std::vector<std::uint32_t> cells(varnok::kLaneCells, 0);
  for (R_xlen_t i = 0; i < cases.size(); ++i) {
    const auto k = static_cast<std::uint32_t>(cases[i]), n = static_cast<std::uint32_t>(controls[i]);
    byRule[i] = rule.high(k, n);
    cells[varnok::kCase * varnok::kCellStride] = k;
    cells[varnok::kControl * varnok::kCellStride] = n;
    std::uint64_t tally[4];
    if (rule.narrow()) counter.tally(cells.data(), 1, rule.cut(), tally);
    // The high cell counts its cases as true and its controls as false positives.
    byKernel[i] = rule.narrow() && tally[0] + tally[1] > 0;
  }
  return Rcpp::List::create(Rcpp::Named("rule") = byRule,
                            Rcpp::Named("kernel") = rule.narrow() ? SEXP(byKernel) : R_NilValue);
  VARNOK_END
}
