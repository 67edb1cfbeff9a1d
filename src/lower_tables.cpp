#include "lower_tables.h"

#include "interrupt.h"
#include "prefix_planes.h"
#include "ranks.h"

namespace varnok {

LowerTables::LowerTables(const PackedSnps& snps, const CellCounter& counter, unsigned order, std::uint32_t first) {
  if ((order != 3 && order != 4) || first >= snps.snps) return;
  const std::uint32_t p = snps.snps;
  keyLength_ = order - 2;
  prefixCells_ = cellsOf(keyLength_);
  const std::uint64_t entries = combinationCount(p - first, order - 1);
  const std::uint64_t entry = entrySize();
  if (entries == 0 || entries > kLowerTableBytes / (entry * sizeof(std::uint32_t))) return;
  snps_ = p;
  first_ = first;
  rowStart_.assign(keyLength_ == 1 ? p : static_cast<std::uint64_t>(p) * p, 0);
  store_.resize(entries * entry);

  PrefixPlanes prefix(snps);
  InterruptPoll poll;
  std::uint32_t counted[kClasses * kCellStride];
  std::uint32_t key[2] = {first, first + 1};
  if (keyLength_ == 2 && key[1] >= p) return;  // a single SNP from `first` on: no pair, so no row
  std::uint64_t offset = 0;
  do {
    rowStart_[keyLength_ == 1 ? key[0] : static_cast<std::uint64_t>(key[0]) * p + key[1]] = offset;
    prefix.set(key, keyLength_);
    for (std::uint32_t last = key[keyLength_ - 1] + 1; last < p; ++last) {
      counter.countAgainst(prefix.planes(), prefixCells_, snps.plane(last, 0), snps.wordsPerPlane, 2, snps.runs,
                           counted);
      std::uint32_t* out = store_.data() + offset;
      for (unsigned c = 0; c < kClasses; ++c) {
        for (unsigned w = 0; w < 2; ++w) {
          for (unsigned x = 0; x < prefixCells_; ++x) {
            out[(c * 2 + w) * prefixCells_ + x] = counted[c * kCellStride + w * prefixCells_ + x];
          }
        }
      }
      offset += entry;
      poll.spend(8.0 + 2.0 * prefixCells_ * snps.wordsPerPlane);
    }
  } while (nextTuple(key, keyLength_, static_cast<std::int64_t>(p)));
}

}  // namespace varnok
