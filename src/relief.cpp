#include "relief.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>
#include <memory>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

#include "individual_planes.h"
#include "natural.h"
#include "popcount.h"
#include "workers.h"

namespace varnok {
namespace {

// SNPs turned around per pass of the distances: the rows of a pass stay in
// cache while every pair of them is counted, whatever the number of SNPs.
constexpr std::uint32_t kDistanceBlockSnps = 4096;
// A target's neighbour masks: near and far.
constexpr unsigned kMasks = 2;
// SNPs per part of the scoring: a target's masks are counted against the
// genotype and missing-call planes of a part's SNPs in one pass (a class's
// cells hold two masks' counts of at most 2 x kScoreChunkSnps planes).
constexpr std::uint32_t kScoreChunkSnps = 16;
static_assert(kMasks * 2 * kScoreChunkSnps <= kCellStride, "the counts of a part fit a class's cells");
constexpr unsigned kNoSlot = ~0u;

// Zeroed storage of `count` values, or std::bad_alloc. It is asked for
// without an exception so that a failure is one under every allocator
// (a checked build's aborts on a failing throwing new).
template <class T>
std::unique_ptr<T[]> zeroed(std::uint64_t count) {
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
  std::unique_ptr<T[]> storage(new (std::nothrow) T[count]());
  if (!storage && count) throw std::bad_alloc();
  return storage;
}

std::vector<std::uint32_t> bitPositions(const PackedSnps& packed) {
  return std::vector<std::uint32_t>(packed.positions, packed.positions + packed.individuals);
}

// A pair with no SNP genotyped in both is as far apart as two individuals
// can be: distance 1.
PairDistance effective(PairDistance d) { return d.both == 0 ? PairDistance{1, 1} : d; }

bool closer(PairDistance a, PairDistance b) {
  return static_cast<std::uint64_t>(a.differ) * b.both < static_cast<std::uint64_t>(b.differ) * a.both;
}

long double ratio(PairDistance d) { return static_cast<long double>(d.differ) / d.both; }

__extension__ typedef unsigned __int128 Wide;

// Distances of one denominator: how many, and the sums of their numerators
// and of their squares.
struct DenominatorGroup {
  std::uint32_t both = 0;
  std::uint64_t count = 0;
  Wide differ = 0, squares = 0;
};

// Sums of n distances a_i / b_i, exact: scaled by L, the least common
// multiple of the b_i, they are the integers A = L sum a_i / b_i and, when
// asked for (their cost grows with the square of L's length),
// Q = L^2 sum (a_i / b_i)^2.
class ExactSums {
public:
  ExactSums(const std::vector<DenominatorGroup>& groups, bool withSquares) : lcm_(Wide(1)) {
    for (const DenominatorGroup& g : groups) {
      if (g.count) lcm_ = leastCommonMultiple(lcm_, g.both);
    }
    for (const DenominatorGroup& g : groups) {
      if (!g.count) continue;
      const Natural scale = lcm_.dividedBy(g.both);
      total_ = total_ + Natural(g.differ) * scale;
      if (withSquares) squares_ = squares_ + Natural(g.squares) * scale * scale;
      count_ += g.count;
    }
  }
  // n L x for a distance x: on the scale of A, n times over.
  Natural scaledTimesCount(PairDistance x) const {
    return Natural(static_cast<Wide>(count_) * x.differ) * lcm_.dividedBy(x.both);
  }
  const Natural& total() const { return total_; }
  const Natural& squares() const { return squares_; }
  std::uint64_t count() const { return count_; }

private:
  Natural lcm_, total_, squares_;
  std::uint64_t count_ = 0;
};

void addToGroup(DenominatorGroup& g, PairDistance x) {
  g.both = x.both;
  ++g.count;
  g.differ += x.differ;
  g.squares += static_cast<Wide>(x.differ) * x.differ;
}

// The distinct distances of a target to the others, each with how often it
// occurs, in increasing order of denominator and then of numerator: which
// side of a cut-off a distance lies on is then decided once per value, not
// once per individual. Values are found through a table over (denominator,
// numerator) where the SNPs are few, by binary search otherwise. One per
// thread, reused target after target.
class DistinctDistances {
public:
  explicit DistinctDistances(std::uint64_t snps)
      : width_(std::max<std::uint64_t>(snps, 1) + 1), table_(width_ * width_ <= kTableEntries) {}
  // The distances d[r] of every row r but `skip`.
  void count(const std::vector<PairDistance>& d, std::uint32_t skip) {
    values_.clear();
    counts_.clear();
    total_ = d.size() - (skip < d.size() ? 1 : 0);
    if (!table_) return countBySorting(d, skip);
    if (slots_.empty()) slots_.assign(width_ * width_, kNoSlot);
    for (std::uint64_t k : keys_) slots_[k] = kNoSlot;
    keys_.clear();
    unsorted_.clear();
    for (std::uint32_t r = 0; r < d.size(); ++r) {
      if (r == skip) continue;
      const std::uint64_t k = key(d[r]);
      if (slots_[k] == kNoSlot) {
        slots_[k] = static_cast<unsigned>(keys_.size());
        keys_.push_back(k);
        unsorted_.push_back(0);
      }
      ++unsorted_[slots_[k]];
    }
    std::sort(keys_.begin(), keys_.end());
    for (std::uint64_t k : keys_) {
      counts_.push_back(unsorted_[slots_[k]]);
      slots_[k] = static_cast<unsigned>(values_.size());
      values_.push_back(PairDistance{static_cast<std::uint32_t>(k % width_), static_cast<std::uint32_t>(k / width_)});
    }
  }
  const std::vector<PairDistance>& values() const { return values_; }
  const std::vector<std::uint64_t>& counts() const { return counts_; }
  std::uint64_t total() const { return total_; }
  // At most, for n individuals and p SNPs: the table or a sorted copy, and
  // per distinct value its key, count and value.
  static double bytes(std::uint64_t n, std::uint64_t p) {
    const double width = static_cast<double>(std::max<std::uint64_t>(p, 1) + 1);
    const double lookup = width * width <= kTableEntries ? width * width * sizeof(unsigned) : n * sizeof(PairDistance);
    return lookup + static_cast<double>(n) * (2 * sizeof(std::uint64_t) + sizeof(std::uint64_t) + sizeof(PairDistance));
  }
  std::uint32_t indexOf(PairDistance x) const {
    if (table_) return slots_[key(x)];
    return static_cast<std::uint32_t>(std::lower_bound(values_.begin(), values_.end(), x, before) - values_.begin());
  }

private:
  // A table of 4 bytes per (denominator, numerator): at most 1 MB.
  static constexpr std::uint64_t kTableEntries = std::uint64_t(1) << 18;
  static bool before(PairDistance a, PairDistance b) { return a.both != b.both ? a.both < b.both : a.differ < b.differ; }
  std::uint64_t key(PairDistance x) const { return x.both * width_ + x.differ; }
  void countBySorting(const std::vector<PairDistance>& d, std::uint32_t skip) {
    std::vector<PairDistance> sorted;
    sorted.reserve(d.size());
    for (std::uint32_t r = 0; r < d.size(); ++r) {
      if (r != skip) sorted.push_back(d[r]);
    }
    std::sort(sorted.begin(), sorted.end(), before);
    for (PairDistance x : sorted) {
      if (values_.empty() || before(values_.back(), x)) {
        values_.push_back(x);
        counts_.push_back(0);
      }
      ++counts_.back();
    }
  }
  std::uint64_t width_;
  bool table_;
  std::vector<unsigned> slots_;          // per key, the value's index, or kNoSlot
  std::vector<std::uint64_t> keys_;      // the keys counted for this target
  std::vector<std::uint64_t> unsorted_;  // their counts, in the order first met
  std::vector<PairDistance> values_;
  std::vector<std::uint64_t> counts_;
  std::uint64_t total_ = 0;
};

// The distinct distances grouped by denominator, in increasing order of it.
std::vector<DenominatorGroup> groupsOf(const DistinctDistances& distinct) {
  std::vector<DenominatorGroup> groups;
  const std::vector<PairDistance>& values = distinct.values();
  for (std::uint64_t i = 0; i < values.size(); ++i) {
    const PairDistance x = values[i];
    const std::uint64_t c = distinct.counts()[i];
    if (groups.empty() || groups.back().both != x.both) groups.emplace_back();
    DenominatorGroup& g = groups.back();
    g.both = x.both;
    g.count += c;
    g.differ += static_cast<Wide>(c) * x.differ;
    g.squares += static_cast<Wide>(c) * x.differ * x.differ;
  }
  return groups;
}

std::string memorySize(double bytes) {
  char text[32];
  if (bytes >= 1e9) std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  else std::snprintf(text, sizeof text, "%.0f MB", std::ceil(bytes / 1e6));
  return text;
}

// Which side of a cut-off a distance lies on: -1 closer, 0 on it, 1 farther.
using Side = std::function<int(PairDistance)>;

// The error bound of a cut-off computed in extended precision from `terms`
// ratios in [0, 1] (a sum's rounding grows at most with the number of its
// terms), with room to spare: a distance farther than this from the
// computed cut-off is on the same side of the exact one, and only those
// nearer are compared exactly.
long double slack(std::uint64_t terms) {
  return 16 * (static_cast<long double>(terms) + 2) * std::numeric_limits<long double>::epsilon();
}

// The mean of the distances of the groups, compared exactly: a / B against
// A / (n L) is n L a / B against A.
Side sideOfMean(const std::vector<DenominatorGroup>& groups) {
  auto exact = std::make_shared<const ExactSums>(groups, false);
  long double total = 0;
  for (const DenominatorGroup& g : groups) {
    if (g.count) total += static_cast<long double>(g.differ) / g.both;
  }
  const long double mean = total / exact->count(), tolerance = slack(groups.size());
  return [=](PairDistance x) {
    const long double gap = ratio(x) - mean;
    if (gap < -tolerance) return -1;
    if (gap > tolerance) return 1;
    return compare(exact->scaledTimesCount(x), exact->total());
  };
}

// MultiSURF's cut-off: the mean minus half the population standard
// deviation of one target's distances. For n distances a_i / b_i whose sums
// on the scale L are A and Q, and x = n L a / B, the test a / B < m - s / 2
// is x < A and (2A - 2x)^2 > nQ - A^2, or without a difference
// 5A^2 + 4x^2 > nQ + 8Ax: exact in integers. Computed first in extended
// precision, against the cut-off and then in that squared form; the exact
// sums are made only for a target with a distance too near its cut-off to
// tell; the caller asks once for each distinct distance.
Side sideOfMultiSurfCut(const DistinctDistances& distinct) {
  const std::uint64_t n = distinct.total();
  const std::vector<PairDistance>& values = distinct.values();
  const std::vector<std::uint64_t>& counts = distinct.counts();
  // Sums of distinct values times their counts: no more terms, and so no
  // larger rounding, than a sum of every distance.
  long double total = 0;
  for (std::uint64_t i = 0; i < values.size(); ++i) total += counts[i] * ratio(values[i]);
  const long double mean = total / n;
  long double squares = 0;
  for (std::uint64_t i = 0; i < values.size(); ++i) {
    squares += counts[i] * ((ratio(values[i]) - mean) * (ratio(values[i]) - mean));
  }
  const long double variance = squares / n, tolerance = slack(n);
  // Most distances are told by the cut-off itself; a root's error is at
  // most the root of its argument's.
  const long double cut = mean - std::sqrt(variance) / 2, window = tolerance + std::sqrt(tolerance);
  struct Exact {
    std::unique_ptr<ExactSums> sums;
    Natural fiveTotalSquared, countSquares;
  };
  auto exact = std::make_shared<Exact>();
  return [=, &distinct](PairDistance x) {
    if (ratio(x) < cut - window) return -1;
    if (ratio(x) > cut + window) return 1;
    const long double gap = mean - ratio(x), excess = 4 * gap * gap - variance;
    if (gap < -tolerance || excess < -tolerance) return 1;
    if (gap > tolerance && excess > tolerance) return -1;
    if (!exact->sums) {
      exact->sums.reset(new ExactSums(groupsOf(distinct), true));
      const Natural& a = exact->sums->total();
      exact->fiveTotalSquared = Natural(Wide(5)) * a * a;
      exact->countSquares = Natural(Wide(n)) * exact->sums->squares();
    }
    const Natural& a = exact->sums->total();
    const Natural scaled = exact->sums->scaledTimesCount(x);
    return compare(scaled, a) >= 0 ? 1
                                   : compare(exact->countSquares + Natural(Wide(8)) * a * scaled,
                                             exact->fiveTotalSquared + Natural(Wide(4)) * scaled * scaled);
  };
}

// Neighbour sets as bit masks over the packed individuals, per target: a
// near and a far mask, `words` apart. Hits lie in the target's class run and
// misses in the other's, so one mask holds both and a count by class run
// tells them apart.
unsigned maskOf(unsigned set) { return set >= kFarHit ? 1 : 0; }

class NeighbourMasks {
public:
  NeighbourMasks(std::uint32_t targets, std::uint32_t words)
      : words_(words), bits_(zeroed<std::uint64_t>(static_cast<std::uint64_t>(targets) * kMasks * words)) {}
  std::uint64_t* mask(std::uint32_t target, unsigned which) {
    return bits_.get() + (static_cast<std::uint64_t>(target) * kMasks + which) * words_;
  }
  const std::uint64_t* mask(std::uint32_t target, unsigned which) const {
    return bits_.get() + (static_cast<std::uint64_t>(target) * kMasks + which) * words_;
  }

private:
  std::uint32_t words_;
  std::unique_ptr<std::uint64_t[]> bits_;
};

void setBit(std::uint64_t* mask, std::uint32_t position) { mask[position >> 6] |= std::uint64_t(1) << (position & 63); }

// The k nearest of the rows offered, ties in distance broken by the lower
// row: the farthest kept on top of a heap, so that a row offered after the
// first k costs one comparison with it, nearly always a rejection. Rows are
// offered in increasing order, so a later row at the top's distance never
// displaces it.
class NearestRows {
public:
  NearestRows(const std::vector<PairDistance>& d, unsigned k) : d_(d), k_(k) { rows_.reserve(k); }
  void offer(std::uint32_t r) {
    if (rows_.size() < k_) {
      rows_.push_back(r);
      std::push_heap(rows_.begin(), rows_.end(), Before{d_});
    } else if (k_ > 0 && closer(d_[r], d_[rows_.front()])) {
      std::pop_heap(rows_.begin(), rows_.end(), Before{d_});
      rows_.back() = r;
      std::push_heap(rows_.begin(), rows_.end(), Before{d_});
    }
  }
  const std::vector<std::uint32_t>& rows() const { return rows_; }

private:
  struct Before {
    const std::vector<PairDistance>& d;
    bool operator()(std::uint32_t a, std::uint32_t b) const {
      if (closer(d[a], d[b])) return true;
      if (closer(d[b], d[a])) return false;
      return a < b;
    }
  };
  const std::vector<PairDistance>& d_;
  unsigned k_;
  std::vector<std::uint32_t> rows_;
};

struct Targets {
  const PackedSnps& packed;
  const std::vector<std::uint32_t>& positions;
};

// Distances over all the SNPs scored, a row of them at a time: the
// genotypes turned around once, block of SNPs by block, and every row
// counted from them when it is wanted, so that no N^2 store is ever held.
// The counts are those of pairDistances(), which sums the same popcounts.
class DistanceRows {
public:
  DistanceRows(const PackedSnps& packed, const std::vector<std::uint32_t>& positions,
               const std::vector<std::uint32_t>& snps, unsigned threads, CpuPath path, unsigned startable)
      : n_(static_cast<std::uint32_t>(positions.size())), counter_(cellCounter(path)),
        popcountInstruction_(path >= CpuPath::Avx2) {
    for (std::uint64_t first = 0; first < snps.size(); first += kDistanceBlockSnps) {
      const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kDistanceBlockSnps, snps.size() - first));
      blocks_.emplace_back(packed, positions, snps, first, count, threads, startable);
    }
  }
  // Bytes the turned-around genotypes of n individuals x p SNPs take.
  static double bytes(std::uint64_t n, std::uint64_t p) {
    const std::uint64_t words = (p + 63) / 64;
    return static_cast<double>(n) * 4 * static_cast<double>(words) * 8;
  }
  // Work of one row, for interrupt polls.
  double rowWork() const {
    double words = 0;
    for (const IndividualPlanes& b : blocks_) words += 4.0 * b.wordsPerPlane();
    return words * n_;
  }
  // Distances of `target` to rows [from, n) (effective: a pair with no SNP
  // genotyped in both at distance 1) into d[from ..]; d[target] is unset.
  void row(std::uint32_t target, std::uint32_t from, std::vector<PairDistance>& d) const {
    d.assign(n_, PairDistance{});
    for (const IndividualPlanes& rows : blocks_) {
#ifdef VARNOK_X86
      if (popcountInstruction_) {
        addRowByInstruction(rows, target, from, n_, d.data());
        continue;
      }
#endif
      const std::uint32_t w = rows.wordsPerPlane();
      const std::uint64_t* genotyped = rows.genotyped(target);
      const std::uint64_t* genotypes = rows.genotypes(target);
      for (std::uint32_t b = from; b < n_; ++b) {
        if (b == target) continue;
        const std::uint32_t both = static_cast<std::uint32_t>(counter_.countAnd(genotyped, rows.genotyped(b), w));
        const std::uint32_t same = static_cast<std::uint32_t>(counter_.countAnd(genotypes, rows.genotypes(b), 3 * w));
        d[b].both += both;
        d[b].differ += both - same;
      }
    }
    for (std::uint32_t b = from; b < n_; ++b) d[b] = effective(d[b]);
  }

private:
#ifdef VARNOK_X86
  // A row of a few words of SNPs is counted far faster by the popcount
  // instruction inline than by a call per pair; the counts are the same.
  __attribute__((target("popcnt"))) static void addRowByInstruction(const IndividualPlanes& rows,
                                                                     std::uint32_t target, std::uint32_t from,
                                                                     std::uint32_t n, PairDistance* d) {
    const std::uint32_t w = rows.wordsPerPlane();
    const std::uint64_t* own = rows.genotyped(target);
    for (std::uint32_t b = from; b < n; ++b) {
      if (b == target) continue;
      const std::uint64_t* other = rows.genotyped(b);
      std::uint64_t both = 0, same = 0;
      for (std::uint32_t i = 0; i < w; ++i) both += static_cast<std::uint64_t>(__builtin_popcountll(own[i] & other[i]));
      for (std::uint32_t i = w; i < 4 * w; ++i) same += static_cast<std::uint64_t>(__builtin_popcountll(own[i] & other[i]));
      d[b].both += static_cast<std::uint32_t>(both);
      d[b].differ += static_cast<std::uint32_t>(both - same);
    }
  }
#endif
  std::uint32_t n_;
  CellCounter counter_;
  bool popcountInstruction_;
  std::vector<IndividualPlanes> blocks_;
};

// The distances of every pair grouped by denominator, in increasing order
// of it, from the lowest denominator to the highest, with one row of
// distances per thread: each part sums the pairs of its targets with later
// rows, and the integer sums add up alike in any order.
std::vector<DenominatorGroup> groupsOf(const DistanceRows& rows, std::uint32_t n, std::uint64_t snps,
                                       unsigned threads, unsigned startable) {
  // Denominators run to the SNPs, and to 1 without any (distance 1 of a
  // pair genotyped at none in common).
  const std::uint64_t most = std::max<std::uint64_t>(snps, 1);
  std::vector<DenominatorGroup> all(most + 1);
  std::mutex merging;
  const unsigned parts = std::min<unsigned>(n, 64 * std::max(threads, 1u));
  runPartsOrHere(parts, threads, [&](unsigned part, auto& poll) {
    std::vector<DenominatorGroup> groups(most + 1);
    std::vector<PairDistance> d;
    for (std::uint32_t a = part; a < n; a += parts) {
      poll.spend(rows.rowWork() / 2);
      rows.row(a, a + 1, d);
      for (std::uint32_t b = a + 1; b < n; ++b) addToGroup(groups[d[b].both], d[b]);
    }
    std::lock_guard<std::mutex> lock(merging);
    for (std::uint64_t k = 0; k <= most; ++k) {
      if (!groups[k].count) continue;
      all[k].both = groups[k].both;
      all[k].count += groups[k].count;
      all[k].differ += groups[k].differ;
      all[k].squares += groups[k].squares;
    }
  }, startable);
  std::uint64_t low = 0, high = most + 1;
  while (low <= most && !all[low].count) ++low;
  while (high > low && !all[high - 1].count) --high;
  std::vector<DenominatorGroup> out(all.begin() + static_cast<std::ptrdiff_t>(low), all.begin() + static_cast<std::ptrdiff_t>(high));
  return out;
}

// What one thread reuses from target to target: a row of distances and
// their distinct values with the side of each.
struct NeighbourScratch {
  explicit NeighbourScratch(std::uint64_t snps) : distinct(snps) {}
  // At most, for n individuals and p SNPs.
  static double bytes(std::uint64_t n, std::uint64_t p) {
    return static_cast<double>(n) * (sizeof(PairDistance) + 1) + DistinctDistances::bytes(n, p);
  }
  std::vector<PairDistance> d;
  DistinctDistances distinct;
  std::vector<signed char> sides;
};

// One target's neighbour sets, written into its masks (at `slot` of them),
// and their sizes, from its distances `scratch.d` to every row.
void chooseNeighbours(const Targets& t, const ReliefRequest& request, std::uint32_t target, const Side* globalSide,
                      NeighbourScratch& scratch, std::uint32_t slot, NeighbourMasks& masks, ReliefResult& result) {
  const std::vector<PairDistance>& d = scratch.d;
  const std::uint32_t n = static_cast<std::uint32_t>(d.size());
  const unsigned cls = t.packed.classAt(t.positions[target]);
  auto add = [&](unsigned set, std::uint32_t r) {
    setBit(masks.mask(slot, maskOf(set)), t.positions[r]);
    ++result.setSize[set][target];
  };
  auto hitOrMiss = [&](std::uint32_t r) { return t.packed.classAt(t.positions[r]) == cls ? kNearHit : kNearMiss; };
  if (request.method == ReliefMethod::ReliefF) {
    NearestRows nearest[2] = {NearestRows(d, request.neighbours), NearestRows(d, request.neighbours)};
    for (std::uint32_t r = 0; r < n; ++r) {
      if (r != target) nearest[hitOrMiss(r)].offer(r);
    }
    for (unsigned set : {kNearHit, kNearMiss}) {
      for (std::uint32_t r : nearest[set].rows()) add(set, r);
    }
    return;
  }
  DistinctDistances& distinct = scratch.distinct;
  distinct.count(d, target);
  const Side side = request.method == ReliefMethod::MultiSurf ? sideOfMultiSurfCut(distinct) : *globalSide;
  std::vector<signed char>& sides = scratch.sides;
  sides.resize(distinct.values().size());
  for (std::uint64_t i = 0; i < sides.size(); ++i) sides[i] = static_cast<signed char>(side(distinct.values()[i]));
  const std::uint64_t far = request.method == ReliefMethod::SurfStar;
  std::uint64_t* nearMask = masks.mask(slot, maskOf(kNearHit));
  std::uint64_t* farMask = masks.mask(slot, maskOf(kFarHit));
  std::uint32_t sizes[kNeighbourSets] = {};
  // Without branches on the side: which side a distance lies on is as good
  // as random from one individual to the next.
  for (std::uint32_t r = 0; r < n; ++r) {
    if (r == target) continue;
    const int s = sides[distinct.indexOf(d[r])];
    const std::uint64_t isNear = s < 0, isFar = far & static_cast<std::uint64_t>(s > 0);
    const std::uint32_t position = t.positions[r];
    nearMask[position >> 6] |= isNear << (position & 63);
    farMask[position >> 6] |= isFar << (position & 63);
    const unsigned set = hitOrMiss(r);
    sizes[set] += static_cast<std::uint32_t>(isNear);
    sizes[set + kFarHit] += static_cast<std::uint32_t>(isFar);
  }
  for (unsigned set = 0; set < kNeighbourSets; ++set) result.setSize[set][target] += sizes[set];
}

// Missing calls of one SNP as a plane, or no plane when the SNP has none.
bool missingPlane(const PackedSnps& packed, std::uint32_t snp, std::uint64_t* plane) {
  const std::uint64_t begin = packed.missingBegin(snp), end = packed.missingEnd(snp);
  if (begin == end) return false;
  std::fill(plane, plane + packed.wordsPerPlane, 0);
  for (std::uint64_t k = begin; k < end; ++k) setBit(plane, static_cast<std::uint32_t>(packed.missing[k]));
  return true;
}

// A set's weight: misses raise a score, hits lower it; far ones the reverse.
constexpr double kSetSign[kNeighbourSets] = {-1, 1, 1, -1};

}  // namespace

PairDistances::PairDistances(std::uint32_t individuals)
    : n_(individuals),
      pairs_(zeroed<PairDistance>(static_cast<std::uint64_t>(individuals) * (individuals ? individuals - 1 : 0) / 2)) {}

PairDistances pairDistances(const PackedSnps& packed, const std::vector<std::uint32_t>& snps, unsigned threads,
                            CpuPath path, unsigned startable) {
  const std::vector<std::uint32_t> positions = bitPositions(packed);
  const std::uint32_t n = static_cast<std::uint32_t>(positions.size());
  PairDistances out(n);
  const CellCounter counter = cellCounter(path);
  for (std::uint64_t first = 0; first < snps.size(); first += kDistanceBlockSnps) {
    const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kDistanceBlockSnps, snps.size() - first));
    const IndividualPlanes rows(packed, positions, snps, first, count, threads, startable);
    const std::uint32_t w = rows.wordsPerPlane();
    runPartsOrHere(n, threads, [&](unsigned a, auto& poll) {
      poll.spend(4.0 * w * (n - a));
      for (std::uint32_t b = a + 1; b < n; ++b) {
        const std::uint32_t both = static_cast<std::uint32_t>(counter.countAnd(rows.genotyped(a), rows.genotyped(b), w));
        const std::uint32_t same = static_cast<std::uint32_t>(counter.countAnd(rows.genotypes(a), rows.genotypes(b), 3 * w));
        PairDistance& d = out.at(a, b);
        d.both += both;
        d.differ += both - same;
      }
    }, startable);
  }
  return out;
}

namespace {

// Targets whose neighbours are chosen, then scored, together: their masks
// and one distance row per thread are all the filter holds beyond the
// turned-around genotypes.
constexpr std::uint32_t kTargetBlock = 256;

// Adds the contributions of targets [first, first + count), in row order,
// to the scores of every requested SNP; `masks` holds their neighbours.
void scoreTargets(const PackedSnps& packed, const ReliefRequest& request, const std::vector<std::uint32_t>& positions,
                  std::uint32_t first, std::uint32_t count, const NeighbourMasks& masks, ReliefResult& result) {
  const unsigned sets = request.method == ReliefMethod::SurfStar ? kNeighbourSets : 2;
  const CellCounter counter = cellCounter(request.path);
  const std::uint32_t w = packed.wordsPerPlane;
  const std::uint64_t p = request.snps.size();
  const unsigned chunks = static_cast<unsigned>((p + kScoreChunkSnps - 1) / kScoreChunkSnps);
  // Each part owns its SNPs' scores and adds the targets in row order, so
  // the sums do not depend on the threads.
  runPartsOrHere(chunks, request.threads, [&](unsigned chunk, auto& poll) {
    const std::uint64_t begin = static_cast<std::uint64_t>(chunk) * kScoreChunkSnps;
    const unsigned snps = static_cast<unsigned>(std::min<std::uint64_t>(p, begin + kScoreChunkSnps) - begin);
    std::vector<std::uint64_t> missing(static_cast<std::uint64_t>(kScoreChunkSnps) * w);
    // The planes counted against a target's masks: its genotype's plane at
    // each SNP of the chunk, then the planes of missing calls of the SNPs
    // that have any.
    const std::uint64_t* against[2 * kScoreChunkSnps];
    unsigned missingSlot[kScoreChunkSnps];
    unsigned planes = snps;
    for (unsigned s = 0; s < snps; ++s) {
      std::uint64_t* plane = missing.data() + static_cast<std::uint64_t>(s) * w;
      missingSlot[s] = kNoSlot;
      if (missingPlane(packed, request.snps[begin + s], plane)) {
        missingSlot[s] = planes;
        against[planes++] = plane;
      }
    }
    std::uint32_t cells[kLaneCells];
    unsigned genotype[kScoreChunkSnps];
    for (std::uint32_t slot = 0; slot < count; ++slot) {
      const std::uint32_t target = first + slot;
      poll.spend(2.0 * sets * w * snps);
      for (unsigned s = 0; s < snps; ++s) {
        genotype[s] = packed.genotypeAt(request.snps[begin + s], positions[target]);
        // A target missing at a SNP is not scored there; any plane will do.
        against[s] = packed.plane(request.snps[begin + s], genotype[s] == kMissingCall ? 0 : genotype[s]);
      }
      counter.countAgainst(against, planes, masks.mask(slot, 0), w, sets / 2, packed.runs, cells);
      const unsigned own = packed.classAt(positions[target]);
      double contribution[kScoreChunkSnps] = {};
      for (unsigned set = 0; set < sets; ++set) {
        const bool hit = set == kNearHit || set == kFarHit;
        const std::uint32_t* row = cells + (hit ? own : 1 - own) * kCellStride + maskOf(set) * planes;
        for (unsigned s = 0; s < snps; ++s) {
          if (genotype[s] == kMissingCall) continue;
          const std::uint64_t counted = result.setSize[set][target] - (missingSlot[s] == kNoSlot ? 0 : row[missingSlot[s]]);
          if (counted == 0) continue;
          const std::uint64_t differ = counted - row[s];
          contribution[s] += kSetSign[set] * static_cast<double>(differ) / static_cast<double>(counted);
        }
      }
      for (unsigned s = 0; s < snps; ++s) result.scores[begin + s] += contribution[s];
    }
  }, request.startable);
}

// Bytes the filter holds at once: the genotypes turned around, a block of
// targets' masks and each thread's scratch.
double memoryNeeded(std::uint64_t n, std::uint64_t p, std::uint32_t wordsPerPlane, unsigned threads) {
  return DistanceRows::bytes(n, p) + static_cast<double>(kTargetBlock) * kMasks * wordsPerPlane * sizeof(std::uint64_t) +
         static_cast<double>(std::max(threads, 1u)) * NeighbourScratch::bytes(n, p);
}

// `limit`: the memory known to be available, or infinity.
std::string memoryFault(std::uint64_t n, std::uint64_t p, double bytes, double limit) {
  return "the distances between " + std::to_string(n) + " individuals over " + std::to_string(p) + " SNPs need " +
         memorySize(bytes) + " of memory, which cannot be allocated here" +
         (std::isfinite(limit) ? " (" + memorySize(limit) + " available)" : std::string()) +
         ": filter a sample of the individuals, or use a machine with more memory";
}

}  // namespace

ReliefResult reliefScores(const PackedSnps& packed, const ReliefRequest& request) {
  if (packed.classSize[kOther] > 0) throw std::invalid_argument("every status must be 0 (control) or 1 (case)");
  const std::vector<std::uint32_t> positions = bitPositions(packed);
  const std::uint32_t n = static_cast<std::uint32_t>(positions.size());
  ReliefResult result;
  for (auto& sizes : result.setSize) sizes.assign(n, 0);
  result.scores.assign(request.snps.size(), 0.0);
  if (n < 2) return result;
  // The genotypes turned around and a block of targets' masks grow with the
  // individuals times the SNPs, never with the square of the individuals:
  // both are allocated before any work, and memory that cannot be had is
  // reported as what they need.
  const double needed = memoryNeeded(n, request.snps.size(), packed.wordsPerPlane, request.threads);
  if (needed > request.memoryLimit) {
    throw std::runtime_error(memoryFault(n, request.snps.size(), needed, request.memoryLimit));
  }
  std::unique_ptr<NeighbourMasks> heldMasks;
  std::unique_ptr<DistanceRows> heldRows;
  try {
    heldMasks.reset(new NeighbourMasks(std::min(n, kTargetBlock), packed.wordsPerPlane));
    heldRows.reset(new DistanceRows(packed, positions, request.snps, request.threads, request.path, request.startable));
  } catch (const std::bad_alloc&) {
    throw std::runtime_error(memoryFault(n, request.snps.size(), needed, std::numeric_limits<double>::infinity()));
  }
  NeighbourMasks& masks = *heldMasks;
  const DistanceRows& rows = *heldRows;

  std::unique_ptr<Side> globalSide;
  if (request.method == ReliefMethod::Surf || request.method == ReliefMethod::SurfStar) {
    globalSide.reset(new Side(sideOfMean(groupsOf(rows, n, request.snps.size(), request.threads, request.startable))));
  }
  const Targets targets{packed, positions};
  const std::uint64_t maskWords = static_cast<std::uint64_t>(std::min(n, kTargetBlock)) * kMasks * packed.wordsPerPlane;
  for (std::uint32_t first = 0; first < n; first += kTargetBlock) {
    const std::uint32_t count = std::min(kTargetBlock, n - first);
    std::fill(masks.mask(0, 0), masks.mask(0, 0) + maskWords, 0);
    // A few runs of targets per thread, each with its own scratch.
    const unsigned parts = std::min<unsigned>(count, request.threads > 1 ? 4 * request.threads : 1);
    runPartsOrHere(parts, request.threads, [&](unsigned part, auto& poll) {
      NeighbourScratch scratch(request.snps.size());
      for (std::uint32_t slot = count * part / parts; slot < count * (part + 1) / parts; ++slot) {
        poll.spend(rows.rowWork() + 4.0 * n);
        rows.row(first + slot, 0, scratch.d);
        chooseNeighbours(targets, request, first + slot, globalSide.get(), scratch, slot, masks, result);
      }
    }, request.startable);
    scoreTargets(packed, request, positions, first, count, masks, result);
  }
  for (double& score : result.scores) score /= n;
  return result;
}

}  // namespace varnok
