// The ways that count one combination at a time: every live prefix cell
// against the last SNP, or few cells (genotypes 0 and 1 at every prefix SNP)
// with the rest derived from the lower tables and the margins.
#ifndef VARNOK_CELL_WAYS_H
#define VARNOK_CELL_WAYS_H

#include <cstdint>
#include <vector>

#include "prefix_state.h"
#include "quad_way.h"
#include "risk_rule.h"

namespace varnok {

// Every cell: each live prefix cell against the last SNP's genotypes 0 and
// 1, genotype 2 the rest of the prefix cell.
class EveryCellWay {
public:
  EveryCellWay(PrefixState& prefix, QuadWay& quads);
  // The cells of the prefix followed by `last` (class c's at c x kCellStride),
  // `cellCount` of them.
  const std::uint32_t* everyCell(std::uint32_t last, unsigned& cellCount);

private:
  PrefixState& p_;
  QuadWay& quads_;
  std::vector<std::uint32_t> cells_;  // 3 classes x kCellStride
};

// Few cells, where the prefix SNPs rise in order and the scan has the lower
// tables: a cell with a genotype 2 at prefix SNP i is the cell of the
// combination without SNP i, less the cells with genotype 0, 1 or a missing
// call there.
class FewCellsWay {
public:
  FewCellsWay(PrefixState& prefix, QuadWay& quads);
  // Every cell of the prefix followed by `last`, as everyCell lists them.
  const std::uint32_t* fewCells(std::uint32_t last);
  // Pairs where nobody has status "other": the tally straight from
  // registers.
  void tallyFewPair(std::uint32_t last, const RiskRule& rule, std::uint64_t* tally);

private:
  template <unsigned L>
  void placeFewCells(std::uint32_t last, const std::uint32_t* counted, std::uint32_t* table) const;
  PrefixState& p_;
  QuadWay& quads_;
  std::vector<std::uint32_t> cells_;    // 3 classes x kCellStride
  std::vector<std::uint32_t> counted_;  // the few cells as counted, before they are placed
};

}  // namespace varnok

#endif
