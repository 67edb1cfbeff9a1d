// Quality control of packed SNPs, counted on the bit planes (popcounts, no
// dense genotype matrix): genotype counts per SNP and status class over the
// individuals kept, missing calls per individual, the Hardy-Weinberg exact
// test, and pruning by linkage disequilibrium (genotype r^2) in sliding
// windows of SNPs, as PLINK 1.9's --indep-pairwise prunes.
#ifndef VARNOK_QC_H
#define VARNOK_QC_H

#include <cstdint>
#include <vector>

#include "bitplanes.h"
#include "cpu.h"

namespace varnok {

// Genotype counts of one SNP: class c's individuals with genotype g (0, 1,
// 2) at [c * 4 + g], without a call at [c * 4 + 3].
constexpr unsigned kQcSlots = 4 * kClasses;

// The individuals kept: the bit of every kept row set, in the planes'
// layout (wordsPerPlane words); empty for all of them.
using RowMask = std::vector<std::uint64_t>;
RowMask rowMask(const PackedSnps& snps, const std::vector<std::uint32_t>& keptRows);

// Counts of the SNPs `snp` (0-based), kQcSlots per SNP in their order, over
// the kept individuals (`mask`; empty: all, the packing's own counts).
std::vector<std::int32_t> snpCounts(const PackedSnps& snps, const std::vector<std::uint32_t>& snp,
                                    const RowMask& mask, unsigned threads, CpuPath path);

// Missing calls of each row (in row order) over the SNPs `snp`.
std::vector<std::int32_t> rowMissing(const PackedSnps& snps, const std::vector<std::uint32_t>& snp);

// The Hardy-Weinberg exact test of Wigginton, Cutler and Abecasis (2005):
// the probability, given the allele counts, of a heterozygote count at most
// as likely as the one observed; with `midp`, less half the observed one's
// probability. 1 for no genotype.
double hweExact(std::int64_t hets, std::int64_t hom1, std::int64_t hom2, bool midp);

// The test of many SNPs, on `threads` threads.
struct GenotypeCounts {
  std::int64_t hets, hom1, hom2;
};
std::vector<double> hweExactAll(const std::vector<GenotypeCounts>& counts, bool midp, unsigned threads);

struct PruneRequest {
  std::vector<std::uint32_t> snp;         // SNPs to prune, 0-based, in window order
  std::vector<std::uint32_t> runStart;    // where each chromosome begins in `snp`, and its end last
  std::uint32_t window = 50;              // SNPs in a window
  std::uint32_t step = 5;                 // SNPs a window moves by
  double r2 = 0.2;                        // pairs above it lose one SNP
  unsigned threads = 1;
  CpuPath path = CpuPath::Portable;
  // Rows of pair values computed at once ahead of the window, on the
  // threads (at least two windows' worth, within a bounded memory: wider
  // windows compute each pair when asked); 0 computes each pair when the
  // window asks for it (the same values, one thread).
  std::uint32_t aheadRows = 4096;
};

// Whether each SNP of `request.snp` is kept by pruning: within each window,
// while some pair of kept SNPs has r^2 above the threshold, the one with the
// lower minor-allele frequency is dropped (the later one on a tie), pairs
// taken in PLINK 1.9's order; SNPs without variance are dropped. r^2 is the
// squared correlation of genotype counts over the individuals called at
// both SNPs.
std::vector<unsigned char> ldPrune(const PackedSnps& snps, const PruneRequest& request);

}  // namespace varnok

#endif
