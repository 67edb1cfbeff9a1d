// The writing entry point for the package's R functions: packed SNPs out to
// a PLINK .bed file, rows in their order. The .bim and .fam tables are R's.
#include <string>

#include "r_boundary.h"
#include "r_packed_object.h"
#include "plink_bed.h"

extern "C" SEXP mdrWriteBed(SEXP packedArg, SEXP pathArg) {
  VARNOK_BEGIN
  const varnok::PackedSnps snps = varnok::packedArg(packedArg);
  if (TYPEOF(pathArg) != STRSXP || Rf_xlength(pathArg) != 1 || STRING_ELT(pathArg, 0) == NA_STRING) {
    Rcpp::stop("'path' must be one file path");
  }
  varnok::writeBed(Rf_translateCharUTF8(STRING_ELT(pathArg, 0)), snps);
  return R_NilValue;
  VARNOK_END
}
