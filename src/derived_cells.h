// The cells of a combination that hold a genotype 2 at a prefix SNP, by
// inclusion and exclusion from the table of the combination without that
// SNP. One template for a single combination (cells of 32 bits) and for
// lanes of combinations side by side (a vector of them per cell).
#ifndef VARNOK_DERIVED_CELLS_H
#define VARNOK_DERIVED_CELLS_H

#include "cells.h"

namespace varnok {

// One class's row of a combination of a prefix of L SNPs and a last SNP, at
// one genotype of the last SNP: `row` (3^L cells, prefix SNP 0 fastest)
// holds the counted cells, whose prefix genotypes are all 0 or 1; the others
// come from `lower[i]`, the same row of the combination without prefix SNP
// i (3^(L-1) cells), less the cells at genotypes 0 and 1 there. Those with
// their highest genotype 2 at SNP i come after every cell they take off, in
// runs of 3^i consecutive cells.
template <unsigned L, unsigned I = 0>
struct DeriveFromLower {
  template <class Cell>
  static inline __attribute__((always_inline)) void run(Cell* row, const Cell* const* lower) {
    constexpr unsigned run = cellsOf(I);
#pragma GCC unroll 4
    for (unsigned high = 0; high < (1u << (L - 1 - I)); ++high) {
      unsigned base = 0, lowerBase = 0;
#pragma GCC unroll 4
      for (unsigned j = I + 1; j < L; ++j) {
        const unsigned g = (high >> (j - I - 1)) & 1;
        base += g * cellsOf(j);
        lowerBase += g * cellsOf(j - 1);
      }
      Cell* out = row + base + 2 * run;
      const Cell* at0 = row + base;
      const Cell* at1 = row + base + run;
      const Cell* from = lower[I] + lowerBase;
#pragma GCC unroll 9
      for (unsigned r = 0; r < run; ++r) out[r] = from[r] - at0[r] - at1[r];
    }
    DeriveFromLower<L, I + 1>::run(row, lower);
  }
};
template <unsigned L>
struct DeriveFromLower<L, L> {
  template <class Cell>
  static inline void run(Cell*, const Cell* const*) {}
};

}  // namespace varnok

#endif
