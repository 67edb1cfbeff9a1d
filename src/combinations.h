// The combination loops on the engine: mdr's search steps, writing each
// combination's scores into its row and offering it to the order's top list
// in examination order; and the scan of a range of combination ranks that
// keeps only the range's top list, also over the cross pairs of two blocks
// of SNPs packed together (a tile of a cluster run).
#ifndef VARNOK_COMBINATIONS_H
#define VARNOK_COMBINATIONS_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine.h"
#include "kernel_toplist.h"
#include "workers.h"

namespace varnok {

struct EngineSearch {
  PackedSnps snps;
  CpuPath path;
  double threshold;
  bool anchored;
  std::uint32_t anchor;
};

// A score matrix in R's layout (column-major, `rows` x 7) and the top list
// of the same order.
struct ScoreTarget {
  double* scores;
  std::uint64_t rows;
  TopList& top;
};

// mdr's step of one order (1 to 4), in the kernels' examination order: rows
// and offers exactly as the kernel path makes them. Returns the number of
// combinations examined; orders 2 and 3 write exactly that many first rows.
std::uint64_t engineStep(const EngineSearch& in, unsigned order, ScoreTarget& out);

struct RankedEntry {
  double accuracy;
  std::uint64_t rank;
  std::uint32_t columns[4];  // increasing
  double scores[kScores];
};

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
};

struct ScanResult {
  std::vector<RankedEntry> top;  // best first: accuracy descending, then rank ascending
  std::uint64_t scanned = 0;
  unsigned unstarted = 0;        // worker threads that could not be started
};

// The best `size` combinations of a scan by (accuracy descending, rank
// ascending), among those above 0. Offers come in rank order, so an equal
// accuracy never displaces an earlier one, as in mdr's top lists.
class RankedTop {
public:
  explicit RankedTop(std::uint64_t size) : size_(size) {}

  // The slot to fill when the combination enters, else nullptr.
  RankedEntry* offer(double accuracy, std::uint64_t rank) {
    if (!(accuracy > 0.0)) return nullptr;
    if (heap_.size() == size_) {
      if (!better(accuracy, rank, heap_.front())) return nullptr;
      std::pop_heap(heap_.begin(), heap_.end(), Better());
      heap_.pop_back();
    }
    heap_.push_back(RankedEntry{accuracy, rank, {0, 0, 0, 0}, {}});
    pending_ = true;
    return &heap_.back();
  }
  // Restores the heap after the entered slot is filled.
  void settle() {
    if (pending_) std::push_heap(heap_.begin(), heap_.end(), Better());
    pending_ = false;
  }
  std::vector<RankedEntry> best() {
    std::vector<RankedEntry> out = heap_;
    std::sort(out.begin(), out.end(), Better());
    return out;
  }
  // What an offer must reach to have a chance: the worst entry's accuracy
  // once the list is full.
  double entryAccuracy() const { return heap_.size() == size_ ? heap_.front().accuracy : 0.0; }

  // The order of a top list: accuracy descending, then rank ascending.
  struct Better {
    bool operator()(const RankedEntry& a, const RankedEntry& b) const { return better(a.accuracy, a.rank, b); }
  };

private:
  static bool better(double accuracy, std::uint64_t rank, const RankedEntry& e) {
    return accuracy > e.accuracy || (accuracy == e.accuracy && rank < e.rank);
  }
  std::uint64_t size_;
  std::vector<RankedEntry> heap_;  // the worst entry in front
  bool pending_ = false;
};

// The parts' top lists merged into `result`'s (best `topSize` first), their
// counts added.
void mergeParts(ScanResult& result, const std::vector<ScanResult>& parts, std::uint64_t topSize);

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
