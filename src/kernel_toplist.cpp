#include "kernel_toplist.h"

namespace varnok {
namespace {

arma::vec slots(int topSize) {
  // The slot count is topSize + 1 taken as unsigned: below -1 that would be
  // billions of entries per vector, so refuse before asking for any memory.
  // The sum is formed unsigned, as the largest topSize overflows an int.
  if (topSize < -1) arma::arma_stop_bad_alloc("arma::memory::acquire(): out of memory");
  return arma::vec(static_cast<arma::uword>(topSize) + 1, arma::fill::zeros);
}

}  // namespace

TopList::TopList(int order, int topSize) : accuracy(slots(topSize)) {
  for (int j = 0; j < order; ++j) snps.push_back(slots(topSize));
}

void TopList::offer(double v, const std::vector<arma::uword>& columns) {
  arma::vec& a = accuracy;
  if (!(v > a(0))) return;  // also rejects NaN
  // Every access is bounds-checked: with topSize 0 the first shift reads past
  // the single (reserve) entry and fails.
  const arma::uword reserve = a.n_elem - 1;
  arma::uword p = 0;
  for (;;) {
    a(p) = a(p + 1);
    for (arma::vec& s : snps) s(p) = s(p + 1);
    if (v > a(p + 1) && p + 1 != reserve) ++p;
    else break;
  }
  a(p) = v;
  for (std::size_t j = 0; j < snps.size(); ++j) snps[j](p) = static_cast<double>(columns[j] + 1);
}

}  // namespace varnok
