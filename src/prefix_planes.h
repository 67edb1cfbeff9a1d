// The cells of a prefix, the SNPs a run of combinations shares before its
// last one: one plane per joint genotype of the prefix SNPs, their AND.
// Plain, weighted and lower-order scorers all start from these.
#ifndef VARNOK_PREFIX_PLANES_H
#define VARNOK_PREFIX_PLANES_H

#include <cstdint>
#include <vector>

#include "bitplanes.h"
#include "cells.h"

namespace varnok {

// The joint genotype of SNPs `columns` (the first fastest) of the individual
// at a bit position, or kSpareSlot when a call of it is missing.
inline unsigned jointCellAt(const PackedSnps& snps, const std::uint32_t* columns, unsigned length,
                            std::uint32_t position) {
  unsigned cell = 0, scale = 1;
  bool missing = false;
  for (unsigned j = 0; j < length; ++j) {
    const unsigned g = snps.genotypeAt(columns[j], position);
    missing |= g == kMissingCall;
    cell += g * scale;
    scale *= 3;
  }
  return missing ? kSpareSlot : cell;
}

class PrefixPlanes {
public:
  explicit PrefixPlanes(const PackedSnps& snps);
  PrefixPlanes(const PrefixPlanes&) = delete;  // planes_ may point into store_
  PrefixPlanes& operator=(const PrefixPlanes&) = delete;

  // The planes of the prefix `columns` (0 to kMaxPrefix SNPs): cell x, the
  // genotype of the first SNP + 3 x the second's + 9 x the third's. A single
  // SNP's cells are its own planes.
  void set(const std::uint32_t* columns, unsigned length);
  unsigned length() const { return length_; }
  unsigned cells() const { return cells_; }
  const std::uint32_t* columns() const { return columns_; }
  const std::uint64_t* plane(unsigned cell) const { return planes_[cell]; }
  const std::uint64_t* const* planes() const { return planes_; }

  // The prefix cell of the individual at a bit position, or kSpareSlot when
  // a prefix call of it is missing.
  template <unsigned Length>
  unsigned cellAt(std::uint32_t position) const {
    return jointCellAt(snps_, columns_, Length, position);
  }
  unsigned cellAt(std::uint32_t position) const;

private:
  PackedSnps snps_;
  std::uint32_t columns_[kMaxPrefix] = {0, 0, 0};
  unsigned length_ = 0;
  unsigned cells_ = 1;
  std::vector<std::uint64_t> store_;  // AND planes of two or three SNPs
  // The planes of the first two of three SNPs, which consecutive prefixes
  // often share, and those SNPs (headSnps_[0] > snps when none).
  std::vector<std::uint64_t> headStore_;
  std::uint32_t headSnps_[2] = {~0u, ~0u};
  const std::uint64_t* planes_[kMaxPrefixCells] = {};
};

}  // namespace varnok

#endif
