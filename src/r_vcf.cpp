// The VCF entry point for the package's R functions: the data lines of a
// VCF file (plain or compressed), after the header R has read, into the
// fields of each record, the .bed bytes of its biallelic SNPs going to a
// .bed file for the .bed reader to pack. Faults name the file and the line.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "r_boundary.h"
#include "vcf_records.h"

namespace {

// Closes the .bed file however the call ends.
struct BedFile {
  explicit BedFile(const std::string& path) : file(std::fopen(path.c_str(), "wb")) {}
  ~BedFile() {
    if (file != nullptr) std::fclose(file);
  }
  BedFile(const BedFile&) = delete;
  BedFile& operator=(const BedFile&) = delete;
  std::FILE* file;
};

varnok::VcfLayout layoutArg(SEXP slotArg) {
  if (TYPEOF(slotArg) != INTSXP) Rcpp::stop("'slot' must be integer");
  varnok::VcfLayout layout;
  layout.samples = static_cast<std::uint64_t>(Rf_xlength(slotArg));
  layout.slot.resize(layout.samples);
  for (std::uint64_t s = 0; s < layout.samples; ++s) {
    const int v = INTEGER(slotArg)[s];
    layout.slot[s] = v == NA_INTEGER ? -1 : v;
    if (v != NA_INTEGER) ++layout.kept;
  }
  layout.inOrder = layout.kept == layout.samples;
  for (std::uint64_t s = 0; s < layout.samples && layout.inOrder; ++s) layout.inOrder = layout.slot[s] == static_cast<std::int64_t>(s);
  return layout;
}

}  // namespace

// `slot` gives each sample column its 0-based row of the .bed file, NA for
// samples not read; the .bed file at `bedPath` gets the magic bytes and
// then one run of bytes per biallelic SNP record. The file is read `block`
// bytes (decompressed) at a time, a bgzip file's members inflated on
// `threads`.
extern "C" SEXP mdrVcfRecords(SEXP pathArg, SEXP headerLinesArg, SEXP slotArg, SEXP bedArg, SEXP fileArg,
                              SEXP blockArg, SEXP threadsArg) {
  VARNOK_BEGIN
  const std::string path = Rcpp::as<std::string>(pathArg);
  const std::string file = Rcpp::as<std::string>(fileArg);
  const double headerLines = Rcpp::as<double>(headerLinesArg);
  const double block = Rcpp::as<double>(blockArg);
  if (!(block >= 1 && block <= 1073741824.0)) Rcpp::stop("'block' must be 1 to 2^30 bytes");
  const int threads = Rcpp::as<int>(threadsArg);
  if (threads < 1) Rcpp::stop("'threads' must be at least 1");
  const varnok::VcfLayout layout = layoutArg(slotArg);
  BedFile bed(Rcpp::as<std::string>(bedArg));
  const unsigned char magic[3] = {0x6c, 0x1b, 0x01};
  if (bed.file == nullptr || std::fwrite(magic, 1, 3, bed.file) != 3) {
    Rcpp::stop("a temporary .bed file for the calls of '" + file + "' cannot be written");
  }
  std::vector<varnok::VcfRecord> records;
  try {
    records = varnok::readVcfRecords(path, static_cast<std::uint64_t>(headerLines), layout,
                                     static_cast<std::size_t>(block), threads, bed.file);
  } catch (const varnok::VcfLineFault& e) {
    Rcpp::stop("'" + file + "' is not a VCF file Varnok reads: " + e.what());
  } catch (const varnok::VcfReadFault& e) {
    Rcpp::stop("'" + file + "' cannot be read: " + e.what());
  }
  const int closed = std::fclose(bed.file);
  bed.file = nullptr;
  if (closed != 0) Rcpp::stop("the calls of '" + file + "' cannot be written to a temporary .bed file");
  const R_xlen_t n = static_cast<R_xlen_t>(records.size());
  Rcpp::CharacterVector chr(n), id(n), ref(n), alt(n);
  Rcpp::NumericVector pos(n);
  Rcpp::IntegerVector kind(n);
  for (R_xlen_t i = 0; i < n; ++i) {
    const varnok::VcfRecord& r = records[static_cast<std::size_t>(i)];
    chr[i] = r.chr;
    id[i] = r.id;
    ref[i] = r.ref;
    alt[i] = r.alt;
    pos[i] = r.pos;
    kind[i] = static_cast<int>(r.kind);
  }
  return Rcpp::List::create(Rcpp::Named("chr") = chr, Rcpp::Named("pos") = pos, Rcpp::Named("id") = id,
                            Rcpp::Named("ref") = ref, Rcpp::Named("alt") = alt, Rcpp::Named("kind") = kind);
  VARNOK_END
}
