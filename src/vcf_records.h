// VCF data lines read for their GT calls: each biallelic SNP record becomes
// one SNP's run of PLINK .bed bytes (two bits per call, four individuals per
// byte) counting the ALT allele, so the .bed reader packs it. Other records
// are only classified, for the caller to count and skip.
#ifndef VARNOK_VCF_RECORDS_H
#define VARNOK_VCF_RECORDS_H

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "text_lines.h"

namespace varnok {

enum class VcfKind : int { Snp = 0, MultiAllelic = 1, NotSnp = 2 };

struct VcfRecord {
  std::string chr, id, ref, alt;
  double pos = 0;
  VcfKind kind = VcfKind::Snp;
};

struct VcfLayout {
  std::uint64_t samples = 0;           // sample columns of the #CHROM line
  std::vector<std::int64_t> slot;      // per sample, its packed row or -1 when not read
  std::uint64_t kept = 0;              // rows read
  bool inOrder = false;                // every sample read, slot s for sample s
  std::uint64_t bytes() const { return (kept + 3) / 4; }
};

// Parses one data line (without its newline). A biallelic SNP appends its
// bytes to `bed`; calls are 0/0, 0/1, 1/1 in either order and with "/" or
// "|", anything with a missing allele (".") is missing. Malformed lines and
// haploid calls throw std::runtime_error with a message naming the fault,
// for the caller to prefix with the file and line.
VcfRecord parseVcfLine(const char* line, const VcfLayout& layout, std::vector<std::uint8_t>& bed);

// A fault of a data line: "line N has <fault>", N counted from the file's
// first line.
struct VcfLineFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A file that cannot be opened or decompressed.
using VcfReadFault = TextReadFault;

// Every data line of the VCF file at `path` (plain, gzip or bgzip), after
// its first `headerLines` lines, read `block` bytes (decompressed) at a
// time (the members of a bgzip file inflated on `threads`): the records in
// file order, and the .bed bytes of the biallelic SNPs among them appended
// to `bed` (an open file).
std::vector<VcfRecord> readVcfRecords(const std::string& path, std::uint64_t headerLines, const VcfLayout& layout,
                                      std::size_t block, int threads, std::FILE* bed);

}  // namespace varnok

#endif
