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

template <int K> struct Order;

template <> struct Order<1> {
  using Geno = arma::vec;
  using Table = arma::vec;
  static Table build(const Geno& g, const arma::vec& s, double t) { return classOne(g, s, t); }
  static arma::vec evaluate(const Geno& g, const Table& r, const arma::vec& s) { return evalClassOne(g, r, s); }
  static arma::vec predict(const Geno& g, const Table& r) { return classifyOne(g, r); }
};

template <> struct Order<2> {
  using Geno = arma::mat;
  using Table = arma::mat;
  static Table build(const Geno& g, const arma::vec& s, double t) { return classTwo(g, s, t); }
  static arma::vec evaluate(const Geno& g, const Table& r, const arma::vec& s) { return evalClassTwo(g, r, s); }
  static arma::vec predict(const Geno& g, const Table& r) { return classifyTwo(g, r); }
};

template <> struct Order<3> {
  using Geno = arma::mat;
  using Table = arma::cube;
  static Table build(const Geno& g, const arma::vec& s, double t) { return classThree(g, s, t); }
  static arma::vec evaluate(const Geno& g, const Table& r, const arma::vec& s) { return evalClassThree(g, r, s); }
  static arma::vec predict(const Geno& g, const Table& r) { return classifyThree(g, r); }
};

template <> struct Order<4> {
  using Geno = arma::mat;
  using Table = arma::cube;
  static Table build(const Geno& g, const arma::vec& s, double t) { return classFour(g, s, t); }
  static arma::vec evaluate(const Geno& g, const Table& r, const arma::vec& s) { return evalClassFour(g, r, s); }
  static arma::vec predict(const Geno& g, const Table& r) { return classifyFour(g, r); }
};

}  // namespace varnok

#endif
