// What the counting ways of a scorer share for the prefix of a run: its
// planes and the cells that hold anybody, the cells' counts, the plan of
// the few-cells way (the lower tables' rows, those missing at one prefix
// SNP) and the missing calls at a last SNP by prefix cell.
#ifndef VARNOK_PREFIX_STATE_H
#define VARNOK_PREFIX_STATE_H

#include <cstdint>
#include <vector>

#include "bitplanes.h"
#include "cells.h"
#include "cpu.h"
#include "lower_tables.h"
#include "popcount.h"
#include "prefix_planes.h"

namespace varnok {

// Which cells a scorer counts: the cheaper way for each prefix, every cell,
// or few cells wherever the prefix allows.
enum class CellWay { Cheapest, Every, Few };

// Taking the missing calls off the prefix cells' totals costs about as much
// per missing call as counting 32 words of a third plane (measured at N of
// 2000 and 10 000), so with more missing calls the third genotype is counted.
constexpr std::uint64_t kWordsPerMissedCall = 32;

// Whether few cells cost less than every cell for a prefix of `length` SNPs
// with `live` cells holding anybody and `missed` individuals missing at one
// prefix SNP.
bool fewCellsPay(unsigned length, unsigned live, std::uint64_t words, std::uint64_t missed, CpuPath path);

// A block of a lower table (2 x classes x prefix cells x kLanes values) is
// fetched into cache ahead of its use: the tables outgrow the caches, and a
// prefix's blocks are far from the last prefix's.
inline void prefetchBlock(const std::uint32_t* block, unsigned values) {
  constexpr unsigned kCacheLine = 64;
  const char* bytes = reinterpret_cast<const char*>(block);
  for (unsigned at = 0; at < values * sizeof(std::uint32_t); at += kCacheLine) __builtin_prefetch(bytes + at);
}

// The prefix cell of counted plane u of the few cells: bit j of u is the
// genotype (0 or 1) of prefix SNP j.
constexpr unsigned countedCell(unsigned u, unsigned length) {
  unsigned cell = 0;
  for (unsigned j = 0; j < length; ++j) cell += ((u >> j) & 1) * cellsOf(j);
  return cell;
}

// Those missing at the last SNP's calls [begin, end) of snps.missing, per
// class and slot of their genotype at the single prefix SNP `snp`
// (slotOf[genotype], kSpareSlot for a missing call or an empty cell):
// class c's at missed[c * kPrefixSlots + slot], added to.
void countMissedSingle(const PackedSnps& snps, std::uint32_t snp, const int* slotOf, std::uint64_t begin,
                       std::uint64_t end, std::uint32_t* missed);

// Prefix planes counted together against each last SNP, copied word by
// word into one interleaved block where the prefix has two or three SNPs.
class PlaneSet {
public:
  explicit PlaneSet(std::uint32_t wordsPerPlane);
  PlaneSet(const PlaneSet&) = delete;  // interleaved_ points into store_
  PlaneSet& operator=(const PlaneSet&) = delete;
  void clear() { planes_.clear(); }
  void add(const std::uint64_t* plane) { planes_.push_back(plane); }
  unsigned size() const { return static_cast<unsigned>(planes_.size()); }
  const std::uint64_t* const* planes() const { return planes_.data(); }
  // Counts from an interleaved copy, made when first counted from (scans
  // that count blocks of last SNPs never read it).
  void interleave() {
    useInterleaved_ = size() > 0;
    made_ = false;
  }
  void uninterleave() { useInterleaved_ = false; }
  // out[class * kCellStride + h * size() + j]: plane j AND genotype h of `last`.
  void count(const CellCounter& counter, const PackedSnps& snps, std::uint32_t last, unsigned genotypes,
             std::uint32_t* out) const;

private:
  std::uint32_t w_;
  std::vector<const std::uint64_t*> planes_;
  void makeInterleaved() const;
  bool useInterleaved_ = false;
  mutable bool made_ = false;
  std::vector<std::uint64_t> store_;
  std::uint64_t* interleaved_ = nullptr;  // 32-byte aligned
};

// The prefix of a run as every counting way sees it. Set once per prefix;
// the ways read it, and count the missing calls at a last SNP through it.
struct PrefixState {
  // `tables` (may be null) make the few-cells way possible for orders 3 and
  // 4; `prefetchLower` fetches a prefix's first lower blocks as it is set.
  PrefixState(const PackedSnps& snps, CpuPath path, const LowerTables* tables, CellWay way, bool prefetchLower);
  PrefixState(const PrefixState&) = delete;
  PrefixState& operator=(const PrefixState&) = delete;

  // Fixes the first `length` (0 to kMaxPrefix) columns of the combinations to come.
  void set(const std::uint32_t* columns, unsigned length);

  // Whether the last SNP's genotype 2 is counted rather than derived.
  bool countsAllGenotypes(std::uint32_t last) const;
  // Those missing at `last` (there are some), per class and prefix slot
  // (`slotOf`, m slots): class c's at missed[c * kPrefixSlots + slot].
  void countMissedAtLast(std::uint32_t last, const int* slotOf, unsigned m, std::uint32_t* missed);
  // Genotype 2 of the last SNP in `counted` from the slots' totals.
  void takeMissedOff(std::uint32_t last, const int* slotOf, const std::uint32_t* totals, unsigned m,
                     std::uint32_t* counted);
  // Those missing at prefix SNP i alone, by their genotype at `last`, off an
  // entry of the lower table of the prefix without SNP i (value v at
  // entry[v * Stride]); those with genotype 2 at `last`, or missing there, go
  // to `spare`.
  template <unsigned Stride>
  void takePrefixMissedOff(unsigned i, std::uint32_t last, unsigned lowerCells, std::uint32_t* entry,
                           std::uint32_t* spare) const {
    for (unsigned k = i == 0 ? 0 : missedEnd[i - 1]; k < missedEnd[i]; ++k) {
      const unsigned g = snps.genotypeAt(last, prefixMissed[k].position);
      --*(g < 2 ? entry + (prefixMissed[k].slot + g * lowerCells) * Stride : spare);
    }
  }

  PackedSnps snps;
  CellCounter counter;
  CpuPath path;
  CellWay way;
  PrefixPlanes prefix;
  PlaneSet live;                             // prefix planes holding anybody
  std::uint32_t liveCounts[kClasses * kMaxPrefixCells];  // their counts: class x kMaxPrefixCells + live index
  int liveOf[kPrefixSlots];                  // prefix cell -> index in live, -1 if empty
  unsigned liveCell[kMaxPrefixCells];        // index in live -> prefix cell
  std::uint32_t cellCounts[kClasses * kMaxPrefixCells];  // every prefix cell's counts, class by class
  int everyCellOf[kPrefixSlots];             // prefix cell -> itself
  // The few-cells way for the current prefix.
  const LowerTables* tables;
  bool fewCells = false;
  std::uint32_t prefixEnd = 0;               // lasts from here on can take it
  PlaneSet few;                              // prefix cells with genotypes 0 and 1 only
  unsigned fewCell[1u << kMaxPrefix];        // index in few -> prefix cell
  // Individuals missing at one prefix SNP, SNP by SNP (those of SNP i end at
  // missedEnd[i]): bit position, and class x 2 x lower cells + cell of the
  // lower table they are in.
  struct PrefixMissed {
    std::uint32_t position, slot;
  };
  std::vector<PrefixMissed> prefixMissed;
  std::uint32_t missedEnd[kMaxPrefix] = {0, 0, 0};
  const std::uint32_t* lowerRow[kMaxPrefix];   // the lower table row of the prefix without SNP i
  std::uint32_t lowerBack[kMaxPrefix];         // the last SNP of its key

private:
  bool fewCellsPossible() const;
  void planFewCells();
  void fillHeadCells();
  bool prefetchLower_;
  // The cell of the prefix without its last SNP (the head) for each call
  // missing at SNPs headFrom_ on, 0xff where the head misses it too: the
  // prefixes that share a head share these. Filled when first needed.
  std::vector<std::uint8_t> headCells_;
  std::uint32_t head_[kMaxPrefix - 1] = {0, 0};
  unsigned headLength_ = 0;
  bool headStale_ = true;
  std::uint32_t headFrom_ = 0;
};

}  // namespace varnok

#endif
