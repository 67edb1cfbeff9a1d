// Information about the case-control status in SNPs and pairs of SNPs, from
// their genotype tables: each SNP's information gain and each pair's
// interaction information, in bits, with their Miller-Madow corrections and,
// under many relabellings of the status, a permutation reference per pair.
// A pair's table holds the individuals genotyped at both SNPs, so its nine
// cells are counted in full from the ANDs of the two SNPs' planes, and a
// relabelling recounts only the cases, against its case mask.
#ifndef VARNOK_ENTROPY_H
#define VARNOK_ENTROPY_H

#include <cstdint>
#include <vector>

#include "bitplanes.h"
#include "cpu.h"
#include "permuted.h"
#include "popcount.h"

namespace varnok {

// Cells of a pair's table: genotype a + 3 x genotype b.
constexpr unsigned kPairCells = 9;

// One pair's table: every cell's individuals, and its cases under the packed
// status (labelling 0) and under each relabelling r (labelling r + 1), at
// cases[labelling * kPairCells + cell].
struct PairTables {
  std::uint32_t total[kPairCells];
  std::vector<std::uint32_t> cases;
};

// The case masks of the relabellings in blocks, word by word side by side,
// as the masked counter reads them: built once and read by every thread.
class MaskBlocks {
public:
  MaskBlocks(const CaseMasks& masks, std::uint64_t wordsPerPlane);
  std::uint32_t count() const { return count_; }
  // Words of block `first / kMaskBlock`: word i of mask first + r at i x kMaskBlock + r.
  const std::uint64_t* block(std::uint32_t first) const;
  static constexpr unsigned kMaskBlock = 64;  // relabellings counted together: their masks stay in cache

private:
  std::uint32_t count_;
  std::uint64_t w_;
  std::vector<std::uint64_t> words_;
};

// Counts the tables of pairs of packed SNPs (status 0 and 1 only) under the
// packed status and a set of relabellings, on one CPU path; every path
// gives the same counts. One per thread: it holds the pair's cell planes.
class PairTableCounter {
public:
  PairTableCounter(const PackedSnps& snps, const MaskBlocks& masks, CpuPath path);
  void count(std::uint32_t a, std::uint32_t b, PairTables& out);
  std::uint32_t labellings() const { return masks_.count() + 1; }

private:
  const PackedSnps& snps_;
  const MaskBlocks& masks_;
  std::uint64_t w_;
  std::vector<std::uint64_t> cells_;    // 12 planes: the nine cells, then three empty
  std::vector<std::uint32_t> counted_;  // one block's case counts, 4 planes x kMaskBlock
  CellCounter counter_;
  MaskedCounter masked_;
};

// What a table tells: information in bits, its Miller-Madow estimate, the
// individuals in it and the entropy of status among them.
struct Information {
  double bits = 0, corrected = 0, entropy = 0;
  std::uint32_t n = 0;
};

// A pair's interaction information and its permutation reference: `null`
// the mean over the relabellings; `p` the share of all labellings (the
// observed one included) at least as far from their mean as the observed
// value; `pAdjusted` the share whose largest distance over all pairs of the
// scan, each in units of that pair's spread, reaches the observed one (so a
// family-wise reference for the graph).
struct PairInformation {
  Information observed;
  double null = 0, p = 1, pAdjusted = 1;
};

struct EntropyScan {
  std::vector<Information> gains;      // one per SNP
  std::vector<PairInformation> pairs;  // a < b, pairs (0, 1), (0, 2), ..., (1, 2), ...
};

// Every SNP's gain and every pair's interaction information under the
// packed status, and each pair's permutation reference under the case masks
// (none: `null`, `p` and `pAdjusted` are NaN). The pairs are spread over up
// to `threads` worker threads (at most `startable` start, a test switch);
// each pair is computed whole by one of them and the family-wise reference
// takes maxima, so the result is the same for any number of threads.
EntropyScan entropyScan(const PackedSnps& snps, const CaseMasks& masks, CpuPath path, unsigned threads = 1,
                        unsigned startable = ~0u);

}  // namespace varnok

#endif
