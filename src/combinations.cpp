#include "combinations.h"
#include "pair_blocks.h"
#include "prefix_state.h"
#include "scan_driver.h"

#include <algorithm>
#include <stdexcept>

namespace varnok {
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

// Whether a one-SNP prefix with the data's mean missing calls per SNP
// counts few cells.
bool fewCellsTypical(const PackedSnps& snps, CpuPath path) {
  const std::uint64_t missed = snps.snps == 0 ? 0 : snps.missingEnd(snps.snps - 1) / snps.snps;
  return fewCellsPay(1, 3, snps.wordsPerPlane, missed, path);
}

template <class Poll, class Top>
std::uint64_t scanWith(const PackedSnps& snps, const ScanAids& aids, const ScanRequest& request, CpuPath path,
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
  return rankedPart(request_.topSize, poll,
                    [&](auto& p, RankedTop& top) { return scanWith(snps_, aids_, request_, path_, p, top); });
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
  return rankedOnThreads(request.from, to, request.topSize, threads, startable,
                         [&](const Share& part, auto& poll, auto& top) {
                           ScanRequest share = request;
                           share.from = part.from;
                           share.to = part.to;
                           return scanWith(snps, aids, share, path, poll, top);
                         });
}

namespace {

// The count statistic of the scan driver: cases and controls counted per
// cell by the scorer's cheapest way, labelled by the risk rule, scored by
// the seven scores (ranked by balanced accuracy).
class CountStatistic {
public:
  CountStatistic(CombinationScorer& scorer, const RiskRule& rule, PairBlockCounts& blocks,
                 const WordBlocking& blocking, std::uint32_t wordsPerPlane)
      : scorer_(scorer), rule_(rule), blocks_(blocks), blocking_(blocking), w_(wordsPerPlane) {}

  template <class Poll, class Sink>
  void scoreRun(const RankRun& run, Poll& poll, Sink& sink) {
    varnok::scoreRun(scorer_, run.prefix, run.length, run.first, run.end, run.skip, rule_, poll,
                     [&](std::uint32_t last, const double* s, unsigned stride) { sink(last, s[6 * stride], s, stride); });
  }
  void startPairTile(const PairTiling& tiling, const PairTile& tile) {
    if (blocks_.active()) blocks_.count(scorer_, tiling, tile, rule_);
  }
  template <class Poll, class Sink>
  void scorePairRow(std::uint32_t first, std::uint32_t from, std::uint32_t to, Poll& poll, Sink& sink) {
    const auto visit = [&](std::uint32_t last, const double* s, unsigned stride) { sink(last, s[6 * stride], s, stride); };
    if (blocks_.active()) {
      scoreRunQuads(scorer_, first, from, to, rule_, poll, visit,
                    [&](std::uint32_t quad) { return blocks_.counted(first, quad); });
    } else {
      scoreRunQuads(scorer_, first, from, to, rule_, poll, visit);
    }
  }
  // Groups of 16 first SNPs, blocks of second SNPs in whole quads, unless
  // blocked over individuals.
  TileShape pairTiles() const {
    if (blocks_.active()) return TileShape{blocking_.rows, blocking_.columns, 4};
    return cacheTiles(w_, 16, 4);
  }

private:
  CombinationScorer& scorer_;
  const RiskRule& rule_;
  PairBlockCounts& blocks_;
  WordBlocking blocking_;
  std::uint32_t w_;
};

// The range's combinations offered to `top`; the result holds the count
// scanned, and its list is the caller's to take from `top`.
template <class Poll, class Top>
std::uint64_t scanWith(const PackedSnps& snps, const ScanAids& aids, const ScanRequest& request, CpuPath path,
                       Poll& poll, Top& top) {
  const std::uint64_t to = std::min(request.to, scanCount(snps, request));
  if (request.from >= to) return 0;
  CombinationScorer scorer(snps, path, &aids, request.cells);
  const RiskRule rule(request.threshold, cellRuleOf(request.order, request.ties), snps.individuals);
  // Unanchored pairs only are counted tile by tile, and blocked over
  // individuals only where every cell is counted: where a first SNP's few
  // missing calls let its pairs count few cells, the quads stream less than
  // blocking costs (unless a test forces ranges).
  const bool tiled = request.order == 2 && !request.anchored;
  const bool blocked = tiled && (request.wordRange != 0 || !fewCellsTypical(snps, path));
  const WordBlocking blocking = blocked ? pairBlocking(snps.wordsPerPlane, request.wordRange) : WordBlocking{0, 0, 0};
  PairBlockCounts blocks(snps, path, &aids.quads, blocking);
  CountStatistic statistic(scorer, rule, blocks, blocking, snps.wordsPerPlane);
  const RankedRange range{snps.snps, request.order, request.from, to, request.anchored, request.anchor, request.split};
  return scanRanked(statistic, range, poll, top);
}

}  // namespace

}  // namespace varnok
