#include "risk_rule.h"

#include <cmath>

namespace varnok {

namespace {

std::int64_t greatestCommonDivisor(std::int64_t x, std::int64_t y) {
  while (y != 0) {
    const std::int64_t r = x % y;
    x = y;
    y = r;
  }
  return x;
}

// The largest ratio k / m of counts 0 <= k <= n, 0 < m <= n that `high`
// leaves low risk, in lowest terms: num / den, or -1 / 1 where it labels
// every such ratio high. The rule depends on the ratio alone, and grows with
// it: division rounds correctly, and rounding keeps order.
template <class High>
void largestLowRatio(double threshold, std::int64_t n, High high, std::int64_t& num, std::int64_t& den) {
  num = -1;
  den = 1;
  for (std::int64_t m = 1; m <= n; ++m) {
    const double guess = std::floor(threshold * static_cast<double>(m));
    std::int64_t k = guess < -1.0 ? -1 : guess > static_cast<double>(n) ? n : static_cast<std::int64_t>(guess);
    while (k >= 0 && high(k, m)) --k;
    while (k < n && !high(k + 1, m)) ++k;
    if (k * den > num * m) {
      num = k;
      den = m;
    }
  }
  const std::int64_t g = greatestCommonDivisor(num < 0 ? -num : num, den);
  num /= g;
  den /= g;
}

}  // namespace

RiskRule::RiskRule(double threshold, CellRule cellRule, std::uint64_t individuals)
    : threshold_(threshold), atOrAbove_(cellRule == CellRule::AtOrAbove) {
  const double limit = 2147483648.0;  // 2^31
  if (!std::isfinite(threshold) || individuals >= static_cast<std::uint64_t>(limit)) return;
  if (threshold == std::floor(threshold) && threshold >= -limit && threshold < limit) {
    // For counts below 2^31 and a 32-bit whole t the rounded quotient lands
    // on t only when the exact one does.
    a_ = static_cast<std::int64_t>(threshold);
    tie_ = atOrAbove_ ? 1 : 0;
  } else {
    const bool atOrAbove = atOrAbove_;
    largestLowRatio(threshold, static_cast<std::int64_t>(individuals),
                    [threshold, atOrAbove](std::int64_t k, std::int64_t m) {
                      const double ratio = static_cast<double>(k) / static_cast<double>(m);
                      return atOrAbove ? ratio >= threshold : ratio > threshold;
                    },
                    a_, b_);
    if (a_ >= static_cast<std::int64_t>(limit)) return;
  }
  exact_ = true;
  // Cases plus "other" and controls are at most N each.
  const std::int64_t most = static_cast<std::int64_t>(individuals), top = static_cast<std::int64_t>(limit);
  const std::int64_t magnitude = a_ < 0 ? -a_ : a_;
  narrow_ = b_ * most + tie_ < top && magnitude * most < top;
  if (narrow_) cut_ = {static_cast<std::int32_t>(a_), static_cast<std::int32_t>(b_), static_cast<std::int32_t>(tie_)};
}

}  // namespace varnok
