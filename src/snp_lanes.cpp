/*
 * Copies SNP bit planes into aligned storage with the words of neighbouring SNPs side by side.
 * interleaveSnps sizes the store and fills it group by group. The SnpLanes constructor has it copy
 * three planes per SNP, then rewrites the third as a mask of missing calls. words_ is set last, so
 * a skipped build stays empty().
 */
#include "snp_lanes.h"

#include <algorithm>

#include "plane_layout.h"

namespace varnok {

const std::uint64_t* interleaveSnps(const PackedSnps& snps, unsigned lanes, unsigned genotypes,
                                    std::uint32_t firstSnp, unsigned align, std::vector<std::uint64_t>& store) {
  const std::uint64_t w = snps.wordsPerPlane;
  // Rounds up for a partial last group: 10 SNPs in 4 lanes from SNP 4 give 3 - 1 = 2 groups, the
  // second with count 2.
  const std::uint64_t groups = (static_cast<std::uint64_t>(snps.snps) + lanes - 1) / lanes - firstSnp / lanes;
  const std::uint64_t stride = lanes * w;
  store.clear();  // the lanes past the last SNP stay zero
  std::uint64_t* words = alignedIn(store, groups * genotypes * stride, align);
  for (std::uint64_t q = 0; q < groups; ++q) {
    const std::uint32_t first = firstSnp + static_cast<std::uint32_t>(q * lanes);
    const unsigned count = static_cast<unsigned>(std::min<std::uint64_t>(lanes, snps.snps - first));
    for (unsigned h = 0; h < genotypes; ++h) {
      interleaveWords(count, w, lanes, words + (q * genotypes + h) * stride,
                      [&](unsigned l, std::uint64_t i) { return snps.plane(first + l, h)[i]; });
    }
  }
  return words;
}

SnpLanes::SnpLanes(const PackedSnps& snps, unsigned order) {
  if ((order != 3 && order != 4) || snps.snps == 0 || snps.wordsPerPlane == 0) return;
  stride_ = kLanes * static_cast<std::uint64_t>(snps.wordsPerPlane);
  // Genotype 2 stands in the third plane until the missing calls replace it.
  std::uint64_t* words = const_cast<std::uint64_t*>(interleaveSnps(snps, kLanes, 3, 0, 64, store_));
  for (std::uint32_t snp = 0; snp < snps.snps; ++snp) {
    std::uint64_t* lane = words + (3 * static_cast<std::uint64_t>(snp / kLanes) + 2) * stride_ + snp % kLanes;
    // Clears the copied genotype-2 bits, which would otherwise read as missing calls; a lane's
    // words lie kLanes apart.
    for (std::uint64_t i = 0; i < snps.wordsPerPlane; ++i) lane[kLanes * i] = 0;
    for (std::uint64_t k = snps.missingBegin(snp); k < snps.missingEnd(snp); ++k) {
      const std::uint32_t position = static_cast<std::uint32_t>(snps.missing[k]);
      // Position 70 sets bit 6 of the lane's word 1.
      lane[kLanes * (position >> 6)] |= std::uint64_t(1) << (position & 63);
    }
  }
  words_ = words;
}

}  // namespace varnok
