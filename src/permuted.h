// Scans of every combination of one order under many relabellings of the
// same individuals (permutations of the case-control status). A relabelling
// keeps the number of individuals in every genotype cell, so each cell's
// total is counted once per combination and only its cases are recounted,
// against a bit mask of the individuals labelled cases.
#ifndef VARNOK_PERMUTED_H
#define VARNOK_PERMUTED_H

#include <cstdint>
#include <vector>

#include "bitplanes.h"
#include "cpu.h"

namespace varnok {

// Individuals labelled cases, one mask per relabelling, in the bit positions
// of the packed planes; everyone else in a cell is a control.
struct CaseMasks {
  const std::uint64_t* words;  // relabelling r: words[r * wordsPerPlane ...]
  std::uint32_t count;
};

struct PermutedScan {
  unsigned order;    // 1 to 4
  double threshold;  // ratio of cases to controls above which a cell is high risk
};

// For every relabelling, the best balanced accuracy of any combination of
// the order (0 when none is above 0), bit for bit what a scan of the same
// genotypes packed with that status gives as its best.
std::vector<double> bestPermutedAccuracy(const PackedSnps& snps, const PermutedScan& scan, const CaseMasks& masks,
                                         CpuPath path);

}  // namespace varnok

#endif
