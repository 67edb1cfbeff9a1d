// The `calcDistances` entry point: squared Euclidean distances between rows.
#include "boundary.h"
#include "interrupt.h"

namespace {

using arma::uword;

// Upper triangle and diagonal of the squared distances between the rows of x;
// the lower triangle stays 0. Each entry adds its squared differences one at
// a time in increasing column order (no fused multiply-add: -ffp-contract=off),
// so results are the same on every platform. The loops run down each column
// of x, which R stores contiguously, while every entry keeps that order.
arma::mat squaredDistances(const arma::mat& x) {
  const uword n = x.n_rows, p = x.n_cols;
  arma::mat d(n, n, arma::fill::zeros);
  arma::vec sums(n);
  varnok::InterruptPoll poll;
  for (uword i = 0; i < n; ++i) {
    sums.zeros();
    for (uword l = 0; l < p; ++l) {
      const double* column = x.colptr(l);
      const double xi = column[i];
      for (uword k = i; k < n; ++k) {
        const double diff = xi - column[k];
        sums[k] = sums[k] + diff * diff;
      }
    }
    for (uword k = i; k < n; ++k) d.at(i, k) = sums[k];
    poll.spend(static_cast<double>(n - i) * (p + 1));
  }
  return d;
}

}  // namespace

extern "C" SEXP calcDistances(SEXP xArg) {
  VARNOK_BEGIN
  const varnok::MatrixArg x(xArg);
  const arma::mat distances = squaredDistances(x.view);
  Rcpp::List out;
  varnok::assign(out, "distMat", distances);
  return out;
  VARNOK_END
}
