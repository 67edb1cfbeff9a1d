#include "lane_way.h"

#include "plane_layout.h"

#include <algorithm>

namespace varnok {

LaneWay::LaneWay(PrefixState& prefix, const SnpLanes* lanes) : p_(prefix), lanes_(lanes) {
  // Cells, missed calls and three lower blocks, each a whole number of
  // 32-byte vectors.
  constexpr unsigned lowerLanes = 2 * kClasses * cellsOf(kMaxPrefix - 1) * kLanes;
  laneCells_ = alignedIn(laneStore_, kLaneTable + kLaneSlots + kMaxPrefix * lowerLanes, 32);
  laneMissed_ = laneCells_ + kLaneTable;
  for (unsigned i = 0; i < kMaxPrefix; ++i) laneLower_[i] = laneMissed_ + kLaneSlots + i * lowerLanes;
  laneClasses_ = p_.snps.runs.words[kOther] == 0 ? kOther : kClasses;
}

// Those missing at `last`, by prefix cell, into its lane; the other lanes
// are emptied first where no earlier lane had any (`before` false). Whether
// it has any.
bool LaneWay::missedInLane(std::uint32_t last, bool before) {
  if (p_.snps.missingBegin(last) == p_.snps.missingEnd(last)) return false;
  const unsigned cells = p_.prefix.cells(), lane = laneOf(last);
  if (!before) std::fill(laneMissed_, laneMissed_ + kLaneSlots, 0u);
  std::uint32_t missed[kClasses * kPrefixSlots];
  p_.countMissedAtLast(last, p_.everyCellOf, cells, missed);
  for (unsigned c = 0; c < kClasses; ++c) {
    for (unsigned x = 0; x < cells; ++x) laneMissed_[laneSlot(c, x) + lane] = missed[c * kPrefixSlots + x];
  }
  return true;
}

namespace {

// What counting one word of a block of lanes against a prefix plane costs, in
// words of AND + popcount: one 512-bit vector with AVX-512, two nibble
// lookups of 256 bits with AVX2 (measured at N of 500 to 2000), a word per
// lane on the other paths.
std::uint64_t wordsPerLaneWord(CpuPath path) {
  switch (path) {
    case CpuPath::Avx512: return 1;
    case CpuPath::Avx2: return 5;
    default: return kLanes;
  }
}

}  // namespace

// Those missing at lasts first .. first + count - 1 into laneMissed_, by
// prefix cell; false where there are none. Many are counted from the
// block's plane of missing calls, a few looked up one by one.
bool LaneWay::missedInLanes(std::uint32_t first, unsigned count) {
  const std::uint64_t calls = p_.snps.missingEnd(first + count - 1) - p_.snps.missingBegin(first);
  if (calls == 0) return false;
  const std::uint64_t counting =
      static_cast<std::uint64_t>(p_.live.size()) * p_.snps.wordsPerPlane * wordsPerLaneWord(p_.path);
  if (calls * kWordsPerMissedCall <= counting) {
    bool missed = false;
    for (unsigned k = 0; k < count; ++k) missed = missedInLane(first + k, missed) || missed;
    return missed;
  }
  p_.counter.countLaneMissing(p_.live.planes(), p_.live.size(), p_.liveCell, lanes_->missing(first / kLanes),
                              p_.snps.runs, laneClasses_, laneOf(first), count, kMaxPrefixCells, laneMissed_);
  // Cells that hold nobody miss nobody.
  for (unsigned x = 0; x < p_.prefix.cells(); ++x) {
    if (p_.liveOf[x] >= 0) continue;
    for (unsigned c = 0; c < laneClasses_; ++c) std::fill_n(laneMissed_ + laneSlot(c, x), kLanes, 0u);
  }
  return true;
}

// The blocks of the lower tables that hold lasts first .. first + count - 1,
// copied where those missing at one prefix SNP are taken off; the next
// blocks are fetched meanwhile.
const std::uint32_t* const* LaneWay::lowerBlocks(std::uint32_t first, unsigned count) {
  const unsigned length = p_.prefix.length(), lowerCells = p_.tables->prefixCells();
  const unsigned values = p_.tables->entrySize() * kLanes, lane = laneOf(first);
  for (unsigned i = 0; i < length; ++i) {
    const std::uint32_t* block = p_.tables->block(p_.lowerRow[i], p_.lowerBack[i], first);
    lowerBlock_[i] = block;
    if (lane + count == kLanes && first + count < p_.snps.snps) prefetchBlock(block + values, values);
    if (p_.missedEnd[i] == (i == 0 ? 0 : p_.missedEnd[i - 1])) continue;
    std::copy(block, block + values, laneLower_[i]);
    std::uint32_t spare = 0;
    for (unsigned k = 0; k < count; ++k) {
      p_.takePrefixMissedOff<kLanes>(i, first + k, lowerCells, laneLower_[i] + lane + k, &spare);
    }
    lowerBlock_[i] = laneLower_[i];
  }
  return lowerBlock_;
}

void LaneWay::tallyLanes(std::uint32_t first, unsigned count, const RiskRule& rule, TallyBatch& batch) {
  const unsigned cells = p_.prefix.cells();
  const bool fewCells = p_.fewCells && first >= p_.prefixEnd;
  if (!fewCells) {
    // Cells that hold nobody are never counted.
    for (unsigned x = 0; x < cells; ++x) {
      if (p_.liveOf[x] >= 0) continue;
      for (unsigned c = 0; c < laneClasses_; ++c) {
        for (unsigned w = 0; w < 2; ++w) std::fill_n(laneCells_ + laneCell(c, w, x), kLanes, 0u);
      }
    }
  }
  const PlaneSet& set = fewCells ? p_.few : p_.live;
  p_.counter.countLanes(set.planes(), set.size(), fewCells ? p_.fewCell : p_.liveCell, lanes_->block(first / kLanes),
                      lanes_->stride(), p_.snps.runs, laneClasses_, laneOf(first), count, kMaxPrefixCells, laneCells_);
  const bool missed = missedInLanes(first, count);
  if (fewCells) p_.counter.deriveLanes(laneCells_, p_.prefix.length(), lowerBlocks(first, count), laneClasses_);
  alignas(32) std::int32_t out[4 * kLanes];
  p_.counter.tallyLanes(laneCells_, cells, p_.cellCounts, missed ? laneMissed_ : nullptr, laneClasses_,
                      rule.cut(), out);
  const unsigned lane = laneOf(first);
  for (unsigned k = 0; k < count; ++k) {
    batch.tp[k] = out[lane + k];
    batch.fp[k] = out[kLanes + lane + k];
    batch.cases[k] = out[2 * kLanes + lane + k];
    batch.controls[k] = out[3 * kLanes + lane + k];
  }
}

}  // namespace varnok
