// The `mdrEnsemble` entry point: for every given SNP combination of one order,
// build its risk table on training data, label the test individuals with it
// and score it on their known status.
#include "r_boundary.h"
#include "interrupt.h"
#include "kernel_orders.h"

namespace {

using arma::uword;

struct EnsembleInput {
  const arma::mat& testGeno;
  const arma::mat& top;  // row i, columns 0..k-1: 0-based SNP columns of combination i
  const arma::mat& trainGeno;
  const arma::vec& testStatus;
  const arma::vec& trainStatus;
  double threshold;
};

// The columns of `geno` named by row i of `top`, in the row's order. Reading
// past the columns of `top` and selecting a column that `geno` lacks (or a
// non-finite or negative number) fail with the matrix library's index errors.
template <class Geno>
Geno combinationData(const arma::mat& geno, const arma::mat& top, uword i, uword order) {
  Geno data(geno.n_rows, order);
  for (uword j = 0; j < order; ++j) {
    const uword column = varnok::truncatedIndex(top(i, j));
    if (varnok::columnHasData(geno, column)) data.col(j) = geno.col(column);
  }
  return data;
}

template <int K>
void scoreCombinations(const EnsembleInput& in, arma::mat& labels, arma::mat& scores) {
  using Order = varnok::Order<K>;
  varnok::InterruptPoll poll;
  for (uword i = 0; i < in.top.n_rows; ++i) {
    const auto train = combinationData<typename Order::Geno>(in.trainGeno, in.top, i, K);
    const auto table = Order::build(train, in.trainStatus, in.threshold);
    const auto test = combinationData<typename Order::Geno>(in.testGeno, in.top, i, K);
    const arma::vec predicted = Order::predict(test, table);
    if (labels.n_rows > 0) labels.col(i) = predicted;
    scores.row(i) = Order::evaluate(test, table, in.testStatus).t();
    poll.spend(static_cast<double>(in.trainGeno.n_rows + in.testGeno.n_rows) * K);
  }
}

const char* const kLabelNames[] = {"classLableOne", "classLableTwo", "classLableThree", "classLableFour"};
const char* const kScoreNames[] = {"evalOne", "evalTwo", "evalThree", "evalFour"};

}  // namespace

extern "C" SEXP mdrEnsemble(SEXP testGenoArg, SEXP orderArg, SEXP testStatusArg, SEXP thresholdArg,
                            SEXP topArg, SEXP trainStatusArg, SEXP trainGenoArg) {
  VARNOK_BEGIN
  const varnok::MatrixArg testGeno(testGenoArg);
  const varnok::MatrixArg top(topArg);
  const varnok::MatrixArg trainGeno(trainGenoArg);
  const varnok::VectorArg testStatus(testStatusArg);
  const varnok::VectorArg trainStatus(trainStatusArg);
  const int order = varnok::integerArg(orderArg);
  const double threshold = varnok::integerArg(thresholdArg);
  const EnsembleInput in{testGeno.view, top.view, trainGeno.view,
                         testStatus.view, trainStatus.view, threshold};

  const uword nTest = in.testGeno.n_rows, m = in.top.n_rows;
  std::vector<arma::mat> labels, scores;
  for (int k = 0; k < 4; ++k) labels.emplace_back(nTest, m, arma::fill::zeros);
  for (int k = 0; k < 4; ++k) scores.emplace_back(m, 7, arma::fill::zeros);

  switch (order) {
  case 1: scoreCombinations<1>(in, labels[0], scores[0]); break;
  case 2: scoreCombinations<2>(in, labels[1], scores[1]); break;
  case 3: scoreCombinations<3>(in, labels[2], scores[2]); break;
  case 4: scoreCombinations<4>(in, labels[3], scores[3]); break;
  default: break;  // no order selected: nothing computed, `top` never read
  }

  Rcpp::List out;
  varnok::assign(out, "t", threshold);
  varnok::assign(out, "top", in.top);
  for (int k = 0; k < 4; ++k) varnok::assign(out, kLabelNames[k], labels[k]);
  for (int k = 0; k < 4; ++k) varnok::assign(out, kScoreNames[k], scores[k]);
  return out;
  VARNOK_END
}
