#include "relief.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <stdexcept>

#include "individual_planes.h"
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

void runParts(unsigned parts, unsigned threads, const std::function<void(unsigned, StopPoll&)>& work) {
  if (parts == 0) return;
  if (runOnThreads(parts, std::max(1u, std::min(threads, parts)), work, ~0u) == 0) {
    throw std::runtime_error("no worker thread could be started");
  }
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

// Whether a comparison of distances with a mean can be made in integers:
// every distance has the same denominator.
bool sameDenominator(const std::vector<PairDistance>& d) {
  return std::all_of(d.begin(), d.end(), [&](PairDistance x) { return x.both == d.front().both; });
}

// Which side of a cut-off a distance lies on: -1 closer, 0 on it, 1 farther.
using Side = std::function<int(PairDistance)>;

// The mean of distances, exact as sum / count when they share a denominator.
Side sideOfMean(const std::vector<PairDistance>& d) {
  const std::uint64_t count = d.size();
  if (sameDenominator(d)) {
    std::uint64_t total = 0;
    for (PairDistance x : d) total += x.differ;
    return [=](PairDistance x) {
      const std::uint64_t scaled = static_cast<std::uint64_t>(x.differ) * count;
      return scaled < total ? -1 : scaled > total ? 1 : 0;
    };
  }
  long double total = 0;
  for (PairDistance x : d) total += ratio(x);
  const long double mean = total / count;
  return [=](PairDistance x) { return ratio(x) < mean ? -1 : ratio(x) > mean ? 1 : 0; };
}

// MultiSURF's cut-off: the mean minus half the population standard
// deviation of one target's distances. With one denominator B the test
// a / B < m - s / 2 is, for n distances of sum A and sum of squares Q,
// sqrt(nQ - A^2) < 2A - 2na: exact in integers.
Side sideOfMultiSurfCut(const std::vector<PairDistance>& d) {
  const std::uint64_t n = d.size();
  if (sameDenominator(d)) {
    __extension__ typedef __int128 Wide;
    Wide a = 0, q = 0;
    for (PairDistance x : d) {
      a += x.differ;
      q += static_cast<Wide>(x.differ) * x.differ;
    }
    const Wide spread = static_cast<Wide>(n) * q - a * a;
    return [=](PairDistance x) {
      const Wide room = 2 * a - 2 * static_cast<Wide>(n) * x.differ;
      if (room <= 0) return 1;
      const Wide squared = room * room;
      return spread < squared ? -1 : spread > squared ? 1 : 0;
    };
  }
  long double total = 0;
  for (PairDistance x : d) total += ratio(x);
  const long double mean = total / n;
  long double squares = 0;
  for (PairDistance x : d) squares += (ratio(x) - mean) * (ratio(x) - mean);
  const long double cut = mean - std::sqrt(squares / n) / 2;
  return [=](PairDistance x) { return ratio(x) < cut ? -1 : ratio(x) > cut ? 1 : 0; };
}

// Neighbour sets as bit masks over the packed individuals, per target: a
// near and a far mask, `words` apart. Hits lie in the target's class run and
// misses in the other's, so one mask holds both and a count by class run
// tells them apart.
unsigned maskOf(unsigned set) { return set >= kFarHit ? 1 : 0; }

class NeighbourMasks {
public:
  NeighbourMasks(std::uint32_t targets, std::uint32_t words)
      : words_(words), bits_(static_cast<std::uint64_t>(targets) * kMasks * words, 0) {}
  std::uint64_t* mask(std::uint32_t target, unsigned which) {
    return bits_.data() + (static_cast<std::uint64_t>(target) * kMasks + which) * words_;
  }
  const std::uint64_t* mask(std::uint32_t target, unsigned which) const {
    return bits_.data() + (static_cast<std::uint64_t>(target) * kMasks + which) * words_;
  }

private:
  std::uint32_t words_;
  std::vector<std::uint64_t> bits_;
};

void setBit(std::uint64_t* mask, std::uint32_t position) { mask[position >> 6] |= std::uint64_t(1) << (position & 63); }

// The k nearest of some rows, ties in distance broken by the lower row.
std::vector<std::uint32_t> nearest(std::vector<std::uint32_t> rows, const std::vector<PairDistance>& d, unsigned k) {
  auto before = [&](std::uint32_t a, std::uint32_t b) {
    if (closer(d[a], d[b])) return true;
    if (closer(d[b], d[a])) return false;
    return a < b;
  };
  if (rows.size() > k) {
    std::nth_element(rows.begin(), rows.begin() + k, rows.end(), before);
    rows.resize(k);
  }
  return rows;
}

struct Targets {
  const PackedSnps& packed;
  const std::vector<std::uint32_t>& positions;
  const PairDistances& distances;
};

// One target's neighbour sets, written into its masks, and their sizes.
void chooseNeighbours(const Targets& t, const ReliefRequest& request, std::uint32_t target, const Side* globalSide,
                      NeighbourMasks& masks, ReliefResult& result) {
  const std::uint32_t n = t.distances.individuals();
  std::vector<PairDistance> d(n);
  std::vector<PairDistance> others;
  others.reserve(n);
  for (std::uint32_t r = 0; r < n; ++r) {
    if (r == target) continue;
    d[r] = effective(t.distances.at(target, r));
    others.push_back(d[r]);
  }
  const unsigned cls = t.packed.classAt(t.positions[target]);
  auto add = [&](unsigned set, std::uint32_t r) {
    setBit(masks.mask(target, maskOf(set)), t.positions[r]);
    ++result.setSize[set][target];
  };
  auto hitOrMiss = [&](std::uint32_t r) { return t.packed.classAt(t.positions[r]) == cls ? kNearHit : kNearMiss; };
  if (request.method == ReliefMethod::ReliefF) {
    std::vector<std::uint32_t> rows[2];
    for (std::uint32_t r = 0; r < n; ++r) {
      if (r != target) rows[hitOrMiss(r)].push_back(r);
    }
    for (unsigned set : {kNearHit, kNearMiss}) {
      for (std::uint32_t r : nearest(rows[set], d, request.neighbours)) add(set, r);
    }
    return;
  }
  const Side side = request.method == ReliefMethod::MultiSurf ? sideOfMultiSurfCut(others) : *globalSide;
  const bool far = request.method == ReliefMethod::SurfStar;
  for (std::uint32_t r = 0; r < n; ++r) {
    if (r == target) continue;
    const int s = side(d[r]);
    const unsigned set = hitOrMiss(r);
    if (s < 0) add(set, r);
    else if (far && s > 0) add(set + kFarHit, r);
  }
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
    : n_(individuals), pairs_(static_cast<std::uint64_t>(individuals) * (individuals ? individuals - 1 : 0) / 2) {}

PairDistances pairDistances(const PackedSnps& packed, const std::vector<std::uint32_t>& snps, unsigned threads,
                            CpuPath path) {
  const std::vector<std::uint32_t> positions = bitPositions(packed);
  const std::uint32_t n = static_cast<std::uint32_t>(positions.size());
  PairDistances out(n);
  const CellCounter counter = cellCounter(path);
  for (std::uint64_t first = 0; first < snps.size(); first += kDistanceBlockSnps) {
    const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kDistanceBlockSnps, snps.size() - first));
    const IndividualPlanes rows(packed, positions, snps, first, count, threads);
    const std::uint32_t w = rows.wordsPerPlane();
    runParts(n, threads, [&](unsigned a, StopPoll& poll) {
      poll.spend(4.0 * w * (n - a));
      for (std::uint32_t b = a + 1; b < n; ++b) {
        const std::uint32_t both = static_cast<std::uint32_t>(counter.countAnd(rows.genotyped(a), rows.genotyped(b), w));
        const std::uint32_t same = static_cast<std::uint32_t>(counter.countAnd(rows.genotypes(a), rows.genotypes(b), 3 * w));
        PairDistance& d = out.at(a, b);
        d.both += both;
        d.differ += both - same;
      }
    });
  }
  return out;
}

ReliefResult reliefScores(const PackedSnps& packed, const ReliefRequest& request) {
  if (packed.classSize[kOther] > 0) throw std::invalid_argument("every status must be 0 (control) or 1 (case)");
  const std::vector<std::uint32_t> positions = bitPositions(packed);
  const std::uint32_t n = static_cast<std::uint32_t>(positions.size());
  const PairDistances distances = pairDistances(packed, request.snps, request.threads, request.path);
  ReliefResult result;
  for (auto& sizes : result.setSize) sizes.assign(n, 0);
  result.scores.assign(request.snps.size(), 0.0);
  if (n < 2) return result;

  std::unique_ptr<Side> globalSide;
  if (request.method == ReliefMethod::Surf || request.method == ReliefMethod::SurfStar) {
    std::vector<PairDistance> all;
    all.reserve(static_cast<std::uint64_t>(n) * (n - 1) / 2);
    for (std::uint32_t a = 0; a < n; ++a) {
      for (std::uint32_t b = a + 1; b < n; ++b) all.push_back(effective(distances.at(a, b)));
    }
    globalSide.reset(new Side(sideOfMean(all)));
  }
  NeighbourMasks masks(n, packed.wordsPerPlane);
  const Targets targets{packed, positions, distances};
  runParts(n, request.threads, [&](unsigned target, StopPoll& poll) {
    poll.spend(4.0 * n);
    chooseNeighbours(targets, request, target, globalSide.get(), masks, result);
  });

  const unsigned sets = request.method == ReliefMethod::SurfStar ? kNeighbourSets : 2;
  const CellCounter counter = cellCounter(request.path);
  const std::uint32_t w = packed.wordsPerPlane;
  const std::uint64_t p = request.snps.size();
  const unsigned chunks = static_cast<unsigned>((p + kScoreChunkSnps - 1) / kScoreChunkSnps);
  // Each part owns its SNPs' scores and adds the targets in row order, so
  // the sums do not depend on the threads.
  runParts(chunks, request.threads, [&](unsigned chunk, StopPoll& poll) {
    const std::uint64_t begin = static_cast<std::uint64_t>(chunk) * kScoreChunkSnps;
    const unsigned count = static_cast<unsigned>(std::min<std::uint64_t>(p, begin + kScoreChunkSnps) - begin);
    std::vector<std::uint64_t> missing(static_cast<std::uint64_t>(kScoreChunkSnps) * w);
    // The planes counted against a target's masks: its genotype's plane at
    // each SNP of the chunk, then the planes of missing calls of the SNPs
    // that have any.
    const std::uint64_t* against[2 * kScoreChunkSnps];
    unsigned missingSlot[kScoreChunkSnps];
    unsigned planes = count;
    for (unsigned s = 0; s < count; ++s) {
      std::uint64_t* plane = missing.data() + static_cast<std::uint64_t>(s) * w;
      missingSlot[s] = kNoSlot;
      if (missingPlane(packed, request.snps[begin + s], plane)) {
        missingSlot[s] = planes;
        against[planes++] = plane;
      }
    }
    std::uint32_t cells[kLaneCells];
    unsigned genotype[kScoreChunkSnps];
    for (std::uint32_t target = 0; target < n; ++target) {
      poll.spend(2.0 * sets * w * count);
      for (unsigned s = 0; s < count; ++s) {
        genotype[s] = packed.genotypeAt(request.snps[begin + s], positions[target]);
        // A target missing at a SNP is not scored there; any plane will do.
        against[s] = packed.plane(request.snps[begin + s], genotype[s] == kMissingCall ? 0 : genotype[s]);
      }
      counter.countAgainst(against, planes, masks.mask(target, 0), w, sets / 2, packed.runs, cells);
      const unsigned own = packed.classAt(positions[target]);
      double contribution[kScoreChunkSnps] = {};
      for (unsigned set = 0; set < sets; ++set) {
        const bool hit = set == kNearHit || set == kFarHit;
        const std::uint32_t* row = cells + (hit ? own : 1 - own) * kCellStride + maskOf(set) * planes;
        for (unsigned s = 0; s < count; ++s) {
          if (genotype[s] == kMissingCall) continue;
          const std::uint64_t counted = result.setSize[set][target] - (missingSlot[s] == kNoSlot ? 0 : row[missingSlot[s]]);
          if (counted == 0) continue;
          const std::uint64_t differ = counted - row[s];
          contribution[s] += kSetSign[set] * static_cast<double>(differ) / static_cast<double>(counted);
        }
      }
      for (unsigned s = 0; s < count; ++s) result.scores[begin + s] += contribution[s];
    }
    for (unsigned s = 0; s < count; ++s) result.scores[begin + s] /= n;
  });
  return result;
}

}  // namespace varnok
