// The count scan on the engine: a range of combination ranks that keeps only
// the range's top list, also over the cross pairs of two blocks of SNPs
// packed together (a tile of a cluster run).
#ifndef VARNOK_COMBINATIONS_H
#define VARNOK_COMBINATIONS_H

#include <cstdint>
#include <vector>

#include "engine.h"
#include "ranked_top.h"
#include "workers.h"

namespace varnok {

struct ScanRequest {
  unsigned order;           // 1 to 4
  double threshold;
  Ties ties = Ties::Default;  // what a cell at exactly the threshold is
  std::uint64_t topSize;    // at least 1
  std::uint64_t from, to;   // ranks [from, to), `to` clamped to the count
  bool anchored;            // only combinations holding `anchor`, each once
  std::uint32_t anchor;
  // Pairs only, unanchored: when not 0, the columns before `split` are one
  // block and the rest another, and only the cross pairs (x, y) with
  // x < split <= y are scanned, ranked x * (P - split) + (y - split), which
  // is their lexicographic order. 0 scans every pair.
  std::uint32_t split = 0;
  CellWay cells = CellWay::Cheapest;  // a test switch: which cells the scorers count
  // A test switch: when not 0, pairs are counted over ranges of this many
  // words of individuals whatever their number (0: as the caches ask).
  std::uint32_t wordRange = 0;
};

// Combinations a scan enumerates: C(P, order), C(P - 1, order - 1) holding the
// anchor, or split x (P - split) cross pairs. A split on another kind of scan,
// or past the last column, throws std::invalid_argument.
std::uint64_t scanCount(const PackedSnps& snps, const ScanRequest& request);

// On the calling (R) thread, answering interrupts.
ScanResult scanRange(const PackedSnps& snps, const ScanRequest& request, CpuPath path);

// The same scan in two steps, for callers that run many small scans side by
// side: the aids it needs (quads, lanes, lower tables) made on the calling
// thread, then the scan from them on any thread, a worker polling its stop
// flag. `snps` must outlive it.
class PreparedScan {
public:
  PreparedScan(const PackedSnps& snps, const ScanRequest& request, CpuPath path);
  PreparedScan(const PreparedScan&) = delete;
  PreparedScan& operator=(const PreparedScan&) = delete;
  ScanResult run() const;  // on the calling thread, answering interrupts
  ScanResult run(InterruptPoll& poll) const;
  ScanResult run(StopPoll& poll) const;

private:
  template <class Poll>
  ScanResult runWith(Poll& poll) const;
  PackedSnps snps_;
  ScanRequest request_;
  CpuPath path_;
  ScanAids aids_;
};

// The same result from `threads` worker threads, each scanning a contiguous
// part of the range into its own top list; the lists are merged exactly. The
// calling thread only waits and polls for a user interrupt, on which the
// workers stop promptly and the interrupt is raised. Workers touch no R API.
// Threads that cannot be started only lower the count (`startable` caps how
// many start, a test switch); the result tells how many did not.
ScanResult scanRangeThreaded(const PackedSnps& snps, const ScanRequest& request, CpuPath path, unsigned threads,
                             unsigned startable = ~0u);

}  // namespace varnok

#endif
