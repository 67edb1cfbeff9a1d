/*
 * Does exact arithmetic on numbers held as 32-bit limbs, with 64-bit intermediates that carry
 * between limbs. Sums, products and quotients are first sized for the longest possible result and
 * then trimmed. compare() relies on that trimming, since it ranks by limb count before looking at
 * values. Zero is the empty vector.
 */
#include "natural.h"

#include <algorithm>

namespace varnok {

__extension__ typedef unsigned __int128 Wide;

Natural::Natural(Wide value) {
  for (; value != 0; value >>= 32) limbs_.push_back(static_cast<std::uint32_t>(value));
}

void Natural::trim() {
  while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
}

Natural operator+(const Natural& a, const Natural& b) {
  const std::vector<std::uint32_t>& longer = a.limbs_.size() >= b.limbs_.size() ? a.limbs_ : b.limbs_;
  const std::vector<std::uint32_t>& shorter = a.limbs_.size() >= b.limbs_.size() ? b.limbs_ : a.limbs_;
  Natural sum;
  sum.limbs_.resize(longer.size() + 1);
  std::uint64_t carry = 0;
  for (std::size_t k = 0; k < longer.size(); ++k) {
    carry += static_cast<std::uint64_t>(longer[k]) + (k < shorter.size() ? shorter[k] : 0);
    sum.limbs_[k] = static_cast<std::uint32_t>(carry);
    carry >>= 32;
  }
  sum.limbs_.back() = static_cast<std::uint32_t>(carry);
  sum.trim();
  return sum;
}

Natural operator*(const Natural& a, const Natural& b) {
  Natural product;
  if (a.limbs_.empty() || b.limbs_.empty()) return product;
  product.limbs_.assign(a.limbs_.size() + b.limbs_.size(), 0);
  for (std::size_t i = 0; i < a.limbs_.size(); ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < b.limbs_.size(); ++j) {
      // Cannot overflow: at most (2^32 - 1)^2 + 2 * (2^32 - 1) = 2^64 - 1.
      carry += static_cast<std::uint64_t>(a.limbs_[i]) * b.limbs_[j] + product.limbs_[i + j];
      product.limbs_[i + j] = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
    product.limbs_[i + b.limbs_.size()] = static_cast<std::uint32_t>(carry);
  }
  product.trim();
  return product;
}

Natural Natural::dividedBy(std::uint32_t divisor, std::uint32_t* remainder) const {
  Natural quotient;
  quotient.limbs_.resize(limbs_.size());
  std::uint64_t rest = 0;
  for (std::size_t k = limbs_.size(); k-- > 0;) {
    // rest is below divisor before the shift, so each quotient digit fits one limb.
    rest = (rest << 32) | limbs_[k];
    quotient.limbs_[k] = static_cast<std::uint32_t>(rest / divisor);
    rest %= divisor;
  }
  quotient.trim();
  if (remainder) *remainder = static_cast<std::uint32_t>(rest);
  return quotient;
}

int compare(const Natural& a, const Natural& b) {
  if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
  for (std::size_t k = a.limbs_.size(); k-- > 0;) {
    if (a.limbs_[k] != b.limbs_[k]) return a.limbs_[k] < b.limbs_[k] ? -1 : 1;
  }
  return 0;
}

// b must not be 0. Reducing a modulo b first lets Euclid's algorithm run in 32 bits. For a = 12
// and b = 18, y ends as the divisor 6 and the result is 12 * 3 = 36. A zero a gives 0.
Natural leastCommonMultiple(const Natural& a, std::uint32_t b) {
  std::uint32_t x = 0;
  a.dividedBy(b, &x);
  std::uint32_t y = b;
  while (x != 0) {
    const std::uint32_t t = y % x;
    y = x;
    x = t;
  }
  return a * Natural(b / y);
}

}  // namespace varnok
