#include "armadillo.h"
#include "permuted.h"

#include <algorithm>

#include "engine.h"
#include "interrupt.h"
#include "popcount.h"

namespace varnok {
namespace {

// Cell counts and scores of combinations that share their first SNPs (the
// prefix), under every relabelling at once. Per prefix cell and relabelling
// the prefix plane AND-ed with the case mask is kept, so a combination costs
// two AND + popcounts per live prefix cell and relabelling.
class PermutedScorer {
public:
  PermutedScorer(const PackedSnps& snps, const CaseMasks& masks, CpuPath path)
      : snps_(snps), masks_(masks), counter_(cellCounter(path)), w_(snps.wordsPerPlane),
        andPlanes_(27 * static_cast<std::uint64_t>(w_)) {
    // Relabelled planes are counted as one run: every bit is a case or not.
    wholePlane_.start[0] = 0;
    wholePlane_.words[0] = w_;
  }

  void setPrefix(const std::uint32_t* columns, unsigned length);
  // Offers the prefix followed by `last` to every relabelling's best.
  void score(std::uint32_t last, const RiskRule& rule, double* best);
  double workPerCombination() const {
    return 16.0 + static_cast<double>(masks_.count) * (2.0 * std::max<std::size_t>(live_.size(), 1) * w_ + 16.0);
  }

private:
  const std::uint64_t* mask(std::uint32_t r) const { return masks_.words + static_cast<std::uint64_t>(r) * w_; }
  unsigned prefixCell(std::uint32_t position) const;
  void scoreSingle(std::uint32_t snp, const RiskRule& rule, double* best);

  PackedSnps snps_;
  CaseMasks masks_;
  CellCounter counter_;
  std::uint32_t w_;
  ClassRuns wholePlane_{};
  std::uint32_t prefix_[3] = {0, 0, 0};
  unsigned length_ = 0;
  std::vector<std::uint64_t> andPlanes_;      // 27 prefix planes at most
  std::vector<const std::uint64_t*> live_;    // prefix planes holding anybody
  std::vector<std::uint32_t> liveTotal_;      // their individuals
  int liveOf_[27];                            // prefix cell -> index in live_, -1 if empty
  std::vector<std::uint64_t> masked_;         // live x relabelling planes: prefix AND cases
  std::vector<const std::uint64_t*> maskedOf_;  // relabelling x live: those planes
  std::vector<std::uint32_t> maskedCases_;    // live x relabelling: cases in the prefix cell
  std::vector<std::uint32_t> missedCell_;     // per missing call of the last SNP: its live prefix cell
  std::vector<std::uint32_t> missedAt_;       // and its bit position
};

void PermutedScorer::setPrefix(const std::uint32_t* columns, unsigned length) {
  length_ = length;
  for (unsigned j = 0; j < length; ++j) prefix_[j] = columns[j];
  live_.clear();
  liveTotal_.clear();
  std::fill(liveOf_, liveOf_ + 27, -1);
  unsigned cells = 1;
  for (unsigned j = 0; j < length; ++j) cells *= 3;
  if (length == 0) return;
  for (unsigned cell = 0; cell < cells; ++cell) {
    const std::uint64_t* plane;
    if (length == 1) {
      plane = snps_.plane(prefix_[0], cell);
    } else {
      std::uint64_t* out = andPlanes_.data() + static_cast<std::uint64_t>(cell) * w_;
      const std::uint64_t* a = snps_.plane(prefix_[0], cell % 3);
      const std::uint64_t* b = snps_.plane(prefix_[1], (cell / 3) % 3);
      const std::uint64_t* c = length == 3 ? snps_.plane(prefix_[2], cell / 9) : nullptr;
      for (std::uint32_t i = 0; i < w_; ++i) out[i] = a[i] & b[i] & (c ? c[i] : ~std::uint64_t(0));
      plane = out;
    }
    const std::uint64_t total = counter_.countWords(plane, w_);
    if (total == 0) continue;
    liveOf_[cell] = static_cast<int>(live_.size());
    live_.push_back(plane);
    liveTotal_.push_back(static_cast<std::uint32_t>(total));
  }
  const std::uint64_t m = live_.size(), n = masks_.count;
  masked_.resize(m * n * w_);
  maskedCases_.resize(m * n);
  maskedOf_.resize(m * n);
  for (std::uint64_t j = 0; j < m; ++j) {
    for (std::uint64_t r = 0; r < n; ++r) {
      std::uint64_t* out = masked_.data() + (j * n + r) * w_;
      maskedOf_[r * m + j] = out;
      const std::uint64_t* cases = mask(static_cast<std::uint32_t>(r));
      for (std::uint32_t i = 0; i < w_; ++i) out[i] = live_[j][i] & cases[i];
      maskedCases_[j * n + r] = static_cast<std::uint32_t>(counter_.countWords(out, w_));
    }
  }
}

unsigned PermutedScorer::prefixCell(std::uint32_t position) const {
  unsigned cell = 0, scale = 1;
  for (unsigned j = 0; j < length_; ++j) {
    const unsigned g = snps_.genotypeAt(prefix_[j], position);
    if (g == 3) return 27;
    cell += g * scale;
    scale *= 3;
  }
  return cell;
}

// A genotype cell of a combination: its individuals, fixed under every
// labelling, and the fewest cases that make it high risk. The ratio
// cases / (total - cases) grows with the cases and rounding keeps that order,
// so the rule holds exactly from that count on: one comparison per labelling
// instead of a division.
struct Cell {
  std::uint64_t total;
  std::uint64_t fewestHigh;  // total + 1 when no count is high risk
};

Cell cellOf(std::uint64_t total, const RiskRule& rule) {
  std::uint64_t low = 0, high = total + 1;  // the answer lies in [low, high]
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    if (rule.high(mid, total - mid)) high = mid;
    else low = mid + 1;
  }
  return Cell{total, low};
}

// The seven scores' last one from the cells' cases, as the engine computes
// it from the same counts.
struct Tally {
  std::uint64_t tp = 0, fp = 0, cases = 0, controls = 0;
  void add(std::uint64_t c, const Cell& cell) {
    const std::uint64_t n = cell.total - c;
    cases += c;
    controls += n;
    const std::uint64_t keep = c >= cell.fewestHigh ? ~std::uint64_t(0) : 0;
    tp += c & keep;
    fp += n & keep;
  }
  double balancedAccuracy() const {
    const double TP = static_cast<double>(tp), FP = static_cast<double>(fp);
    const double TN = static_cast<double>(controls - fp), FN = static_cast<double>(cases - tp);
    return (TP / (TP + FN) + TN / (TN + FP)) * 0.5;
  }
};

void offer(double* best, double accuracy) {
  if (accuracy > *best) *best = accuracy;  // NaN never enters
}

void PermutedScorer::scoreSingle(std::uint32_t snp, const RiskRule& rule, double* best) {
  Cell cells[3];
  for (unsigned g = 0; g < 3; ++g) {
    std::uint64_t total = 0;
    for (unsigned c = 0; c < kClasses; ++c) total += snps_.count(snp, g, c);
    cells[g] = cellOf(total, rule);
  }
  for (std::uint32_t r = 0; r < masks_.count; ++r) {
    Tally t;
    for (unsigned g = 0; g < 3; ++g) t.add(counter_.countAnd(snps_.plane(snp, g), mask(r), w_), cells[g]);
    offer(best + r, t.balancedAccuracy());
  }
}

void PermutedScorer::score(std::uint32_t last, const RiskRule& rule, double* best) {
  if (length_ == 0) return scoreSingle(last, rule, best);
  const std::uint64_t m = live_.size(), n = masks_.count;
  // No prefix cell holds anybody: no one is classified under any labelling,
  // so no balanced accuracy can be offered.
  if (m == 0 || n == 0) return;
  const std::uint64_t* last0 = snps_.plane(last, 0);
  // Individuals of each prefix cell with genotype 0, 1 at the last SNP, and
  // those whose last call is missing; genotype 2 holds the rest.
  Cell cells[27 * 3];
  std::uint32_t missedTotal[27] = {0};
  missedCell_.clear();
  missedAt_.clear();
  for (std::uint64_t k = snps_.missingBegin(last); k < snps_.missingEnd(last); ++k) {
    const std::uint32_t position = static_cast<std::uint32_t>(snps_.missing[k]);
    const unsigned cell = prefixCell(position);
    if (cell == 27 || liveOf_[cell] < 0) continue;
    missedCell_.push_back(static_cast<std::uint32_t>(liveOf_[cell]));
    missedAt_.push_back(position);
    ++missedTotal[liveOf_[cell]];
  }
  // Counts of genotype g against the i-th of `planes` prefix planes land at
  // [g * planes + i] (the first class's slots: the whole plane is one run).
  std::uint32_t counted[kClasses * kCellStride];
  counter_.countAgainst(live_.data(), static_cast<unsigned>(m), last0, w_, 2, wholePlane_, counted);
  for (std::uint64_t j = 0; j < m; ++j) {
    const std::uint64_t t0 = counted[j], t1 = counted[m + j];
    cells[3 * j] = cellOf(t0, rule);
    cells[3 * j + 1] = cellOf(t1, rule);
    cells[3 * j + 2] = cellOf(liveTotal_[j] - t0 - t1 - missedTotal[j], rule);
  }
  // Labellings go to the counter in batches, as many prefix planes at once
  // as its cell slots hold, so the last SNP's planes are read once a batch.
  const std::uint64_t batch = std::max<std::uint64_t>(1, (kCellStride / 2) / m);
  std::uint32_t missedCases[27];
  for (std::uint64_t first = 0; first < n; first += batch) {
    const std::uint64_t size = std::min(batch, n - first), planes = size * m;
    counter_.countAgainst(maskedOf_.data() + first * m, static_cast<unsigned>(planes), last0, w_, 2,
                          wholePlane_, counted);
    for (std::uint64_t r = first; r < first + size; ++r) {
      std::fill(missedCases, missedCases + m, 0u);
      const std::uint64_t* cases = mask(static_cast<std::uint32_t>(r));
      for (std::size_t k = 0; k < missedAt_.size(); ++k) {
        missedCases[missedCell_[k]] += (cases[missedAt_[k] >> 6] >> (missedAt_[k] & 63)) & 1u;
      }
      const std::uint32_t* c0 = counted + (r - first) * m;
      const std::uint32_t* c1 = c0 + planes;
      Tally t;
      for (std::uint64_t j = 0; j < m; ++j) {
        t.add(c0[j], cells[3 * j]);
        t.add(c1[j], cells[3 * j + 1]);
        t.add(maskedCases_[j * n + r] - c0[j] - c1[j] - missedCases[j], cells[3 * j + 2]);
      }
      offer(best + r, t.balancedAccuracy());
    }
  }
}

// Steps through increasing tuples of `length` columns below `universe`.
bool nextTuple(std::uint32_t* t, unsigned length, std::uint32_t universe) {
  for (unsigned i = length; i-- > 0;) {
    if (t[i] < universe - length + i) {
      ++t[i];
      for (unsigned k = i + 1; k < length; ++k) t[k] = t[k - 1] + 1;
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<double> bestPermutedAccuracy(const PackedSnps& snps, const PermutedScan& scan, const CaseMasks& masks,
                                         CpuPath path) {
  std::vector<double> best(masks.count, 0.0);
  const std::uint32_t p = snps.snps;
  if (p < scan.order || masks.count == 0) return best;
  PermutedScorer scorer(snps, masks, path);
  const RiskRule rule(scan.threshold, scan.order == 1, snps.individuals);
  InterruptPoll poll;
  // The prefix is the first order - 1 columns; the last runs over the columns after it.
  const unsigned length = scan.order - 1;
  std::uint32_t prefix[3] = {0, 1, 2};
  do {
    scorer.setPrefix(prefix, length);
    const double work = scorer.workPerCombination();
    for (std::uint32_t last = length == 0 ? 0 : prefix[length - 1] + 1; last < p; ++last) {
      scorer.score(last, rule, best.data());
      poll.spend(work);
    }
  } while (length > 0 && nextTuple(prefix, length, p - 1));
  return best;
}

}  // namespace varnok
