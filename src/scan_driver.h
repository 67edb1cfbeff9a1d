// The one driver of the scans over combination ranks. It owns what every
// statistic's scan shares: a rank range cut into parts on threads (one
// policy where no thread starts), the range enumerated run by run with or
// without an anchor, unanchored pairs tile by tile, and the ranked top lists
// with their exact merge. A statistic supplies only how a run of
// combinations sharing a prefix is scored:
//
//   template <class Poll, class Sink>
//   void scoreRun(const RankRun& run, Poll& poll, Sink& sink);
//     every combination of the run (prefix, then each last of [first, end)
//     other than skip), in rank order, as sink(last, accuracy, scores,
//     stride), score j at scores[j * stride]; sink.entryAccuracy() is what
//     an accuracy must reach to enter the top list (0 until it is full);
//   template <class Poll, class Sink>
//   void scorePairRow(std::uint32_t first, std::uint32_t from, std::uint32_t to, Poll& poll, Sink& sink);
//     pairs (first, last) for last in [from, to), in that order, the same way;
//   TileShape pairTiles() const;
//     how its pairs tile (rows per group, second SNPs per block, alignment);
// and may supply
//   void startPairTile(const PairTiling& tiling, const PairTile& tile);
//     called before the rows of each tile of unanchored pairs (to count the
//     tile's pairs together, over ranges of individuals).
//
// A statistic whose result is not a top list (the relabelled scans' best
// accuracy per relabelling) takes the parts and the tiles alone.
#ifndef VARNOK_SCAN_DRIVER_H
#define VARNOK_SCAN_DRIVER_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pair_tiles.h"
#include "ranked_top.h"
#include "ranks.h"
#include "workers.h"

namespace varnok {

// A part of a range: [from, to).
struct Share {
  std::uint64_t from, to;
};

// Part `part` of `parts` consecutive shares of [from, from + size).
inline Share shareOf(std::uint64_t from, std::uint64_t size, unsigned part, unsigned parts) {
  return Share{from + size * part / parts, from + size * (part + 1) / parts};
}

// Parts of a threaded scan per thread, taken in turn: a thread slowed by
// other work on the machine holds up no one.
constexpr std::uint64_t kPartsPerThread = 8;

// How a scan's pairs tile (pair_tiles.h): `rows` first SNPs per group,
// blocks of `columns` second SNPs starting on multiples of `align`.
struct TileShape {
  std::uint64_t rows, columns, align;
};

// Blocks of second SNPs whose planes (three of `wordsPerPlane` words each)
// take about 128 kB, the core's cache, in whole multiples of `align` and at
// least four SNPs.
inline TileShape cacheTiles(std::uint32_t wordsPerPlane, std::uint64_t rows, std::uint64_t align) {
  const std::uint64_t planeBytes = 3 * static_cast<std::uint64_t>(wordsPerPlane) * 8;
  const std::uint64_t columns = (131072 / std::max<std::uint64_t>(planeBytes, 1)) / align * align;
  return TileShape{rows, std::max<std::uint64_t>(4, columns), align};
}

// Every pair of `tiling`'s range, tile by tile: onTile(tile) before the
// tile's rows, then onRow(a, span, offset) for each row a holding a pair of
// the tile, its second SNPs `span`, pair (a, b) of rank offset + b.
template <class OnTile, class OnRow>
void forEachPairRow(const PairTiling& tiling, const TileShape& shape, OnTile onTile, OnRow onRow) {
  tiling.forEachTile(shape.rows, shape.columns, shape.align, [&](const PairTile& tile) {
    onTile(tile);
    for (std::uint64_t a = tile.rowBegin; a < tile.rowEnd; ++a) {
      const ColumnSpan span = tiling.row(a, tile.columnBegin, tile.columnEnd);
      if (span.begin < span.end) onRow(a, span, tiling.rowOffset(a));
    }
  });
}

// A statistic's startPairTile where it has one.
template <class Statistic>
auto startPairTile(Statistic& statistic, const PairTiling& tiling, const PairTile& tile, int)
    -> decltype(statistic.startPairTile(tiling, tile), void()) {
  statistic.startPairTile(tiling, tile);
}
template <class Statistic>
void startPairTile(Statistic&, const PairTiling&, const PairTile&, long) {}

// What a ranked scan enumerates: ranks [from, to) (`to` at most their
// count) of the combinations of `order` among `snps` columns, those holding
// `anchor` when anchored; unanchored pairs, tiled, are the cross pairs of
// the two blocks either side of `split` when it is not 0.
struct RankedRange {
  std::uint32_t snps;
  unsigned order;
  std::uint64_t from, to;
  bool anchored;
  std::uint32_t anchor;
  std::uint32_t split;
};

// The offers of one part's combinations to its top list: the columns of an
// entering combination in increasing order, its scores and its rank. Within
// a run the rank follows from the last SNP alone (one less past a skipped
// column within the run), so offers keep no count.
template <class Top>
class TopSink {
public:
  TopSink(Top& top, unsigned order) : top_(top), order_(order) {}
  // The run of `prefix` whose last SNP `first` has rank `rank`.
  void at(const std::uint32_t* prefix, unsigned length, std::uint32_t first, std::uint64_t rank,
          std::uint32_t skip = kNoSkip) {
    prefix_ = prefix;
    length_ = length;
    base_ = rank - first;  // modulo 2^64
    skip_ = skip >= first ? skip : kNoSkip;
  }
  void operator()(std::uint32_t last, double accuracy, const double* scores, unsigned stride) {
    // Most combinations do not reach the list: that test, against the entry
    // accuracy as this part last saw it (another thread's offers only raise
    // it), stays small enough to sit in the statistic's loop; the offer
    // itself is apart.
    if (accuracy >= entry_ && accuracy > 0.0) offer(last, accuracy, scores, stride);
  }
  double entryAccuracy() const { return top_.entryAccuracy(); }

private:
  __attribute__((noinline)) void offer(std::uint32_t last, double accuracy, const double* scores, unsigned stride) {
    RankedEntry* e = top_.offer(accuracy, base_ + last - (last > skip_));
    if (e) {
      std::copy(prefix_, prefix_ + length_, e->columns);
      e->columns[length_] = last;
      std::sort(e->columns, e->columns + order_);
      for (unsigned j = 0; j < kScores; ++j) e->scores[j] = scores[j * stride];
      top_.settle();
    }
    entry_ = top_.entryAccuracy();
  }

  Top& top_;
  unsigned order_;
  const std::uint32_t* prefix_ = nullptr;
  unsigned length_ = 0;
  std::uint64_t base_ = 0;  // rank less last SNP
  std::uint32_t skip_ = kNoSkip;
  double entry_ = 0.0;
};

// The range's combinations scored by `statistic` and offered to `top`, in
// rank order run by run, unanchored pairs tile by tile (the top list orders
// by accuracy and then rank, so the order of the offers does not change
// it). Returns the number scanned.
template <class Statistic, class Poll, class Top>
std::uint64_t scanRanked(Statistic& statistic, const RankedRange& range, Poll& poll, Top& top) {
  if (range.from >= range.to) return 0;
  TopSink<Top> sink(top, range.order);
  if (!range.anchored && range.order == 2) {
    const PairTiling tiling(range.snps, range.split, range.from, range.to);
    forEachPairRow(tiling, statistic.pairTiles(),
                   [&](const PairTile& tile) { startPairTile(statistic, tiling, tile, 0); },
                   [&](std::uint64_t a, const ColumnSpan& span, std::uint64_t offset) {
                     const std::uint32_t first = static_cast<std::uint32_t>(a);
                     sink.at(&first, 1, 0, offset);
                     statistic.scorePairRow(first, static_cast<std::uint32_t>(span.begin),
                                            static_cast<std::uint32_t>(span.end), poll, sink);
                   });
    return range.to - range.from;
  }
  return forEachInRange(range.snps, range.order, range.anchored, range.anchor, range.from, range.to,
                        [&](const RankRun& run) {
                          sink.at(run.prefix, run.length, run.first, run.rank, run.skip);
                          statistic.scoreRun(run, poll, sink);
                        });
}

// A ranked scan's part on the calling thread: its top list taken into the
// result.
template <class ScanPart, class Poll>
ScanResult rankedPart(std::uint64_t topSize, Poll& poll, const ScanPart& scanPart) {
  RankedTop top(topSize);
  ScanResult result;
  result.scanned = scanPart(poll, top);
  result.top = top.best();
  return result;
}

// Ranks [from, to) of a ranked scan in parts on up to `threads` threads
// (at most `startable` start, a test switch), each part scanned by
// scanPart(part, poll, top) into its own top list, or, for long lists, into
// one the threads share; the lists merged exactly. Parts run on the calling
// thread where no thread starts.
template <class ScanPart>
ScanResult rankedOnThreads(std::uint64_t from, std::uint64_t to, std::uint64_t topSize, unsigned threads,
                           unsigned startable, const ScanPart& scanPart) {
  const std::uint64_t size = from < to ? to - from : 0;
  const unsigned count = static_cast<unsigned>(std::min<std::uint64_t>(size, std::uint64_t(threads) * kPartsPerThread));
  std::vector<ScanResult> parts(count);
  const bool shared = topSize > kLongestTopPerThread;
  SharedTop sharedTop(shared ? topSize : 0);
  ScanResult result;
  result.unstarted = runPartsOrHere(count, threads, [&](unsigned t, auto& poll) {
    const Share part = shareOf(from, size, t, count);
    if (shared) {
      parts[t].scanned = scanPart(part, poll, sharedTop);
    } else {
      parts[t] = rankedPart(topSize, poll, [&](auto& p, RankedTop& top) { return scanPart(part, p, top); });
    }
  }, startable);
  if (shared) result.top = sharedTop.best();
  mergeParts(result, parts, topSize);
  return result;
}

}  // namespace varnok

#endif
