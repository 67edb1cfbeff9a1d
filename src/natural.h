// Unbounded non-negative integers, for the few exact comparisons of sums of
// ratios with different denominators that no fixed width holds (their
// common denominator grows with the number of distinct denominators).
#ifndef VARNOK_NATURAL_H
#define VARNOK_NATURAL_H

#include <cstdint>
#include <vector>

namespace varnok {

class Natural {
public:
  Natural() = default;
  __extension__ explicit Natural(unsigned __int128 value);

  friend Natural operator+(const Natural& a, const Natural& b);
  friend Natural operator*(const Natural& a, const Natural& b);
  // The quotient by a divisor that is not 0; `remainder` gets what is left.
  Natural dividedBy(std::uint32_t divisor, std::uint32_t* remainder = nullptr) const;
  // -1, 0 or 1 as a is less than, equal to or greater than b.
  friend int compare(const Natural& a, const Natural& b);

private:
  void trim();
  std::vector<std::uint32_t> limbs_;  // least significant first, no leading zero limb
};

// The least common multiple of a and b.
Natural leastCommonMultiple(const Natural& a, std::uint32_t b);

}  // namespace varnok

#endif
