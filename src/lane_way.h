// The lanes way of orders 3 and 4: a prefix counted against eight last SNPs
// at once from their interleaved planes, every or few cells, missing calls
// and lower blocks in lanes, and the eight tallied together.
#ifndef VARNOK_LANE_WAY_H
#define VARNOK_LANE_WAY_H

#include <cstdint>
#include <vector>

#include "popcount.h"
#include "prefix_state.h"
#include "risk_rule.h"
#include "snp_lanes.h"

namespace varnok {

// The lanes of last SNPs; inactive without them.
class LaneWay {
public:
  LaneWay(PrefixState& prefix, const SnpLanes* lanes);
  // Whether the combinations of the prefix can be tallied kLanes at a time.
  bool laneTallies(const RiskRule& rule) const {
    return lanes_ && rule.narrow() && p_.prefix.length() >= 2;
  }
  // The tallies of the prefix followed by each of lasts first .. first +
  // count - 1 (in one block: laneOf(first) + count <= kLanes) into lanes 0
  // to count - 1 of `batch`.
  void tallyLanes(std::uint32_t first, unsigned count, const RiskRule& rule, TallyBatch& batch);

private:
  bool missedInLane(std::uint32_t last, bool first);
  bool missedInLanes(std::uint32_t first, unsigned count);
  const std::uint32_t* const* lowerBlocks(std::uint32_t first, unsigned count);
  PrefixState& p_;
  // Lanes of combinations: their cells (laneCell), those missing at their
  // last SNPs (laneSlot) and the lower tables' blocks less those missing at
  // a prefix SNP, 32-byte aligned.
  const SnpLanes* lanes_;
  std::vector<std::uint32_t> laneStore_;
  unsigned laneClasses_ = kClasses;          // the classes that hold anybody come first
  std::uint32_t* laneCells_ = nullptr;
  std::uint32_t* laneMissed_ = nullptr;
  std::uint32_t* laneLower_[kMaxPrefix] = {};
  const std::uint32_t* lowerBlock_[kMaxPrefix] = {};
};

}  // namespace varnok

#endif
