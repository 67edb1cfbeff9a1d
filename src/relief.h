// Relief-family SNP filters: each SNP scored by how often its genotype
// differs between an individual and its nearest neighbours of the other
// status (raising the score) and of the same status (lowering it). The
// neighbours come from genotype distances over all the SNPs scored, so SNPs
// that act only together still score high.
#ifndef VARNOK_RELIEF_H
#define VARNOK_RELIEF_H

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "bitplanes.h"
#include "cpu.h"

namespace varnok {

enum class ReliefMethod { ReliefF, Surf, SurfStar, MultiSurf };

// The neighbour sets of a target: near hits and misses, and for SURF* the
// far ones, which count with the opposite sign.
enum NeighbourSet : unsigned { kNearHit = 0, kNearMiss = 1, kFarHit = 2, kFarMiss = 3 };
constexpr unsigned kNeighbourSets = 4;

struct ReliefRequest {
  ReliefMethod method = ReliefMethod::MultiSurf;
  unsigned neighbours = 10;         // ReliefF's k, hits and misses each
  std::vector<std::uint32_t> snps;  // 0-based packed columns, scored and measured
  unsigned threads = 1;
  CpuPath path = CpuPath::Portable;
  unsigned startable = ~0u;  // a test switch: how many worker threads may start
  // Bytes that can be had: a filter needing more stops before any work.
  double memoryLimit = std::numeric_limits<double>::infinity();
};

// The distance between two individuals as an exact ratio: SNPs at which both
// are genotyped and differ, over SNPs at which both are genotyped.
struct PairDistance {
  std::uint32_t differ = 0;
  std::uint32_t both = 0;
};

// Distances of every pair of the packed individuals, rows in packing order,
// all held at once (8 bytes a pair): what mdrReliefDistances reports. The
// scores never hold them; they count each target's row when they need it.
class PairDistances {
public:
  // Throws std::bad_alloc when the pairs' memory cannot be had.
  explicit PairDistances(std::uint32_t individuals);
  std::uint32_t individuals() const { return n_; }
  // Either order of the two rows; a row with itself is not stored.
  PairDistance& at(std::uint32_t a, std::uint32_t b) { return pairs_[index(a, b)]; }
  const PairDistance& at(std::uint32_t a, std::uint32_t b) const { return pairs_[index(a, b)]; }

private:
  std::uint64_t index(std::uint32_t a, std::uint32_t b) const {
    const std::uint64_t i = a < b ? a : b, j = a < b ? b : a;
    return i * (2 * static_cast<std::uint64_t>(n_) - i - 1) / 2 + (j - i - 1);
  }
  std::uint32_t n_;
  std::unique_ptr<PairDistance[]> pairs_;
};

// Where worker threads cannot start (at most `startable` do, a test switch)
// the calling thread measures them.
PairDistances pairDistances(const PackedSnps& packed, const std::vector<std::uint32_t>& snps, unsigned threads,
                            CpuPath path, unsigned startable = ~0u);

struct ReliefResult {
  std::vector<double> scores;  // one per requested SNP
  // Per target (row), the size of each neighbour set.
  std::vector<std::uint32_t> setSize[kNeighbourSets];
};

// Needs only controls and cases among the packed individuals. Memory
// beyond the request's limit, or that cannot be allocated, is refused with
// a message giving what the filter needs.
ReliefResult reliefScores(const PackedSnps& packed, const ReliefRequest& request);

}  // namespace varnok

#endif
