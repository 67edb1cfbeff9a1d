// The VCF entry point for the package's R functions: a chunk of data lines
// (read by R from a plain or compressed connection) into the fields of each
// record and the .bed bytes of its biallelic SNPs, for the .bed reader to
// pack. Faults name the file and the line.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "r_boundary.h"
#include "vcf_records.h"

extern "C" SEXP mdrVcfChunk(SEXP linesArg, SEXP slotArg, SEXP fileArg, SEXP firstLineArg) {
  VARNOK_BEGIN
  if (TYPEOF(linesArg) != STRSXP) Rcpp::stop("'lines' must be character");
  if (TYPEOF(slotArg) != INTSXP) Rcpp::stop("'slot' must be integer");
  const std::string file = Rcpp::as<std::string>(fileArg);
  const double firstLine = Rcpp::as<double>(firstLineArg);
  varnok::VcfLayout layout;
  layout.samples = static_cast<std::uint64_t>(Rf_xlength(slotArg));
  layout.slot.resize(layout.samples);
  for (std::uint64_t s = 0; s < layout.samples; ++s) {
    const int v = INTEGER(slotArg)[s];
    layout.slot[s] = v == NA_INTEGER ? -1 : v;
    if (v != NA_INTEGER) ++layout.kept;
  }
  const R_xlen_t n = Rf_xlength(linesArg);
  Rcpp::CharacterVector chr(n), id(n), ref(n), alt(n);
  Rcpp::NumericVector pos(n);
  Rcpp::IntegerVector kind(n);
  std::vector<std::uint8_t> bed;
  for (R_xlen_t i = 0; i < n; ++i) {
    varnok::VcfRecord r;
    try {
      r = varnok::parseVcfLine(CHAR(STRING_ELT(linesArg, i)), layout, bed);
    } catch (const std::runtime_error& e) {
      Rcpp::stop("'" + file + "' is not a VCF file Varnok reads: line " +
                 std::to_string(static_cast<long long>(firstLine) + i) + " has " + e.what());
    }
    chr[i] = r.chr;
    id[i] = r.id;
    ref[i] = r.ref;
    alt[i] = r.alt;
    pos[i] = r.pos;
    kind[i] = static_cast<int>(r.kind);
  }
  Rcpp::RawVector bytes(bed.begin(), bed.end());
  return Rcpp::List::create(Rcpp::Named("chr") = chr, Rcpp::Named("pos") = pos, Rcpp::Named("id") = id,
                            Rcpp::Named("ref") = ref, Rcpp::Named("alt") = alt, Rcpp::Named("kind") = kind,
                            Rcpp::Named("bed") = bytes);
  VARNOK_END
}
