#include "combinations.h"
#include "pair_tiles.h"
#include "ranks.h"
#include "workers.h"

#include <algorithm>
#include <stdexcept>

namespace varnok {
namespace {

// Parts of a threaded scan per thread.
constexpr std::uint64_t kPartsPerThread = 8;

}  // namespace

std::uint64_t scanCount(const PackedSnps& snps, const ScanRequest& request) {
  if (request.split != 0) {
    if (request.order != 2 || request.anchored) throw std::invalid_argument("a split scans pairs only, unanchored");
    if (request.split > snps.snps) throw std::invalid_argument("the split lies past the last packed SNP");
    return static_cast<std::uint64_t>(request.split) * (snps.snps - request.split);
  }
  if (request.anchored) return combinationCount(snps.snps - 1, request.order - 1);
  return combinationCount(snps.snps, request.order);
}

namespace {

template <class Poll, class Top>
ScanResult scanWith(const PackedSnps& snps, const ScanAids& aids, const ScanRequest& request, CpuPath path,
                    Poll& poll, Top& top);

// The first SNP of the range's first combination: no combination of the
// range starts before it, so the lower tables need none that do.
std::uint32_t firstSnpOf(const PackedSnps& snps, const ScanRequest& request) {
  if (request.anchored || request.split != 0 || request.order < 3) return 0;
  if (request.from >= scanCount(snps, request)) return snps.snps;
  std::uint32_t t[kMaxOrder];
  unrank(request.from, snps.snps, request.order, t);
  return t[0];
}

}  // namespace

PreparedScan::PreparedScan(const PackedSnps& snps, const ScanRequest& request, CpuPath path)
    : snps_(snps), request_(request), path_(path),
      aids_(snps, path, request.order, request.split, firstSnpOf(snps, request), !request.anchored, request.cells) {}

template <class Poll>
ScanResult PreparedScan::runWith(Poll& poll) const {
  RankedTop top(request_.topSize);
  ScanResult result = scanWith(snps_, aids_, request_, path_, poll, top);
  result.top = top.best();
  return result;
}

ScanResult PreparedScan::run() const {
  InterruptPoll poll;
  return runWith(poll);
}

ScanResult PreparedScan::run(InterruptPoll& poll) const { return runWith(poll); }

ScanResult PreparedScan::run(StopPoll& poll) const { return runWith(poll); }

ScanResult scanRange(const PackedSnps& snps, const ScanRequest& request, CpuPath path) {
  return PreparedScan(snps, request, path).run();
}

ScanResult scanRangeThreaded(const PackedSnps& snps, const ScanRequest& request, CpuPath path, unsigned threads,
                             unsigned startable) {
  const std::uint64_t to = std::min(request.to, scanCount(snps, request));
  const std::uint64_t size = request.from < to ? to - request.from : 0;
  if (threads <= 1 || size < threads) return scanRange(snps, request, path);

  // Shared by the workers, and counted by them.
  const ScanAids aids(snps, path, request.order, request.split, firstSnpOf(snps, request), !request.anchored,
                      request.cells, threads, startable);
  // More parts than threads, taken in turn: a thread slowed by other work
  // on the machine holds up no one.
  const unsigned count = static_cast<unsigned>(std::min<std::uint64_t>(size, std::uint64_t(threads) * kPartsPerThread));
  std::vector<ScanResult> parts(count);
  const bool shared = request.topSize > kLongestTopPerThread;
  SharedTop sharedTop(shared ? request.topSize : 0);
  ScanResult result;
  result.unstarted = runPartsOrHere(count, threads, [&](unsigned t, auto& poll) {
    ScanRequest part = request;
    part.from = request.from + size * t / count;
    part.to = request.from + size * (t + 1) / count;
    if (shared) {
      parts[t] = scanWith(snps, aids, part, path, poll, sharedTop);
    } else {
      RankedTop top(request.topSize);
      parts[t] = scanWith(snps, aids, part, path, poll, top);
      parts[t].top = top.best();
    }
  }, startable);
  if (shared) result.top = sharedTop.best();
  mergeParts(result, parts, request.topSize);
  return result;
}

namespace {

// Pairs of ranks [from, to) tile by tile (pair_tiles.h). The top list orders
// by accuracy and then rank, so the order of the offers does not change it.
// `visit(first, second, rank, scores, stride)`: score j at scores[j * stride].
template <class Poll, class Visit>
void scanPairTiles(CombinationScorer& scorer, const PackedSnps& snps, std::uint64_t split, std::uint64_t from,
                   std::uint64_t to, const RiskRule& rule, Poll& poll, Visit visit) {
  // About 128 kB of planes per block of second SNPs, in whole quads.
  const std::uint64_t planeBytes = 3 * static_cast<std::uint64_t>(snps.wordsPerPlane) * 8;
  const std::uint64_t columns = std::max<std::uint64_t>(4, (131072 / std::max<std::uint64_t>(planeBytes, 1)) / 4 * 4);
  const PairTiling tiling(snps.snps, split, from, to);
  tiling.forEachTile(16, columns, 4, [&](const PairTile& tile) {
    for (std::uint64_t a = tile.rowBegin; a < tile.rowEnd; ++a) {
      const ColumnSpan span = tiling.row(a, tile.columnBegin, tile.columnEnd);
      if (span.begin >= span.end) continue;
      const std::uint64_t offset = tiling.rowOffset(a);
      scoreRunQuads(scorer, static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(span.begin),
                    static_cast<std::uint32_t>(span.end), rule, poll,
                    [&](std::uint32_t b, const double* scores, unsigned stride) {
                      visit(a, b, offset + b, scores, stride);
                    });
    }
  });
}

// The range's combinations offered to `top`; the result holds the count
// scanned, and its list is the caller's to take from `top`.
template <class Poll, class Top>
ScanResult scanWith(const PackedSnps& snps, const ScanAids& aids, const ScanRequest& request, CpuPath path,
                    Poll& poll, Top& top) {
  ScanResult result;
  const std::uint64_t to = std::min(request.to, scanCount(snps, request));
  if (request.from >= to) return result;
  CombinationScorer scorer(snps, path, &aids, request.cells);
  const RiskRule rule(request.threshold, cellRuleOf(request.order, request.ties), snps.individuals);
  std::uint64_t rank = request.from;
  const RankRun* run = nullptr;
  auto visit = [&](std::uint32_t last, const double* s, unsigned stride) {
    RankedEntry* e = top.offer(s[6 * stride], rank);
    if (e) {
      std::copy(run->prefix, run->prefix + run->length, e->columns);
      e->columns[run->length] = last;
      std::sort(e->columns, e->columns + request.order);
      for (unsigned j = 0; j < kScores; ++j) e->scores[j] = s[j * stride];
      top.settle();
    }
    ++rank;
  };

  if (!request.anchored && request.order == 2) {
    scanPairTiles(scorer, snps, request.split, request.from, to, rule, poll,
                  [&](std::uint64_t first, std::uint64_t second, std::uint64_t pairRank, const double* s,
                      unsigned stride) {
                    RankedEntry* e = top.offer(s[6 * stride], pairRank);
                    if (!e) return;
                    e->columns[0] = static_cast<std::uint32_t>(first);
                    e->columns[1] = static_cast<std::uint32_t>(second);
                    for (unsigned j = 0; j < kScores; ++j) e->scores[j] = s[j * stride];
                    top.settle();
                  });
    rank = to;
  } else {
    forEachInRange(snps.snps, request.order, request.anchored, request.anchor, request.from, to,
                   [&](const RankRun& r) {
                     run = &r;
                     scoreRun(scorer, r.prefix, r.length, r.first, r.end, r.skip, rule, poll, visit);
                   });
  }
  result.scanned = rank - request.from;
  return result;
}

}  // namespace

}  // namespace varnok
