// The genotype tables of every combination one SNP smaller than a scan's,
// counted once before the scan for the last SNP's genotypes 0 and 1. A
// combination's cells that hold a genotype 2 at a prefix SNP follow from
// them by inclusion and exclusion, so the scan counts only the cells whose
// every genotype is 0 or 1: 8 of 27 per last genotype pair at order 4.
#ifndef VARNOK_LOWER_TABLES_H
#define VARNOK_LOWER_TABLES_H

#include <cstdint>
#include <vector>

#include "bitplanes.h"
#include "cells.h"
#include "popcount.h"
#include "snp_lanes.h"

namespace varnok {

// Tables larger than this are not made; their scans count every cell.
constexpr std::uint64_t kLowerTableBytes = std::uint64_t(256) << 20;

// A tuple's entries are kept in blocks of kLanes last SNPs (those from
// kLanes x b to kLanes x b + kLanes - 1 form block b), value by value with
// the block's SNPs side by side, so that one vector holds one value of
// kLanes combinations that share their prefix. Blocks are 32-byte aligned.

class LowerTables {
public:
  LowerTables() = default;
  // For scans of `order` 3 or 4 whose combinations start at SNP `first` or
  // later: the tables of every increasing (order - 1)-tuple of SNPs from
  // `first` on. Empty for other orders, or past the size limit. A block of
  // last SNPs at a time where `lanes` is not empty. With more than one
  // thread, workers count them while the calling thread answers interrupts
  // (at most `startable` start, a test switch).
  LowerTables(const PackedSnps& snps, const CellCounter& counter, unsigned order, std::uint32_t first,
              const SnpLanes& lanes, unsigned threads = 1, unsigned startable = ~0u);
  bool empty() const { return values_ == nullptr; }
  LowerTables(const LowerTables&) = delete;  // values_ points into store_
  LowerTables& operator=(const LowerTables&) = delete;
  LowerTables(LowerTables&&) = default;
  LowerTables& operator=(LowerTables&&) = default;
  // SNPs before the last of a tuple, and the first SNP of any tuple.
  unsigned keyLength() const { return keyLength_; }
  std::uint32_t first() const { return first_; }
  // Prefix cells of a tuple's table: 3 for pairs, 9 for triples.
  unsigned prefixCells() const { return prefixCells_; }
  // Values of one tuple: class c, last genotype w, prefix cell x is value
  // (c * 2 + w) * prefixCells() + x.
  unsigned entrySize() const { return 2 * kClasses * prefixCells_; }
  // The tuple `key` (increasing, order - 2 SNPs from `first` on) followed by
  // each later SNP s: the blocks of its row, from that of key.back() + 1.
  const std::uint32_t* row(const std::uint32_t* key) const { return values_ + rowStart_[rowOf(key)]; }
  // The block of last SNP `last` in the row of a key whose last SNP is
  // `keyBack`: value v of `last` at block[v * kLanes + laneOf(last)].
  const std::uint32_t* block(const std::uint32_t* row, std::uint32_t keyBack, std::uint32_t last) const {
    return row + static_cast<std::uint64_t>(last / kLanes - (keyBack + 1) / kLanes) * entrySize() * kLanes;
  }
  static unsigned laneOf(std::uint32_t last) { return last % kLanes; }

private:
  struct Key {
    std::uint32_t snps[2];
  };
  std::uint64_t rowOf(const std::uint32_t* key) const {
    return keyLength_ == 1 ? key[0] : static_cast<std::uint64_t>(key[0]) * snps_ + key[1];
  }
  // Blocks of the row of a key whose last SNP is `keyBack`.
  std::uint64_t blocksAfter(std::uint32_t keyBack) const {
    return keyBack + 1 >= snps_ ? 0 : (snps_ + kLanes - 1) / kLanes - (keyBack + 1) / kLanes;
  }
  template <class Poll>
  void fill(const PackedSnps& snps, const CellCounter& counter, const Key* begin, const Key* end, Poll& poll);
  template <class Poll>
  void fillByBlocks(const PackedSnps& snps, const CellCounter& counter, const SnpLanes& lanes, const Key* begin,
                    const Key* end, Poll& poll);

  std::uint32_t snps_ = 0;
  std::uint32_t first_ = 0;
  unsigned keyLength_ = 0;
  unsigned prefixCells_ = 0;
  std::vector<std::uint64_t> rowStart_;  // by key: offset of its row in store_
  std::vector<std::uint32_t> store_;
  std::uint32_t* values_ = nullptr;  // 32-byte aligned, in store_
};

}  // namespace varnok

#endif
