// Which kernels serve each of the four interaction orders, over the shapes
// of their data and tables (kernel_shapes.h).
#ifndef VARNOK_KERNEL_ORDERS_H
#define VARNOK_KERNEL_ORDERS_H

#include "kernel_shapes.h"
#include "kernels.h"

namespace varnok {

// The three kernels of one order, with the shapes of their data and table.
template <int K, typename Shape<K>::Table (*Build)(typename Shape<K>::Geno, arma::vec, double),
          arma::vec (*Evaluate)(typename Shape<K>::Geno, typename Shape<K>::Table, arma::vec),
          arma::vec (*Predict)(typename Shape<K>::Geno, typename Shape<K>::Table)>
struct KernelSet : Shape<K> {
  using Geno = typename Shape<K>::Geno;
  using Table = typename Shape<K>::Table;
  static Table build(const Geno& g, const arma::vec& s, double t) { return Build(g, s, t); }
  static arma::vec evaluate(const Geno& g, const Table& r, const arma::vec& s) { return Evaluate(g, r, s); }
  static arma::vec predict(const Geno& g, const Table& r) { return Predict(g, r); }
};

template <int K> struct Order;
template <> struct Order<1> : KernelSet<1, classOne, evalClassOne, classifyOne> {};
template <> struct Order<2> : KernelSet<2, classTwo, evalClassTwo, classifyTwo> {};
template <> struct Order<3> : KernelSet<3, classThree, evalClassThree, classifyThree> {};
template <> struct Order<4> : KernelSet<4, classFour, evalClassFour, classifyFour> {};

}  // namespace varnok

#endif
