// PLINK 1 binary genotype files (.bed), read straight into packed SNPs and
// written from them: two
// bits per call, four individuals per byte, one run of bytes per SNP after a
// three-byte header. No dense genotype matrix is ever made.
#ifndef VARNOK_PLINK_BED_H
#define VARNOK_PLINK_BED_H

#include <cstdint>
#include <string>
#include <vector>

#include "bitplanes.h"

namespace varnok {

struct BedRequest {
  std::string path;
  std::uint64_t individuals = 0;      // lines of the .fam file
  std::uint64_t snps = 0;             // lines of the .bim file
  std::vector<std::uint32_t> snp;     // 0-based SNPs to read, in the order packed
  std::vector<std::uint32_t> source;  // 0-based individual of each packed row
};

// Checks the header and size of the file, then packs the requested SNPs of
// the requested individuals into `store` (laid out as `shape`, rows at
// `positions`) on up to `threads` threads, each reading a bounded block of
// SNPs at a time. Genotypes count the first allele of the .bim line
// (PLINK's A1): 2 for its homozygote. Failures throw std::runtime_error
// with a message that names the file.
void readBed(const BedRequest& request, const PackedSnps& shape, const std::int32_t* positions, PlaneStore& store,
             unsigned threads);

// The last byte of the requested SNPs' runs, where the last individuals'
// calls lie and after them the padding, which PLINK writes as zero bits:
// for each of its four calls whether it is other than 00 at any of those
// SNPs, and how many of them have padding other than zero. After the same
// checks of the file as readBed; no genotype is packed.
struct BedTail {
  bool called[4] = {false, false, false, false};
  std::uint64_t paddedSnps = 0;
};
BedTail readBedTail(const BedRequest& request);

// Writes packed SNPs as a SNP-major .bed file at `path`, rows in their
// order (the order of `snps.positions`), each genotype the count of the
// .bim line's first allele, as readBed reads it back. Failures throw
// std::runtime_error with a message that names the file.
void writeBed(const std::string& path, const PackedSnps& snps);

}  // namespace varnok

#endif
