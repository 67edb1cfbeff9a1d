/*
 * Builds one bit plane per joint genotype of a prefix by AND-ing its SNPs' planes, and finds the
 * cell of a single individual from the same columns. Planes handed out hold only until the next
 * set, which reuses the stores.
 */
#include "prefix_planes.h"

namespace varnok {

PrefixPlanes::PrefixPlanes(const PackedSnps& snps)
    : snps_(snps), store_(kMaxPrefixCells * static_cast<std::uint64_t>(snps.wordsPerPlane)),
      headStore_(cellsOf(2) * static_cast<std::uint64_t>(snps.wordsPerPlane)) {}

void PrefixPlanes::set(const std::uint32_t* columns, unsigned length) {
  length_ = length;
  cells_ = cellsOf(length);
  for (unsigned j = 0; j < length; ++j) columns_[j] = columns[j];
  if (length == 0) return;
  if (length == 1) {
    for (unsigned g = 0; g < 3; ++g) planes_[g] = snps_.plane(columns[0], g);
    return;
  }
  const std::uint64_t w = snps_.wordsPerPlane;
  // Two SNPs' planes, into the prefix's own or, for three, into the head's.
  std::uint64_t* pairs = length == 2 ? store_.data() : headStore_.data();
  // A pair is always rebuilt; a triple reuses the head when its first two SNPs match the last
  // triple's.
  if (length == 2 || headSnps_[0] != columns[0] || headSnps_[1] != columns[1]) {
    for (unsigned cell = 0; cell < cellsOf(2); ++cell) {
      std::uint64_t* out = pairs + cell * w;
      const std::uint64_t* a = snps_.plane(columns[0], cell % 3);
      const std::uint64_t* b = snps_.plane(columns[1], cell / 3);
      for (std::uint64_t i = 0; i < w; ++i) out[i] = a[i] & b[i];
    }
    // A pair fills store_, not headStore_, so the head is marked as none and the next triple
    // rebuilds it.
    headSnps_[0] = length == 2 ? ~0u : columns[0];
    headSnps_[1] = columns[1];
  }
  for (unsigned cell = 0; cell < cells_; ++cell) {
    std::uint64_t* out = store_.data() + cell * w;
    if (length == 3) {
      // Cell 14 takes head cell 5 (genotypes 2 and 1) and genotype 1 of the third SNP.
      const std::uint64_t* ab = pairs + (cell % 9) * w;
      const std::uint64_t* c = snps_.plane(columns[2], cell / 9);
      for (std::uint64_t i = 0; i < w; ++i) out[i] = ab[i] & c[i];
    }
    planes_[cell] = out;
  }
}

unsigned PrefixPlanes::cellAt(std::uint32_t position) const {
  switch (length_) {
    case 1: return cellAt<1>(position);
    case 2: return cellAt<2>(position);
    case 3: return cellAt<3>(position);
    // With no prefix everybody falls in cell 0.
    default: return 0;
  }
}

}  // namespace varnok
