// The entry points that turn genotypes read by R from other formats into
// .bed bytes (see bed_codes.h): a block of allele counts (as pgenlibr
// reads them), or a block of a byte-coded matrix (a bigsnpr FBM.code256
// backing file) through its code table. A value that is no genotype gives,
// in place of the bytes, the 1-based column that holds it.
#include <cmath>
#include <cstdint>
#include <vector>

#include "bed_codes.h"
#include "r_boundary.h"

namespace {

// Copies of a count that is 0, 1, 2 or missing (NA); kBad for another value.
constexpr unsigned kBad = 4;

unsigned copiesOfCount(double v) {
  if (std::isnan(v)) return varnok::kMissingCopies;
  return v == 0.0 ? 0 : v == 1.0 ? 1 : v == 2.0 ? 2 : kBad;
}

// .bed bytes of `snps` columns of `rows` rows, or the first column (1-based)
// where `copiesOf(row, column)` is kBad.
template <class CopiesOf>
SEXP bedBytes(std::uint64_t rows, std::uint64_t snps, CopiesOf copiesOf) {
  const std::uint64_t perSnp = (rows + 3) / 4;
  Rcpp::RawVector out(static_cast<R_xlen_t>(perSnp * snps));
  std::uint8_t* bytes = RAW(out);
  for (std::uint64_t j = 0; j < snps; ++j) {
    for (std::uint64_t i = 0; i < rows; ++i) {
      if (copiesOf(i, j) == kBad) return Rf_ScalarReal(static_cast<double>(j) + 1);
    }
    varnok::writeBedSnp(rows, [&](std::uint64_t i) { return copiesOf(i, j); }, bytes + j * perSnp);
  }
  return out;
}

// The same for integer counts, in one pass without branches on the
// genotypes: pgenlibr hands out every call so, and this is most of the
// time its files take beyond decoding.
SEXP bedBytesOfIntegers(const int* v, std::uint64_t rows, std::uint64_t snps) {
  // .bed codes by copies, then missing, then anything else.
  static constexpr std::uint8_t kCode[5] = {varnok::kBedOfCopies[0], varnok::kBedOfCopies[1], varnok::kBedOfCopies[2],
                                            varnok::kBedOfCopies[varnok::kMissingCopies], 0};
  const auto index = [](int x) -> unsigned {
    const unsigned u = static_cast<unsigned>(x);
    return u <= 2 ? u : x == NA_INTEGER ? 3u : 4u;
  };
  const std::uint64_t perSnp = (rows + 3) / 4;
  Rcpp::RawVector out(static_cast<R_xlen_t>(perSnp * snps));
  std::uint8_t* bytes = RAW(out);
  for (std::uint64_t j = 0; j < snps; ++j) {
    const int* column = v + j * rows;
    std::uint8_t* to = bytes + j * perSnp;
    unsigned bad = 0;
    std::uint64_t i = 0;
    for (; i + 4 <= rows; i += 4) {
      const unsigned a = index(column[i]), b = index(column[i + 1]), c = index(column[i + 2]), d = index(column[i + 3]);
      bad |= (a | b | c | d) & 4u;
      *to++ = static_cast<std::uint8_t>(kCode[a] | kCode[b] << 2 | kCode[c] << 4 | kCode[d] << 6);
    }
    if (i < rows) {
      std::uint8_t last = 0;
      for (unsigned k = 0; i < rows; ++i, ++k) {
        const unsigned a = index(column[i]);
        bad |= a & 4u;
        last = static_cast<std::uint8_t>(last | kCode[a] << (2 * k));
      }
      *to = last;
    }
    if (bad) return Rf_ScalarReal(static_cast<double>(j) + 1);
  }
  return out;
}

}  // namespace

// A matrix of A1 counts (integer or double; one column per SNP).
extern "C" SEXP mdrBedFromCounts(SEXP countsArg) {
  VARNOK_BEGIN
  if (!Rf_isMatrix(countsArg)) Rcpp::stop("'counts' must be a matrix");
  const std::uint64_t rows = static_cast<std::uint64_t>(Rf_nrows(countsArg));
  const std::uint64_t snps = static_cast<std::uint64_t>(Rf_ncols(countsArg));
  if (TYPEOF(countsArg) == INTSXP) return bedBytesOfIntegers(INTEGER(countsArg), rows, snps);
  if (TYPEOF(countsArg) != REALSXP) Rcpp::stop("'counts' must be integer or double");
  const double* v = REAL(countsArg);
  return bedBytes(rows, snps, [&](std::uint64_t i, std::uint64_t j) { return copiesOfCount(v[j * rows + i]); });
  VARNOK_END
}

// Column-major bytes of `individuals` rows (raw), of which the rows `rows`
// (1-based) are written; `code` gives each of the 256 byte values its
// genotype (NA missing).
extern "C" SEXP mdrBedFromCodes(SEXP bytesArg, SEXP individualsArg, SEXP rowsArg, SEXP codeArg) {
  VARNOK_BEGIN
  if (TYPEOF(bytesArg) != RAWSXP || TYPEOF(rowsArg) != INTSXP) Rcpp::stop("'bytes' must be raw and 'rows' integer");
  if (TYPEOF(codeArg) != REALSXP || Rf_xlength(codeArg) != 256) Rcpp::stop("'code' must hold 256 doubles");
  const std::uint64_t individuals = static_cast<std::uint64_t>(varnok::doubleArg(individualsArg));
  const std::uint64_t size = static_cast<std::uint64_t>(Rf_xlength(bytesArg));
  if (individuals == 0 || size % individuals != 0) Rcpp::stop("'bytes' must hold whole columns");
  unsigned copies[256];
  for (int b = 0; b < 256; ++b) copies[b] = copiesOfCount(REAL(codeArg)[b]);
  const std::uint64_t rows = static_cast<std::uint64_t>(Rf_xlength(rowsArg));
  std::vector<std::uint64_t> row(rows);
  for (std::uint64_t i = 0; i < rows; ++i) {
    const int r = INTEGER(rowsArg)[i];
    if (r < 1 || static_cast<std::uint64_t>(r) > individuals) Rcpp::stop("'rows' out of range");
    row[i] = static_cast<std::uint64_t>(r - 1);
  }
  const std::uint8_t* bytes = RAW(bytesArg);
  return bedBytes(rows, size / individuals,
                  [&](std::uint64_t i, std::uint64_t j) { return copies[bytes[j * individuals + row[i]]]; });
  VARNOK_END
}
