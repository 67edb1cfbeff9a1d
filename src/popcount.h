// Counting individuals in bit planes: per-class popcounts of one plane, and
// of the ANDs of a combination's prefix planes with a last SNP's planes; the
// tallies and scores of the counted cells. Four builds of the same counts,
// picked per call from the processor's features: portable C++, hardware
// POPCNT, AVX2 and AVX-512 (VPOPCNTDQ). Every path has every form of
// counting, and all give the same counts.
#ifndef VARNOK_POPCOUNT_H
#define VARNOK_POPCOUNT_H

#include <cstdint>

#include "bitplanes.h"
#include "cells.h"
#include "cpu.h"

namespace varnok {

// Cell counts of a combination, class by class: class c's count of cell i at
// c * kCellStride + i (81 cells at most, padded).
constexpr unsigned kCellStride = 88;
// The cells of one combination, every class.
constexpr unsigned kLaneCells = 3 * kCellStride;

// Combinations that share a prefix, side by side: lane l holds the one whose
// last SNP is l modulo kLanes.
constexpr unsigned kLanes = 8;
inline unsigned laneOf(std::uint32_t last) { return last % kLanes; }

// The cells of kLanes such combinations at last genotypes 0 and 1: class c,
// last genotype w, prefix cell x, lane l at laneCell(c, w, x) + l.
constexpr unsigned laneCell(unsigned c, unsigned w, unsigned x) { return ((c * 2 + w) * kMaxPrefixCells + x) * kLanes; }
constexpr unsigned kLaneTable = laneCell(kClasses, 0, 0);
// Per-class counts of each prefix cell, side by side: class c, prefix cell x,
// lane l at laneSlot(c, x) + l.
constexpr unsigned laneSlot(unsigned c, unsigned x) { return (c * kMaxPrefixCells + x) * kLanes; }
constexpr unsigned kLaneSlots = laneSlot(kClasses, 0);

// A cell is high risk where b x (cases + "other") + tie > a x controls, in
// 32-bit integers: RiskRule gives the three numbers that make this the
// threshold rule for every cell that holds anybody, and keeps the products
// inside 32 bits.
struct CellCut {
  std::int32_t a, b, tie;
};

struct CellCounter {
  // out[class]: set bits of `plane` in each class's run.
  void (*countPlane)(const std::uint64_t* plane, const ClassRuns& runs, std::uint32_t* out);
  // For each of the m prefix planes j and the first `genotypes` (1, 2 or 3)
  // planes h of the last SNP (`last` is its genotype-0 plane, the others
  // follow at `stride` words): out[class * kCellStride + h * m + j] = set
  // bits of prefix[j] AND plane h in that class's run (slots of uncounted
  // planes are left alone).
  void (*countAgainst)(const std::uint64_t* const* prefix, unsigned m, const std::uint64_t* last,
                       std::uint64_t stride, unsigned genotypes, const ClassRuns& runs, std::uint32_t* out);
  // The same counts from the m prefix planes interleaved word by word:
  // word i of plane j at interleaved[i * 4V + j], V = ceil(m / 4), the
  // lanes past m zero, 32-byte aligned.
  void (*countInterleaved)(const std::uint64_t* interleaved, unsigned m, const std::uint64_t* last,
                           std::uint64_t stride, unsigned genotypes, const ClassRuns& runs, std::uint32_t* out);
  // Pairs, four last SNPs at once: the m (at most 3) prefix planes against
  // the first `genotypes` (2 or 3) planes of the four SNPs of a quad (see
  // SnpQuads: genotype h's block at quad + h * stride, word i of lane l at
  // 4i + l). Lane l's counts go to out + l * kLaneCells, laid out as above.
  void (*countQuad)(const std::uint64_t* const* prefix, unsigned m, const std::uint64_t* quad,
                    std::uint64_t stride, unsigned genotypes, const ClassRuns& runs, std::uint32_t* out);
  // The same counts laid out cell by cell, lane l of class c's cell i at
  // out[(c * kCellStride + i) * 4 + l] (kLaneCells x 4 words).
  void (*countQuadByCell)(const std::uint64_t* const* prefix, unsigned m, const std::uint64_t* quad,
                          std::uint64_t stride, unsigned genotypes, const ClassRuns& runs, std::uint32_t* out);
  // Orders 3 and 4, kLanes last SNPs at once: the m prefix planes against
  // genotypes 0 and 1 of a block of them (see SnpLanes: genotype h's words
  // at block + h * stride, word i of lane l at kLanes i + l). Lane l's count
  // of plane j and genotype h in class c goes to out[((c * 2 + h) * rowCells
  // + cells[j]) * kLanes + l] (rowCells kMaxPrefixCells: as laneCell lays
  // them out), for the first `classes` classes and at least lanes first ..
  // first + count - 1 (the others counted too, or zero).
  void (*countLanes)(const std::uint64_t* const* prefix, unsigned m, const unsigned* cells, const std::uint64_t* block,
                     std::uint64_t stride, const ClassRuns& runs, unsigned classes, unsigned first, unsigned count,
                     unsigned rowCells, std::uint32_t* out);
  // The same counts of the m prefix planes against one plane of the block
  // (`plane`, laid out as a genotype's), the individuals missing at the last
  // SNPs: lane l's count of plane j in class c at out[(c * rowCells +
  // cells[j]) * kLanes + l] (as laneSlot lays them out).
  void (*countLaneMissing)(const std::uint64_t* const* prefix, unsigned m, const unsigned* cells,
                           const std::uint64_t* plane, const ClassRuns& runs, unsigned classes, unsigned first,
                           unsigned count, unsigned rowCells, std::uint32_t* out);
  // The first `count` cells of `cells` (laid out as above) labelled high
  // risk by `cut`: out = true positives, false positives, cases, controls.
  void (*tally)(const std::uint32_t* cells, unsigned count, const CellCut& cut, std::uint64_t* out);
  // The same for the four pairs of a quad, from cells laid out as
  // countQuadByCell lays them: lane l's true positives at out[l], false
  // positives at out[4 + l], cases at out[8 + l], controls at out[12 + l].
  void (*tallyQuad)(const std::uint32_t* cells, unsigned count, const CellCut& cut, std::int32_t* out);
  // The same for the four pairs of a quad from few cells, where nobody has
  // status "other": `counted` holds the cells at genotypes 0 and 1 of both
  // SNPs as countQuadByCell lays them (prefix genotype u and last genotype
  // w in cell 2w + u); lane l of class c (control or case) at
  // last[(2c + w) * 4 + l] holds those with last genotype w genotyped at the
  // prefix SNP, at prefix[(3c + x) * 4 + l] those with prefix genotype x
  // genotyped at the last SNP. The cells with a genotype 2 are the rest.
  void (*tallyFewQuad)(const std::uint32_t* counted, const std::uint32_t* last, const std::uint32_t* prefix,
                       const CellCut& cut, std::int32_t* out);
  // The genotype-2 cells of one class from the prefix cells' totals:
  // cell[2m + j] = total[j] - cell[j] - cell[m + j] - missed[j] (missed may be
  // null: nobody missing at the last SNP), for j < m.
  void (*deriveLast)(const std::uint32_t* total, const std::uint32_t* missed, unsigned m, std::uint32_t* cell);
  // The cells of lanes of a prefix of `length` (2 or 3) SNPs, laid out as
  // laneCell says, for the first `classes` classes: those with a genotype 2
  // at some prefix SNP from the counted ones (every prefix genotype 0 or 1)
  // and lower[i], the block of the lower table of the prefix without SNP i
  // (value v of lane l at lower[i][v * kLanes + l], see LowerTables). Every
  // block of lanes 32-byte aligned.
  void (*deriveLanes)(std::uint32_t* cells, unsigned length, const std::uint32_t* const* lower, unsigned classes);
  // The tallies of the lanes from their cells at last genotypes 0 and 1 (the
  // first `prefixCells` of each row), those at genotype 2 being the rest of
  // the prefix cells' totals (class c's cell x at totals[c *
  // kMaxPrefixCells + x]) less those missing at the last SNP (`missed`,
  // laid out as laneSlot says; null: nobody). Cells labelled by `cut` as
  // `tally` labels them; lane l's true positives at out[l], false positives at
  // out[kLanes + l], cases at out[2 kLanes + l], controls at out[3 kLanes + l].
  void (*tallyLanes)(const std::uint32_t* cells, unsigned prefixCells, const std::uint32_t* totals,
                     const std::uint32_t* missed, unsigned classes, const CellCut& cut, std::int32_t* out);
  // Set bits of `words` words AND-ed pairwise (a benchmark of the raw rate).
  std::uint64_t (*countAnd)(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t words);
  // Set bits of `words` words (the plain popcount loop the rate is compared with).
  std::uint64_t (*countWords)(const std::uint64_t* a, std::uint64_t words);
};

// The counter of a CPU path; a path the processor lacks is never asked for
// (chooseCpuPath caps it). Every kernel family below is picked the same way.
CellCounter cellCounter(CpuPath path);

// The tallies of up to eight combinations, lane k for combination k: true
// positives, false positives, cases and controls (each at most N < 2^31).
constexpr unsigned kBatch = 8;
static_assert(kBatch == kLanes, "a batch holds one lane of each combination side by side");
struct TallyBatch {
  alignas(32) std::int32_t tp[kBatch];
  alignas(32) std::int32_t fp[kBatch];
  alignas(32) std::int32_t cases[kBatch];
  alignas(32) std::int32_t controls[kBatch];
};

// The seven scores of the first `count` combinations of a batch, score j of
// combination k at first[j * rows + k], with the operations of scoresOf.
typedef void (*BatchScorer)(const TallyBatch& batch, unsigned count, double* first, std::uint64_t rows);
BatchScorer batchScorer(CpuPath path);

// Permutation scans of pairs: four cell planes of one pair (plane k at
// cells + k * words) against `count` case masks laid out side by side (word
// i of mask r at masks[i * stride + r], the stride a multiple of 8 and the
// slots past `count` readable): out[k * count + r] = set bits of plane k AND
// mask r, each plane's counts side by side for the relabellings' tallies.
struct MaskedCounter {
  void (*countFour)(const std::uint64_t* cells, const std::uint64_t* masks, unsigned count, std::uint64_t stride,
                    std::uint32_t words, std::uint32_t* out);
};

MaskedCounter maskedCounter(CpuPath path);

// The balanced accuracy of one pair under each relabelling r of a block (see
// PairBlock), offered to best[r]; for `individuals` of the scan.
struct PairBlock;
typedef void (*PairBlockScorer)(const PairBlock& block, double* best);
PairBlockScorer pairBlockScorer(CpuPath path, std::uint64_t individuals);

// Cases among some missing calls of a pair under the relabellings of a
// block: bits[j] has bit r set where the individual of call j is a case
// under relabelling r; out[r] = how many of the `calls` words have bit r
// set, for every r < 64.
typedef void (*CaseBitCounter)(const std::uint64_t* bits, std::uint32_t calls, std::uint32_t* out);
CaseBitCounter caseBitCounter(CpuPath path);

}  // namespace varnok

#endif
