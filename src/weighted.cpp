#include "weighted.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "engine.h"
#include "interrupt.h"
#include "plane_layout.h"
#include "popcount.h"
#include "prefix_planes.h"
#include "ranks.h"
#include "scan_driver.h"
#include "weighted_bounds.h"
#include "workers.h"

namespace varnok {

WeightPlanes::WeightPlanes(const PackedSnps& snps, const double* rowWeights) {
  const std::uint64_t w = snps.wordsPerPlane, bitsPerPlane = w * 64;
  shifted.assign(bitsPerPlane, 0);
  squares.assign(bitsPerPlane, WideU128());
  for (std::uint64_t i = 0; i < snps.individuals; ++i) {
    smallest = std::min(smallest, static_cast<std::int64_t>(rowWeights[i]));
  }
  for (std::uint64_t i = 0; i < snps.individuals; ++i) {
    const std::uint32_t position = static_cast<std::uint32_t>(snps.positions[i]);
    const std::int64_t weight = static_cast<std::int64_t>(rowWeights[i]);
    shifted[position] = static_cast<std::uint64_t>(weight - smallest);
    const std::uint64_t magnitude = static_cast<std::uint64_t>(weight < 0 ? -weight : weight);
    squares[position] = WideU128::product(magnitude, magnitude);
    totalSquares += squares[position];
    largest = std::max(largest, shifted[position]);
  }
  while (bits < 64 && (largest >> bits) != 0) ++bits;
  planes.assign(std::max(bits, 1u) * w, 0);
  for (std::uint64_t position = 0; position < bitsPerPlane; ++position) {
    for (unsigned b = 0; b < bits; ++b) {
      planes[b * w + (position >> 6)] |= ((shifted[position] >> b) & 1u) << (position & 63);
    }
  }
}

std::int64_t WeightedRule::leastMultipleByHalves(std::int64_t above, std::int64_t count, std::int64_t total,
                                                 std::int64_t everyone) {
  return leastMultiple<HalvesU128>(above, count, total, everyone);
}

namespace {

// Planes counted in the first step of a label's decision, for every live
// prefix cell in as many batches as the lanes need (beyond pairs, the last
// batch filled: nine planes for triples, seven at order 4): the top one
// alone rarely decides a cell, and after these few cells are open.
constexpr unsigned kFirstPlanes = 7;
// Where a prefix has at most this many live cells (pairs) the later steps
// count every live cell, kLaterPlanes planes a step: their lanes cost what
// one cell's do. Beyond, each cell still open counts its own last cells
// against kLowerPlanes planes a step.
constexpr unsigned kFewLiveCells = 4;
constexpr unsigned kLaterPlanes = 2;
// Planes counted against a last SNP per call: the counter's widest
// interleaving (four lanes a row, seven rows).
constexpr unsigned kInterleavedLanes = 28;
constexpr unsigned kLowerPlanes = 8;
constexpr std::uint8_t kNoCell = 0xFF;
// The most live prefix cells whose combinations' t statistics are bounded
// on the way to their labels.
constexpr unsigned kBoundedLiveCells = 9;
// Cell sizes below this have their reciprocal in a table (64 KiB).
constexpr std::uint64_t kReciprocals = 8192;

// Planes interleaved word by word in batches of at most kInterleavedLanes,
// as the counter's interleaved form reads them: word i of plane l of a batch
// at i x 4V + l (V = ceil(planes / 4), the lanes past them zero).
class InterleavedPlanes {
public:
  // Room for batches of consecutive planes, `sizes` planes each (every size
  // at most kInterleavedLanes), none of them filled.
  void reset(const std::vector<unsigned>& sizes, std::uint32_t words) {
    words_ = words;
    std::uint64_t total = 0;
    for (unsigned size : sizes) total += static_cast<std::uint64_t>(words) * 4 * ((size + 3) / 4);
    std::uint64_t* out = alignedIn(store_, total, 32);
    batches_.clear();
    first_.clear();
    sizes_ = sizes;
    unsigned q = 0;
    for (unsigned size : sizes) {
      batches_.push_back(out);
      first_.push_back(q);
      out += static_cast<std::uint64_t>(words) * 4 * ((size + 3) / 4);
      q += size;
    }
    filled_ = 0;
  }
  // Fills the batches up to batch t; word(q, i) is word i of plane q.
  template <class Word>
  void fill(unsigned t, Word word) {
    for (; filled_ <= t; ++filled_) {
      const unsigned size = sizes_[filled_], q = first_[filled_];
      interleaveWords(size, words_, 4 * ((size + 3) / 4), batches_[filled_],
                      [&](unsigned l, std::uint64_t i) { return word(q + l, static_cast<std::uint32_t>(i)); });
    }
  }
  template <class Word>
  void set(const std::vector<unsigned>& sizes, std::uint32_t words, Word word) {
    reset(sizes, words);
    if (!sizes.empty()) fill(static_cast<unsigned>(sizes.size() - 1), word);
  }
  const std::uint64_t* batch(unsigned t) const { return batches_[t]; }

private:
  std::uint32_t words_ = 0;
  std::vector<std::uint64_t> store_;
  std::vector<std::uint64_t*> batches_;  // each 32-byte aligned
  std::vector<unsigned> first_, sizes_;  // each batch's first plane and planes
  unsigned filled_ = 0;                  // batches filled
};

// The genotype cells of a combination, prefix cell j and last genotype g
// at 3j + g: individuals (all classes), the shifted weight sum (the sum of
// weight less the smallest) from which each is high (kNever for an empty
// cell, which is low), and the labels once decided.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
struct Cells {
  std::int64_t count[3 * kMaxPrefixCells];
  std::int64_t lowestHigh[3 * kMaxPrefixCells];
  bool high[3 * kMaxPrefixCells];
  std::int64_t highMost;  // the high cells' shifted sum is at most this
};

// Cell counts by class and labels of the combinations that share a prefix,
// and the weight sums their score needs. Per live prefix cell the prefix
// plane AND-ed with the weight planes every cell counts (the top ones
// beyond pairs, each plane for pairs) is kept. A last SNP's cells are
// labelled from the most significant weight plane down: after the planes
// from b up, a cell's shifted sum is known to within (2^b - 1) x its
// individuals, and counting stops once no label can change (beyond pairs,
// prefix cell by prefix cell below the top planes). Two of the
// three last genotypes are counted, the most common one follows from the
// prefix cell's total. A score that needs the weight sum of the high cells
// counts it once, from one mask, and only where the combination could
// enter the top list.
class WeightedScorer {
public:
  WeightedScorer(const PackedSnps& snps, const WeightPlanes& weights, CpuPath path)
      : snps_(snps), weights_(weights), counter_(cellCounter(path)), w_(snps.wordsPerPlane), prefix_(snps),
        everyone_(snps.wordsPerPlane, 0), highMask_(snps.wordsPerPlane, 0) {
    whole_.start[0] = 0;
    whole_.words[0] = w_;
    if (snps.snps > 0) missingPerSnp_ = snps.missingStart[snps.snps] / static_cast<double>(snps.snps);
    for (std::uint64_t i = 0; i < snps.individuals; ++i) {
      const std::uint32_t position = static_cast<std::uint32_t>(snps.positions[i]);
      everyone_[position >> 6] |= std::uint64_t(1) << (position & 63);
    }
    std::vector<unsigned> sizes;
    for (unsigned b = 0; b < weights.bits; b += kInterleavedLanes) {
      sizes.push_back(std::min(weights.bits - b, kInterleavedLanes));
    }
    for (unsigned b = 0; b < weights.bits; ++b) weightPlane_.push_back(weights.planes.data() + std::uint64_t(b) * w_);
    weightBatches_.set(sizes, w_, [&](unsigned q, std::uint32_t i) { return weightPlane_[q][i]; });
    lowerSets_.resize(weights.bits + 1);
    lastCells_.assign(2 * static_cast<std::uint64_t>(w_), 0);
    reciprocals_.assign(std::min<std::uint64_t>(snps.individuals, kReciprocals - 1) + 1, 0.0);
    for (std::size_t n = 1; n < reciprocals_.size(); ++n) reciprocals_[n] = 1.0 / static_cast<double>(n);
  }
  WeightedScorer(const WeightedScorer&) = delete;
  WeightedScorer& operator=(const WeightedScorer&) = delete;

  // `lasts`: the combinations the prefix will score, about.
  void setPrefix(const std::uint32_t* columns, unsigned length, std::uint64_t lasts);
  // The combination's scores (see WeightedScore) into `scores`; returns the
  // one it is ranked by. `entry`: what a score must beat to enter the top
  // list; a combination that cannot is not labelled (balanced accuracy) or
  // its t statistic not formed, and 0 is returned.
  double score(std::uint32_t last, const WeightedRule& rule, double entry, double* scores);
  // The work of the last combination scored, in word operations.
  double work() const { return work_; }

private:
  void setLiveAt();
  void setLiveSums();
  // False where `spread` (if given) shows on the way that the combination's
  // t statistic cannot reach `entry`: its labels are then left undecided.
  bool label(const std::uint64_t* lastPlanes[3], unsigned derived, const std::uint64_t* exact, Cells& cells,
             BetweenCellsBound* spread, double entry);
  std::uint64_t highSum(const std::uint64_t* lastPlanes[3], const std::uint64_t* exact, const Cells& cells);

  PackedSnps snps_;
  const WeightPlanes& weights_;
  CellCounter counter_;
  std::uint32_t w_;
  ClassRuns whole_{};
  PrefixPlanes prefix_;
  std::vector<std::uint64_t> everyone_;          // the prefix cell of an empty prefix
  std::vector<std::uint64_t> highMask_;          // the high cells of a combination
  std::vector<const std::uint64_t*> weightPlane_;
  InterleavedPlanes weightBatches_;              // the weight planes, for the high cells' mask
  // The weight planes below the first step's (planes firstLow_ and up),
  // [low[t], low[t - 1]) (the first from firstLow_) in batch t, plane low[t]
  // + l in lane l: a prefix cell left open counts them against its own last
  // cells. One set per first step's lowest plane, made as prefixes need it.
  struct LowerPlanes {
    bool made = false;
    InterleavedPlanes batches;
    std::vector<unsigned> low;
  };
  const LowerPlanes& lowerFrom(unsigned firstLow);
  std::vector<LowerPlanes> lowerSets_;
  unsigned firstLow_ = 0;
  const LowerPlanes* lower_ = nullptr;
  std::vector<std::uint64_t> lastCells_;         // an open prefix cell's two counted last cells
  std::vector<const std::uint64_t*> live_;       // prefix planes holding anybody
  // The live planes interleaved, for their cells' counts by class: the
  // class runs of orders 3 and 4 are short, and sums across lanes would
  // cost more than the counting. All three last genotypes are counted: a
  // derived count would need each missing call's class.
  InterleavedPlanes liveLanes_;
  // The live cell of each prefix cell, kNoCell for an empty one and for
  // the spare slot (a prefix call missing).
  std::uint8_t liveOf_[kPrefixSlots];
  // Where the prefix's last SNPs miss more calls than it holds individuals,
  // about, the live cell of the individual at each bit position (kNoCell
  // where a prefix call of it is missing or nobody is there), made once;
  // elsewhere each missing call's live cell is found from its prefix calls.
  bool byPosition_ = false;
  std::vector<std::uint8_t> liveAt_;
  double missingPerSnp_ = 0;
  // Prefix planes AND-ed with the first step's weight planes (masked
  // planes), in batches of lanes: batch s holds planes [stepLow_[s],
  // stepLow_[s - 1]) (the first from the top plane) of every live cell,
  // plane b of cell j in lane (b - stepLow_[s]) m + j.
  InterleavedPlanes steps_;
  std::vector<unsigned> stepLow_;
  unsigned firstSteps_ = 0;  // the batches of the first step
  struct MaskedPlane {
    const std::uint64_t *live, *weight;
  };
  std::vector<MaskedPlane> stepPlane_;
  std::vector<std::uint64_t> liveShifted_;       // shifted weight sum of each live cell
  WideU128 prefixMissedSquares_;                 // squares of those missing a prefix call
  // 1 / n for the cell sizes n the t bound divides by most often (index 0
  // unused); larger cells divide.
  std::vector<double> reciprocals_;
  double work_ = 0;
};

void WeightedScorer::setPrefix(const std::uint32_t* columns, unsigned length, std::uint64_t lasts) {
  prefix_.set(columns, length);
  live_.clear();
  std::fill(liveOf_, liveOf_ + kPrefixSlots, kNoCell);
  if (length == 0) {
    liveOf_[0] = 0;
    live_.push_back(everyone_.data());
  } else {
    for (unsigned cell = 0; cell < prefix_.cells(); ++cell) {
      std::uint32_t counts[kClasses];
      counter_.countPlane(prefix_.plane(cell), snps_.runs, counts);
      if (counts[0] + counts[1] + counts[2] == 0) continue;
      liveOf_[cell] = static_cast<std::uint8_t>(live_.size());
      live_.push_back(prefix_.plane(cell));
    }
  }
  // Finding a missing call's prefix cell costs a few look-ups per prefix
  // SNP; the table one pass over the individuals.
  byPosition_ = static_cast<double>(lasts) * missingPerSnp_ * length * 2 >= static_cast<double>(snps_.individuals);
  if (byPosition_) {
    setLiveAt();
  } else {
    setLiveSums();
  }
  const unsigned m = static_cast<unsigned>(live_.size()), bits = weights_.bits;
  liveLanes_.set(std::vector<unsigned>{m}, w_, [&](unsigned q, std::uint32_t i) { return live_[q][i]; });
  std::vector<unsigned> sizes;
  stepPlane_.clear();  // the live plane and weight plane of each masked plane, step by step
  stepLow_.clear();
  const unsigned perBatch = m == 0 ? 1 : std::max(1u, kInterleavedLanes / m);
  const unsigned first = m <= kFewLiveCells ? kFirstPlanes : (kFirstPlanes + perBatch - 1) / perBatch * perBatch;
  firstLow_ = bits - std::min(bits, first);
  lower_ = &lowerFrom(firstLow_);
  const unsigned floor = m <= kFewLiveCells ? 0 : firstLow_;
  firstSteps_ = 0;
  for (unsigned top = m == 0 ? floor : bits; top > floor;) {
    const unsigned wanted = top > firstLow_ ? top - firstLow_ : kLaterPlanes;
    const unsigned step = std::max(1u, std::min({wanted, top, kInterleavedLanes / m}));
    firstSteps_ += top > firstLow_;
    for (unsigned b = top - step; b < top; ++b) {
      for (unsigned j = 0; j < m; ++j) stepPlane_.push_back({live_[j], weightPlane_[b]});
    }
    top -= step;
    stepLow_.push_back(top);
    sizes.push_back(step * m);
  }
  // Filled as combinations first need them: most labels are decided by the
  // top planes.
  steps_.reset(sizes, w_);
  // Each individual missing at several prefix SNPs is counted once.
  prefixMissedSquares_ = WideU128();
  for (unsigned s = 0; s < length; ++s) {
    for (std::uint64_t k = snps_.missingBegin(columns[s]); k < snps_.missingEnd(columns[s]); ++k) {
      const std::uint32_t position = static_cast<std::uint32_t>(snps_.missing[k]);
      bool earlier = false;
      for (unsigned r = 0; r < s; ++r) earlier |= snps_.genotypeAt(columns[r], position) == kMissingCall;
      if (!earlier) prefixMissedSquares_ += weights_.squares[position];
    }
  }
}

const WeightedScorer::LowerPlanes& WeightedScorer::lowerFrom(unsigned firstLow) {
  LowerPlanes& set = lowerSets_[firstLow];
  if (set.made) return set;
  std::vector<unsigned> sizes, bitOf;  // each lane's plane, batch by batch
  for (unsigned top = firstLow; top > 0;) {
    const unsigned size = std::min(top, kLowerPlanes);
    top -= size;
    set.low.push_back(top);
    sizes.push_back(size);
    for (unsigned l = 0; l < size; ++l) bitOf.push_back(top + l);
  }
  set.batches.set(sizes, w_, [&](unsigned q, std::uint32_t i) { return weightPlane_[bitOf[q]][i]; });
  set.made = true;
  return set;
}

// Every individual's live cell, from the live planes' bits, and the live
// cells' shifted sums on the way.
void WeightedScorer::setLiveAt() {
  liveAt_.assign(static_cast<std::uint64_t>(w_) * 64, kNoCell);
  liveShifted_.assign(live_.size(), 0);
  for (std::size_t j = 0; j < live_.size(); ++j) {
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < w_; ++i) {
      for (std::uint64_t bits = live_[j][i]; bits != 0; bits &= bits - 1) {
        const std::uint64_t position = static_cast<std::uint64_t>(i) * 64 + static_cast<unsigned>(__builtin_ctzll(bits));
        liveAt_[position] = static_cast<std::uint8_t>(j);
        sum += weights_.shifted[position];
      }
    }
    liveShifted_[j] = sum;
  }
}

// The live cells' shifted sums, from their planes against every weight
// plane.
void WeightedScorer::setLiveSums() {
  const unsigned m = static_cast<unsigned>(live_.size()), bits = weights_.bits;
  liveShifted_.assign(m, 0);
  std::uint32_t counted[kClasses * kCellStride];
  for (unsigned j = 0; j < m; ++j) {
    for (unsigned first = 0, t = 0; first < bits; first += kInterleavedLanes, ++t) {
      const unsigned size = std::min(bits - first, kInterleavedLanes);
      counter_.countInterleaved(weightBatches_.batch(t), size, live_[j], 0, 1, whole_, counted);
      for (unsigned b = 0; b < size; ++b) liveShifted_[j] += static_cast<std::uint64_t>(counted[b]) << (first + b);
    }
  }
}

// Where a cell's shifted sum is known to lie in [lo, hi]: true while its
// label is open.
inline bool open(std::int64_t lo, std::int64_t hi, std::int64_t lowestHigh) {
  return (lo >= lowestHigh) != (hi >= lowestHigh);
}

// The labels of the cells, whose counts and boundaries are set. The two
// last genotypes other than `derived` are counted, `lastPlanes[g]` their
// planes: first the top planes of every live prefix cell against the masked
// planes (lanes cost less than sums across them), then, for each prefix
// cell with a label still open, its two last cells against the lower
// weight planes, batch by batch from the top, until its labels are
// decided. `exact` holds each prefix cell's shifted sum over those
// genotyped at the last SNP. The bounds only narrow, so a label once
// decided stays, and every label is its lower bound's at the planes its
// prefix cell was counted down to.
bool WeightedScorer::label(const std::uint64_t* lastPlanes[3], unsigned derived, const std::uint64_t* exact,
                           Cells& cells, BetweenCellsBound* spread, double entry) {
  const unsigned m = static_cast<unsigned>(live_.size()), bits = weights_.bits;
  const unsigned ga = derived == 0 ? 1 : 0, gb = derived == 2 ? 1 : 2;
  const std::uint64_t stride = static_cast<std::uint64_t>(lastPlanes[gb] - lastPlanes[ga]);
  const std::int64_t largest = static_cast<std::int64_t>(weights_.largest);
  std::int64_t sumA[kMaxPrefixCells], sumB[kMaxPrefixCells];  // genotypes ga and gb, planes counted
  std::int64_t rest[kMaxPrefixCells];  // the most of an individual's weight below the planes counted
  std::uint32_t counted[kClasses * kCellStride];
  work_ = 0;
  for (unsigned j = 0; j < m; ++j) sumA[j] = sumB[j] = 0;
  const std::int64_t firstRest = std::min((std::int64_t(1) << firstLow_) - 1, largest);
  std::fill(rest, rest + m, firstRest);
  // The derived cell holds the rest of the prefix cell's sum.
  auto derivedBounds = [&](unsigned j, std::int64_t& lo, std::int64_t& hi) __attribute__((always_inline)) {
    const std::int64_t left = static_cast<std::int64_t>(exact[j]) - sumA[j] - sumB[j];
    hi = std::min(left, largest * cells.count[3 * j + derived]);
    lo = std::max<std::int64_t>(left - rest[j] * (cells.count[3 * j + ga] + cells.count[3 * j + gb]), 0);
  };
  // Inlined: it runs for every live cell of every combination.
  auto isOpen = [&](unsigned j) __attribute__((always_inline)) {
    const std::int64_t* count = cells.count + 3 * j;
    const std::int64_t* lowest = cells.lowestHigh + 3 * j;
    std::int64_t lo, hi;
    derivedBounds(j, lo, hi);
    return open(sumA[j], sumA[j] + rest[j] * count[ga], lowest[ga]) |
           open(sumB[j], sumB[j] + rest[j] * count[gb], lowest[gb]) | open(lo, hi, lowest[derived]);
  };
  // Whether no split of the cells, as far as their sums are known, gives a
  // t statistic that reaches the top list.
  auto cannotEnter = [&]() {
    spread->start();
    for (unsigned j = 0; j < m; ++j) {
      const std::int64_t* count = cells.count + 3 * j;
      std::int64_t lo, hi;
      derivedBounds(j, lo, hi);
      spread->add(count[ga], sumA[j], sumA[j] + rest[j] * count[ga]);
      spread->add(count[gb], sumB[j], sumB[j] + rest[j] * count[gb]);
      spread->add(count[derived], lo, hi);
    }
    return spread->below(entry);
  };
  unsigned b = bits;  // planes b and up counted for every live cell
  for (unsigned s = 0; s < stepLow_.size(); ++s) {
    const unsigned next = stepLow_[s], lanes = (b - next) * m;
    steps_.fill(s, [&](unsigned q, std::uint32_t i) {
      return stepPlane_[q].live[i] & stepPlane_[q].weight[i];
    });
    counter_.countInterleaved(steps_.batch(s), lanes, lastPlanes[ga], stride, 2, whole_, counted);
    work_ += 2.0 * lanes * w_;
    for (unsigned p = next; p < b; ++p) {
      const std::uint32_t* row = counted + (p - next) * m;
      for (unsigned j = 0; j < m; ++j) {
        sumA[j] += static_cast<std::int64_t>(row[j]) << p;
        sumB[j] += static_cast<std::int64_t>(row[lanes + j]) << p;
      }
    }
    b = next;
    if (s + 1 < firstSteps_) continue;
    const std::int64_t below = std::min((std::int64_t(1) << b) - 1, largest);
    bool any = false;
    for (unsigned j = 0; j < m; ++j) {
      rest[j] = below;
      any |= isOpen(j);
    }
    if (!any) break;
    if (spread && cannotEnter()) return false;
  }
  // Each cell still open on its own (none where every cell was counted on).
  for (unsigned j = 0; j < m; ++j) {
    if (b != firstLow_ || lower_->low.empty() || !isOpen(j)) continue;
    std::uint64_t* cellA = lastCells_.data();
    std::uint64_t* cellB = cellA + w_;
    const std::uint64_t *prefix = live_[j], *lastA = lastPlanes[ga], *lastB = lastPlanes[gb];
    for (std::uint32_t i = 0; i < w_; ++i) {
      cellA[i] = prefix[i] & lastA[i];
      cellB[i] = prefix[i] & lastB[i];
    }
    for (unsigned t = 0, b = firstLow_; t < lower_->low.size(); b = lower_->low[t++]) {
      const unsigned next = lower_->low[t], lanes = b - next;
      counter_.countInterleaved(lower_->batches.batch(t), lanes, cellA, w_, 2, whole_, counted);
      work_ += 2.0 * lanes * w_;
      for (unsigned l = 0; l < lanes; ++l) {
        sumA[j] += static_cast<std::int64_t>(counted[l]) << (next + l);
        sumB[j] += static_cast<std::int64_t>(counted[lanes + l]) << (next + l);
      }
      rest[j] = std::min((std::int64_t(1) << next) - 1, largest);
      if (!isOpen(j)) break;
    }
  }
  cells.highMost = 0;
  for (unsigned j = 0; j < m; ++j) {
    std::int64_t lo, hi;
    derivedBounds(j, lo, hi);
    const std::int64_t* count = cells.count + 3 * j;
    bool* high = cells.high + 3 * j;
    high[ga] = sumA[j] >= cells.lowestHigh[3 * j + ga];
    high[gb] = sumB[j] >= cells.lowestHigh[3 * j + gb];
    high[derived] = lo >= cells.lowestHigh[3 * j + derived];
    cells.highMost += high[ga] * (sumA[j] + rest[j] * count[ga]) + high[gb] * (sumB[j] + rest[j] * count[gb]) +
                      high[derived] * hi;
  }
  return true;
}

// The shifted weight sum of the high cells: whole prefix cells where all
// three are high, the others' high cells from one mask counted against
// every weight plane.
std::uint64_t WeightedScorer::highSum(const std::uint64_t* lastPlanes[3], const std::uint64_t* exact,
                                      const Cells& cells) {
  const unsigned m = static_cast<unsigned>(live_.size()), bits = weights_.bits;
  std::uint64_t sum = 0;
  bool masked = false;
  std::uint64_t* mask = highMask_.data();
  for (unsigned j = 0; j < m; ++j) {
    const bool* cell = cells.high + 3 * j;
    const unsigned highCells = cell[0] + cell[1] + cell[2];
    if (highCells == 3) sum += exact[j];
    if (highCells == 0 || highCells == 3) continue;
    if (!masked) std::fill(highMask_.begin(), highMask_.end(), 0);
    masked = true;
    const std::uint64_t* prefix = live_[j];
    for (unsigned g = 0; g < 3; ++g) {
      if (!cell[g]) continue;
      const std::uint64_t* last = lastPlanes[g];
      for (std::uint32_t i = 0; i < w_; ++i) mask[i] |= prefix[i] & last[i];
    }
  }
  if (!masked || bits == 0) return sum;
  std::uint32_t counted[kClasses * kCellStride];
  for (unsigned first = 0, t = 0; first < bits; first += kInterleavedLanes, ++t) {
    const unsigned size = std::min(bits - first, kInterleavedLanes);
    counter_.countInterleaved(weightBatches_.batch(t), size, mask, 0, 1, whole_, counted);
    for (unsigned b = 0; b < size; ++b) sum += static_cast<std::uint64_t>(counted[b]) << (first + b);
  }
  work_ += static_cast<double>(bits + m) * w_;
  return sum;
}

// At least the t statistic of high and low individuals (as twoSampleT
// computes it) whose high weight sum is at most `sumHighMost`, the other
// arguments as twoSampleT's; infinity where it gives no bound. With counts
// fixed, t grows with the high group's sum (its difference of means grows
// and the within-group squares shrink while that difference is positive),
// so the bound is t at the largest sum, with margins far above rounding.
double twoSampleTBound(std::int64_t nHigh, std::int64_t sumHighMost, std::int64_t everyone, std::int64_t total,
                       double squares) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::int64_t nLow = everyone - nHigh, sumLow = total - sumHighMost;
  if (!(nHigh > 0 && nLow > 0 && everyone > 2)) return inf;
  const double sH = static_cast<double>(sumHighMost), sL = static_cast<double>(sumLow);
  const double meanHigh = sH / static_cast<double>(nHigh), meanLow = sL / static_cast<double>(nLow);
  const double margin = 1e-9;
  const double difference = meanHigh - meanLow + margin * (std::fabs(meanHigh) + std::fabs(meanLow));
  if (difference <= 0) return 0;
  const double within = squares - sH * meanHigh - sL * meanLow -
                        margin * (std::fabs(squares) + std::fabs(sH * meanHigh) + std::fabs(sL * meanLow));
  if (!(within > 0)) return inf;
  const double spread = within / static_cast<double>(everyone - 2) *
                        (1.0 / static_cast<double>(nHigh) + 1.0 / static_cast<double>(nLow)) * (1 - margin);
  return difference / std::sqrt(spread) * (1 + margin);
}

// The t statistic of high and low individuals from their counts and weight
// sums, with the squares of everybody genotyped.
double twoSampleT(std::int64_t nHigh, std::int64_t sumHigh, std::int64_t everyone, std::int64_t total,
                  double squares, double* scores) {
  const std::int64_t nLow = everyone - nHigh, sumLow = total - sumHigh;
  double t = 0;
  if (nHigh > 0 && nLow > 0 && everyone > 2) {
    const double meanHigh = static_cast<double>(sumHigh) / static_cast<double>(nHigh);
    const double meanLow = static_cast<double>(sumLow) / static_cast<double>(nLow);
    const double within = squares - static_cast<double>(sumHigh) * meanHigh - static_cast<double>(sumLow) * meanLow;
    const double spread = within / static_cast<double>(everyone - 2) *
                          (1.0 / static_cast<double>(nHigh) + 1.0 / static_cast<double>(nLow));
    t = spread > 0 ? (meanHigh - meanLow) / std::sqrt(spread)
                   : (meanHigh > meanLow ? std::numeric_limits<double>::infinity() : 0.0);
  }
  scores[0] = static_cast<double>(nHigh);
  scores[1] = static_cast<double>(nLow);
  scores[2] = static_cast<double>(sumHigh);
  scores[3] = static_cast<double>(sumLow);
  scores[4] = 0;
  scores[5] = 0;
  scores[6] = t;
  return t;
}

double WeightedScorer::score(std::uint32_t last, const WeightedRule& rule, double entry, double* scores) {
  const unsigned m = static_cast<unsigned>(live_.size());
  const std::uint64_t* lastPlanes[3] = {snps_.plane(last, 0), snps_.plane(last, 1), snps_.plane(last, 2)};
  std::uint32_t counted[kClasses * kCellStride];
  if (m > 0) counter_.countInterleaved(liveLanes_.batch(0), m, lastPlanes[0], w_, 3, snps_.runs, counted);
  std::uint64_t exact[kMaxPrefixCells];
  std::copy(liveShifted_.begin(), liveShifted_.end(), exact);
  // Only t needs the squares (exact, converted to a double once).
  const bool squared = rule.score == WeightedScore::TwoSampleT;
  WideU128 missedSquares = prefixMissedSquares_;
  // Missing calls alternate between two sets of sums: consecutive calls
  // mostly fall in the same cell, and one set would wait on each update.
  std::uint64_t missedOdd[kMaxPrefixCells] = {};
  const std::uint64_t missingEnd = snps_.missingEnd(last);
  for (std::uint64_t k = snps_.missingBegin(last); k < missingEnd; ++k) {
    const std::uint32_t position = static_cast<std::uint32_t>(snps_.missing[k]);
    const unsigned j = byPosition_ ? liveAt_[position] : liveOf_[prefix_.cellAt(position)];
    if (j == kNoCell) continue;
    (k & 1 ? missedOdd : exact)[j] -= weights_.shifted[position];
    if (squared) missedSquares += weights_.squares[position];
  }
  for (unsigned j = 0; j < m; ++j) exact[j] += missedOdd[j];  // modulo 2^64: the difference
  Cells cells;
  std::int64_t byGenotype[3] = {0, 0, 0};
  std::uint64_t shiftedTotal = 0;
  for (unsigned j = 0; j < m; ++j) {
    for (unsigned g = 0; g < 3; ++g) {
      const std::uint32_t* n = counted + g * m + j;  // class c at n[c * kCellStride]
      cells.count[3 * j + g] = std::int64_t(n[0]) + n[kCellStride] + n[2 * kCellStride];
      byGenotype[g] += cells.count[3 * j + g];
    }
    shiftedTotal += exact[j];
  }
  // Cell i of class c: only balanced accuracy tells the classes apart.
  std::int64_t classCount[3 * kMaxPrefixCells][kClasses];
  if (rule.score == WeightedScore::BalancedAccuracy) {
    for (unsigned j = 0; j < m; ++j) {
      for (unsigned g = 0; g < 3; ++g) {
        for (unsigned c = 0; c < kClasses; ++c) classCount[3 * j + g][c] = counted[c * kCellStride + g * m + j];
      }
    }
  }
  const std::int64_t everyone = byGenotype[0] + byGenotype[1] + byGenotype[2];
  const std::int64_t total = static_cast<std::int64_t>(shiftedTotal) + weights_.smallest * everyone;
  // The most common last genotype follows from the others: its bounds are
  // the widest.
  const unsigned derived = byGenotype[2] >= byGenotype[0] && byGenotype[2] >= byGenotype[1] ? 2
                           : byGenotype[1] >= byGenotype[0]                                 ? 1
                                                                                            : 0;
  // Most combinations cannot reach the top list whatever their labels: their
  // cells' counts tell, and their labels are not formed.
  if (rule.score == WeightedScore::BalancedAccuracy && balancedAccuracyBound(classCount, 3 * m) < entry) return 0;
  for (unsigned i = 0; i < 3 * m; ++i) {
    const std::int64_t n = cells.count[i];
    cells.lowestHigh[i] = n == 0 ? kNever : rule.lowestHigh(n, total, everyone) - weights_.smallest * n;
  }
  if (rule.score == WeightedScore::BalancedAccuracy) {
    label(lastPlanes, derived, exact, cells, nullptr, entry);
    std::uint64_t tp = 0, fp = 0, cases = 0, controls = 0;
    for (unsigned i = 0; i < 3 * m; ++i) {
      cases += static_cast<std::uint64_t>(classCount[i][kCase]);
      controls += static_cast<std::uint64_t>(classCount[i][kControl]);
      const std::uint64_t high = cells.high[i];  // no branch: labels are unpredictable
      tp += high * static_cast<std::uint64_t>(classCount[i][kCase]);
      fp += high * static_cast<std::uint64_t>(classCount[i][kControl]);
    }
    scoresOf(tp, fp, cases, controls, scores);
    return scores[6];
  }
  WideU128 genotypedSquares = weights_.totalSquares;
  genotypedSquares -= missedSquares;
  const double squares = genotypedSquares.toDouble();
  if (everyone > 0) {
    BetweenCellsBound spread(static_cast<double>(shiftedTotal), everyone, squares, static_cast<double>(total),
                             reciprocals_.data(), static_cast<std::int64_t>(reciprocals_.size()));
    // Beyond kBoundedLiveCells live prefix cells the cells are small and the
    // top planes leave their sums too wide to bound t: measured at order 4,
    // the bound costs more than the labels it saves.
    const bool bounded = entry > 0 && m <= kBoundedLiveCells;
    if (!label(lastPlanes, derived, exact, cells, bounded ? &spread : nullptr, entry)) return 0;
  } else {
    label(lastPlanes, derived, exact, cells, nullptr, entry);
  }
  std::int64_t nHigh = 0;
  for (unsigned i = 0; i < 3 * m; ++i) nHigh += static_cast<std::int64_t>(cells.high[i]) * cells.count[i];
  if (twoSampleTBound(nHigh, cells.highMost + weights_.smallest * nHigh, everyone, total, squares) < entry) return 0;
  const std::int64_t sumHigh = static_cast<std::int64_t>(highSum(lastPlanes, exact, cells)) + weights_.smallest * nHigh;
  return twoSampleT(nHigh, sumHigh, everyone, total, squares, scores);
}

std::uint64_t weightedCount(const PackedSnps& snps, const WeightedRequest& request) {
  return request.anchored ? combinationCount(snps.snps - 1, request.order - 1)
                          : combinationCount(snps.snps, request.order);
}

// The first SNP of the range's first combination: no combination of the
// range starts before it, so the lower tables need none that do.
std::uint32_t firstSnpOf(const PackedSnps& snps, const WeightedRequest& request, std::uint64_t to) {
  if (request.anchored || request.order < 3) return 0;
  if (request.from >= to) return snps.snps;
  std::uint32_t t[kMaxOrder];
  unrank(request.from, snps.snps, request.order, t);
  return t[0];
}

// Case-control combinations are first counted by the count scan's
// scorer, under the rule that labels a cell high where its ratio of cases
// to controls exceeds that of all packed individuals, a / b; only those
// whose bound from that tally reaches the top list are scored by their
// weights. Counts below 2^31 keep the rule exact in integers (RiskRule),
// and the largest ratio of counts it leaves low is a / b itself: distinct
// ratios of counts up to N lie at least 1 / N^2 apart, far beyond the
// threshold's rounding.
struct CountBound {
  bool on = false;
  std::int64_t a = 0, b = 1;
};

CountBound countBoundOf(const PackedSnps& snps, const WeightedRule& rule) {
  CountBound bound;
  bound.a = snps.classSize[kCase];
  bound.b = snps.classSize[kControl];
  bound.on = rule.score == WeightedScore::BalancedAccuracy && bound.a > 0 && bound.b > 0 &&
             snps.classSize[kOther] == 0 && snps.individuals < (std::uint64_t(1) << 31);
  return bound;
}

// The weighted statistic of the scan driver. With a count bound, each
// combination's tally comes from the count scan's cheapest way (quads of
// pairs, lanes of eight last SNPs at orders 3 and 4), and the weighted
// scorer takes up a prefix only when a combination of it may enter the top
// list.
class WeightedStatistic {
public:
  WeightedStatistic(const PackedSnps& snps, const WeightPlanes& weights, const WeightedRequest& request,
                    const ScanAids& aids, CpuPath path)
      : request_(request), bound_(countBoundOf(snps, request.rule)), scorer_(snps, weights, path),
        counts_(snps, path, &aids),
        rule_(static_cast<double>(bound_.a) / static_cast<double>(bound_.b), CellRule::Above, snps.individuals),
        w_(snps.wordsPerPlane) {}

  template <class Poll, class Sink>
  void scoreRun(const RankRun& run, Poll& poll, Sink& sink) {
    if (!bound_.on) {
      scorer_.setPrefix(run.prefix, run.length, run.end - run.first);
      for (std::uint32_t last = run.first; last < run.end; ++last) {
        if (last != run.skip) weigh(last, poll, sink);
      }
      return;
    }
    if (run.first >= run.end) return;
    counts_.setPrefix(run.prefix, run.length);
    prefix_ = run.prefix;
    length_ = run.length;
    lasts_ = run.end - run.first;
    taken_ = false;
    const bool lanes = counts_.laneTallies(rule_);
    for (std::uint32_t first = run.first; first < run.end;) {
      const unsigned count = std::min<std::uint32_t>(run.end - first, lanes ? kLanes - laneOf(first) : 1);
      if (lanes) {
        counts_.tallyLanes(first, count, rule_, batch_);
      } else {
        counts_.tally(first, rule_, batch_, 0);
      }
      offerSurvivors(first, count, run.skip, poll, sink);
      first += count;
    }
  }
  template <class Poll, class Sink>
  void scorePairRow(std::uint32_t first, std::uint32_t from, std::uint32_t to, Poll& poll, Sink& sink) {
    const RankRun run{&first, 1, from, to, kNoSkip, 0};
    if (!bound_.on) return scoreRun(run, poll, sink);
    if (from >= to) return;
    counts_.setPrefix(&first, 1);
    prefix_ = run.prefix;
    length_ = 1;
    lasts_ = to - from;
    taken_ = false;
    for (std::uint32_t last = from; last < to;) {
      if (last % 4 == 0 && to - last >= 4 && counts_.quadTallies(last / 4, rule_)) {
        counts_.tallyQuad(last / 4, rule_, batch_);
        offerSurvivors(last, 4, kNoSkip, poll, sink);
        last += 4;
        continue;
      }
      counts_.tally(last, rule_, batch_, 0);
      offerSurvivors(last, 1, kNoSkip, poll, sink);
      ++last;
    }
  }
  // Groups of 16 first SNPs, blocks of second SNPs in whole quads, as the
  // count scan's.
  TileShape pairTiles() const { return cacheTiles(w_, 16, 4); }

private:
  // Lanes 0 .. count - 1 of the batch hold lasts first .. first + count - 1.
  template <class Poll, class Sink>
  void offerSurvivors(std::uint32_t first, unsigned count, std::uint32_t skip, Poll& poll, Sink& sink) {
    const double entry = sink.entryAccuracy();
    for (unsigned k = 0; k < count; ++k) {
      const std::uint32_t last = first + k;
      if (last == skip) continue;
      const double most = balancedAccuracyBound(
          static_cast<std::uint64_t>(batch_.tp[k]), static_cast<std::uint64_t>(batch_.fp[k]),
          static_cast<std::uint64_t>(batch_.cases[k]), static_cast<std::uint64_t>(batch_.controls[k]), bound_.a,
          bound_.b);
      if (most < entry) continue;
      if (!taken_) scorer_.setPrefix(prefix_, length_, lasts_);
      taken_ = true;
      weigh(last, poll, sink);
    }
    poll.spend(counts_.workPerCombination() * count);
  }
  template <class Poll, class Sink>
  void weigh(std::uint32_t last, Poll& poll, Sink& sink) {
    const double accuracy = scorer_.score(last, request_.rule, sink.entryAccuracy(), scores_);
    sink(last, accuracy, scores_, 1u);
    poll.spend(16.0 + scorer_.work());
  }

  const WeightedRequest& request_;
  CountBound bound_;
  WeightedScorer scorer_;
  CombinationScorer counts_;
  RiskRule rule_;
  std::uint32_t w_;
  TallyBatch batch_ = {};
  double scores_[kScores];
  // The prefix of the run being counted, given to the weighted scorer when
  // one of its combinations survives.
  const std::uint32_t* prefix_ = nullptr;
  unsigned length_ = 0;
  std::uint64_t lasts_ = 0;
  bool taken_ = false;
};

}  // namespace

ScanResult weightedScan(const PackedSnps& snps, const WeightPlanes& weights, const WeightedRequest& request,
                        CpuPath path, unsigned threads) {
  const std::uint64_t to = std::min(request.to, weightedCount(snps, request));
  // The count scan's aids, made only where its tallies bound the scores.
  const bool counted = countBoundOf(snps, request.rule).on;
  const std::unique_ptr<const ScanAids> aids =
      counted ? std::make_unique<const ScanAids>(snps, path, request.order, 0, firstSnpOf(snps, request, to),
                                                 !request.anchored, CellWay::Cheapest, threads)
              : std::make_unique<const ScanAids>();
  const RankedRange range{snps.snps, request.order, request.from, to, request.anchored, request.anchor, 0};
  auto scanPart = [&](const Share& part, auto& poll, auto& top) {
    WeightedStatistic statistic(snps, weights, request, *aids, path);
    RankedRange share = range;
    share.from = part.from;
    share.to = part.to;
    return scanRanked(statistic, share, poll, top);
  };
  const std::uint64_t size = request.from < to ? to - request.from : 0;
  if (threads <= 1 || size < threads) {
    InterruptPoll poll;
    return rankedPart(request.topSize, poll,
                      [&](auto& p, RankedTop& top) { return scanPart(Share{request.from, to}, p, top); });
  }
  return rankedOnThreads(request.from, to, request.topSize, threads, ~0u, scanPart);
}

}  // namespace varnok
