// The exact MDR engine on bit planes: the cell counts of a combination of
// SNPs by AND + popcount, its risk table and its seven scores from the
// counts, bit for bit what the kernels give for the same individuals.
#ifndef VARNOK_ENGINE_H
#define VARNOK_ENGINE_H

#include <cstdint>
#include <vector>

#include "bitplanes.h"
#include "cpu.h"
#include "interrupt.h"
#include "popcount.h"

namespace varnok {

// When a genotype cell is high risk: cases / controls compared with the
// threshold, >= for single SNPs and > for higher orders, as the kernels
// compare. For a whole threshold the same answer comes from integers (see
// high()), which avoids a division per cell.
class RiskRule {
public:
  RiskRule(double threshold, bool atOrAbove, std::uint64_t individuals);
  bool high(std::uint64_t cases, std::uint64_t controls) const {
    if (whole_) {
      // For counts below 2^31 and a 32-bit whole t the rounded quotient lands
      // on t only when the exact one does. The empty cell (0 / 0 is NaN) is
      // never high risk; it holds nobody, so only its label depends on it.
      const std::int64_t c = static_cast<std::int64_t>(cases), bound = t_ * static_cast<std::int64_t>(controls);
      return atOrAbove_ ? ((c >= bound) & ((cases | controls) != 0)) : c > bound;
    }
    const double ratio = static_cast<double>(cases) / static_cast<double>(controls);
    return atOrAbove_ ? ratio >= threshold_ : ratio > threshold_;
  }

  // The "cases > t x controls" form in 32-bit integers holds for every cell.
  bool narrow() const { return narrow_; }
  std::int32_t wholeThreshold() const { return static_cast<std::int32_t>(t_); }

private:
  double threshold_;
  bool atOrAbove_;
  bool whole_;
  bool narrow_;
  std::int64_t t_;
};

// TP, FP, TN, FN, sensitivity, specificity, balanced accuracy.
constexpr unsigned kScores = 7;

// The tallies of up to eight combinations, lane k for combination k: true
// positives, false positives, cases and controls (each at most N < 2^31).
constexpr unsigned kBatch = 8;
struct TallyBatch {
  alignas(32) std::int32_t tp[kBatch];
  alignas(32) std::int32_t fp[kBatch];
  alignas(32) std::int32_t cases[kBatch];
  alignas(32) std::int32_t controls[kBatch];
};

// Number of ways to pick k of n, saturated at 2^64 - 1.
std::uint64_t combinationCount(std::uint64_t n, unsigned k);

// The tuple `t` of rank r among the increasing k-tuples of values below n,
// in lexicographic order (as combn lists them).
void unrank(std::uint64_t r, std::uint32_t n, unsigned k, std::uint32_t* t);

// The bit planes of every four consecutive SNPs interleaved word by word
// (lane = SNP), a copy that lets a pair's prefix word count against four
// last SNPs at once. Quad q's genotype-h block starts at
// block(q) + h * stride(); SNPs past the last are empty lanes.
class SnpQuads {
public:
  SnpQuads() = default;
  // Built for scans of pairs (`order` 2) where the counter has the quad
  // form; empty otherwise. Only the quads from that of SNP `firstLast` on
  // are made: a scan whose last SNPs start there needs no others.
  SnpQuads(const PackedSnps& snps, CpuPath path, unsigned order, std::uint32_t firstLast = 0);
  SnpQuads(const SnpQuads&) = delete;  // words_ points into store_
  SnpQuads& operator=(const SnpQuads&) = delete;
  bool empty() const { return words_ == nullptr; }
  const std::uint64_t* block(std::uint32_t quad) const {
    return words_ + 3 * static_cast<std::uint64_t>(quad - firstQuad_) * stride_;
  }
  std::uint64_t stride() const { return stride_; }

private:
  std::vector<std::uint64_t> store_;
  const std::uint64_t* words_ = nullptr;  // 32-byte aligned
  std::uint64_t stride_ = 0;              // 4 x words per plane
  std::uint32_t firstQuad_ = 0;
};

// Scores combinations that share their first SNPs (the prefix) and differ in
// the last one. The prefix planes are AND-ed once and reused for every last
// SNP. Repeated columns are allowed: a combination that names a SNP twice has
// the table the kernels build for it. Allocates nothing per combination.
class CombinationScorer {
public:
  // `quads` (may be empty; must outlive the scorer) speeds up pairs.
  CombinationScorer(const PackedSnps& snps, CpuPath path, const SnpQuads& quads = SnpQuads());

  // Fixes the first `length` (0 to 3) columns of the combinations to come.
  void setPrefix(const std::uint32_t* columns, unsigned length);

  // The scores of the prefix followed by column `last`.
  void score(std::uint32_t last, const RiskRule& rule, double* out);

  // Its tally (true positives, false positives, cases, controls) into lane
  // `lane` of `batch`.
  void tally(std::uint32_t last, const RiskRule& rule, TallyBatch& batch, unsigned lane);

  // The seven scores of the first `count` lanes of `batch` into rows
  // first .. first + count - 1 of a column-major matrix of `rows` rows.
  void scoreBatch(const TallyBatch& batch, unsigned count, double* first, std::uint64_t rows) const {
    batchScores_(batch, count, first, rows);
  }

  // The counting work of one combination, for interrupt polling.
  double workPerCombination() const { return 16.0 + 2.0 * live_.size() * snps_.wordsPerPlane; }

private:
  void tallyCells(std::uint32_t last, const RiskRule& rule, std::uint64_t* tally);
  void countLast(std::uint32_t last, unsigned genotypes, std::uint32_t* counted) const;
  std::uint32_t* quadCounts(std::uint32_t last);
  bool countsAllGenotypes(std::uint32_t last) const;
  void interleavePrefix();

  PackedSnps snps_;
  CellCounter counter_;
  void (*batchScores_)(const TallyBatch&, unsigned, double*, std::uint64_t);
  std::uint32_t prefix_[3] = {0, 0, 0};
  unsigned length_ = 0;
  std::vector<std::uint64_t> andPlanes_;     // 27 prefix planes at most
  std::vector<const std::uint64_t*> live_;   // prefix planes holding anybody
  std::vector<std::uint32_t> liveCounts_;    // their counts, class by class: class x 27 + live index
  std::vector<int> liveOf_;                  // prefix cell -> index in live_, -1 if empty
  std::vector<std::uint32_t> cells_;         // live x 3 genotypes x 3 classes
  // The live prefix planes interleaved word by word, where the counter has
  // that form and the prefix has two or three SNPs; 32-byte aligned.
  bool interleaved_ = false;
  std::vector<std::uint64_t> interleavedStore_;
  std::uint64_t* interleavedPlanes_ = nullptr;
  // Pairs: the counts of the quad of last SNPs counted for the prefix.
  const SnpQuads* quads_;
  std::uint32_t quadCounted_ = 0xffffffffu;
  std::vector<std::uint32_t> quadCells_;     // 4 lanes x kLaneCells
};

// Visits the combinations that share a prefix: the prefix followed by each
// column of [from, to) other than `skip`, in that order. `visit(last, scores)`.
// `poll.spend(work)` is told of the work done (InterruptPoll on R's thread).
template <class Poll, class Visit>
void scoreRun(CombinationScorer& scorer, const std::uint32_t* prefix, unsigned length, std::uint32_t from,
              std::uint32_t to, std::uint32_t skip, const RiskRule& rule, Poll& poll, Visit visit) {
  if (from >= to) return;
  scorer.setPrefix(prefix, length);
  const double work = scorer.workPerCombination();
  double scores[kScores];
  for (std::uint32_t last = from; last < to; ++last) {
    if (last == skip) continue;
    scorer.score(last, rule, scores);
    visit(last, scores);
    poll.spend(work);
  }
}

// The same visit as scoreRun, without a skipped column, eight combinations at
// a time: `visit(firstLast, count, batch)` for lasts firstLast ..
// firstLast + count - 1 (count 8, or fewer at the end of the run).
template <class Poll, class Visit>
void scoreRunBatched(CombinationScorer& scorer, const std::uint32_t* prefix, unsigned length, std::uint32_t from,
                     std::uint32_t to, const RiskRule& rule, Poll& poll, Visit visit) {
  if (from >= to) return;
  scorer.setPrefix(prefix, length);
  const double work = scorer.workPerCombination() * kBatch;
  TallyBatch batch = {};  // lanes past a short tail stay defined
  for (std::uint32_t first = from; first < to; first += kBatch) {
    const unsigned count = to - first < kBatch ? to - first : kBatch;
    for (unsigned k = 0; k < count; ++k) scorer.tally(first + k, rule, batch, k);
    visit(first, count, batch);
    poll.spend(work);
  }
}

}  // namespace varnok

#endif
