// Scans of every combination of one order under many relabellings of the
// same individuals (permutations of the case-control status). A relabelling
// keeps the number of individuals in every genotype cell: single SNPs and
// pairs count each cell's total once and recount only its cases, against a
// bit mask of the individuals labelled cases; orders 3 and 4 run the count
// scan on the genotypes packed again under each relabelling.
#ifndef VARNOK_PERMUTED_H
#define VARNOK_PERMUTED_H

#include <cstdint>
#include <vector>

#include "bitplanes.h"
#include "cells.h"
#include "cpu.h"

namespace varnok {

// Individuals labelled cases, one mask per relabelling, in the bit positions
// of the packed planes; everyone else in a cell is a control.
struct CaseMasks {
  const std::uint64_t* words;  // relabelling r: words[r * wordsPerPlane ...]
  std::uint32_t count;
};

struct PermutedScan {
  unsigned order;           // 1 to 4
  double threshold;         // ratio of cases to controls above which a cell is high risk
  Ties ties = Ties::Default;  // what a cell at exactly the threshold is
  std::uint64_t from = 0;   // combination ranks [from, to), as mdrScan numbers them;
  std::uint64_t to = ~std::uint64_t(0);  // `to` clamped to the count
  // Pairs only: when not 0, only the cross pairs of the columns before it
  // with those from it on, ranked as a tile of the count scan ranks them
  // (combinations.h).
  std::uint32_t split = 0;
};

// The combinations a permuted scan ranks: C(P, order), or the cross pairs
// of a split. A split on another order, or past the last column, throws
// std::invalid_argument.
std::uint64_t permutedCount(const PackedSnps& snps, const PermutedScan& scan);

// For every relabelling, the best balanced accuracy of any combination of
// the order whose rank lies in [from, to) (0 when none is above 0), bit for
// bit what a scan of that range of the same genotypes packed with that
// status gives as its best. The best over several ranges is the largest of
// their bests. With more than one thread, workers split the ranks or the
// relabellings (orders 1 and 2) or split each relabelling's ranks (orders 3
// and 4); the calling thread only waits and answers a user interrupt, on
// which the workers stop promptly. Workers touch no R API.
std::vector<double> bestPermutedAccuracy(const PackedSnps& snps, const PermutedScan& scan, const CaseMasks& masks,
                                         CpuPath path, unsigned threads = 1);

}  // namespace varnok

#endif
