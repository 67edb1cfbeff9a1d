// The VCF entry point for the package's R functions: a block of bytes of
// data lines (read by R from a plain or compressed connection) into the
// fields of each record and the .bed bytes of its biallelic SNPs, for the
// .bed reader to pack. Only whole lines are read, unless the block is the
// file's last; "rest" holds the bytes after them. Faults name the file and the line.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "r_boundary.h"
#include "vcf_records.h"

extern "C" SEXP mdrVcfChunk(SEXP restArg, SEXP bytesArg, SEXP finalArg, SEXP slotArg, SEXP fileArg, SEXP firstLineArg) {
  VARNOK_BEGIN
  if (TYPEOF(bytesArg) != RAWSXP || TYPEOF(restArg) != RAWSXP) Rcpp::stop("'rest' and 'bytes' must be raw");
  if (TYPEOF(slotArg) != INTSXP) Rcpp::stop("'slot' must be integer");
  const bool final = Rcpp::as<bool>(finalArg);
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
  // The line the last block ended in is completed by this block's first
  // bytes; R passes the two apart so that no block is copied whole.
  const char* block = reinterpret_cast<const char*>(RAW(bytesArg));
  const std::size_t blockSize = static_cast<std::size_t>(Rf_xlength(bytesArg));
  std::string carry(reinterpret_cast<const char*>(RAW(restArg)), static_cast<std::size_t>(Rf_xlength(restArg)));
  const void* firstEnd = std::memchr(block, '\n', blockSize);
  const std::size_t head = firstEnd == nullptr ? blockSize : static_cast<std::size_t>(static_cast<const char*>(firstEnd) - block) + 1;
  carry.append(block, carry.empty() ? 0 : head);
  const std::size_t skip = carry.empty() ? 0 : head;
  std::vector<varnok::VcfRecord> records;
  std::vector<std::uint8_t> bed;
  std::string line;
  double lines = 0;
  std::string rest;
  // Parses the whole lines of bytes[at, size) (with the last one when the
  // block is the file's last) and keeps the bytes after them in `rest`.
  const auto parse = [&](const char* bytes, std::size_t size, std::size_t at) {
    while (at < size) {
      const void* found = std::memchr(bytes + at, '\n', size - at);
      if (found == nullptr && !final) break;
      const std::size_t end = found == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
      std::size_t stop = end;
      if (stop > at && bytes[stop - 1] == '\r') --stop;
      ++lines;
      if (stop > at) {
        line.assign(bytes + at, stop - at);
        if (line.find('\0') != std::string::npos) line.resize(line.find('\0'));
        try {
          records.push_back(varnok::parseVcfLine(line.c_str(), layout, bed));
        } catch (const std::runtime_error& e) {
          Rcpp::stop("'" + file + "' is not a VCF file Varnok reads: line " +
                     std::to_string(static_cast<long long>(firstLine + lines - 1)) + " has " + e.what());
        }
      }
      at = found == nullptr ? size : end + 1;
    }
    rest.assign(bytes + at, size - at);
  };
  parse(carry.data(), carry.size(), 0);
  if (rest.empty()) {
    parse(block, blockSize, skip);
  } else {
    rest.append(block + skip, blockSize - skip);
  }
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
  Rcpp::RawVector out(bed.begin(), bed.end());
  return Rcpp::List::create(Rcpp::Named("chr") = chr, Rcpp::Named("pos") = pos, Rcpp::Named("id") = id,
                            Rcpp::Named("ref") = ref, Rcpp::Named("alt") = alt, Rcpp::Named("kind") = kind,
                            Rcpp::Named("bed") = out, Rcpp::Named("rest") = Rcpp::RawVector(rest.begin(), rest.end()),
                            Rcpp::Named("lines") = lines);
  VARNOK_END
}
