// The cells of a pair under relabellings of the individuals (permutation
// tests): which counts of cases make a cell high risk, and the tally of a
// relabelling's cells.
#ifndef VARNOK_RELABELLED_CELLS_H
#define VARNOK_RELABELLED_CELLS_H

#include <cstdint>

#include "cells.h"

namespace varnok {

// A genotype cell of a combination: its individuals, fixed under every
// labelling, and the fewest cases that make it high risk. The ratio
// cases / (total - cases) grows with the cases and rounding keeps that order,
// so the rule holds exactly from that count on: one comparison per labelling
// instead of a division.
struct Cell {
  std::uint64_t total;
  std::uint64_t fewestHigh;  // total + 1 when no count is high risk
};

// The seven scores' last one from the cells' cases, as the engine computes
// it from the same counts.
struct Tally {
  std::uint64_t tp = 0, fp = 0, cases = 0, controls = 0;
  void add(std::uint64_t c, const Cell& cell) {
    const std::uint64_t n = cell.total - c;
    cases += c;
    controls += n;
    const std::uint64_t keep = c >= cell.fewestHigh ? ~std::uint64_t(0) : 0;
    tp += c & keep;
    fp += n & keep;
  }
  double balancedAccuracy() const { return balancedAccuracyOf(tp, fp, cases, controls); }
};

inline void offer(double* best, double accuracy) {
  if (accuracy > *best) *best = accuracy;  // NaN never enters
}

// One pair under the relabellings of a block: the cases of its nine cells
// under relabelling r follow from the four counted (cell k of 0, 3, 1, 4 at
// counted[k * count + r]), each SNP's cases per genotype (rowA[g][r] at the
// first SNP, colB[g][r] at the second) and those missing at the other SNP
// (missed[g][r], groups as the pair permuter makes them; null where nobody
// is missing).
struct PairBlock {
  const std::uint32_t* counted;
  const std::uint32_t* rowA[3];
  const std::uint32_t* colB[2];
  const std::uint32_t* missed[5];
  unsigned count;
  const Cell* cells;  // genotype at a + 3 x genotype at b
};

}  // namespace varnok

#endif
