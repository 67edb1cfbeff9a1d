// Pairs counted over ranges of individuals: at biobank sizes one SNP's
// planes outgrow the core's caches, so a tile of pairs is counted a range of
// words of individuals at a time, each quad of second SNPs counted against
// every first SNP of the tile while the quad's range is in cache, and each
// pair's partial cell counts summed over the ranges before it is tallied. At smaller sizes a quad fits
// the level 1 whole and nothing is blocked.
#ifndef VARNOK_PAIR_BLOCKS_H
#define VARNOK_PAIR_BLOCKS_H

#include <cstdint>
#include <vector>

#include "engine.h"
#include "pair_tiles.h"
#include "popcount.h"
#include "quad_way.h"
#include "risk_rule.h"

namespace varnok {

// How a pair scan blocks over individuals: `words` per range (0: not at
// all), tiles of `rows` first SNPs against `columns` second SNPs.
struct WordBlocking {
  std::uint32_t words;
  std::uint64_t rows, columns;
};

// The blocking for planes of `wordsPerPlane` words on a core with the given
// level-1 and level-2 data caches. Pairs are blocked once a quad's planes
// (three planes of four SNPs) outgrow half the level 1, where every first
// SNP would fetch each quad from level 2 again; a range then holds as much
// of a quad as half the level 2 does (measured on AMD EPYC at 20,000 to
// 500,000 individuals: shorter ranges, down to what the level 1 holds, cost
// more in per-range work than they save in fetches, since the first SNPs'
// planes stream well from level 3). `forcedWords` (a test switch; 0 for
// none) blocks at any size, ranges of that many words.
WordBlocking pairBlocking(std::uint32_t wordsPerPlane, std::uint64_t l1Bytes, std::uint64_t l2Bytes,
                          std::uint32_t forcedWords);

// The same for the core the scan runs on.
WordBlocking pairBlocking(std::uint32_t wordsPerPlane, std::uint32_t forcedWords);

// Ranges [begin, end) of the words [0, words) of a plane, `range` at a time.
struct WordRange {
  std::uint32_t begin, end;
};
// Each class's words of `runs` within `range`.
ClassRuns runsWithin(const ClassRuns& runs, const WordRange& range);

// The cell counts of the quads of one tile, counted over ranges of words
// and summed, for the scorer to tally (scoreRunQuads' `counted`).
class PairBlockCounts {
public:
  PairBlockCounts(const PackedSnps& snps, CpuPath path, const SnpQuads* quads, const WordBlocking& blocking);
  bool active() const { return quads_ != nullptr && blocking_.words != 0; }
  // Counts the whole quads that scoreRunQuads tallies in tile `tile` of
  // `tiling`, prefix by prefix as `scorer` sets them under `rule`.
  void count(CombinationScorer& scorer, const PairTiling& tiling, const PairTile& tile, const RiskRule& rule);
  // The counts of first SNP `first` with quad `quad` of the last tile
  // counted, or null where it counted none.
  const std::uint32_t* counted(std::uint32_t first, std::uint32_t quad);

private:
  struct Row {
    QuadOperands operands;
    std::uint32_t quadBegin, quadEnd;  // the whole quads of its span
    std::uint64_t at;                  // its first quad's sums in sums_
  };
  void countRange(const WordRange& range);

  PackedSnps snps_;
  CellCounter counter_;
  const SnpQuads* quads_;
  WordBlocking blocking_;
  std::uint64_t rowBegin_ = 0;
  std::vector<Row> rows_;                  // one per row of the tile
  std::vector<std::uint8_t> taken_;        // per row and quad: tallied as a quad
  std::vector<std::uint32_t> sums_;        // per row and quad, kSums values
  std::vector<std::uint32_t> scratch_;     // one quad's counts, as countQuadByCell lays them
  std::vector<std::uint32_t> expanded_;    // one quad's sums, laid out the same
};

}  // namespace varnok

#endif
