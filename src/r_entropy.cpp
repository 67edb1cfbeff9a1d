// The entry points of the entropy graph: `mdrEntropyScan` gives every SNP's
// information gain and every pair's interaction information of packed SNPs,
// with a permutation reference from case masks, on the call's threads;
// `mdrEntropyTables` gives one pair's counted tables, for tests against a
// plain count.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "r_boundary.h"
#include "r_packed_object.h"
#include "entropy.h"

namespace {

// Packed SNPs whose every individual is a control or a case, and their masks.
struct EntropyArgs {
  varnok::PackedSnps snps;
  std::vector<std::uint64_t> words;
  varnok::CaseMasks masks{nullptr, 0};
  varnok::CpuPath path;

  EntropyArgs(SEXP packedArg, SEXP caseMasksArg, SEXP cpuPathArg) : snps(varnok::packedArg(packedArg)) {
    if (snps.classSize[varnok::kOther] != 0) Rcpp::stop("entropies need a status of 0 and 1 only");
    std::uint32_t count = 0;
    words = varnok::caseMaskWords(caseMasksArg, snps.wordsPerPlane, &count);
    masks = varnok::CaseMasks{words.data(), count};
    path = varnok::chooseCpuPath(varnok::integerArg(cpuPathArg));
  }
};

template <class Row, class Field>
Rcpp::NumericVector column(const std::vector<Row>& rows, Field field) {
  Rcpp::NumericVector out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) out[i] = field(rows[i]);
  return out;
}

// The scan of mdrEntropyScan, with at most `startable` worker threads started.
SEXP scanEntry(SEXP packedArg, SEXP caseMasksArg, SEXP cpuPathArg, SEXP threadsArg, unsigned startable) {
  const EntropyArgs args(packedArg, caseMasksArg, cpuPathArg);
  const varnok::EntropyScan scan =
      varnok::entropyScan(args.snps, args.masks, args.path, varnok::threadsArg(threadsArg), startable);
  using varnok::Information;
  using varnok::PairInformation;
  const auto& g = scan.gains;
  const auto& p = scan.pairs;
  return Rcpp::List::create(
      Rcpp::Named("gainBits") = column(g, [](const Information& x) { return x.bits; }),
      Rcpp::Named("gainCorrected") = column(g, [](const Information& x) { return x.corrected; }),
      Rcpp::Named("gainN") = column(g, [](const Information& x) { return static_cast<double>(x.n); }),
      Rcpp::Named("gainEntropy") = column(g, [](const Information& x) { return x.entropy; }),
      Rcpp::Named("bits") = column(p, [](const PairInformation& x) { return x.observed.bits; }),
      Rcpp::Named("corrected") = column(p, [](const PairInformation& x) { return x.observed.corrected; }),
      Rcpp::Named("n") = column(p, [](const PairInformation& x) { return static_cast<double>(x.observed.n); }),
      Rcpp::Named("entropy") = column(p, [](const PairInformation& x) { return x.observed.entropy; }),
      Rcpp::Named("null") = column(p, [](const PairInformation& x) { return x.null; }),
      Rcpp::Named("p") = column(p, [](const PairInformation& x) { return x.p; }),
      Rcpp::Named("pAdjusted") = column(p, [](const PairInformation& x) { return x.pAdjusted; }));
}

}  // namespace

// Gains ("gain*": bits, Miller-Madow bits, individuals, entropy of status
// among them) and pairs in the order (1, 2), (1, 3), ..., (2, 3), ...: bits,
// corrected, n, entropy, and the permutation reference null, p, pAdjusted
// (NaN without masks); the pairs on `threads` threads.
extern "C" SEXP mdrEntropyScan(SEXP packedArg, SEXP caseMasksArg, SEXP cpuPathArg, SEXP threadsArg) {
  VARNOK_BEGIN
  return scanEntry(packedArg, caseMasksArg, cpuPathArg, threadsArg, ~0u);
  VARNOK_END
}

// For tests: mdrEntropyScan when the system lets only `startable` threads
// start.
extern "C" SEXP mdrEntropyScanStartingThreads(SEXP packedArg, SEXP caseMasksArg, SEXP cpuPathArg, SEXP threadsArg,
                                              SEXP startableArg) {
  VARNOK_BEGIN
  return scanEntry(packedArg, caseMasksArg, cpuPathArg, threadsArg, varnok::startableArg(startableArg));
  VARNOK_END
}

// The table of SNPs a and b (1-based): "total", the individuals of each of
// the nine cells (genotype a + 3 x genotype b), and "cases", a 9 x (1 +
// masks) integer matrix of their cases under the packed status, then under
// each mask.
extern "C" SEXP mdrEntropyTables(SEXP packedArg, SEXP aArg, SEXP bArg, SEXP caseMasksArg, SEXP cpuPathArg) {
  VARNOK_BEGIN
  const EntropyArgs args(packedArg, caseMasksArg, cpuPathArg);
  const int a = varnok::integerArg(aArg), b = varnok::integerArg(bArg);
  const auto inside = [&](int j) { return j >= 1 && static_cast<std::uint32_t>(j) <= args.snps.snps; };
  if (!inside(a) || !inside(b)) Rcpp::stop("'a' and 'b' must be columns of the packed SNPs");
  const varnok::MaskBlocks blocks(args.masks, args.snps.wordsPerPlane);
  varnok::PairTableCounter counter(args.snps, blocks, args.path);
  varnok::PairTables tables;
  counter.count(static_cast<std::uint32_t>(a - 1), static_cast<std::uint32_t>(b - 1), tables);
  Rcpp::IntegerVector total(tables.total, tables.total + varnok::kPairCells);
  Rcpp::IntegerMatrix cases(varnok::kPairCells, counter.labellings());
  std::copy(tables.cases.begin(), tables.cases.end(), cases.begin());
  return Rcpp::List::create(Rcpp::Named("total") = total, Rcpp::Named("cases") = cases);
  VARNOK_END
}
