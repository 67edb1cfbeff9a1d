// Copies of the SNPs' bit planes interleaved word by word, lane = SNP, so
// that one word of a prefix counts against several last SNPs at once.
#ifndef VARNOK_SNP_LANES_H
#define VARNOK_SNP_LANES_H

#include <cstdint>
#include <vector>

#include "bitplanes.h"
#include "popcount.h"

namespace varnok {

// The first `genotypes` planes of the SNPs from `firstSnp` (a multiple of
// `lanes`) on, interleaved word by word in groups of `lanes` (lane = SNP):
// group q's genotype-h words at words + (q * genotypes + h) * lanes x W,
// word i of lane l at lanes x i + l; SNPs past the last are empty lanes.
// Aligned to `align` bytes in `store`.
const std::uint64_t* interleaveSnps(const PackedSnps& snps, unsigned lanes, unsigned genotypes,
                                    std::uint32_t firstSnp, unsigned align, std::vector<std::uint64_t>& store);

// The genotype-0 and -1 planes of every kLanes consecutive SNPs (a block:
// block b holds SNPs kLanes b to kLanes b + kLanes - 1) interleaved word by
// word (lane = SNP), a copy that lets a prefix word of orders 3 and 4 count
// against a block of last SNPs at once. Block b's genotype-h words start at
// block(b) + h * stride(), and its plane of the SNPs' missing calls at
// missing(b), laid out alike; SNPs past the last are empty lanes.
class SnpLanes {
public:
  SnpLanes() = default;
  // Built for scans of `order` 3 or 4; empty otherwise.
  SnpLanes(const PackedSnps& snps, unsigned order);
  SnpLanes(const SnpLanes&) = delete;  // words_ points into store_
  SnpLanes& operator=(const SnpLanes&) = delete;
  bool empty() const { return words_ == nullptr; }
  const std::uint64_t* block(std::uint32_t b) const { return words_ + 3 * static_cast<std::uint64_t>(b) * stride_; }
  const std::uint64_t* missing(std::uint32_t b) const { return block(b) + 2 * stride_; }
  std::uint64_t stride() const { return stride_; }

private:
  std::vector<std::uint64_t> store_;
  const std::uint64_t* words_ = nullptr;  // 64-byte aligned
  std::uint64_t stride_ = 0;              // kLanes x words per plane
};

}  // namespace varnok

#endif
