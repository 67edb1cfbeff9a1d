/*
 * Counts combinations by a running product, and finds a tuple by skipping whole groups of ranks
 * that share a lower next value; r must be below C(n, k).
 */
#include "ranks.h"

namespace varnok {

std::uint64_t combinationCount(std::uint64_t n, unsigned k) {
  if (n < k) return 0;
  const std::uint64_t most = ~std::uint64_t(0);
  std::uint64_t c = 1;
  for (unsigned i = 1; i <= k; ++i) {
    const std::uint64_t factor = n - k + i;
    if (c > most / factor) return most;
    c = c * factor / i;  // exact: C(n - k + i, i) at every step
  }
  return c;
}

void unrank(std::uint64_t r, std::uint32_t n, unsigned k, std::uint32_t* t) {
  std::uint32_t x = 0;
  for (unsigned i = 0; i < k; ++i) {
    for (;;) {
      // With n = 4, k = 2, rank 4 skips the 3 tuples starting at 0 and ends at (1, 3).
      const std::uint64_t starting = combinationCount(n - 1 - x, k - 1 - i);
      if (r < starting) break;
      r -= starting;
      ++x;
    }
    t[i] = x++;
  }
}

}  // namespace varnok
