// What the four interaction orders share and where they differ: the shape of
// a combination's genotype data and risk table, and which kernels serve it.
#ifndef VARNOK_ORDERS_H
#define VARNOK_ORDERS_H

#include "kernels.h"

namespace varnok {

// Truncates a double toward zero into an index; values that have no index
// (-1 or less, NaN, infinities, 2^32 or more) give one that no vector, matrix
// or cube of the matrix library can hold, so the bounds check rejects them.
inline arma::uword truncatedIndex(double x) {
  return (x > -1.0 && x < 4294967296.0) ? static_cast<arma::uword>(x) : ARMA_MAX_UWORD;
}

// Selects column c of geno as the matrix library's col() does, failing with
// its message and echo when there is no such column. False when the matrix
// has no rows: a view of one of its columns would point at no memory, and
// there is nothing to copy anyway.
inline bool columnHasData(const arma::mat& geno, arma::uword c) {
  if (c >= geno.n_cols) arma::arma_stop_bounds_error("Mat::col(): index out of bounds");
  return geno.n_rows > 0;
}

// The three kernels of one order, with the shapes of their data and table.
template <class G, class T, T (*Build)(G, arma::vec, double), arma::vec (*Evaluate)(G, T, arma::vec),
          arma::vec (*Predict)(G, T)>
struct KernelSet {
  using Geno = G;
  using Table = T;
  static Table build(const Geno& g, const arma::vec& s, double t) { return Build(g, s, t); }
  static arma::vec evaluate(const Geno& g, const Table& r, const arma::vec& s) { return Evaluate(g, r, s); }
  static arma::vec predict(const Geno& g, const Table& r) { return Predict(g, r); }
};

template <int K> struct Order;
template <> struct Order<1> : KernelSet<arma::vec, arma::vec, classOne, evalClassOne, classifyOne> {};
template <> struct Order<2> : KernelSet<arma::mat, arma::mat, classTwo, evalClassTwo, classifyTwo> {};
template <> struct Order<3> : KernelSet<arma::mat, arma::cube, classThree, evalClassThree, classifyThree> {};
template <> struct Order<4> : KernelSet<arma::mat, arma::cube, classFour, evalClassFour, classifyFour> {};

}  // namespace varnok

#endif
