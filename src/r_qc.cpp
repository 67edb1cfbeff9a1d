// The quality-control entry points for the package's R functions: genotype
// counts per SNP and status class over kept individuals, missing calls per
// individual, Hardy-Weinberg exact p-values, and LD pruning. The work is
// qc.h's; this file only converts.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "r_boundary.h"
#include "r_packed_object.h"
#include "qc.h"

namespace {

// 1-based indexes into 1..limit as 0-based ones; NULL for all in order.
std::vector<std::uint32_t> indexesArg(SEXP x, std::uint64_t limit, const char* name) {
  std::vector<std::uint32_t> out;
  if (Rf_isNull(x)) {
    for (std::uint64_t i = 0; i < limit; ++i) out.push_back(static_cast<std::uint32_t>(i));
    return out;
  }
  if (TYPEOF(x) != INTSXP) Rcpp::stop(std::string("'") + name + "' must be NULL or an integer vector");
  for (R_xlen_t k = 0; k < Rf_xlength(x); ++k) {
    const int i = INTEGER(x)[k];
    if (i < 1 || static_cast<std::uint64_t>(i) > limit) {
      Rcpp::stop(std::string("'") + name + "' must hold numbers from 1 to " + std::to_string(limit));
    }
    out.push_back(static_cast<std::uint32_t>(i - 1));
  }
  return out;
}

SEXP integers(const std::vector<std::int32_t>& x) {
  return varnok::newIntegers(x.data(), static_cast<R_xlen_t>(x.size()));
}

}  // namespace

// Per SNP (`snps`, 1-based; NULL all) a column of 12 counts over the kept
// rows: for controls, cases and the others in turn, genotypes 0, 1, 2 and
// missing calls. The rows kept are `rows` (1-based; NULL all), less those
// with more than `mostMissing` missing calls over all SNPs (-1: no limit),
// in one reading of the packed SNPs: "counts", and "rows" kept (1-based)
// with their "missing" calls where a limit is given.
extern "C" SEXP mdrQcCounts(SEXP packedArg, SEXP rowsArg, SEXP snpsArg, SEXP mostMissingArg, SEXP threadsArg,
                            SEXP cpuPathArg) {
  VARNOK_BEGIN
  const varnok::PackedSnps packed = varnok::packedArg(packedArg);
  const std::vector<std::uint32_t> snps = indexesArg(snpsArg, packed.snps, "snps");
  std::vector<std::uint32_t> rows = indexesArg(rowsArg, packed.individuals, "rows");
  const double mostMissing = varnok::doubleArg(mostMissingArg);
  Rcpp::List out;
  if (mostMissing >= 0) {
    const std::vector<std::int32_t> missing = varnok::rowMissing(packed, indexesArg(R_NilValue, packed.snps, "snps"));
    std::vector<std::uint32_t> kept;
    std::vector<std::int32_t> keptMissing;
    for (std::uint32_t row : rows) {
      if (missing[row] > mostMissing) continue;
      kept.push_back(row);
      keptMissing.push_back(missing[row]);
    }
    rows.swap(kept);
    std::vector<std::int32_t> oneBased(rows.begin(), rows.end());
    for (std::int32_t& r : oneBased) ++r;
    varnok::assignValue(out, "rows", integers(oneBased));
    varnok::assignValue(out, "missing", integers(keptMissing));
  }
  varnok::RowMask mask;
  if (rows.size() < packed.individuals) mask = varnok::rowMask(packed, rows);
  const std::vector<std::int32_t> counts = varnok::snpCounts(packed, snps, mask, varnok::threadsArg(threadsArg),
                                                             varnok::chooseCpuPath(varnok::integerArg(cpuPathArg)));
  Rcpp::RObject table(integers(counts));
  varnok::setDim(table, {varnok::kQcSlots, snps.size()});
  varnok::assignValue(out, "counts", table);
  return out;
  VARNOK_END
}

// Missing calls of each row, in row order, over the SNPs `snps` (NULL all).
extern "C" SEXP mdrQcRowMissing(SEXP packedArg, SEXP snpsArg) {
  VARNOK_BEGIN
  const varnok::PackedSnps packed = varnok::packedArg(packedArg);
  return integers(varnok::rowMissing(packed, indexesArg(snpsArg, packed.snps, "snps")));
  VARNOK_END
}

// Hardy-Weinberg exact p-values of genotype counts (three equally long
// vectors of whole numbers), on `threads` threads.
extern "C" SEXP mdrHweExact(SEXP hetsArg, SEXP hom1Arg, SEXP hom2Arg, SEXP midpArg, SEXP threadsArg) {
  VARNOK_BEGIN
  const varnok::VectorArg hets(hetsArg), hom1(hom1Arg), hom2(hom2Arg);
  const arma::uword n = hets.view.n_elem;
  if (hom1.view.n_elem != n || hom2.view.n_elem != n) Rcpp::stop("genotype counts must be equally long");
  std::vector<varnok::GenotypeCounts> counts(n);
  for (arma::uword i = 0; i < n; ++i) {
    const double h = hets.view[i], a = hom1.view[i], b = hom2.view[i];
    if (!(h >= 0 && a >= 0 && b >= 0 && h + a + b < 2147483648.0) || h != std::floor(h) || a != std::floor(a) ||
        b != std::floor(b)) {
      Rcpp::stop("genotype counts must be whole and at least 0");
    }
    counts[i] = {static_cast<std::int64_t>(h), static_cast<std::int64_t>(a), static_cast<std::int64_t>(b)};
  }
  const std::vector<double> p = varnok::hweExactAll(counts, varnok::integerArg(midpArg) != 0,
                                                    varnok::threadsArg(threadsArg));
  Rcpp::RObject out(varnok::newVector(REALSXP, static_cast<R_xlen_t>(n)));
  std::copy(p.begin(), p.end(), REAL(out));
  return out;
  VARNOK_END
}

// Which of the SNPs `snps` (1-based, in window order) LD pruning keeps:
// chromosome k holds SNPs runStarts[k] .. runStarts[k + 1] - 1 (0-based
// into `snps`, the last entry its length). `aheadRows` 0 computes pairs one
// by one (a test switch: the same result).
extern "C" SEXP mdrLdPrune(SEXP packedArg, SEXP snpsArg, SEXP runStartsArg, SEXP windowArg, SEXP stepArg,
                           SEXP r2Arg, SEXP threadsArg, SEXP cpuPathArg, SEXP aheadRowsArg) {
  VARNOK_BEGIN
  const varnok::PackedSnps packed = varnok::packedArg(packedArg);
  varnok::PruneRequest request;
  request.snp = indexesArg(snpsArg, packed.snps, "snps");
  if (TYPEOF(runStartsArg) != INTSXP || Rf_xlength(runStartsArg) < 1) Rcpp::stop("'runStarts' must be integers");
  for (R_xlen_t k = 0; k < Rf_xlength(runStartsArg); ++k) {
    const int at = INTEGER(runStartsArg)[k];
    if (at < 0 || static_cast<std::size_t>(at) > request.snp.size() ||
        (k > 0 && static_cast<std::uint32_t>(at) < request.runStart.back())) {
      Rcpp::stop("'runStarts' must be increasing offsets into 'snps'");
    }
    request.runStart.push_back(static_cast<std::uint32_t>(at));
  }
  if (request.runStart.front() != 0 || request.runStart.back() != request.snp.size()) {
    Rcpp::stop("'runStarts' must run from 0 to the number of SNPs");
  }
  const int window = varnok::integerArg(windowArg), step = varnok::integerArg(stepArg);
  const int ahead = varnok::integerArg(aheadRowsArg);
  if (window < 2 || step < 1 || ahead < 0) Rcpp::stop("'window' must be at least 2 and 'step' at least 1");
  request.window = static_cast<std::uint32_t>(window);
  request.step = static_cast<std::uint32_t>(step);
  request.r2 = varnok::doubleArg(r2Arg);
  request.threads = varnok::threadsArg(threadsArg);
  request.path = varnok::chooseCpuPath(varnok::integerArg(cpuPathArg));
  request.aheadRows = static_cast<std::uint32_t>(ahead);
  const std::vector<unsigned char> kept = varnok::ldPrune(packed, request);
  Rcpp::RObject out(varnok::newVector(LGLSXP, static_cast<R_xlen_t>(kept.size())));
  for (std::size_t k = 0; k < kept.size(); ++k) LOGICAL(out)[k] = kept[k];
  return out;
  VARNOK_END
}
