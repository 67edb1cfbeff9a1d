/*
 * Tallies and scores single combinations that share a prefix. The aids are built once per scan,
 * and a scorer passes them to counting ways that all work from one prefix state. setPrefix must
 * run before tally or score. For each last SNP, tallyCells gets the cell counts from one of those
 * ways and reduces them to four sums, which become a batch lane or scores.
 */
#include "engine.h"

namespace varnok {

// The lower tables are made only where some prefix, its every cell live and
// no call missing, would take few cells.
ScanAids::ScanAids(const PackedSnps& snps, CpuPath path, unsigned order, std::uint32_t firstLast,
                   std::uint32_t firstSnp, bool increasing, CellWay way, unsigned threads, unsigned startable)
    : quads(snps, order, firstLast),
      lanes(snps, order),
      tables(increasing && order >= 3 &&
                     (way == CellWay::Few ||
                      (way == CellWay::Cheapest &&
                       fewCellsPay(order - 1, cellsOf(order - 1), snps.wordsPerPlane, 0, path)))
                 ? LowerTables(snps, cellCounter(path), order, firstSnp, lanes, threads, startable)
                 : LowerTables()) {}

// An empty aid is passed on as null. Members initialise in declaration order, so state_ and then
// quads_ must stay declared ahead of the ways built from them.
CombinationScorer::CombinationScorer(const PackedSnps& snps, CpuPath path, const ScanAids* aids, CellWay way)
    : state_(snps, path, aids && !aids->tables.empty() ? &aids->tables : nullptr, way,
             aids && !aids->lanes.empty()),
      batchScores_(batchScorer(path)),
      quads_(state_, aids && !aids->quads.empty() ? &aids->quads : nullptr),
      every_(state_, quads_),
      few_(state_, quads_),
      lanes_(state_, aids && !aids->lanes.empty() ? &aids->lanes : nullptr) {
  cells_.resize(kClasses * kCellStride);
}

void CombinationScorer::setPrefix(const std::uint32_t* columns, unsigned length) {
  state_.set(columns, length);
  quads_.setPrefix();
}

// Fills `tally` in the order its callers read: true positives, false positives, cases, controls.
void CombinationScorer::tallyCells(std::uint32_t last, const RiskRule& rule, std::uint64_t* tally) {
  const std::uint32_t* cells;
  unsigned cellCount;
  if (state_.prefix.length() == 0) {
    // A single SNP: its cells are its genotype counts.
    for (unsigned g = 0; g < 3; ++g) {
      // Class c's count for genotype g sits at c * kCellStride + g, the layout the labelling below
      // reads.
      for (unsigned c = 0; c < kClasses; ++c) cells_[c * kCellStride + g] = state_.snps.count(last, g, c);
    }
    cells = cells_.data();
    cellCount = 3;
  } else if (state_.fewCells && last >= state_.prefixEnd &&
             (state_.way == CellWay::Few || !state_.countsAllGenotypes(last))) {
    // This call writes the tally itself, so the labelling below is skipped.
    if (state_.prefix.length() == 1 && state_.snps.runs.words[kOther] == 0) return few_.tallyFewPair(last, rule, tally);
    cells = few_.fewCells(last);
    // Each prefix cell splits by the last SNP's three genotypes: 9 prefix cells give 27.
    cellCount = 3 * state_.prefix.cells();
  } else {
    cells = every_.everyCell(last, cellCount);
  }

  // The risk table labels each cell; scoring counts only controls and cases.
  if (rule.narrow()) {
    state_.counter.tally(cells, cellCount, rule.cut(), tally);
  } else {
    CellTally sums;
    for (unsigned cell = 0; cell < cellCount; ++cell) {
      sums.add(rule, cells[kCase * kCellStride + cell], cells[kOther * kCellStride + cell],
               cells[kControl * kCellStride + cell]);
    }
    sums.store(tally);
  }
}

// Lanes are 32 bits wide, so each sum must stay below 2^31 to survive the cast.
void CombinationScorer::tally(std::uint32_t last, const RiskRule& rule, TallyBatch& batch, unsigned lane) {
  std::uint64_t t[4];
  tallyCells(last, rule, t);
  batch.tp[lane] = static_cast<std::int32_t>(t[0]);
  batch.fp[lane] = static_cast<std::int32_t>(t[1]);
  batch.cases[lane] = static_cast<std::int32_t>(t[2]);
  batch.controls[lane] = static_cast<std::int32_t>(t[3]);
}

// Works from the 64-bit sums directly; `out` needs room for kScores values.
void CombinationScorer::score(std::uint32_t last, const RiskRule& rule, double* out) {
  std::uint64_t tally[4];
  tallyCells(last, rule, tally);
  scoresOf(tally[0], tally[1], tally[2], tally[3], out);
}

}  // namespace varnok
