// The cell rule in integers: when a genotype cell is high risk, and the
// tally of a combination's cells under it.
#ifndef VARNOK_RISK_RULE_H
#define VARNOK_RISK_RULE_H

#include <cstdint>

#include "cells.h"
#include "popcount.h"

namespace varnok {

// When a genotype cell is high risk: cases / controls held against the
// threshold by the cell rule, as the kernels compare. Where integers give
// the same answer (see high()) they avoid a division per cell: for a whole
// threshold t, cases against t x controls; for any other, against a / b,
// the largest ratio of counts up to N that the rule leaves low risk (no
// ratio of such counts lies between it and the smallest one it labels high).
class RiskRule {
public:
  RiskRule(double threshold, CellRule cellRule, std::uint64_t individuals);
  bool high(std::uint64_t cases, std::uint64_t controls) const {
    if (exact_) {
      // Counts below 2^31, |a| and b too: the products fit 64 bits. The
      // empty cell (0 / 0 is NaN) is never high risk; it holds nobody, so
      // only its label depends on it.
      const std::int64_t over = b_ * static_cast<std::int64_t>(cases) + tie_;
      return (over > a_ * static_cast<std::int64_t>(controls)) & ((cases | controls) != 0);
    }
    const double ratio = static_cast<double>(cases) / static_cast<double>(controls);
    return atOrAbove_ ? ratio >= threshold_ : ratio > threshold_;
  }

  // Whether the kernels' 32-bit form of the rule (cut()) holds for every
  // cell that holds anybody.
  bool narrow() const { return narrow_; }
  const CellCut& cut() const { return cut_; }

private:
  double threshold_;
  bool atOrAbove_;
  bool exact_ = false;
  bool narrow_ = false;
  std::int64_t a_ = 0, b_ = 1, tie_ = 0;  // high where b x cases + tie > a x controls
  CellCut cut_ = {0, 1, 0};
};

// True and false positives, cases and controls of the cells added so far.
// Labels are unpredictable, so they select by mask rather than by branch.
struct CellTally {
  std::uint64_t tp = 0, fp = 0, cases = 0, controls = 0;
  void add(const RiskRule& rule, std::uint64_t casesIn, std::uint64_t otherIn, std::uint64_t controlsIn) {
    const std::uint64_t high = -static_cast<std::uint64_t>(rule.high(casesIn + otherIn, controlsIn));
    tp += casesIn & high;
    fp += controlsIn & high;
    cases += casesIn;
    controls += controlsIn;
  }
  void store(std::uint64_t* out) const {
    out[0] = tp;
    out[1] = fp;
    out[2] = cases;
    out[3] = controls;
  }
};

}  // namespace varnok

#endif
