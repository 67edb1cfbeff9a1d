// The four search steps of the MDR scan: each examines the SNP combinations
// of one order, builds and scores the risk table of each on all individuals,
// writes the scores into the order's score matrix and offers every scored
// combination to the order's top list.
#ifndef VARNOK_MDR_SEARCH_H
#define VARNOK_MDR_SEARCH_H

#include "armadillo.h"
#include "kernel_toplist.h"

namespace varnok {

struct SearchInput {
  const arma::mat& geno;   // individuals x SNPs, read only
  const arma::vec& status;
  double threshold;
  bool anchored;           // only combinations whose first SNP is `anchor`
  arma::uword anchor;      // column of the anchor SNP (unchecked until a step runs)
};

// What a step fills: one row of scores per examined combination, and the list.
struct OrderResult {
  arma::mat scores;
  TopList top;
};

// The one- and two-SNP steps build every risk table into `tables` before
// scoring the first one; the three- and four-SNP steps keep one at a time.
void oneSnpStep(const SearchInput& in, arma::mat& tables, OrderResult& out);
void twoSnpStep(const SearchInput& in, arma::cube& tables, OrderResult& out);
void threeSnpStep(const SearchInput& in, OrderResult& out);
void fourSnpStep(const SearchInput& in, OrderResult& out);

}  // namespace varnok

#endif
