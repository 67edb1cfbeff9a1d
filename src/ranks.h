// Combinations of SNPs by rank: how many there are, the one of a given rank,
// and the next one, all in the lexicographic order in which combn lists
// them (and the scans number them).
#ifndef VARNOK_RANKS_H
#define VARNOK_RANKS_H

#include <algorithm>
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

// No column skipped in a run.
constexpr std::uint32_t kNoSkip = 0xffffffffu;

// Combinations of consecutive ranks that share all but their last column:
// the first `length` columns at `prefix` (the anchor first when a scan is
// anchored, the others increasing), the last one every column of
// [first, end) other than `skip`, the first of them at rank `rank`.
struct RankRun {
  const std::uint32_t* prefix;
  unsigned length;
  std::uint32_t first, end;
  std::uint32_t skip;
  std::uint64_t rank;
};

// The combinations of `order` of `snps` columns whose ranks lie in
// [from, to), `to` clamped to their count, run by run in rank order. An
// anchored scan has only the combinations holding `anchor`, ranked by their
// other order - 1 columns (the anchor alone at order 1). Returns the number
// of combinations the runs hold.
template <class Visit>
std::uint64_t forEachInRange(std::uint32_t snps, unsigned order, bool anchored, std::uint32_t anchor,
                             std::uint64_t from, std::uint64_t to, Visit visit) {
  // The free columns: all, or those beside the anchor, numbered 0 .. n - 1.
  const std::uint32_t n = anchored ? snps - 1 : snps;
  const unsigned k = anchored ? order - 1 : order;
  to = std::min(to, combinationCount(n, k));
  if (from >= to) return 0;
  std::uint32_t prefix[4];
  if (k == 0) {
    visit(RankRun{prefix, 0, anchor, anchor + 1, kNoSkip, from});
    return 1;
  }
  auto column = [&](std::uint32_t x) { return anchored && x >= anchor ? x + 1 : x; };
  std::uint32_t t[4];
  unrank(from, n, k, t);
  const unsigned free = k - 1;  // free columns of the prefix, a tuple below n - 1
  std::uint32_t start = t[free];
  std::uint64_t rank = from;
  for (;;) {
    unsigned length = 0;
    if (anchored) prefix[length++] = anchor;
    for (unsigned j = 0; j < free; ++j) prefix[length++] = column(t[j]);
    const std::uint64_t end = std::min<std::uint64_t>(n, start + (to - rank));
    visit(RankRun{prefix, length, column(start), column(static_cast<std::uint32_t>(end - 1)) + 1,
                  anchored ? anchor : kNoSkip, rank});
    rank += end - start;
    if (rank >= to || free == 0 || !nextTuple(t, free, static_cast<std::int64_t>(n) - 1)) break;
    start = t[free - 1] + 1;
  }
  return rank - from;
}

}  // namespace varnok

#endif
