#include "permuted.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "combinations.h"
#include "engine.h"
#include "interrupt.h"
#include "popcount.h"
#include "relabelled_cells.h"
#include "scan_driver.h"

namespace varnok {
namespace {

Cell cellOf(std::uint64_t total, const RiskRule& rule) {
  std::uint64_t low = 0, high = total + 1;  // the answer lies in [low, high]
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    if (rule.high(mid, total - mid)) high = mid;
    else low = mid + 1;
  }
  return Cell{total, low};
}

// Single SNPs of ranks [from, to) (the rank is the SNP): each genotype's
// cases under every relabelling, one AND + popcount per genotype and mask.
template <class Poll>
void scanSingles(const PackedSnps& snps, const PermutedScan& scan, const CaseMasks& masks, std::uint64_t from,
                 std::uint64_t to, CpuPath path, Poll& poll, double* best) {
  const CellCounter counter = cellCounter(path);
  const RiskRule rule(scan.threshold, cellRuleOf(1, scan.ties), snps.individuals);
  const std::uint32_t w = snps.wordsPerPlane;
  const double work = 16.0 + masks.count * (3.0 * w + 16.0);
  for (std::uint64_t snp = from; snp < to; ++snp) {
    const std::uint32_t s = static_cast<std::uint32_t>(snp);
    Cell cells[3];
    for (unsigned g = 0; g < 3; ++g) {
      std::uint64_t total = 0;
      for (unsigned c = 0; c < kClasses; ++c) total += snps.count(s, g, c);
      cells[g] = cellOf(total, rule);
    }
    for (std::uint32_t r = 0; r < masks.count; ++r) {
      const std::uint64_t* cases = masks.words + static_cast<std::uint64_t>(r) * w;
      Tally t;
      for (unsigned g = 0; g < 3; ++g) t.add(counter.countAnd(snps.plane(s, g), cases, w), cells[g]);
      offer(best + r, t.balancedAccuracy());
    }
    poll.spend(work);
  }
}

// Relabellings are scored eight at a time, a short last group too: the
// arrays it reads hold this much past their last relabelling.
constexpr unsigned kLanePad = 8;

// Most masks in a block: two words of bits per missing call. Their side by
// side copy fills at most 32 KB, in the core's first-level cache.
constexpr unsigned kMaskWords = 2;
constexpr unsigned kMostMasks = 64 * kMaskWords;

// Pairs under a block of relabellings at a time. For pair (a, b) the four
// cells with genotypes 0 or 1 at both SNPs are AND-ed into planes once and
// counted against every case mask of the block, kept in the core's cache.
// The other five cells' cases follow from each SNP's cases per genotype
// (counted once per SNP and block) less those of the four cells and less the
// cases missing at the other SNP, read off the missing calls.
class PairPermuter {
public:
  PairPermuter(const PackedSnps& snps, const CaseMasks& masks, CpuPath path, const RiskRule& rule,
               std::uint32_t split)
      : snps_(snps), masks_(masks), counter_(cellCounter(path)), four_(maskedCounter(path)), rule_(rule),
        w_(snps.wordsPerPlane), split_(split), scoreBlock_(pairBlockScorer(path, snps.individuals)),
        caseBits_(caseBitCounter(path)) {
    // Cells hold at most N individuals: their fewest high-risk case counts
    // from one table where it stays small.
    if (snps.individuals < (std::uint64_t(1) << 24)) {
      fewest_.resize(snps.individuals + 1);
      for (std::uint64_t total = 0; total <= snps.individuals; ++total) {
        fewest_[total] = static_cast<std::uint32_t>(cellOf(total, rule).fewestHigh);
      }
    }
    const std::uint64_t maskBytes = 8 * static_cast<std::uint64_t>(std::max<std::uint32_t>(w_, 1));
    block_ = static_cast<unsigned>(std::min<std::uint64_t>(kMostMasks, std::max<std::uint64_t>(8, 32768 / maskBytes)));
    cells_.resize(4 * static_cast<std::uint64_t>(w_));
    counted_.resize(4 * block_ + kLanePad);
    std::uint64_t most = 0;
    for (std::uint32_t s = 0; s < snps.snps; ++s) most = std::max(most, snps.missingEnd(s) - snps.missingBegin(s));
    groupStride_ = 2 * most;
    grouped_.resize(kGroups * kMaskWords * groupStride_);
  }

  template <class Poll>
  void run(std::uint64_t from, std::uint64_t to, Poll& poll, double* best);

private:
  Cell cell(std::uint64_t total) const {
    return fewest_.empty() ? cellOf(total, rule_) : Cell{total, fewest_[total]};
  }
  // Cases per genotype (the first `genotypes`) of SNP s under the block's
  // relabellings, at sums + g * block_ + r.
  void snpCases(std::uint32_t snp, unsigned genotypes, std::uint32_t* sums) const {
    for (unsigned g = 0; g < genotypes; ++g) {
      for (unsigned r = 0; r < size_; ++r) sums[g * block_ + r] = static_cast<std::uint32_t>(counter_.countAnd(snps_.plane(snp, g), mask(r), w_));
    }
  }
  const std::uint64_t* mask(unsigned r) const { return block0_ + static_cast<std::uint64_t>(r) * w_; }
  void startBlock(std::uint32_t first);
  void pair(std::uint32_t a, std::uint32_t b, const std::uint32_t* rowCases, const std::uint32_t* columnCases,
            double* best);

  PackedSnps snps_;
  CaseMasks masks_;
  CellCounter counter_;
  MaskedCounter four_;
  RiskRule rule_;
  std::uint32_t w_;
  std::uint32_t split_;  // 0: every pair; else the cross pairs of a tile
  PairBlockScorer scoreBlock_;
  CaseBitCounter caseBits_;
  std::vector<std::uint32_t> fewest_;
  // A pair's missing calls in the scorer's groups (PairBlock::missed) and a
  // last one of those missing at both SNPs: their bits in the block's masks,
  // group g's in word h of the masks at grouped_ + (g kMaskWords + h) x
  // groupStride_.
  static constexpr unsigned kGroups = 6;
  std::vector<std::uint64_t> grouped_;
  std::uint64_t groupStride_ = 0;
  unsigned block_;                         // relabellings per block
  unsigned size_ = 0;                      // in the current block
  std::uint32_t firstMask_ = 0;
  const std::uint64_t* block0_ = nullptr;  // its first mask
  std::vector<std::uint64_t> sideBySide_;  // its masks side by side at side_: word i of mask r at i x sideStride_ + r
  std::uint64_t* side_ = nullptr;
  std::uint64_t sideStride_ = 0;
  std::vector<std::uint64_t> missedBits_;  // per missing call k: its bit in mask 64 h + r at bit r of word 2 k + h
  std::vector<std::uint64_t> cells_;       // four cell planes of the pair
  std::vector<std::uint32_t> counted_;     // their cases, 4 per relabelling
  std::vector<std::uint32_t> rowCases_, columnCases_;
};

void PairPermuter::startBlock(std::uint32_t first) {
  firstMask_ = first;
  size_ = static_cast<unsigned>(std::min<std::uint64_t>(block_, masks_.count - first));
  block0_ = masks_.words + static_cast<std::uint64_t>(first) * w_;
  // The block's masks side by side for the four cells' counts, the slots of
  // the last group past the block empty.
  sideStride_ = (size_ + kLanePad - 1) / kLanePad * kLanePad;
  // Rows start on cache lines (the stride is a multiple of eight words), so
  // no vector of masks the counter loads straddles two.
  sideBySide_.assign(static_cast<std::uint64_t>(w_) * sideStride_ + kLanePad, 0);
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(sideBySide_.data());
  side_ = sideBySide_.data() + ((64 - start % 64) % 64) / 8;
  for (unsigned r = 0; r < size_; ++r) {
    for (std::uint64_t i = 0; i < w_; ++i) side_[i * sideStride_ + r] = mask(r)[i];
  }
  const std::uint64_t calls = snps_.missingEnd(snps_.snps - 1);
  missedBits_.assign(kMaskWords * calls, 0);
  for (std::uint64_t k = 0; k < calls; ++k) {
    const std::uint32_t position = static_cast<std::uint32_t>(snps_.missing[k]);
    for (unsigned r = 0; r < size_; ++r) {
      missedBits_[kMaskWords * k + r / 64] |= ((mask(r)[position >> 6] >> (position & 63)) & 1) << (r % 64);
    }
  }
}

void PairPermuter::pair(std::uint32_t a, std::uint32_t b, const std::uint32_t* rowCases,
                        const std::uint32_t* columnCases, double* best) {
  const std::uint64_t w = w_;
  const std::uint64_t *a0 = snps_.plane(a, 0), *a1 = snps_.plane(a, 1);
  const std::uint64_t *b0 = snps_.plane(b, 0), *b1 = snps_.plane(b, 1);
  std::uint64_t* x = cells_.data();
  for (std::uint64_t i = 0; i < w; ++i) {
    x[i] = a0[i] & b0[i];
    x[w + i] = a0[i] & b1[i];
    x[2 * w + i] = a1[i] & b0[i];
    x[3 * w + i] = a1[i] & b1[i];
  }
  std::uint64_t t[9];  // cell totals, genotype at a + 3 x genotype at b
  t[0] = counter_.countWords(x, w);
  t[3] = counter_.countWords(x + w, w);
  t[1] = counter_.countWords(x + 2 * w, w);
  t[4] = counter_.countWords(x + 3 * w, w);
  // Individuals missing at the other SNP, per genotype: at b by a's genotype
  // (groups 0-2), at a by b's genotype 0 or 1 (groups 3, 4); and their cases.
  std::uint64_t missed[kGroups] = {};
  alignas(64) std::uint32_t missedCases[5][kMostMasks + kLanePad];
  const std::uint64_t bBegin = snps_.missingBegin(b), bEnd = snps_.missingEnd(b);
  const std::uint64_t aBegin = snps_.missingBegin(a), aEnd = snps_.missingEnd(a);
  const bool anyMissed = bBegin != bEnd || aBegin != aEnd;
  if (anyMissed) {
    // Group by the genotype at the other SNP; a call missing there too is
    // in neither cell.
    static constexpr unsigned kAtA[4] = {0, 1, 2, 5}, kAtB[4] = {3, 4, 5, 5};
    std::uint64_t* grouped = grouped_.data();
    const std::uint64_t* bits = missedBits_.data();
    const std::uint64_t stride = groupStride_;
    const auto add = [&](unsigned g, std::uint64_t k) {
      std::uint64_t* to = grouped + g * kMaskWords * stride + missed[g]++;
      for (unsigned h = 0; h < kMaskWords; ++h) to[h * stride] = bits[kMaskWords * k + h];
    };
    const auto at = [&](std::uint32_t snp, std::uint64_t k) {
      return snps_.genotypeAt(snp, static_cast<std::uint32_t>(snps_.missing[k]));
    };
    for (std::uint64_t k = bBegin; k < bEnd; ++k) add(kAtA[at(a, k)], k);
    for (std::uint64_t k = aBegin; k < aEnd; ++k) add(kAtB[at(b, k)], k);
    const unsigned words = (size_ + 63) / 64;
    for (unsigned g = 0; g < 5; ++g) {
      for (unsigned h = 0; h < words; ++h) {
        caseBits_(grouped + (g * kMaskWords + h) * stride, static_cast<std::uint32_t>(missed[g]),
                  missedCases[g] + 64 * h);
      }
    }
  }
  std::uint64_t totalA[3], totalB[2];
  for (unsigned g = 0; g < 3; ++g) totalA[g] = static_cast<std::uint64_t>(snps_.count(a, g, kControl)) + snps_.count(a, g, kCase);
  for (unsigned g = 0; g < 2; ++g) totalB[g] = static_cast<std::uint64_t>(snps_.count(b, g, kControl)) + snps_.count(b, g, kCase);
  t[6] = totalA[0] - t[0] - t[3] - missed[0];
  t[7] = totalA[1] - t[1] - t[4] - missed[1];
  t[2] = totalB[0] - t[0] - t[1] - missed[3];
  t[5] = totalB[1] - t[3] - t[4] - missed[4];
  t[8] = totalA[2] - t[2] - t[5] - missed[2];
  Cell cells[9];
  for (unsigned c = 0; c < 9; ++c) cells[c] = cell(t[c]);

  four_.countFour(x, side_, size_, sideStride_, w_, counted_.data());
  PairBlock block = {counted_.data(),
                     {rowCases, rowCases + block_, rowCases + 2 * block_},
                     {columnCases, columnCases + block_},
                     {nullptr, nullptr, nullptr, nullptr, nullptr},
                     size_,
                     cells};
  if (anyMissed) {
    for (unsigned g = 0; g < 5; ++g) block.missed[g] = missedCases[g];
  }
  scoreBlock_(block, best + firstMask_);
}

// Pairs of ranks [from, to) tile by tile, as the plain scan tiles them
// (pair_tiles.h): a group's cases per genotype are counted once per block of
// masks, a tile's second SNPs' once per tile.
template <class Poll>
void PairPermuter::run(std::uint64_t from, std::uint64_t to, Poll& poll, double* best) {
  if (w_ == 0) return;  // nobody: no cell holds a case or a control
  const TileShape shape = cacheTiles(w_, 32, 1);
  rowCases_.resize(shape.rows * 3 * block_ + kLanePad);
  columnCases_.resize(shape.columns * 3 * block_ + kLanePad);
  const PairTiling tiling(snps_.snps, split_, from, to);
  for (std::uint32_t first = 0; first < masks_.count; first += block_) {
    startBlock(first);
    const double work = 16.0 + size_ * (4.0 * w_ + 24.0);
    std::uint64_t rowBegin = 0, columnBegin = 0;
    auto onTile = [&](const PairTile& tile) {
      rowBegin = tile.rowBegin;
      columnBegin = tile.columnBegin;
      if (tile.firstOfGroup) {
        for (std::uint64_t a = tile.rowBegin; a < tile.rowEnd; ++a) {
          snpCases(static_cast<std::uint32_t>(a), 3, rowCases_.data() + (a - tile.rowBegin) * 3 * block_);
        }
      }
      // Second SNPs of the block that some pair of the tile holds.
      std::uint64_t lowest = tile.columnEnd, highest = tile.columnBegin;
      for (std::uint64_t a = tile.rowBegin; a < tile.rowEnd; ++a) {
        const ColumnSpan span = tiling.row(a, tile.columnBegin, tile.columnEnd);
        if (span.begin >= span.end) continue;
        lowest = std::min(lowest, span.begin);
        highest = std::max(highest, span.end);
      }
      for (std::uint64_t b = lowest; b < highest; ++b) {
        snpCases(static_cast<std::uint32_t>(b), 2, columnCases_.data() + (b - tile.columnBegin) * 3 * block_);
      }
    };
    forEachPairRow(tiling, shape, onTile, [&](std::uint64_t a, const ColumnSpan& span, std::uint64_t) {
      const std::uint32_t* rowCases = rowCases_.data() + (a - rowBegin) * 3 * block_;
      for (std::uint64_t b = span.begin; b < span.end; ++b) {
        pair(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), rowCases,
             columnCases_.data() + (b - columnBegin) * 3 * block_, best);
        poll.spend(work);
      }
    });
  }
}

template <class Poll>
void scanPart(const PackedSnps& snps, const PermutedScan& scan, const CaseMasks& masks, std::uint64_t from,
              std::uint64_t to, CpuPath path, Poll& poll, double* best) {
  if (from >= to || masks.count == 0) return;
  if (scan.order == 2) {
    const RiskRule rule(scan.threshold, cellRuleOf(2, scan.ties), snps.individuals);
    PairPermuter permuter(snps, masks, path, rule, scan.split);
    permuter.run(from, to, poll, best);
  } else {
    scanSingles(snps, scan, masks, from, to, path, poll, best);
  }
}

// Starting and joining the threads of a scan costs up to several
// milliseconds on a busy machine (measured: 0.3 to 8 ms for 4 threads),
// more than a scan of some 10^5 combinations takes alone. In words of
// counting (combinations x (16 + words per plane)): the least a relabelled
// scan must hold to be split over threads, and the least a group of smaller
// ones shared out whole among the threads must hold together.
constexpr double kThreadedScanWork = 33554432.0;  // 2^25
constexpr std::uint32_t kMostScansInGroup = 256;

// The pair permuter pays about eleven plain scans for its per-pair set-up
// and half a scan per relabelling; a count scan of the genotypes packed
// again costs one scan per relabelling. Measured at N = 1000 to 2000, P =
// 5000 to 20,000: the permuter wins from about 20 relabellings on.
constexpr std::uint32_t kFewestPairMasks = 24;

double bestOf(const ScanResult& result) { return result.top.empty() ? 0.0 : result.top.front().accuracy; }

// Orders 3 and 4, and pairs under few relabellings: the count scan itself on the genotypes packed again under
// each relabelling. Individuals grouped by class let that scan count a
// cell's cases and controls in one pass over its words, the words a count
// of the relabelled cases alone would read, with its few cells, lower
// tables and lanes; repacking costs one pass over the genotypes per mask.
// Large scans run one after another, each split over the threads; small
// ones in groups, each scanned whole by one thread from the planes and
// aids the calling thread made for the group.
std::vector<double> bestRelabelledScans(const PackedSnps& snps, const PermutedScan& scan, const CaseMasks& masks,
                                        CpuPath path, unsigned threads) {
  ScanRequest request;
  request.order = scan.order;
  request.threshold = scan.threshold;
  request.ties = scan.ties;
  request.topSize = 1;
  request.from = scan.from;
  request.to = scan.to;
  request.anchored = false;
  request.anchor = 0;
  request.split = scan.split;
  const std::uint64_t to = std::min(scan.to, permutedCount(snps, scan));
  const double work = static_cast<double>(to - scan.from) * (16.0 + snps.wordsPerPlane);
  auto relabelled = [&](std::uint32_t r) {
    return relabelGenotypes(snps, masks.words + static_cast<std::uint64_t>(r) * snps.wordsPerPlane);
  };
  std::vector<double> best(masks.count, 0.0);
  if (threads <= 1 || masks.count == 1 || work >= kThreadedScanWork) {
    for (std::uint32_t r = 0; r < masks.count; ++r) {
      best[r] = bestOf(scanRangeThreaded(relabelled(r).view(), request, path, work >= kThreadedScanWork ? threads : 1));
    }
    return best;
  }
  const std::uint32_t group = static_cast<std::uint32_t>(
      std::min<double>(kMostScansInGroup, std::max<double>(2.0 * threads, kThreadedScanWork / work)));
  std::vector<BitPlanes> planes(group);
  std::vector<std::unique_ptr<PreparedScan>> scans(group);
  for (std::uint32_t first = 0; first < masks.count; first += group) {
    const std::uint32_t size = std::min(group, masks.count - first);
    for (std::uint32_t k = 0; k < size; ++k) {
      planes[k] = relabelled(first + k);
      scans[k].reset(new PreparedScan(planes[k].view(), request, path));
    }
    double* out = best.data() + first;
    runPartsOrHere(size, threads, [&](unsigned k, auto& poll) { out[k] = bestOf(scans[k]->run(poll)); });
  }
  return best;
}

}  // namespace

std::uint64_t permutedCount(const PackedSnps& snps, const PermutedScan& scan) {
  if (scan.split == 0) return combinationCount(snps.snps, scan.order);
  if (scan.order != 2) throw std::invalid_argument("a split scans pairs only");
  if (scan.split > snps.snps) throw std::invalid_argument("the split lies past the last packed SNP");
  return static_cast<std::uint64_t>(scan.split) * (snps.snps - scan.split);
}

std::vector<double> bestPermutedAccuracy(const PackedSnps& snps, const PermutedScan& scan, const CaseMasks& masks,
                                         CpuPath path, unsigned threads) {
  const std::uint64_t to = std::min(scan.to, permutedCount(snps, scan));
  std::vector<double> best(masks.count, 0.0);
  if (scan.from >= to || masks.count == 0) return best;
  if (scan.order >= 3 || (scan.order == 2 && masks.count < kFewestPairMasks)) {
    return bestRelabelledScans(snps, scan, masks, path, threads);
  }
  const std::uint64_t size = to - scan.from, n = masks.count;
  // Many relabellings: each worker takes a share of them over every rank,
  // so each keeps full blocks of masks. Few: each takes a share of ranks
  // over all of them, and the bests are merged by their maximum.
  const bool byMasks = n >= 64 * static_cast<std::uint64_t>(threads);
  const unsigned parts = static_cast<unsigned>(std::min<std::uint64_t>(threads, byMasks ? n : size));
  if (parts <= 1) {
    InterruptPoll poll;
    scanPart(snps, scan, masks, scan.from, to, path, poll, best.data());
    return best;
  }
  std::vector<std::vector<double>> partBest(byMasks ? 0 : parts, std::vector<double>(n, 0.0));
  runPartsOrHere(parts, threads, [&](unsigned t, auto& poll) {
    if (byMasks) {
      const Share share = shareOf(0, n, t, parts);
      const CaseMasks masksShare{masks.words + share.from * snps.wordsPerPlane,
                                 static_cast<std::uint32_t>(share.to - share.from)};
      scanPart(snps, scan, masksShare, scan.from, to, path, poll, best.data() + share.from);
    } else {
      const Share part = shareOf(scan.from, size, t, parts);
      scanPart(snps, scan, masks, part.from, part.to, path, poll, partBest[t].data());
    }
  });
  for (const std::vector<double>& part : partBest) {
    for (std::uint64_t r = 0; r < n; ++r) best[r] = std::max(best[r], part[r]);
  }
  return best;
}

}  // namespace varnok
