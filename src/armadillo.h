// Armadillo as the package uses it: through RcppArmadillo, with its default
// 32-bit element counts and its bounds checks on. Makevars defines
// ARMA_PRINT_EXCEPTIONS for every translation unit, so each failure of the
// matrix library is echoed on R's console before it becomes an R error.
#ifndef VARNOK_ARMADILLO_H
#define VARNOK_ARMADILLO_H

#include <RcppArmadillo.h>

#endif
