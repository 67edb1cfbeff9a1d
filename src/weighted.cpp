#include "weighted.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "interrupt.h"
#include "popcount.h"
#include "prefix_planes.h"
#include "ranks.h"
#include "workers.h"

namespace varnok {

WeightPlanes::WeightPlanes(const PackedSnps& snps, const double* rowWeights) {
  const std::uint64_t w = snps.wordsPerPlane, bitsPerPlane = w * 64;
  shifted.assign(bitsPerPlane, 0);
  squares.assign(bitsPerPlane, 0.0);
  for (std::uint64_t i = 0; i < snps.individuals; ++i) {
    smallest = std::min(smallest, static_cast<std::int64_t>(rowWeights[i]));
  }
  std::uint64_t largest = 0;
  for (std::uint64_t i = 0; i < snps.individuals; ++i) {
    const std::uint32_t position = static_cast<std::uint32_t>(snps.positions[i]);
    const std::int64_t weight = static_cast<std::int64_t>(rowWeights[i]);
    shifted[position] = static_cast<std::uint64_t>(weight - smallest);
    squares[position] = rowWeights[i] * rowWeights[i];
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

namespace {

// Masked planes counted against a last SNP per call: the counter's widest
// interleaving (four lanes a row, seven rows).
constexpr unsigned kInterleavedLanes = 28;

// Cell counts by class and weight sums of the combinations that share a
// prefix. Per live prefix cell the prefix plane AND-ed with every weight
// plane is kept, interleaved word by word in batches, so a last SNP costs
// two AND + popcounts per live cell and weight bit with no sums across
// lanes; its genotype-2 cells follow from the prefix cells' totals.
class WeightedScorer {
public:
  WeightedScorer(const PackedSnps& snps, const WeightPlanes& weights, CpuPath path)
      : snps_(snps), weights_(weights), counter_(cellCounter(path)), w_(snps.wordsPerPlane), prefix_(snps),
        everyone_(snps.wordsPerPlane, 0) {
    whole_.start[0] = 0;
    whole_.words[0] = w_;
    for (std::uint64_t i = 0; i < snps.individuals; ++i) {
      const std::uint32_t position = static_cast<std::uint32_t>(snps.positions[i]);
      everyone_[position >> 6] |= std::uint64_t(1) << (position & 63);
    }
  }
  WeightedScorer(const WeightedScorer&) = delete;
  WeightedScorer& operator=(const WeightedScorer&) = delete;

  void setPrefix(const std::uint32_t* columns, unsigned length);
  void interleave();
  // The combination's scores (see WeightedScore) into `scores`; returns the
  // one it is ranked by.
  double score(std::uint32_t last, const WeightedRule& rule, double* scores);
  double workPerCombination() const {
    return 16.0 + 2.0 * static_cast<double>(std::max<std::size_t>(live_.size(), 1)) * (weights_.bits + 1) * w_;
  }

private:
  bool missingInPrefix(std::uint32_t position) const {
    return prefix_.length() > 0 && prefix_.cellAt(position) == kSpareSlot;
  }
  unsigned liveAt(std::uint32_t position) const {
    return prefix_.length() == 0 ? 0 : static_cast<unsigned>(liveOf_[prefix_.cellAt(position)]);
  }

  PackedSnps snps_;
  const WeightPlanes& weights_;
  CellCounter counter_;
  std::uint32_t w_;
  ClassRuns whole_{};
  PrefixPlanes prefix_;
  std::vector<std::uint64_t> everyone_;          // the prefix cell of an empty prefix
  std::vector<const std::uint64_t*> live_;       // prefix planes holding anybody
  std::vector<std::uint32_t> liveClass_;         // their individuals by class: 3 per live cell
  int liveOf_[kMaxPrefixCells];                  // prefix cell -> index in live_
  std::vector<std::uint64_t> masked_;            // live x weight bit: prefix AND weight plane
  std::vector<const std::uint64_t*> maskedOf_;
  std::vector<std::uint64_t> liveShifted_;       // shifted weight sum of each live cell
  std::vector<std::uint64_t> interleavedStore_;  // the masked planes, batch by batch
  std::vector<const std::uint64_t*> batches_;    // each batch, 32-byte aligned
  std::vector<unsigned> batchSize_;              // its planes
  double prefixMissedSquares_ = 0;               // squares of those missing a prefix call
};

void WeightedScorer::setPrefix(const std::uint32_t* columns, unsigned length) {
  prefix_.set(columns, length);
  live_.clear();
  liveClass_.clear();
  std::fill(liveOf_, liveOf_ + kMaxPrefixCells, -1);
  if (length == 0) {
    live_.push_back(everyone_.data());
    for (unsigned c = 0; c < kClasses; ++c) liveClass_.push_back(snps_.classSize[c]);
  } else {
    for (unsigned cell = 0; cell < prefix_.cells(); ++cell) {
      std::uint32_t counts[kClasses];
      counter_.countPlane(prefix_.plane(cell), snps_.runs, counts);
      if (counts[0] + counts[1] + counts[2] == 0) continue;
      liveOf_[cell] = static_cast<int>(live_.size());
      live_.push_back(prefix_.plane(cell));
      liveClass_.insert(liveClass_.end(), counts, counts + kClasses);
    }
  }
  const std::uint64_t m = live_.size(), bits = weights_.bits;
  masked_.resize(m * bits * w_);
  maskedOf_.resize(m * bits);
  liveShifted_.assign(m, 0);
  for (std::uint64_t j = 0; j < m; ++j) {
    for (std::uint64_t b = 0; b < bits; ++b) {
      std::uint64_t* out = masked_.data() + (j * bits + b) * w_;
      const std::uint64_t* plane = weights_.planes.data() + b * w_;
      for (std::uint32_t i = 0; i < w_; ++i) out[i] = live_[j][i] & plane[i];
      maskedOf_[j * bits + b] = out;
      liveShifted_[j] += counter_.countWords(out, w_) << b;
    }
  }
  interleave();
  // Each individual missing at several prefix SNPs is counted once.
  prefixMissedSquares_ = 0;
  for (unsigned s = 0; s < length; ++s) {
    for (std::uint64_t k = snps_.missingBegin(columns[s]); k < snps_.missingEnd(columns[s]); ++k) {
      const std::uint32_t position = static_cast<std::uint32_t>(snps_.missing[k]);
      bool earlier = false;
      for (unsigned r = 0; r < s; ++r) earlier |= snps_.genotypeAt(columns[r], position) == kMissingCall;
      if (!earlier) prefixMissedSquares_ += weights_.squares[position];
    }
  }
}

// The masked planes in batches of kInterleavedLanes, word i of plane l of a
// batch at i x 4V + l (V = ceil(planes / 4), the lanes past them zero), as
// the counter's interleaved form reads them.
void WeightedScorer::interleave() {
  const std::uint64_t planes = maskedOf_.size(), count = (planes + kInterleavedLanes - 1) / kInterleavedLanes;
  const std::uint64_t batchWords = static_cast<std::uint64_t>(w_) * kInterleavedLanes;
  interleavedStore_.assign(count * batchWords + 4, 0);
  std::uint64_t* base = interleavedStore_.data();
  while (reinterpret_cast<std::uintptr_t>(base) % 32 != 0) ++base;
  batches_.clear();
  batchSize_.clear();
  for (std::uint64_t t = 0; t < count; ++t) {
    const unsigned size = static_cast<unsigned>(std::min<std::uint64_t>(kInterleavedLanes, planes - t * kInterleavedLanes));
    const unsigned lanes = 4 * ((size + 3) / 4);
    std::uint64_t* out = base + t * batchWords;
    for (unsigned l = 0; l < size; ++l) {
      const std::uint64_t* plane = maskedOf_[t * kInterleavedLanes + l];
      for (std::uint32_t i = 0; i < w_; ++i) out[static_cast<std::uint64_t>(i) * lanes + l] = plane[i];
    }
    batches_.push_back(out);
    batchSize_.push_back(size);
  }
}

// One genotype cell: its individuals by class and its weight sum.
struct WeightedCell {
  std::int64_t count[kClasses];
  std::int64_t sum;
  std::int64_t total() const { return count[0] + count[1] + count[2]; }
};

double scoreCells(const WeightedCell* cells, unsigned n, const WeightedRule& rule, double missedSquares,
                  double totalSquares, double* scores) {
  std::int64_t everyone = 0, total = 0;
  for (unsigned i = 0; i < n; ++i) {
    everyone += cells[i].total();
    total += cells[i].sum;
  }
  if (rule.score == WeightedScore::BalancedAccuracy) {
    std::uint64_t tp = 0, fp = 0, cases = 0, controls = 0;
    for (unsigned i = 0; i < n; ++i) {
      const WeightedCell& c = cells[i];
      cases += static_cast<std::uint64_t>(c.count[kCase]);
      controls += static_cast<std::uint64_t>(c.count[kControl]);
      if (c.total() > 0 && rule.high(c.sum, c.total(), total, everyone)) {
        tp += static_cast<std::uint64_t>(c.count[kCase]);
        fp += static_cast<std::uint64_t>(c.count[kControl]);
      }
    }
    scoresOf(tp, fp, cases, controls, scores);
    return scores[6];
  }
  std::int64_t nHigh = 0, sumHigh = 0;
  for (unsigned i = 0; i < n; ++i) {
    const WeightedCell& c = cells[i];
    if (c.total() > 0 && rule.high(c.sum, c.total(), total, everyone)) {
      nHigh += c.total();
      sumHigh += c.sum;
    }
  }
  const std::int64_t nLow = everyone - nHigh, sumLow = total - sumHigh;
  double t = 0;
  if (nHigh > 0 && nLow > 0 && everyone > 2) {
    const double meanHigh = static_cast<double>(sumHigh) / static_cast<double>(nHigh);
    const double meanLow = static_cast<double>(sumLow) / static_cast<double>(nLow);
    const double within = (totalSquares - missedSquares) - static_cast<double>(sumHigh) * meanHigh -
                          static_cast<double>(sumLow) * meanLow;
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

double WeightedScorer::score(std::uint32_t last, const WeightedRule& rule, double* scores) {
  const unsigned m = static_cast<unsigned>(live_.size()), bits = weights_.bits;
  const std::uint64_t* last0 = snps_.plane(last, 0);
  std::uint32_t counted[kClasses * kCellStride];
  counter_.countAgainst(live_.data(), m, last0, w_, 2, snps_.runs, counted);
  std::int64_t missedClass[kMaxPrefixCells][kClasses] = {};
  std::uint64_t missedShifted[kMaxPrefixCells] = {};
  double missedSquares = prefixMissedSquares_;
  for (std::uint64_t k = snps_.missingBegin(last); k < snps_.missingEnd(last); ++k) {
    const std::uint32_t position = static_cast<std::uint32_t>(snps_.missing[k]);
    if (missingInPrefix(position)) continue;
    const unsigned j = liveAt(position);
    ++missedClass[j][snps_.classAt(position)];
    missedShifted[j] += weights_.shifted[position];
    missedSquares += weights_.squares[position];
  }
  // Weight sums of genotypes 0 and 1 in each live cell, as many masked
  // planes per call as the counter's cell slots hold.
  std::uint64_t shifted0[kMaxPrefixCells] = {}, shifted1[kMaxPrefixCells] = {};
  std::uint32_t out[kClasses * kCellStride];
  unsigned j = 0, b = 0;  // the live cell and weight bit of the batch's plane q
  for (std::size_t t = 0; t < batches_.size(); ++t) {
    const unsigned size = batchSize_[t];
    counter_.countInterleaved(batches_[t], size, last0, w_, 2, whole_, out);
    for (unsigned q = 0; q < size; ++q) {
      shifted0[j] += static_cast<std::uint64_t>(out[q]) << b;
      shifted1[j] += static_cast<std::uint64_t>(out[size + q]) << b;
      if (++b == bits) {
        b = 0;
        ++j;
      }
    }
  }
  WeightedCell cells[3 * kMaxPrefixCells];
  for (unsigned j = 0; j < m; ++j) {
    WeightedCell* cell = cells + 3 * j;
    std::uint64_t shifted[3] = {shifted0[j], shifted1[j], liveShifted_[j] - shifted0[j] - shifted1[j] - missedShifted[j]};
    for (unsigned c = 0; c < kClasses; ++c) {
      const std::int64_t c0 = counted[c * kCellStride + j], c1 = counted[c * kCellStride + m + j];
      cell[0].count[c] = c0;
      cell[1].count[c] = c1;
      cell[2].count[c] = static_cast<std::int64_t>(liveClass_[3 * j + c]) - c0 - c1 - missedClass[j][c];
    }
    for (unsigned g = 0; g < 3; ++g) {
      cell[g].sum = static_cast<std::int64_t>(shifted[g]) + weights_.smallest * cell[g].total();
    }
  }
  return scoreCells(cells, 3 * m, rule, missedSquares, weights_.totalSquares, scores);
}

std::uint64_t weightedCount(const PackedSnps& snps, const WeightedRequest& request) {
  return request.anchored ? combinationCount(snps.snps - 1, request.order - 1)
                          : combinationCount(snps.snps, request.order);
}

// Ranks [from, to): the free columns (all of them, or those beside the
// anchor) in lexicographic order; the prefix is set again only when it
// changes.
template <class Poll>
ScanResult scanPart(const PackedSnps& snps, const WeightPlanes& weights, const WeightedRequest& request,
                    std::uint64_t from, std::uint64_t to, CpuPath path, Poll& poll) {
  ScanResult result;
  if (from >= to) return result;
  WeightedScorer scorer(snps, weights, path);
  RankedTop top(request.topSize);
  const bool anchored = request.anchored;
  const std::uint32_t a = request.anchor;
  const std::uint32_t n = anchored ? snps.snps - 1 : snps.snps;
  const unsigned k = anchored ? request.order - 1 : request.order;
  auto column = [&](std::uint32_t x) { return anchored && x >= a ? x + 1 : x; };
  std::uint32_t free[kMaxOrder] = {0, 0, 0, 0};
  if (k > 0) unrank(from, n, k, free);
  std::uint32_t columns[kMaxOrder], prefix[kMaxOrder];
  const unsigned length = request.order - 1;
  bool prefixSet = false;
  double scores[kScores];
  for (std::uint64_t rank = from; rank < to; ++rank) {
    unsigned c = 0;
    if (anchored) columns[c++] = a;
    for (unsigned j = 0; j < k; ++j) columns[c++] = column(free[j]);
    if (!prefixSet || !std::equal(columns, columns + length, prefix)) {
      std::copy(columns, columns + length, prefix);
      scorer.setPrefix(prefix, length);
      prefixSet = true;
    }
    RankedEntry* e = top.offer(scorer.score(columns[length], request.rule, scores), rank);
    if (e) {
      std::copy(columns, columns + request.order, e->columns);
      std::sort(e->columns, e->columns + request.order);
      std::copy(scores, scores + kScores, e->scores);
      top.settle();
    }
    poll.spend(scorer.workPerCombination());
    if (k > 0 && !nextTuple(free, k, static_cast<std::int64_t>(n))) break;
  }
  result.top = top.best();
  result.scanned = to - from;
  return result;
}

// Parts of a threaded scan per thread, taken in turn.
constexpr std::uint64_t kWeightedPartsPerThread = 8;

}  // namespace

ScanResult weightedScan(const PackedSnps& snps, const WeightPlanes& weights, const WeightedRequest& request,
                        CpuPath path, unsigned threads) {
  const std::uint64_t to = std::min(request.to, weightedCount(snps, request));
  const std::uint64_t size = request.from < to ? to - request.from : 0;
  if (threads <= 1 || size < threads) {
    InterruptPoll poll;
    return scanPart(snps, weights, request, request.from, to, path, poll);
  }
  const unsigned count = static_cast<unsigned>(std::min<std::uint64_t>(size, threads * kWeightedPartsPerThread));
  std::vector<ScanResult> parts(count);
  const unsigned started = runOnThreads(count, threads, [&](unsigned t, StopPoll& poll) {
    parts[t] = scanPart(snps, weights, request, request.from + size * t / count,
                        request.from + size * (t + 1) / count, path, poll);
  }, ~0u);
  if (started == 0) {
    InterruptPoll poll;
    ScanResult alone = scanPart(snps, weights, request, request.from, to, path, poll);
    alone.unstarted = threads;
    return alone;
  }
  ScanResult result;
  mergeParts(result, parts, request.topSize);
  result.unstarted = threads - started;
  return result;
}

}  // namespace varnok
