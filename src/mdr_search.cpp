#include "mdr_search.h"

#include <vector>

#include "interrupt.h"
#include "kernel_orders.h"

namespace varnok {
namespace {

using arma::uword;
using Combination = std::vector<uword>;

// Visits the combinations of `order` columns in examination order, numbering
// them from 0: in exhaustive mode every increasing tuple of distinct columns;
// in anchored mode the anchor followed by every increasing tuple of
// order - 1 columns (the anchor among them), in lexicographic order.
template <class Visit>
void forEachCombination(const SearchInput& in, uword order, Visit visit) {
  const uword p = in.geno.n_cols;
  const uword free = in.anchored ? order - 1 : order;
  if (free > p) return;
  Combination combination(order);
  const uword first = in.anchored ? 1 : 0;
  if (in.anchored) combination[0] = in.anchor;
  for (uword j = 0; j < free; ++j) combination[first + j] = j;

  InterruptPoll poll;
  for (uword r = 0;; ++r) {
    visit(r, combination);
    poll.spend(static_cast<double>(in.geno.n_rows) * order + 16);
    // Advance the free part to the next increasing tuple.
    uword j = free;
    while (j > 0 && combination[first + j - 1] == p - free + j - 1) --j;
    if (j == 0) return;
    ++combination[first + j - 1];
    for (uword k = j; k < free; ++k) combination[first + k] = combination[first + k - 1] + 1;
  }
}

// The genotype data of a combination: its columns of `geno`, in its order.
// Column copies are bounds-checked, which also rejects an anchor outside
// the genotype matrix before anything else happens.
void fillCombination(const arma::mat& geno, const Combination& c, arma::mat& data) {
  for (uword j = 0; j < c.size(); ++j) {
    if (columnHasData(geno, c[j])) data.col(j) = geno.col(c[j]);
  }
}

void writeScores(arma::mat& scores, uword row, const arma::vec& evaluation) {
  for (uword j = 0; j < evaluation.n_elem; ++j) scores(row, j) = evaluation(j);
}

// Build, score and offer each combination in turn, keeping no table.
template <int K>
void singlePassStep(const SearchInput& in, OrderResult& out, bool rowPerCombination) {
  arma::mat data(in.geno.n_rows, K);
  forEachCombination(in, K, [&](uword r, const Combination& c) {
    fillCombination(in.geno, c, data);
    const auto table = Order<K>::build(data, in.status, in.threshold);
    const arma::vec evaluation = Order<K>::evaluate(data, table, in.status);
    writeScores(out.scores, rowPerCombination ? r : 0, evaluation);
    out.top.offer(evaluation(6), c);
  });
}

}  // namespace

void oneSnpStep(const SearchInput& in, arma::mat& tables, OrderResult& out) {
  forEachCombination(in, 1, [&](uword, const Combination& c) {
    const arma::vec snp = columnHasData(in.geno, c[0]) ? arma::vec(in.geno.col(c[0])) : arma::vec();
    tables.row(c[0]) = classOne(snp, in.status, in.threshold).t();
  });
  forEachCombination(in, 1, [&](uword, const Combination& c) {
    const arma::vec table = tables.row(c[0]).t();
    const arma::vec snp = columnHasData(in.geno, c[0]) ? arma::vec(in.geno.col(c[0])) : arma::vec();
    const arma::vec evaluation = evalClassOne(snp, table, in.status);
    writeScores(out.scores, c[0], evaluation);
    out.top.offer(evaluation(6), c);
  });
}

// In anchored mode the pair (a, c2) is the c2-th examined, so the row of a
// pair is its examination number in both modes.
void twoSnpStep(const SearchInput& in, arma::cube& tables, OrderResult& out) {
  arma::mat data(in.geno.n_rows, 2);
  forEachCombination(in, 2, [&](uword r, const Combination& c) {
    fillCombination(in.geno, c, data);
    tables.slice(r) = classTwo(data, in.status, in.threshold);
  });
  forEachCombination(in, 2, [&](uword r, const Combination& c) {
    fillCombination(in.geno, c, data);
    const arma::mat table = tables.slice(r);
    const arma::vec evaluation = evalClassTwo(data, table, in.status);
    writeScores(out.scores, r, evaluation);
    out.top.offer(evaluation(6), c);
  });
}

void threeSnpStep(const SearchInput& in, OrderResult& out) { singlePassStep<3>(in, out, true); }

// Only the last four-SNP combination's scores are kept: the score matrix has
// a single row, so memory does not grow with the number of quadruples.
void fourSnpStep(const SearchInput& in, OrderResult& out) { singlePassStep<4>(in, out, false); }

}  // namespace varnok
