// The ranked top lists of the scans: the best combinations of a range by
// accuracy and then rank, kept per part or shared by a scan's threads, and
// the part results merged into one. (mdr's own top list is kernel_toplist.h.)
#ifndef VARNOK_RANKED_TOP_H
#define VARNOK_RANKED_TOP_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "cells.h"

namespace varnok {

// A combination of a top list: its columns and seven scores.
struct RankedEntry {
  double accuracy;
  std::uint64_t rank;
  std::uint32_t columns[4];  // increasing
  double scores[kScores];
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

// One top list shared by the threads of a scan, for long lists: its memory
// is that of one list whatever the number of threads. An offer below the
// list's entry accuracy is refused without taking the lock; one that may
// enter holds the lock until settle().
class SharedTop {
public:
  explicit SharedTop(std::uint64_t size) : top_(size) {}
  RankedEntry* offer(double accuracy, std::uint64_t rank) {
    if (!(accuracy >= entry_.load(std::memory_order_relaxed))) return nullptr;
    mutex_.lock();
    RankedEntry* e = top_.offer(accuracy, rank);
    if (!e) mutex_.unlock();
    return e;
  }
  void settle() {
    top_.settle();
    entry_.store(top_.entryAccuracy(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  std::vector<RankedEntry> best() { return top_.best(); }
  // What an offer must reach to have a chance, as last settled.
  double entryAccuracy() const { return entry_.load(std::memory_order_relaxed); }

private:
  RankedTop top_;
  std::mutex mutex_;
  std::atomic<double> entry_{0.0};
};

// Lists longer than this are shared by a scan's threads rather than kept
// per thread.
constexpr std::uint64_t kLongestTopPerThread = 4096;

// A scan's or a part's result.
struct ScanResult {
  std::vector<RankedEntry> top;  // best first: accuracy descending, then rank ascending
  std::uint64_t scanned = 0;
  unsigned unstarted = 0;        // worker threads that could not be started
};

// The parts' top lists merged into `result`'s (best `topSize` first), their
// counts added.
inline void mergeParts(ScanResult& result, const std::vector<ScanResult>& parts, std::uint64_t topSize) {
  for (const ScanResult& part : parts) {
    result.top.insert(result.top.end(), part.top.begin(), part.top.end());
    result.scanned += part.scanned;
  }
  std::sort(result.top.begin(), result.top.end(), RankedTop::Better());
  if (result.top.size() > topSize) result.top.resize(topSize);
}

}  // namespace varnok

#endif
