// The shape of a combination's genotype data and risk table at each of the
// four interaction orders, and the index rules the kernels and their callers
// share.
#ifndef VARNOK_KERNEL_SHAPES_H
#define VARNOK_KERNEL_SHAPES_H

#include "armadillo.h"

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

// One SNP's data are a vector; a table is a vector of three cells, a 3 x 3
// matrix for pairs, and a cube (3 x 3 x 3, or 3 x 3 x 9 for quadruples).
template <int K> struct Shape;
template <> struct Shape<1> { using Geno = arma::vec; using Table = arma::vec; };
template <> struct Shape<2> { using Geno = arma::mat; using Table = arma::mat; };
template <> struct Shape<3> { using Geno = arma::mat; using Table = arma::cube; };
template <> struct Shape<4> { using Geno = arma::mat; using Table = arma::cube; };

}  // namespace varnok

#endif
