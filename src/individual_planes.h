// Genotypes of a block of SNPs turned around: one row per individual, four
// planes of SNP bits per row (genotyped, genotype 0, 1, 2). Distances between
// individuals then count as AND + popcount runs over two rows. The layout is
// owned here; it is built from packed SNPs (bitplanes.h) and read through
// these accessors only.
#ifndef VARNOK_INDIVIDUAL_PLANES_H
#define VARNOK_INDIVIDUAL_PLANES_H

#include <cstdint>
#include <vector>

#include "bitplanes.h"
#include "workers.h"

namespace varnok {

class IndividualPlanes {
public:
  // Rows for the individuals at bit positions `positions` (row r is the
  // individual at positions[r]), over the SNPs snps[first .. first + count),
  // turned around on `threads` threads, or on the calling one where none can
  // start (at most `startable` do, a test switch).
  IndividualPlanes(const PackedSnps& packed, const std::vector<std::uint32_t>& positions,
                   const std::vector<std::uint32_t>& snps, std::uint64_t first, std::uint32_t count,
                   unsigned threads, unsigned startable = ~0u);

  std::uint32_t wordsPerPlane() const { return words_; }
  // The genotyped plane of a row; genotype planes 0, 1, 2 follow it
  // contiguously, so the three genotype planes form one run of 3 x words.
  const std::uint64_t* genotyped(std::uint32_t row) const { return bits_.data() + rowStart(row); }
  const std::uint64_t* genotypes(std::uint32_t row) const { return genotyped(row) + words_; }

private:
  std::uint64_t rowStart(std::uint32_t row) const { return static_cast<std::uint64_t>(row) * 4 * words_; }
  std::uint32_t words_;
  std::vector<std::uint64_t> bits_;
};

}  // namespace varnok

#endif
