// The genotype table of a combination of SNPs: how many cells it has, when a
// cell is high risk, and the seven scores of its tally. Every path of the
// engine (plain, batched, permuted, vector) takes these from here, so that
// their results agree bit for bit.
#ifndef VARNOK_CELLS_H
#define VARNOK_CELLS_H

#include <cstdint>

namespace varnok {

// Combinations hold one to four SNPs; the scorers fix all but the last.
constexpr unsigned kMaxOrder = 4;
constexpr unsigned kMaxPrefix = kMaxOrder - 1;

// Cells of a table of `snps` SNPs: one per joint genotype.
constexpr unsigned cellsOf(unsigned snps) { return snps == 0 ? 1 : 3 * cellsOf(snps - 1); }
constexpr unsigned kMaxPrefixCells = cellsOf(kMaxPrefix);
constexpr unsigned kMaxCells = cellsOf(kMaxOrder);
// Per-prefix-cell tallies keep one slot more, for individuals who fall in no
// cell of the prefix (a missing call) or in one that holds nobody else.
constexpr unsigned kSpareSlot = kMaxPrefixCells;
constexpr unsigned kPrefixSlots = kMaxPrefixCells + 1;

// How a cell's cases-to-controls ratio is held against the threshold: high
// risk at or above it, or only above it.
enum class CellRule { AtOrAbove, Above };

// What a cell whose ratio equals the threshold (a tie) is: by default high
// risk for single SNPs and low for combinations, as MDR has always labelled
// them; or high, or low, at every order.
enum class Ties { Default, High, Low };

// The one mapping from a table's order and the tie rule to its cell rule.
constexpr CellRule cellRuleOf(unsigned order, Ties ties) {
  return ties == Ties::High  ? CellRule::AtOrAbove
         : ties == Ties::Low ? CellRule::Above
         : order == 1        ? CellRule::AtOrAbove
                             : CellRule::Above;
}

// TP, FP, TN, FN, sensitivity, specificity, balanced accuracy.
constexpr unsigned kScores = 7;

// The seven scores of a tally (true and false positives among the cases and
// controls scored), score j at out[j * stride]. The one place they are
// computed: the vector paths repeat exactly these IEEE operations lane by lane.
inline void scoresOf(std::uint64_t tp, std::uint64_t fp, std::uint64_t cases, std::uint64_t controls, double* out,
                     std::uint64_t stride = 1) {
  const double TP = static_cast<double>(tp), FP = static_cast<double>(fp);
  const double TN = static_cast<double>(controls - fp), FN = static_cast<double>(cases - tp);
  const double sensitivity = TP / (TP + FN), specificity = TN / (TN + FP);
  out[0] = TP;
  out[stride] = FP;
  out[2 * stride] = TN;
  out[3 * stride] = FN;
  out[4 * stride] = sensitivity;
  out[5 * stride] = specificity;
  out[6 * stride] = (sensitivity + specificity) * 0.5;
}

inline double balancedAccuracyOf(std::uint64_t tp, std::uint64_t fp, std::uint64_t cases, std::uint64_t controls) {
  double s[kScores];
  scoresOf(tp, fp, cases, controls, s);
  return s[6];
}

}  // namespace varnok

#endif
