// Files of one byte per call, a column of bytes per SNP and no header (the
// backing file of bigsnpr's FBM.code256 matrices), packed straight into
// packed SNPs through a table of each byte value's genotype: no .bed file
// in between and no dense matrix.
#ifndef VARNOK_BYTE_MATRIX_H
#define VARNOK_BYTE_MATRIX_H

#include <cstdint>
#include <string>
#include <vector>

#include "bitplanes.h"

namespace varnok {

struct ByteMatrixRequest {
  std::string path;
  std::uint64_t individuals = 0;      // rows of the file's matrix
  std::uint64_t snps = 0;             // its columns
  std::vector<std::uint32_t> snp;     // 0-based SNPs to read, in the order packed
  std::vector<std::uint32_t> source;  // 0-based individual of each packed row
  // Each byte value's genotype: 0, 1, 2, kMissingCall, or kNoCode where the
  // value is no genotype.
  std::uint8_t code[256];
};

// Packs the requested SNPs of the requested individuals into `store` (laid
// out as `shape`, rows at `positions`) on up to `threads` threads. Returns
// the first requested SNP (index into r.snp) at which a requested
// individual's byte is no genotype, leaving the store unfinished, or
// r.snp.size() when every SNP was packed. Failures to read throw
// std::runtime_error naming the file.
std::uint32_t readByteMatrix(const ByteMatrixRequest& r, const PackedSnps& shape, const std::int32_t* positions,
                             PlaneStore& store, unsigned threads);

}  // namespace varnok

#endif
