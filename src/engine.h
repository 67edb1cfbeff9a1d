// The exact MDR engine on bit planes: the cell counts of a combination of
// SNPs by AND + popcount, its risk table and its seven scores from the
// counts, bit for bit what the kernels give for the same individuals.
#ifndef VARNOK_ENGINE_H
#define VARNOK_ENGINE_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bitplanes.h"
#include "cells.h"
#include "cpu.h"
#include "interrupt.h"
#include "lower_tables.h"
#include "popcount.h"
#include "prefix_planes.h"
#include "snp_lanes.h"

namespace varnok {

// When a genotype cell is high risk: cases / controls held against the
// threshold by the cell rule, as the kernels compare. Where integers give
// the same answer (see high()) they avoid a division per cell: for a whole
// threshold t, cases against t x controls; for any other, against a / b,
// the largest ratio of counts up to N that the rule leaves low risk (no
// ratio of such counts lies between it and the smallest one it labels high).
class RiskRule {
public:
  RiskRule(double threshold, CellRule cellRule, std::uint64_t individuals);
  bool high(std::uint64_t cases, std::uint64_t controls) const {
    if (exact_) {
      // Counts below 2^31, |a| and b too: the products fit 64 bits. The
      // empty cell (0 / 0 is NaN) is never high risk; it holds nobody, so
      // only its label depends on it.
      const std::int64_t over = b_ * static_cast<std::int64_t>(cases) + tie_;
      return (over > a_ * static_cast<std::int64_t>(controls)) & ((cases | controls) != 0);
    }
    const double ratio = static_cast<double>(cases) / static_cast<double>(controls);
    return atOrAbove_ ? ratio >= threshold_ : ratio > threshold_;
  }

  // Whether the kernels' 32-bit form of the rule (cut()) holds for every
  // cell that holds anybody.
  bool narrow() const { return narrow_; }
  const CellCut& cut() const { return cut_; }

private:
  double threshold_;
  bool atOrAbove_;
  bool exact_ = false;
  bool narrow_ = false;
  std::int64_t a_ = 0, b_ = 1, tie_ = 0;  // high where b x cases + tie > a x controls
  CellCut cut_ = {0, 1, 0};
};

// The bit planes of every four consecutive SNPs interleaved word by word
// (lane = SNP), a copy that lets a pair's prefix word count against four
// last SNPs at once. Quad q's genotype-h block starts at
// block(q) + h * stride(); SNPs past the last are empty lanes.
class SnpQuads {
public:
  SnpQuads() = default;
  // Built for scans of pairs (`order` 2); empty otherwise. Only the quads
  // from that of SNP `firstLast` on are made: a scan whose last SNPs start
  // there needs no others.
  SnpQuads(const PackedSnps& snps, unsigned order, std::uint32_t firstLast = 0);
  SnpQuads(const SnpQuads&) = delete;  // words_ points into store_
  SnpQuads& operator=(const SnpQuads&) = delete;
  bool empty() const { return words_ == nullptr; }
  const std::uint64_t* block(std::uint32_t quad) const {
    return words_ + 3 * static_cast<std::uint64_t>(quad - firstQuad_) * stride_;
  }
  std::uint64_t stride() const { return stride_; }
  // Lane l's controls (c 0) and cases (c 1) with genotype w at
  // counts(quad)[(2c + w) * 4 + l], as tallyFewQuad takes them.
  const std::uint32_t* counts(std::uint32_t quad) const { return counts_.data() + 16 * (quad - firstQuad_); }

private:
  std::vector<std::uint32_t> counts_;
  std::vector<std::uint64_t> store_;
  const std::uint64_t* words_ = nullptr;  // 32-byte aligned
  std::uint64_t stride_ = 0;              // 4 x words per plane
  std::uint32_t firstQuad_ = 0;
};

// Which cells a scorer counts: the cheaper way for each prefix, every cell,
// or few cells wherever the prefix allows.
enum class CellWay { Cheapest, Every, Few };

// What the scorers of one scan share, made once before they start: the
// interleaved quads of last SNPs for pairs, and the tables of the
// combinations one SNP smaller for orders 3 and 4.
struct ScanAids {
  ScanAids() = default;
  // For combinations of `order` whose last SNPs start at `firstLast` (pairs)
  // and whose first SNP is `firstSnp` or later, in increasing order (orders
  // 3 and 4; `increasing` false makes no tables).
  // The tables are made where the scorers' cell way (`way`) can use them,
  // counted on `threads` threads (at most `startable` start).
  ScanAids(const PackedSnps& snps, CpuPath path, unsigned order, std::uint32_t firstLast, std::uint32_t firstSnp,
           bool increasing, CellWay way = CellWay::Cheapest, unsigned threads = 1, unsigned startable = ~0u);
  SnpQuads quads;
  SnpLanes lanes;
  LowerTables tables;
};

// Prefix planes counted together against each last SNP, copied word by
// word into one interleaved block where the prefix has two or three SNPs.
class PlaneSet {
public:
  explicit PlaneSet(std::uint32_t wordsPerPlane);
  PlaneSet(const PlaneSet&) = delete;  // interleaved_ points into store_
  PlaneSet& operator=(const PlaneSet&) = delete;
  void clear() { planes_.clear(); }
  void add(const std::uint64_t* plane) { planes_.push_back(plane); }
  unsigned size() const { return static_cast<unsigned>(planes_.size()); }
  const std::uint64_t* const* planes() const { return planes_.data(); }
  // Counts from an interleaved copy, made when first counted from (scans
  // that count blocks of last SNPs never read it).
  void interleave() {
    useInterleaved_ = size() > 0;
    made_ = false;
  }
  void uninterleave() { useInterleaved_ = false; }
  // out[class * kCellStride + h * size() + j]: plane j AND genotype h of `last`.
  void count(const CellCounter& counter, const PackedSnps& snps, std::uint32_t last, unsigned genotypes,
             std::uint32_t* out) const;

private:
  std::uint32_t w_;
  std::vector<const std::uint64_t*> planes_;
  void makeInterleaved() const;
  bool useInterleaved_ = false;
  mutable bool made_ = false;
  std::vector<std::uint64_t> store_;
  std::uint64_t* interleaved_ = nullptr;  // 32-byte aligned
};

// Scores combinations that share their first SNPs (the prefix) and differ in
// the last one. The prefix planes are AND-ed once and reused for every last
// SNP. Repeated columns are allowed: a combination that names a SNP twice has
// the table the kernels build for it. Allocates nothing per combination.
//
// Two ways to the same counts. Every cell: each live prefix cell against the
// last SNP's genotypes 0 and 1, genotype 2 the rest of the prefix cell. Few
// cells, where the prefix SNPs rise in order and the scan has the lower
// tables: only the prefix cells whose genotypes are all 0 or 1 are counted;
// a cell with a genotype 2 at prefix SNP i is the cell of the combination
// without SNP i, less the cells with genotype 0, 1 or a missing call there.
class CombinationScorer {
public:
  // `aids` (may be null; must outlive the scorer) speed up pairs and make
  // the few-cells way possible for orders 3 and 4.
  // `way` chooses between the two (tests compare them).
  CombinationScorer(const PackedSnps& snps, CpuPath path, const ScanAids* aids = nullptr,
                    CellWay way = CellWay::Cheapest);

  // Fixes the first `length` (0 to kMaxPrefix) columns of the combinations to come.
  void setPrefix(const std::uint32_t* columns, unsigned length);

  // The scores of the prefix followed by column `last`.
  void score(std::uint32_t last, const RiskRule& rule, double* out);

  // Its tally (true positives, false positives, cases, controls) into lane
  // `lane` of `batch`.
  void tally(std::uint32_t last, const RiskRule& rule, TallyBatch& batch, unsigned lane);

  // Orders 3 and 4: whether the combinations of the prefix can be tallied
  // kLanes at a time, as tallyLanes does.
  bool laneTallies(const RiskRule& rule) const {
    return lanes_ && rule.narrow() && prefix_.length() >= 2;
  }
  // The tallies of the prefix followed by each of lasts first .. first +
  // count - 1 (in one block: laneOf(first) + count <= kLanes) into lanes 0
  // to count - 1 of `batch`.
  void tallyLanes(std::uint32_t first, unsigned count, const RiskRule& rule, TallyBatch& batch);

  // Pairs: whether the prefix (one SNP) with each SNP of quad `quad` can be
  // tallied together, every cell counted, as tallyQuad does.
  bool quadTallies(std::uint32_t quad, const RiskRule& rule) const;
  // Their tallies into lanes 0 to 3 of `batch`.
  void tallyQuad(std::uint32_t quad, const RiskRule& rule, TallyBatch& batch);

  // The seven scores of the first `count` lanes of `batch` into rows
  // first .. first + count - 1 of a column-major matrix of `rows` rows.
  void scoreBatch(const TallyBatch& batch, unsigned count, double* first, std::uint64_t rows) const {
    batchScores_(batch, count, first, rows);
  }

  // The counting work of one combination, for interrupt polling.
  double workPerCombination() const {
    return 16.0 + 2.0 * (fewCells_ ? few_.size() : live_.size()) * snps_.wordsPerPlane;
  }

private:
  void tallyCells(std::uint32_t last, const RiskRule& rule, std::uint64_t* tally);
  void countMissedAtLast(std::uint32_t last, const int* slotOf, unsigned m, std::uint32_t* missed);
  bool missedInLane(std::uint32_t last, bool first);
  bool missedInLanes(std::uint32_t first, unsigned count);
  const std::uint32_t* const* lowerBlocks(std::uint32_t first, unsigned count);
  const std::uint32_t* everyCell(std::uint32_t last, unsigned& cellCount);
  const std::uint32_t* fewCells(std::uint32_t last);
  void tallyFewPair(std::uint32_t last, const RiskRule& rule, std::uint64_t* tally);
  template <unsigned Stride>
  void takePrefixMissedOff(unsigned i, std::uint32_t last, unsigned lowerCells, std::uint32_t* entry,
                           std::uint32_t* spare) const;
  template <unsigned L>
  void placeFewCells(std::uint32_t last, const std::uint32_t* counted, std::uint32_t* table) const;
  void takeMissedOff(std::uint32_t last, const int* slotOf, const std::uint32_t* totals, unsigned m,
                     std::uint32_t* counted);
  void fillHeadCells();
  void tallyFewQuad(std::uint32_t quad, const RiskRule& rule, std::int32_t* out);
  std::uint32_t* quadCounts(std::uint32_t last, const PlaneSet& set, bool fewCells);
  bool countsAllGenotypes(std::uint32_t last) const;
  bool fewCellsPossible() const;
  void planFewCells();

  PackedSnps snps_;
  CellCounter counter_;
  BatchScorer batchScores_;
  CellWay way_;
  CpuPath path_;
  PrefixPlanes prefix_;
  PlaneSet live_;                            // prefix planes holding anybody
  std::uint32_t liveCounts_[kClasses * kMaxPrefixCells];  // their counts: class x kMaxPrefixCells + live index
  int liveOf_[kPrefixSlots];                 // prefix cell -> index in live_, -1 if empty
  unsigned liveCell_[kMaxPrefixCells];       // index in live_ -> prefix cell
  unsigned fewCell_[1u << kMaxPrefix];       // index in few_ -> prefix cell
  std::uint32_t cellCounts_[kClasses * kMaxPrefixCells];  // every prefix cell's counts, class by class
  std::vector<std::uint32_t> cells_;         // 3 classes x kCellStride
  std::vector<std::uint32_t> counted_;       // the few cells as counted, before they are placed
  // Pairs: the counts of the quad of last SNPs counted for the prefix.
  const SnpQuads* quads_ = nullptr;
  std::uint32_t quadCounted_ = 0xffffffffu;
  bool quadFew_ = false;
  std::vector<std::uint32_t> quadCells_;     // 4 lanes x kLaneCells
  std::vector<std::uint32_t> quadByCell_;    // the same, cell by cell (countQuadByCell), every or few
  alignas(16) std::uint32_t prefixLanes_[2 * 3 * 4];  // the prefix SNP's counts in four lanes (tallyFewQuad)
  // The few-cells way for the current prefix.
  const LowerTables* tables_ = nullptr;
  bool fewCells_ = false;
  std::uint32_t prefixEnd_ = 0;              // lasts from here on can take it
  PlaneSet few_;                             // prefix cells with genotypes 0 and 1 only
  // Individuals missing at one prefix SNP, SNP by SNP (those of SNP i end at
  // missedEnd_[i]): bit position, and class x 2 x lower cells + cell of the
  // lower table they are in.
  struct PrefixMissed {
    std::uint32_t position, slot;
  };
  std::vector<PrefixMissed> prefixMissed_;
  std::uint32_t missedEnd_[kMaxPrefix] = {0, 0, 0};
  // Lanes of combinations: their cells (laneCell), those missing at their
  // last SNPs (laneSlot) and the lower tables' blocks less those missing at
  // a prefix SNP, 32-byte aligned.
  const SnpLanes* lanes_ = nullptr;
  std::vector<std::uint32_t> laneStore_;
  unsigned laneClasses_ = kClasses;          // the classes that hold anybody come first
  std::uint32_t* laneCells_ = nullptr;
  std::uint32_t* laneMissed_ = nullptr;
  std::uint32_t* laneLower_[kMaxPrefix] = {};
  const std::uint32_t* lowerBlock_[kMaxPrefix] = {};
  const std::uint32_t* lowerRow_[kMaxPrefix];   // the lower table row of the prefix without SNP i
  std::uint32_t lowerBack_[kMaxPrefix];         // the last SNP of its key
  int everyCellOf_[kPrefixSlots];               // prefix cell -> itself
  // The cell of the prefix without its last SNP (the head) for each call
  // missing at SNPs headFrom_ on, 0xff where the head misses it too: the
  // prefixes that share a head share these. Filled when first needed.
  std::vector<std::uint8_t> headCells_;
  std::uint32_t head_[kMaxPrefix - 1] = {0, 0};
  unsigned headLength_ = 0;
  bool headStale_ = true;
  std::uint32_t headFrom_ = 0;
};

// Visits the combinations that share a prefix: the prefix followed by each
// column of [from, to) other than `skip`, in that order. `visit(last, scores,
// stride)`: score j at scores[j * stride].
// `poll.spend(work)` is told of the work done (InterruptPoll on R's thread).
template <class Poll, class Visit>
void scoreRun(CombinationScorer& scorer, const std::uint32_t* prefix, unsigned length, std::uint32_t from,
              std::uint32_t to, std::uint32_t skip, const RiskRule& rule, Poll& poll, Visit visit) {
  if (from >= to) return;
  scorer.setPrefix(prefix, length);
  const double work = scorer.workPerCombination();
  double scores[kScores];
  if (scorer.laneTallies(rule)) {
    // A block of lanes at a time, its scores one combination's after another's.
    TallyBatch batch = {};
    double laneScores[kScores * kLanes];
    for (std::uint32_t first = from; first < to;) {
      const unsigned count = std::min<std::uint32_t>(to - first, kLanes - laneOf(first));
      scorer.tallyLanes(first, count, rule, batch);
      scorer.scoreBatch(batch, count, laneScores, kLanes);
      for (unsigned k = 0; k < count; ++k) {
        if (first + k != skip) visit(first + k, laneScores + k, kLanes);
      }
      poll.spend(work * count);
      first += count;
    }
    return;
  }
  for (std::uint32_t last = from; last < to; ++last) {
    if (last == skip) continue;
    scorer.score(last, rule, scores);
    visit(last, scores, 1u);
    poll.spend(work);
  }
}

// Pairs: the visit of scoreRun for the prefix `first` and no skipped column,
// each whole quad of last SNPs that the scorer can take together tallied and
// scored at once. `visit(last, scores, stride)`: score j at scores[j * stride].
template <class Poll, class Visit>
void scoreRunQuads(CombinationScorer& scorer, std::uint32_t first, std::uint32_t from, std::uint32_t to,
                   const RiskRule& rule, Poll& poll, Visit visit) {
  if (from >= to) return;
  scorer.setPrefix(&first, 1);
  const double work = scorer.workPerCombination();
  double scores[kScores], quadScores[kScores * 4];
  TallyBatch batch = {};  // lanes 4 to 7 stay defined
  for (std::uint32_t last = from; last < to;) {
    if (last % 4 == 0 && to - last >= 4 && scorer.quadTallies(last / 4, rule)) {
      scorer.tallyQuad(last / 4, rule, batch);
      scorer.scoreBatch(batch, 4, quadScores, 4);
      for (unsigned k = 0; k < 4; ++k) visit(last + k, quadScores + k, 4u);
      poll.spend(4 * work);
      last += 4;
      continue;
    }
    scorer.score(last, rule, scores);
    visit(last, scores, 1u);
    poll.spend(work);
    ++last;
  }
}

// The same visit as scoreRun, without a skipped column, up to eight
// combinations at a time: `visit(firstLast, count, batch)` for lasts
// firstLast .. firstLast + count - 1.
template <class Poll, class Visit>
void scoreRunBatched(CombinationScorer& scorer, const std::uint32_t* prefix, unsigned length, std::uint32_t from,
                     std::uint32_t to, const RiskRule& rule, Poll& poll, Visit visit) {
  if (from >= to) return;
  scorer.setPrefix(prefix, length);
  const double work = scorer.workPerCombination();
  const bool lanes = scorer.laneTallies(rule);
  TallyBatch batch = {};  // lanes past a short tail stay defined
  for (std::uint32_t first = from; first < to;) {
    // Lanes come in blocks of the last SNP; one at a time, any eight.
    const unsigned count = std::min<std::uint32_t>(to - first, lanes ? kLanes - laneOf(first) : kBatch);
    if (lanes) {
      scorer.tallyLanes(first, count, rule, batch);
    } else {
      for (unsigned k = 0; k < count; ++k) scorer.tally(first + k, rule, batch, k);
    }
    visit(first, count, batch);
    poll.spend(work * count);
    first += count;
  }
}

}  // namespace varnok

#endif
