// Combinations of SNPs by rank: how many there are, the one of a given rank,
// and the next one, all in the lexicographic order in which combn lists
// them (and the scans number them).
#ifndef VARNOK_RANKS_H
#define VARNOK_RANKS_H

#include <cstdint>

namespace varnok {

// Number of ways to pick k of n, saturated at 2^64 - 1.
std::uint64_t combinationCount(std::uint64_t n, unsigned k);

// The tuple `t` of rank r among the increasing k-tuples of values below n.
void unrank(std::uint64_t r, std::uint32_t n, unsigned k, std::uint32_t* t);

// Steps the increasing tuple `t` of `length` values below `universe` to the
// next one; false (and `t` unchanged) after the last.
inline bool nextTuple(std::uint32_t* t, unsigned length, std::int64_t universe) {
  for (unsigned i = length; i-- > 0;) {
    if (static_cast<std::int64_t>(t[i]) < universe - length + i) {
      ++t[i];
      for (unsigned k = i + 1; k < length; ++k) t[k] = t[k - 1] + 1;
      return true;
    }
  }
  return false;
}

}  // namespace varnok

#endif
