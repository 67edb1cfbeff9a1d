// The packing entry points for the package's R functions: genotype matrices
// and PLINK .bed files into packed bit planes; row and SNP subsets, dense
// genotypes and permutation case masks made from packed SNPs; and the check
// of genotype matrices. R never needs to know the packed layout.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "r_boundary.h"
#include "r_packed_object.h"
#include "byte_matrix.h"
#include "plink_bed.h"
#include "plane_filling.h"

namespace {

using varnok::kClasses;
using varnok::PackedSnps;

// 1-based indexes (integer or double) into 1..limit as 0-based ones; NULL
// stands for all of them in order.
std::vector<std::uint32_t> indexArg(SEXP x, std::uint64_t limit, const char* name) {
  std::vector<std::uint32_t> out;
  if (Rf_isNull(x)) {
    out.resize(limit);
    for (std::uint64_t i = 0; i < limit; ++i) out[i] = static_cast<std::uint32_t>(i);
    return out;
  }
  if (TYPEOF(x) != INTSXP && TYPEOF(x) != REALSXP) Rcpp::stop(std::string("'") + name + "' must be NULL or whole numbers");
  const R_xlen_t n = Rf_xlength(x);
  out.resize(static_cast<std::size_t>(n));
  for (R_xlen_t i = 0; i < n; ++i) {
    const double v = TYPEOF(x) == INTSXP ? (INTEGER(x)[i] == NA_INTEGER ? -1.0 : INTEGER(x)[i]) : REAL(x)[i];
    if (!(v >= 1 && v <= static_cast<double>(limit)) || v != static_cast<double>(static_cast<std::uint64_t>(v))) {
      Rcpp::stop(std::string("'") + name + "' must hold whole numbers from 1 to " + std::to_string(limit));
    }
    out[i] = static_cast<std::uint32_t>(v - 1);
  }
  return out;
}

// Status classes of `n` rows from a status vector (0 control, 1 case, any
// other value other), or NULL for the classes the rows had.
std::vector<unsigned> classesArg(SEXP statusArg, std::uint64_t n, const char* name) {
  const varnok::VectorArg status(statusArg);
  if (status.view.n_elem != n) Rcpp::stop(std::string("'") + name + "' must have one entry per row");
  std::vector<unsigned> classes(n);
  for (std::uint64_t i = 0; i < n; ++i) classes[i] = varnok::statusClass(status.view[i]);
  return classes;
}

// The bit of each of `rows` in packed SNPs.
std::vector<std::uint32_t> rowBits(const PackedSnps& s, const std::vector<std::uint32_t>& rows) {
  std::vector<std::uint32_t> bits(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) bits[i] = static_cast<std::uint32_t>(s.positions[rows[i]]);
  return bits;
}

int matrixExtent(SEXP x, int which) { return INTEGER(Rf_getAttrib(x, R_DimSymbol))[which]; }

// A genotype matrix read in place: doubles, or integers and logicals
// (R's NA the most negative integer). Other numeric types are converted.
SEXP genoMatrixArg(SEXP x) {
  switch (TYPEOF(x)) {
  case REALSXP: case INTSXP: case LGLSXP:
    break;
  case CPLXSXP: case RAWSXP:
    x = Rf_coerceVector(x, REALSXP);
    break;
  default:
    throw Rcpp::not_compatible("not compatible with REALSXP");
  }
  if (!Rf_isMatrix(x)) throw Rcpp::not_compatible("not a matrix");
  return x;
}

}  // namespace

namespace {

// Refuses what packed SNPs cannot hold, before anything is read: `what`
// has so many individuals and SNPs.
void checkPackable(const char* what, double individuals, double snps) {
  const std::string fault = varnok::packingLimitFault(individuals, snps);
  if (!fault.empty()) Rcpp::stop(std::string(what) + " has " + fault);
}

// Packs a genotype matrix by status on up to `threads` threads; with
// `strict`, only the codes the R functions accept, and the 1-based column
// of the first other code is returned in place of the packing.
SEXP packMatrix(SEXP genoArg, SEXP statusArg, bool strict, unsigned threads) {
  Rcpp::RObject geno(genoMatrixArg(genoArg));
  const std::uint64_t n = static_cast<std::uint64_t>(matrixExtent(geno, 0));
  const std::uint32_t p = static_cast<std::uint32_t>(matrixExtent(geno, 1));
  checkPackable("'geno'", static_cast<double>(n), p);
  const varnok::VectorArg status(statusArg);
  if (status.view.n_elem != n) Rcpp::stop("'status' must have one entry per row of 'geno'");
  std::vector<unsigned> classes(n);
  for (std::uint64_t i = 0; i < n; ++i) classes[i] = varnok::statusClass(status.view[i]);
  const PackedSnps shape = varnok::shapeForClasses(classes, p);
  varnok::PackedList out(shape, varnok::rowPositions(shape, classes.data()));
  // The matrix's pointer is taken here, on the R thread; workers see only it.
  try {
    if (TYPEOF(geno) == REALSXP) {
      varnok::packColumns(REAL(geno), shape, out.positions(), out.store(), strict, threads);
    } else {
      varnok::packColumns(INTEGER(geno), shape, out.positions(), out.store(), strict, threads);
    }
  } catch (const varnok::BadColumn& bad) {
    if (!strict) throw std::invalid_argument("genotype codes must be 0, 1, 2 or missing");
    return Rf_ScalarReal(static_cast<double>(bad.column) + 1);
  }
  return out.finish();
}

}  // namespace

extern "C" SEXP mdrPack(SEXP genoArg, SEXP statusArg) {
  VARNOK_BEGIN
  return packMatrix(genoArg, statusArg, false, 1);
  VARNOK_END
}

// For the R functions: the packing of a genotype matrix holding only 0, 1,
// 2 and NA, checked in the same pass on up to `threads` threads; or, where
// a column holds another code, that column's number (1-based), for the
// message.
extern "C" SEXP mdrPackChecked(SEXP genoArg, SEXP statusArg, SEXP threadsArg) {
  VARNOK_BEGIN
  const unsigned threads = varnok::threadsArg(threadsArg);
  return packMatrix(genoArg, statusArg, true, threads);
  VARNOK_END
}

// Packed SNPs of some rows (1-based, in their new order; NULL all) and some
// SNPs (NULL all), with a new status per row (NULL: each keeps its class),
// on up to `threads` threads.
extern "C" SEXP mdrPackedSubset(SEXP packedArg, SEXP rowsArg, SEXP snpsArg, SEXP statusArg, SEXP threadsArg) {
  VARNOK_BEGIN
  const unsigned threads = varnok::threadsArg(threadsArg);
  const PackedSnps from = varnok::packedArg(packedArg);
  const std::vector<std::uint32_t> rows = indexArg(rowsArg, from.individuals, "rows");
  const std::vector<std::uint32_t> snps = indexArg(snpsArg, from.snps, "snps");
  checkPackable("the subset", static_cast<double>(rows.size()), static_cast<double>(snps.size()));
  const std::vector<std::uint32_t> oldPosition = rowBits(from, rows);
  std::vector<unsigned> classes;
  if (Rf_isNull(statusArg)) {
    classes.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) classes[i] = from.classAt(oldPosition[i]);
  } else {
    classes = classesArg(statusArg, rows.size(), "status");
  }
  const PackedSnps shape = varnok::shapeForClasses(classes, static_cast<std::uint32_t>(snps.size()));
  const std::vector<std::int32_t> positions = varnok::rowPositions(shape, classes.data());
  // Same rows at the same bits: whole SNPs are copied.
  const bool sameRows = Rf_isNull(rowsArg) && std::equal(positions.begin(), positions.end(), from.positions);
  varnok::PackedList out(shape, positions);
  varnok::fillSnps(shape, out.positions(), out.store(), threads, [&] {
    return [&](varnok::PlaneWriter& writer, std::uint32_t j) {
      if (sameRows) {
        writer.copy(j, from, snps[j]);
      } else {
        writer.write(j, [&](std::uint64_t i) { return from.genotypeAt(snps[j], oldPosition[i]); });
      }
      return true;
    };
  });
  return out.finish();
  VARNOK_END
}

// Dense genotypes (0, 1, 2, NA) of some rows and SNPs (1-based; NULL all),
// rows in the given order, with `dimnames` (NULL or a list) set here: the
// matrix may be large, and setting them in R would copy it.
extern "C" SEXP mdrUnpack(SEXP packedArg, SEXP rowsArg, SEXP snpsArg, SEXP dimnamesArg) {
  VARNOK_BEGIN
  const PackedSnps from = varnok::packedArg(packedArg);
  const std::vector<std::uint32_t> rows = indexArg(rowsArg, from.individuals, "rows");
  const std::vector<std::uint32_t> snps = indexArg(snpsArg, from.snps, "snps");
  const std::uint64_t n = rows.size();
  Rcpp::RObject out(varnok::newVector(INTSXP, static_cast<R_xlen_t>(n * snps.size())));
  int* x = INTEGER(out);
  const std::vector<std::uint32_t> position = rowBits(from, rows);
  varnok::InterruptPoll poll;
  for (std::uint64_t j = 0; j < snps.size(); ++j) {
    int* column = x + j * n;
    for (std::uint64_t i = 0; i < n; ++i) {
      const unsigned g = from.genotypeAt(snps[j], position[i]);
      column[i] = g == varnok::kMissingCall ? NA_INTEGER : static_cast<int>(g);
    }
    poll.spend(static_cast<double>(n) + 64);
  }
  varnok::setDim(out, {n, snps.size()});
  if (!Rf_isNull(dimnamesArg)) varnok::setDimNames(out, dimnamesArg);
  return out;
  VARNOK_END
}

// Case masks of permuted labellings for the permuted scan: column k of the
// integer matrix `permutations` (rows x labellings, 1-based rows) gives row
// i the status of row permutations[i, k]. Each mask has the packed bits of
// the rows that thereby become cases, little-endian within each word.
extern "C" SEXP mdrCaseMasks(SEXP packedArg, SEXP permutationsArg) {
  VARNOK_BEGIN
  const PackedSnps s = varnok::packedArg(packedArg);
  const std::uint64_t n = s.individuals;
  if (TYPEOF(permutationsArg) != INTSXP || !Rf_isMatrix(permutationsArg) ||
      static_cast<std::uint64_t>(matrixExtent(permutationsArg, 0)) != n) {
    Rcpp::stop("'permutations' must be an integer matrix with one row per packed individual");
  }
  const std::uint64_t count = static_cast<std::uint64_t>(matrixExtent(permutationsArg, 1));
  const int* permutations = INTEGER(permutationsArg);
  const std::uint64_t bytes = static_cast<std::uint64_t>(s.wordsPerPlane) * 8;
  Rcpp::RObject out(varnok::newVector(RAWSXP, static_cast<R_xlen_t>(bytes * count)));
  unsigned char* masks = RAW(out);
  if (bytes * count > 0) std::memset(masks, 0, bytes * count);
  for (std::uint64_t k = 0; k < count; ++k) {
    const int* p = permutations + k * n;
    unsigned char* mask = masks + k * bytes;
    for (std::uint64_t i = 0; i < n; ++i) {
      if (p[i] < 1 || static_cast<std::uint64_t>(p[i]) > n) Rcpp::stop("'permutations' must hold rows from 1 to " + std::to_string(n));
      if (s.classAt(static_cast<std::uint32_t>(s.positions[p[i] - 1])) != varnok::kCase) continue;
      const std::uint32_t bit = static_cast<std::uint32_t>(s.positions[i]);
      mask[bit >> 3] |= static_cast<unsigned char>(1u << (bit & 7));
    }
  }
  return out;
  VARNOK_END
}

namespace {

// A .bed file of `individuals` x `snps` calls and the SNPs `snps` of it
// (1-based).
varnok::BedRequest bedRequestArg(SEXP pathArg, SEXP individualsArg, SEXP snpCountArg, SEXP snpsArg) {
  if (TYPEOF(pathArg) != STRSXP || Rf_xlength(pathArg) != 1 || STRING_ELT(pathArg, 0) == NA_STRING) {
    Rcpp::stop("'path' must be one file path");
  }
  varnok::BedRequest request;
  request.path = Rf_translateCharUTF8(STRING_ELT(pathArg, 0));
  const double individuals = varnok::doubleArg(individualsArg), snps = varnok::doubleArg(snpCountArg);
  if (!(individuals >= 0 && snps >= 0) || individuals != std::floor(individuals) || snps != std::floor(snps)) {
    Rcpp::stop("the numbers of individuals and SNPs of a .bed file must be whole numbers");
  }
  checkPackable("the .bed file", individuals, snps);
  request.individuals = static_cast<std::uint64_t>(individuals);
  request.snps = static_cast<std::uint64_t>(snps);
  request.snp = indexArg(snpsArg, request.snps, "snps");
  return request;
}

}  // namespace

// The SNPs `snps` (1-based) of the individuals `rows` (1-based, in their
// packed order) of a .bed file of `individuals` x `snps` calls, packed with
// one status per row on up to `threads` threads.
extern "C" SEXP mdrReadBed(SEXP pathArg, SEXP individualsArg, SEXP snpCountArg, SEXP snpsArg, SEXP rowsArg,
                           SEXP statusArg, SEXP threadsArg) {
  VARNOK_BEGIN
  const unsigned threads = varnok::threadsArg(threadsArg);
  varnok::BedRequest request = bedRequestArg(pathArg, individualsArg, snpCountArg, snpsArg);
  request.source = indexArg(rowsArg, request.individuals, "rows");
  const std::vector<unsigned> classes = classesArg(statusArg, request.source.size(), "status");
  const PackedSnps shape = varnok::shapeForClasses(classes, static_cast<std::uint32_t>(request.snp.size()));
  varnok::PackedList out(shape, varnok::rowPositions(shape, classes.data()));
  varnok::readBed(request, shape, out.positions(), out.store(), threads);
  return out.finish();
  VARNOK_END
}

// The SNPs `snps` (1-based) of the individuals `rows` (1-based, in their
// packed order) of a file of one byte per call (`individuals` x `snps`,
// column-major), each byte value's genotype the entry of the 256 `code`
// values (NA missing), packed with one status per row on up to `threads`
// threads. A byte that `code` gives no genotype (a fraction) gives, in
// place of the packing, the 1-based SNP (of those asked for) that has it.
extern "C" SEXP mdrReadByteMatrix(SEXP pathArg, SEXP individualsArg, SEXP snpCountArg, SEXP snpsArg, SEXP rowsArg,
                                  SEXP codeArg, SEXP statusArg, SEXP threadsArg) {
  VARNOK_BEGIN
  const unsigned threads = varnok::threadsArg(threadsArg);
  const varnok::BedRequest bed = bedRequestArg(pathArg, individualsArg, snpCountArg, snpsArg);
  varnok::ByteMatrixRequest request;
  request.path = bed.path;
  request.individuals = bed.individuals;
  request.snps = bed.snps;
  request.snp = bed.snp;
  request.source = indexArg(rowsArg, request.individuals, "rows");
  if (TYPEOF(codeArg) != REALSXP || Rf_xlength(codeArg) != 256) Rcpp::stop("'code' must hold 256 doubles");
  for (int b = 0; b < 256; ++b) request.code[b] = static_cast<std::uint8_t>(varnok::strictCode(REAL(codeArg)[b]));
  const std::vector<unsigned> classes = classesArg(statusArg, request.source.size(), "status");
  const PackedSnps shape = varnok::shapeForClasses(classes, static_cast<std::uint32_t>(request.snp.size()));
  varnok::PackedList out(shape, varnok::rowPositions(shape, classes.data()));
  const std::uint32_t bad = varnok::readByteMatrix(request, shape, out.positions(), out.store(), threads);
  if (bad < request.snp.size()) return Rf_ScalarReal(static_cast<double>(bad) + 1);
  return out.finish();
  VARNOK_END
}

// The last byte of the runs of the SNPs `snps` (1-based) of a .bed file:
// "called", for each of its four calls whether any of those SNPs has one
// other than 00 there, and "paddedSnps", how many have padding other than
// zero after the last individual.
extern "C" SEXP mdrReadBedTail(SEXP pathArg, SEXP individualsArg, SEXP snpCountArg, SEXP snpsArg) {
  VARNOK_BEGIN
  const varnok::BedTail tail = varnok::readBedTail(bedRequestArg(pathArg, individualsArg, snpCountArg, snpsArg));
  Rcpp::List out;
  Rcpp::RObject called(varnok::newVector(LGLSXP, 4));
  for (int slot = 0; slot < 4; ++slot) LOGICAL(called)[slot] = tail.called[slot];
  varnok::assignValue(out, "called", called);
  varnok::assignValue(out, "paddedSnps", Rf_ScalarReal(static_cast<double>(tail.paddedSnps)));
  return out;
  VARNOK_END
}

// For the R functions' input check: the 1-based column of a double or
// integer genotype matrix that holds a code other than 0, 1, 2 or NA/NaN, or
// 0 if none does.
extern "C" SEXP genoOtherCodeColumn(SEXP genoArg) {
  VARNOK_BEGIN
  if ((TYPEOF(genoArg) != REALSXP && TYPEOF(genoArg) != INTSXP) || !Rf_isMatrix(genoArg)) {
    Rcpp::stop("'geno' must be a double or integer matrix");
  }
  const std::uint64_t n = static_cast<std::uint64_t>(matrixExtent(genoArg, 0));
  const std::uint64_t p = static_cast<std::uint64_t>(matrixExtent(genoArg, 1));
  const std::uint64_t c = TYPEOF(genoArg) == REALSXP ? varnok::firstColumnWithOtherCode(REAL(genoArg), n, p)
                                                     : varnok::firstColumnWithOtherCode(INTEGER(genoArg), n, p);
  return Rf_ScalarReal(c == p ? 0.0 : static_cast<double>(c + 1));
  VARNOK_END
}
