#include "pair_blocks.h"

#include <algorithm>

#include "cache_sizes.h"

namespace varnok {

namespace {

// A quad's sums: classes x cells (at most 3 x 3) x four lanes.
constexpr unsigned kQuadCells = 9;
constexpr unsigned kSums = kClasses * kQuadCells * 4;

// Tiles of 64 first SNPs against 128 second SNPs: each quad is counted
// against the tile's 64 first SNPs while it is in cache, and each first SNP
// against the tile's 32 quads, so that a pair fetches about 1/43 of a
// SNP's planes from memory (measured a few per cent faster than tiles of
// 32 by 64 at 20,000 to 500,000 individuals).
constexpr std::uint64_t kBlockedRows = 64, kBlockedColumns = 128;
// Ranges start on whole cache lines of words.
constexpr std::uint32_t kRangeAlign = 8;
// Bytes of a word of individuals in a quad's planes.
constexpr std::uint64_t kQuadWordBytes = 3 * 4 * 8;

}  // namespace

WordBlocking pairBlocking(std::uint32_t wordsPerPlane, std::uint64_t l1Bytes, std::uint64_t l2Bytes,
                          std::uint32_t forcedWords) {
  if (forcedWords != 0) return WordBlocking{forcedWords, kBlockedRows, kBlockedColumns};
  if (static_cast<std::uint64_t>(wordsPerPlane) * kQuadWordBytes <= l1Bytes / 2) return WordBlocking{0, 0, 0};
  const std::uint64_t fit = l2Bytes / 2 / kQuadWordBytes;
  const std::uint64_t words = std::max<std::uint64_t>(kRangeAlign, fit / kRangeAlign * kRangeAlign);
  return WordBlocking{static_cast<std::uint32_t>(std::min<std::uint64_t>(words, wordsPerPlane)), kBlockedRows,
                      kBlockedColumns};
}

WordBlocking pairBlocking(std::uint32_t wordsPerPlane, std::uint32_t forcedWords) {
  return pairBlocking(wordsPerPlane, l1CacheBytes(), l2CacheBytes(), forcedWords);
}

ClassRuns runsWithin(const ClassRuns& runs, const WordRange& range) {
  ClassRuns within{};
  for (unsigned c = 0; c < kClasses; ++c) {
    const std::uint32_t begin = std::min(std::max(runs.start[c], range.begin), range.end);
    const std::uint32_t end = std::min(std::max(runs.start[c] + runs.words[c], range.begin), range.end);
    within.start[c] = begin;
    within.words[c] = end - begin;
  }
  return within;
}

PairBlockCounts::PairBlockCounts(const PackedSnps& snps, CpuPath path, const SnpQuads* quads,
                                 const WordBlocking& blocking)
    : snps_(snps), counter_(cellCounter(path)), quads_(quads && !quads->empty() ? quads : nullptr),
      blocking_(blocking) {
  if (!active()) return;
  scratch_.resize(kLaneCells * 4);
  expanded_.assign(kLaneCells * 4, 0);
}

void PairBlockCounts::count(CombinationScorer& scorer, const PairTiling& tiling, const PairTile& tile,
                            const RiskRule& rule) {
  rowBegin_ = tile.rowBegin;
  rows_.clear();
  taken_.clear();
  std::uint64_t at = 0;
  for (std::uint64_t a = tile.rowBegin; a < tile.rowEnd; ++a) {
    const ColumnSpan span = tiling.row(a, tile.columnBegin, tile.columnEnd);
    Row row{};
    row.quadBegin = static_cast<std::uint32_t>((span.begin + 3) / 4);
    row.quadEnd = span.begin < span.end ? static_cast<std::uint32_t>(span.end / 4) : row.quadBegin;
    row.quadEnd = std::max(row.quadEnd, row.quadBegin);
    row.at = at;
    if (row.quadBegin < row.quadEnd) {
      const std::uint32_t first = static_cast<std::uint32_t>(a);
      scorer.setPrefix(&first, 1);
      row.operands = scorer.quadOperands();
      for (std::uint32_t q = row.quadBegin; q < row.quadEnd; ++q) taken_.push_back(scorer.quadTallies(q, rule));
      at += row.quadEnd - row.quadBegin;
    }
    rows_.push_back(row);
  }
  sums_.assign(at * kSums, 0);
  for (std::uint32_t w = 0; w < snps_.wordsPerPlane; w += blocking_.words) {
    countRange(WordRange{w, std::min(snps_.wordsPerPlane, w + blocking_.words)});
  }
}

// Quad by quad, each counted against every row that tallies it, so that
// the quad's range stays in level 1 while the rows' ranges come from level 2.
void PairBlockCounts::countRange(const WordRange& range) {
  const ClassRuns runs = runsWithin(snps_.runs, range);
  std::uint32_t quadBegin = ~0u, quadEnd = 0;
  for (const Row& row : rows_) {
    if (row.quadBegin >= row.quadEnd) continue;
    quadBegin = std::min(quadBegin, row.quadBegin);
    quadEnd = std::max(quadEnd, row.quadEnd);
  }
  for (std::uint32_t q = quadBegin; q < quadEnd; ++q) {
    const std::uint64_t* block = quads_->block(q);
    for (const Row& row : rows_) {
      if (q < row.quadBegin || q >= row.quadEnd) continue;
      const std::uint64_t index = row.at + (q - row.quadBegin);
      if (!taken_[index]) continue;
      const QuadOperands& o = row.operands;
      counter_.countQuadByCell(o.planes, o.m, block, quads_->stride(), o.genotypes, runs, scratch_.data());
      std::uint32_t* sums = sums_.data() + index * kSums;
      const unsigned cells = o.m * o.genotypes;
      for (unsigned c = 0; c < kClasses; ++c) {
        const std::uint32_t* from = scratch_.data() + c * kCellStride * 4;
        std::uint32_t* to = sums + c * kQuadCells * 4;
        for (unsigned k = 0; k < 4 * cells; ++k) to[k] += from[k];
      }
    }
  }
}

const std::uint32_t* PairBlockCounts::counted(std::uint32_t first, std::uint32_t quad) {
  if (first < rowBegin_ || first - rowBegin_ >= rows_.size()) return nullptr;
  const Row& row = rows_[first - rowBegin_];
  if (quad < row.quadBegin || quad >= row.quadEnd) return nullptr;
  const std::uint64_t index = row.at + (quad - row.quadBegin);
  if (!taken_[index]) return nullptr;
  const std::uint32_t* sums = sums_.data() + index * kSums;
  const unsigned cells = row.operands.m * row.operands.genotypes;
  for (unsigned c = 0; c < kClasses; ++c) {
    std::copy(sums + c * kQuadCells * 4, sums + (c * kQuadCells + cells) * 4, expanded_.data() + c * kCellStride * 4);
  }
  return expanded_.data();
}

}  // namespace varnok
