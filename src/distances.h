// Squared Euclidean distances between the rows of a matrix (individuals
// described by their genotype codes, or any numeric observations).
#ifndef VARNOK_DISTANCES_H
#define VARNOK_DISTANCES_H

#include "armadillo.h"
#include "cpu.h"

namespace varnok {

// Fills the n x n matrix d for the n rows of x: d(i, k) for i <= k is the sum
// over the columns l = 0, 1, ... of (x(i, l) - x(k, l))^2, every difference,
// square and sum rounded to double, added one at a time in column order; d
// below the diagonal is 0. Every path gives the same bits, missing values
// included: where a running sum and a new square are both NaN, the sum takes
// the square's NaN (as the one-pair-at-a-time loop always has).
void squaredDistances(const arma::mat& x, arma::mat& d, CpuPath path);

}  // namespace varnok

#endif
