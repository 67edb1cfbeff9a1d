/*
 * Carries packed SNPs between C++ and a named R list. Packing first gets a shape from the row
 * classes, then builds a list whose vectors the store writes into directly, and ends with
 * finish(), which adds the missing calls. In the other direction, packedArg() checks each entry
 * before it hands out pointers into the same vectors, so a view lasts only as long as its list.
 * Case masks come in separately, as raw bytes turned into words.
 */
#include "r_packed_object.h"

#include <cmath>
#include <cstring>
#include <string>

namespace varnok {
namespace {

[[noreturn]] void badPacked() { Rcpp::stop("'packed' is not a list made by mdrPack"); }

// Takes the first entry of that name; a negative `length` accepts any length. The list must have
// names, which packedArg() checks before its first call. The entry itself is returned, so pointers
// into it hold while the list lives.
SEXP entry(SEXP list, const char* name, int type, R_xlen_t length) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < Rf_xlength(list); ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) {
      SEXP value = VECTOR_ELT(list, i);
      if (TYPEOF(value) != type || (length >= 0 && Rf_xlength(value) != length)) badPacked();
      return value;
    }
  }
  // Reached when no name matched; badPacked() does not return, so no value is needed here.
  badPacked();
}

}  // namespace

// Each class must be below kClasses, as it indexes `sizes` directly. Rows of classes 0, 1, 1, 2
// give sizes 1, 2, 1.
PackedSnps shapeForClasses(const std::vector<unsigned>& classOfRow, std::uint32_t snps) {
  std::uint32_t sizes[kClasses] = {0, 0, 0};
  for (unsigned c : classOfRow) ++sizes[c];
  return packedShape(sizes, snps);
}

PackedList::PackedList(const PackedSnps& shape, const std::vector<std::int32_t>& positions) : shape_(shape) {
  // Widened to 64 bits before multiplying. 1000 SNPs at 2 words per plane take 6000 words, so
  // 48000 bytes.
  const std::uint64_t words = static_cast<std::uint64_t>(shape.snps) * 3 * shape.wordsPerPlane;
  // Not zeroed here: fillSnps() zeroes each run of SNPs on the thread that fills it.
  Rcpp::RObject planes(newVector(RAWSXP, static_cast<R_xlen_t>(words * 8)));
  assignValue(list_, "planes", planes);
  assign(list_, "individuals", static_cast<double>(shape.individuals));
  assign(list_, "snps", static_cast<double>(shape.snps));
  const std::int32_t sizes[kClasses] = {static_cast<std::int32_t>(shape.classSize[0]),
                                        static_cast<std::int32_t>(shape.classSize[1]),
                                        static_cast<std::int32_t>(shape.classSize[2])};
  assignValue(list_, "classSizes", newIntegers(sizes, kClasses));
  Rcpp::RObject counts(newVector(INTSXP, static_cast<R_xlen_t>(shape.snps) * 9));
  setDim(counts, {kClasses, 3, shape.snps});
  assignValue(list_, "genotypeCounts", counts);
  // One more offset than SNPs, so that each SNP's missing calls end where the next one's begin.
  Rcpp::RObject starts(newVector(REALSXP, static_cast<R_xlen_t>(shape.snps) + 1));
  REAL(starts)[0] = 0;
  assignValue(list_, "missingStart", starts);
  assignValue(list_, "missing", newIntegers(nullptr, 0));  // filled in by finish()
  Rcpp::RObject rows(newIntegers(positions.data(), static_cast<R_xlen_t>(positions.size())));
  assignValue(list_, "positions", rows);
  // The list keeps every vector alive; R does not move them.
  store_.planes = reinterpret_cast<std::uint64_t*>(RAW(planes));
  store_.genotypeCounts = INTEGER(counts);
  store_.missingStart = REAL(starts);
  positions_ = INTEGER(rows);
}

// The number of missing calls is known only after packing, so the empty placeholder is replaced
// here.
SEXP PackedList::finish() {
  Rcpp::RObject missing(newVector(INTSXP, static_cast<R_xlen_t>(store_.missingCount())));
  store_.moveMissingTo(INTEGER(missing));
  assignValue(list_, "missing", missing);
  return list_;
}

PackedSnps packedArg(SEXP x) {
  if (TYPEOF(x) != VECSXP || Rf_isNull(Rf_getAttrib(x, R_NamesSymbol))) badPacked();
  const double n = REAL(entry(x, "individuals", REALSXP, 1))[0];
  const double p = REAL(entry(x, "snps", REALSXP, 1))[0];
  // Written as a negated comparison so that NaN is refused too.
  if (!(n >= 0 && p >= 0) || n != std::floor(n) || p != std::floor(p)) badPacked();
  const std::string beyond = packingLimitFault(n, p);
  if (!beyond.empty()) Rcpp::stop("'packed' has " + beyond);
  const int* sizes = INTEGER(entry(x, "classSizes", INTSXP, kClasses));
  std::uint32_t classSize[kClasses];
  // 64 bits, since three sizes near 2147483647 would wrap a 32-bit sum and could then match `n` by
  // accident.
  std::uint64_t total = 0;
  for (unsigned c = 0; c < kClasses; ++c) {
    if (sizes[c] < 0) badPacked();
    classSize[c] = static_cast<std::uint32_t>(sizes[c]);
    total += classSize[c];
  }
  if (total != static_cast<std::uint64_t>(n)) badPacked();
  PackedSnps s = packedShape(classSize, static_cast<std::uint32_t>(p));
  const double bytes = static_cast<double>(s.snps) * 3 * s.wordsPerPlane * 8;
  SEXP planes = entry(x, "planes", RAWSXP, -1);
  if (static_cast<double>(Rf_xlength(planes)) != bytes) badPacked();
  s.planes = reinterpret_cast<const std::uint64_t*>(RAW(planes));
  s.genotypeCounts = INTEGER(entry(x, "genotypeCounts", INTSXP, static_cast<R_xlen_t>(s.snps) * 9));
  SEXP missing = entry(x, "missing", INTSXP, -1);
  s.missingStart = REAL(entry(x, "missingStart", REALSXP, static_cast<R_xlen_t>(s.snps) + 1));
  s.missing = INTEGER(missing);
  s.positions = INTEGER(entry(x, "positions", INTSXP, static_cast<R_xlen_t>(s.individuals)));
  // Offsets that do not describe the list could make a scan read outside it.
  const double listed = static_cast<double>(Rf_xlength(missing));
  if (s.missingStart[0] != 0 || s.missingStart[s.snps] != listed) {
    Rcpp::stop("'packed' field 'missingStart' does not span the list of missing calls");
  }
  // With both ends fixed above, steps that never fall keep every offset within the list. Offsets
  // 0, 2, 2, 5 fit five missing calls, the second SNP having none.
  for (std::uint32_t j = 0; j < s.snps; ++j) {
    const double a = s.missingStart[j], b = s.missingStart[j + 1];
    if (!(a <= b) || b != std::floor(b)) Rcpp::stop("'packed' field 'missingStart' is not a run of whole, increasing offsets");
  }
  const std::string fault = packedFault(s);
  if (!fault.empty()) Rcpp::stop("'packed' " + fault);
  return s;
}

std::vector<std::uint64_t> caseMaskWords(SEXP x, std::uint32_t wordsPerPlane, std::uint32_t* count) {
  const R_xlen_t bytesPerMask = static_cast<R_xlen_t>(wordsPerPlane) * 8;
  // With no words per plane only an empty vector passes, and the remainder by zero is never taken.
  if (TYPEOF(x) != RAWSXP || (bytesPerMask == 0 ? Rf_xlength(x) != 0 : Rf_xlength(x) % bytesPerMask != 0)) {
    Rcpp::stop("'caseMasks' must be a raw vector of whole masks of the packed bits");
  }
  const R_xlen_t masks = bytesPerMask == 0 ? 0 : Rf_xlength(x) / bytesPerMask;
  if (masks > 2147483647) Rcpp::stop("too many case masks");
  *count = static_cast<std::uint32_t>(masks);
  const Rbyte* bytes = RAW(x);
  std::vector<std::uint64_t> words(static_cast<std::uint64_t>(masks) * wordsPerPlane);
  for (std::uint64_t w = 0; w < words.size(); ++w) {
    std::uint64_t v = 0;
    // Undoes the byte order of mdrCaseMasks(): bit 10 is stored there as 4 in byte 1, and 4 << 8
    // is bit 10 of the word again.
    for (unsigned b = 0; b < 8; ++b) v |= static_cast<std::uint64_t>(bytes[w * 8 + b]) << (8 * b);
    words[w] = v;
  }
  return words;
}

}  // namespace varnok
