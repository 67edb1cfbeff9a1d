// The exact MDR engine on bit planes: the cell counts of a combination of
// SNPs by AND + popcount, its risk table and its seven scores from the
// counts, bit for bit what the kernels give for the same individuals.
#ifndef VARNOK_ENGINE_H
#define VARNOK_ENGINE_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bitplanes.h"
#include "cell_ways.h"
#include "cells.h"
#include "cpu.h"
#include "interrupt.h"
#include "lane_way.h"
#include "lower_tables.h"
#include "popcount.h"
#include "prefix_state.h"
#include "quad_way.h"
#include "risk_rule.h"
#include "snp_lanes.h"

namespace varnok {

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

// Scores combinations that share their first SNPs (the prefix) and differ in
// the last one. The prefix planes are AND-ed once and reused for every last
// SNP. Repeated columns are allowed: a combination that names a SNP twice has
// the table the kernels build for it. Allocates nothing per combination.
//
// The shared prefix state and one object per counting way: every cell, few
// cells from the lower tables (cell_ways.h), quads of last SNPs for pairs
// (quad_way.h), lanes of last SNPs for orders 3 and 4 (lane_way.h). The ways
// a scan's aids allow are fixed when the scorer is made; each prefix and
// last SNP then takes the cheapest of them, all giving the same counts.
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
  bool laneTallies(const RiskRule& rule) const { return lanes_.laneTallies(rule); }
  // The tallies of the prefix followed by each of lasts first .. first +
  // count - 1 (in one block: laneOf(first) + count <= kLanes) into lanes 0
  // to count - 1 of `batch`.
  void tallyLanes(std::uint32_t first, unsigned count, const RiskRule& rule, TallyBatch& batch) {
    lanes_.tallyLanes(first, count, rule, batch);
  }

  // Pairs: whether the prefix (one SNP) with each SNP of quad `quad` can be
  // tallied together, every cell counted, as tallyQuad does.
  bool quadTallies(std::uint32_t quad, const RiskRule& rule) const { return quads_.quadTallies(quad, rule); }
  // Their tallies into lanes 0 to 3 of `batch`.
  void tallyQuad(std::uint32_t quad, const RiskRule& rule, TallyBatch& batch) { quads_.tallyQuad(quad, rule, batch); }
  // What tallyQuad counts for this prefix, for callers that count it
  // themselves (over ranges of individuals), and the tallies from those counts.
  QuadOperands quadOperands() const { return quads_.quadOperands(); }
  void tallyQuadCounted(std::uint32_t quad, const RiskRule& rule, const std::uint32_t* counted, TallyBatch& batch) {
    quads_.tallyQuadCounted(quad, rule, counted, batch);
  }

  // The seven scores of the first `count` lanes of `batch` into rows
  // first .. first + count - 1 of a column-major matrix of `rows` rows.
  void scoreBatch(const TallyBatch& batch, unsigned count, double* first, std::uint64_t rows) const {
    batchScores_(batch, count, first, rows);
  }

  // The counting work of one combination, for interrupt polling.
  double workPerCombination() const {
    return 16.0 + 2.0 * (state_.fewCells ? state_.few.size() : state_.live.size()) * state_.snps.wordsPerPlane;
  }

private:
  void tallyCells(std::uint32_t last, const RiskRule& rule, std::uint64_t* tally);

  PrefixState state_;
  BatchScorer batchScores_;
  std::vector<std::uint32_t> cells_;  // a single SNP's: 3 classes x kCellStride
  QuadWay quads_;
  EveryCellWay every_;
  FewCellsWay few_;
  LaneWay lanes_;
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
// `counted(quad)` gives the quad's counts where the caller has counted them
// (as tallyQuadCounted takes them), or null.
template <class Poll, class Visit, class Counted>
void scoreRunQuads(CombinationScorer& scorer, std::uint32_t first, std::uint32_t from, std::uint32_t to,
                   const RiskRule& rule, Poll& poll, Visit visit, Counted counted) {
  if (from >= to) return;
  scorer.setPrefix(&first, 1);
  const double work = scorer.workPerCombination();
  double scores[kScores], quadScores[kScores * 4];
  TallyBatch batch = {};  // lanes 4 to 7 stay defined
  for (std::uint32_t last = from; last < to;) {
    if (last % 4 == 0 && to - last >= 4 && scorer.quadTallies(last / 4, rule)) {
      const std::uint32_t* cells = counted(last / 4);
      if (cells) scorer.tallyQuadCounted(last / 4, rule, cells, batch);
      else scorer.tallyQuad(last / 4, rule, batch);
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

template <class Poll, class Visit>
void scoreRunQuads(CombinationScorer& scorer, std::uint32_t first, std::uint32_t from, std::uint32_t to,
                   const RiskRule& rule, Poll& poll, Visit visit) {
  scoreRunQuads(scorer, first, from, to, rule, poll, visit,
                [](std::uint32_t) -> const std::uint32_t* { return nullptr; });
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
