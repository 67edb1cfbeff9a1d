// Ranked top list of one interaction order: the balanced accuracies of the
// best combinations seen so far, in ascending order, with their SNP numbers.
#ifndef VARNOK_KERNEL_TOPLIST_H
#define VARNOK_KERNEL_TOPLIST_H

#include <vector>

#include "armadillo.h"

namespace varnok {

struct TopList {
  // topSize ranked slots plus one reserve slot that is never written. A
  // topSize of -1 gives vectors without entries; -2 or less fails at once
  // with the matrix library's allocation failure.
  TopList(int order, int topSize);

  // Offers a combination (its column numbers) with its balanced accuracy. It
  // enters only above the lowest ranked accuracy and settles below earlier
  // equals, pushing out the lowest entry.
  void offer(double accuracy, const std::vector<arma::uword>& columns);

  arma::vec accuracy;
  std::vector<arma::vec> snps;  // snps[j]: SNP number (column + 1) of each slot's j-th SNP
};

}  // namespace varnok

#endif
