/*
 * Counts, for every key of order - 2 SNPs from `first` on and each SNP after the key, the
 * individuals of each class in each key cell under that last SNP's first two planes. The
 * constructor checks the size against a memory budget, lays the rows out one after another, cuts
 * the keys into parts and fills these on the workers. Both fill routines leave the same layout, in
 * which LaneWay finds the lower counts of a whole block of last SNPs side by side.
 */
#include "lower_tables.h"

#include <algorithm>

#include "interrupt.h"
#include "plane_layout.h"
#include "prefix_planes.h"
#include "ranks.h"
#include "workers.h"

namespace varnok {

LowerTables::LowerTables(const PackedSnps& snps, const CellCounter& counter, unsigned order, std::uint32_t first,
                         const SnpLanes& lanes, unsigned threads, unsigned startable) {
  if ((order != 3 && order != 4) || first >= snps.snps) return;
  const std::uint32_t p = snps.snps;
  keyLength_ = order - 2;
  prefixCells_ = cellsOf(keyLength_);
  const std::uint64_t entries = combinationCount(p - first, order - 1);
  const std::uint64_t entry = entrySize();
  // Each row's blocks hold at most kLanes - 1 entries more than it has.
  const std::uint64_t padding = combinationCount(p - first, keyLength_) * (kLanes - 1);
  // Dividing the budget, not multiplying the entries, keeps the comparison from overflowing.
  // Returning here leaves snps_, first_ and the rows unset.
  if (entries == 0 || entries + padding > kLowerTableBytes / (entry * sizeof(std::uint32_t))) return;
  snps_ = p;
  first_ = first;
  rowStart_.assign(keyLength_ == 1 ? p : static_cast<std::uint64_t>(p) * p, 0);

  // Every key and where its row starts, then the rows, in parts of about
  // equal numbers of entries.
  std::vector<Key> keys;
  Key key = {{first, first + 1}};
  // Counted in 32-bit values, not bytes; after the loop it is the size of the whole store.
  std::uint64_t offset = 0;
  do {
    rowStart_[rowOf(key.snps)] = offset;
    keys.push_back(key);
    offset += blocksAfter(key.snps[keyLength_ - 1]) * entry * kLanes;
  } while (nextTuple(key.snps, keyLength_, static_cast<std::int64_t>(p)));
  values_ = alignedIn(store_, offset, 32);
  // Up to eight parts per thread let the workers even out: 4 threads give 32 parts, or one per key
  // if there are fewer keys.
  const unsigned parts = threads <= 1 ? 1 : static_cast<unsigned>(std::min<std::uint64_t>(keys.size(), 8 * std::uint64_t(threads)));
  std::vector<std::size_t> partStart(parts + 1, keys.size());
  // A part starts at the first key whose row begins at or past its share. With rows at 0, 60 and
  // 90 of 100 values and two parts, the second starts at key 1. One long row can pass several
  // shares, which leaves empty parts.
  for (std::size_t k = 0, part = 0; k < keys.size() && part < parts; ++k) {
    while (part < parts && rowStart_[rowOf(keys[k].snps)] >= offset * part / parts) partStart[part++] = k;
  }
  partStart[0] = 0;
  // Parts own disjoint rows, so they write to values_ without locking.
  auto fillPart = [&](unsigned part, auto& poll) {
    const Key *from = keys.data() + partStart[part], *to = keys.data() + partStart[part + 1];
    if (lanes.empty()) fill(snps, counter, from, to, poll);
    else fillByBlocks(snps, counter, lanes, from, to, poll);
  };
  runPartsOrHere(parts, threads, fillPart, startable);
}

template <class Poll>
void LowerTables::fill(const PackedSnps& snps, const CellCounter& counter, const Key* begin, const Key* end,
                       Poll& poll) {
  PrefixPlanes prefix(snps);
  std::uint32_t counted[kClasses * kCellStride];
  for (const Key* key = begin; key != end; ++key) {
    prefix.set(key->snps, keyLength_);
    const std::uint32_t back = key->snps[keyLength_ - 1];
    std::uint32_t* row = values_ + rowStart_[rowOf(key->snps)];
    for (std::uint32_t last = back + 1; last < snps_; ++last) {
      counter.countAgainst(prefix.planes(), prefixCells_, snps.plane(last, 0), snps.wordsPerPlane, 2, snps.runs,
                           counted);
      std::uint32_t* out = row + (block(row, back, last) - row) + laneOf(last);
      for (unsigned c = 0; c < kClasses; ++c) {
        for (unsigned w = 0; w < 2; ++w) {
          for (unsigned x = 0; x < prefixCells_; ++x) {
            // Neighbouring cells lie kLanes apart: with 3 prefix cells and 8 lanes, c = 1, w = 0,
            // x = 2 lands at (2 * 3 + 2) * 8 = 64.
            out[((c * 2 + w) * prefixCells_ + x) * kLanes] = counted[c * kCellStride + w * prefixCells_ + x];
          }
        }
      }
      poll.spend(8.0 + 2.0 * prefixCells_ * snps.wordsPerPlane);
    }
  }
}

// The same counts a block of last SNPs at a time, straight into the block.
template <class Poll>
void LowerTables::fillByBlocks(const PackedSnps& snps, const CellCounter& counter, const SnpLanes& lanes,
                               const Key* begin, const Key* end, Poll& poll) {
  PrefixPlanes prefix(snps);
  unsigned cells[kMaxPrefixCells];
  // Every cell is counted here, empty ones too, so plane x is simply cell x.
  for (unsigned x = 0; x < prefixCells_; ++x) cells[x] = x;
  for (const Key* key = begin; key != end; ++key) {
    prefix.set(key->snps, keyLength_);
    const std::uint32_t back = key->snps[keyLength_ - 1];
    const std::uint32_t* row = values_ + rowStart_[rowOf(key->snps)];
    for (std::uint32_t first = back + 1; first < snps_;) {
      // A row may start or end inside a block: lasts 5 to 19 go as 3, 8 and 4.
      const unsigned count = std::min<std::uint32_t>(snps_ - first, kLanes - laneOf(first));
      std::uint32_t* out = values_ + (block(row, back, first) - values_);
      counter.countLanes(prefix.planes(), prefixCells_, cells, lanes.block(first / kLanes), lanes.stride(), snps.runs,
                         kClasses, laneOf(first), count, prefixCells_, out);
      // Charged per last SNP as in fill, so both routes report equal work.
      poll.spend(count * (8.0 + 2.0 * prefixCells_ * snps.wordsPerPlane));
      first += count;
    }
  }
}

}  // namespace varnok
