#include "cell_ways.h"

#include "derived_cells.h"

#include <algorithm>

namespace varnok {

EveryCellWay::EveryCellWay(PrefixState& prefix, QuadWay& quads) : p_(prefix), quads_(quads) {
  cells_.resize(kClasses * kCellStride);
}

FewCellsWay::FewCellsWay(PrefixState& prefix, QuadWay& quads) : p_(prefix), quads_(quads) {
  cells_.resize(kClasses * kCellStride);
  counted_.resize(kClasses * kCellStride);
}

const std::uint32_t* EveryCellWay::everyCell(std::uint32_t last, unsigned& cellCount) {
  const unsigned m = p_.live.size();
  const bool countAll = p_.countsAllGenotypes(last);
  std::uint32_t* counted = cells_.data();
  if (quads_.active() && p_.prefix.length() == 1) counted = quads_.quadCounts(last, p_.live, false);
  else p_.live.count(p_.counter, p_.snps, last, countAll ? 3 : 2, counted);
  if (!countAll) p_.takeMissedOff(last, p_.liveOf, p_.liveCounts, m, counted);
  cellCount = 3 * m;
  return counted;
}

template <unsigned L>
void FewCellsWay::placeFewCells(std::uint32_t last, const std::uint32_t* counted, std::uint32_t* table) const {
  constexpr unsigned cells = cellsOf(L), m = 1u << L;
  // Each lower entry of `last`, and a spare.
  std::uint32_t entries[L][2 * kClasses * cellsOf(L - 1) + 1];
  unsigned lowerCells = 1;
  if (L == 1) {
    for (unsigned c = 0; c < kClasses; ++c) {
      for (unsigned w = 0; w < 2; ++w) entries[0][c * 2 + w] = p_.snps.count(last, w, c);
    }
  } else {
    lowerCells = p_.tables->prefixCells();
    for (unsigned i = 0; i < L; ++i) {
      const std::uint32_t* block = p_.tables->block(p_.lowerRow[i], p_.lowerBack[i], last) + laneOf(last);
      for (unsigned v = 0; v < 2 * kClasses * lowerCells; ++v) entries[i][v] = block[v * kLanes];
    }
  }
  const std::uint32_t* lower[L];
  for (unsigned i = 0; i < L; ++i) {
    std::uint32_t* spare = &entries[i][2 * kClasses * lowerCells];
    *spare = 0;
    p_.takePrefixMissedOff<1>(i, last, lowerCells, entries[i], spare);
    lower[i] = entries[i];
  }
  for (unsigned c = 0; c < kClasses; ++c) {
    for (unsigned w = 0; w < 2; ++w) {
      // A class with nobody (usually "other") keeps the zero rows that every
      // count and derivation leaves it.
      if (p_.snps.runs.words[c] == 0) continue;
      std::uint32_t* row = table + c * kCellStride + w * cells;
      const std::uint32_t* from = counted + c * kCellStride + w * m;
#pragma GCC unroll 8
      for (unsigned u = 0; u < m; ++u) row[countedCell(u, L)] = from[u];
      const std::uint32_t* rows[L];
#pragma GCC unroll 3
      for (unsigned i = 0; i < L; ++i) rows[i] = lower[i] + (c * 2 + w) * lowerCells;
      DeriveFromLower<L>::run(row, rows);
    }
  }
}

const std::uint32_t* FewCellsWay::fewCells(std::uint32_t last) {
  const unsigned length = p_.prefix.length();
  const std::uint32_t* counted = counted_.data();
  if (quads_.active() && length == 1) counted = quads_.quadCounts(last, p_.few, true);
  else p_.few.count(p_.counter, p_.snps, last, 2, counted_.data());
  std::uint32_t* table = cells_.data();
  switch (length) {
    case 1: placeFewCells<1>(last, counted, table); break;
    case 2: placeFewCells<2>(last, counted, table); break;
    default: placeFewCells<3>(last, counted, table); break;
  }
  p_.takeMissedOff(last, p_.everyCellOf, p_.cellCounts, p_.prefix.cells(), table);
  return table;
}

// Pairs on few cells where nobody has status "other": each class's nine
// cells in registers, from the four counted, the last SNP's genotype counts
// and the prefix SNP's, less those missing at either SNP.
void FewCellsWay::tallyFewPair(std::uint32_t last, const RiskRule& rule, std::uint64_t* tally) {
  const std::uint32_t* counted = counted_.data();
  if (quads_.active()) counted = quads_.quadCounts(last, p_.few, true);
  else p_.few.count(p_.counter, p_.snps, last, 2, counted_.data());
  // Missing at the last SNP, by prefix genotype (slots of those also missing
  // at the prefix SNP unused).
  std::uint32_t atLast[kClasses * kPrefixSlots];
  const std::uint64_t begin = p_.snps.missingBegin(last), end = p_.snps.missingEnd(last);
  for (unsigned c = 0; c < kClasses; ++c) {
    for (unsigned x : {0u, 1u, 2u, kSpareSlot}) atLast[c * kPrefixSlots + x] = 0;
  }
  if (begin != end) countMissedSingle(p_.snps, p_.prefix.columns()[0], p_.everyCellOf, begin, end, atLast);
  std::uint32_t atPrefix[2 * kClasses] = {};  // missing at the prefix SNP, by last genotype
  for (std::uint32_t k = 0; k < p_.missedEnd[0]; ++k) {
    const unsigned g = p_.snps.genotypeAt(last, p_.prefixMissed[k].position);
    atPrefix[p_.prefixMissed[k].slot + (g < 2 ? g : 0)] += g < 2;
  }
  std::uint32_t n[2][3][3];  // class (control, case), prefix genotype, last genotype
  for (unsigned c = 0; c < 2; ++c) {
    for (unsigned w = 0; w < 2; ++w) {
      for (unsigned u = 0; u < 2; ++u) n[c][u][w] = counted[c * kCellStride + w * 2 + u];
      n[c][2][w] = p_.snps.count(last, w, c) - n[c][0][w] - n[c][1][w] - atPrefix[c * 2 + w];
    }
    for (unsigned x = 0; x < 3; ++x) {
      n[c][x][2] = p_.cellCounts[c * kMaxPrefixCells + x] - n[c][x][0] - n[c][x][1] - atLast[c * kPrefixSlots + x];
    }
  }
  CellTally sums;
  for (unsigned x = 0; x < 3; ++x) {
    for (unsigned h = 0; h < 3; ++h) sums.add(rule, n[kCase][x][h], 0, n[kControl][x][h]);
  }
  sums.store(tally);
}

}  // namespace varnok
