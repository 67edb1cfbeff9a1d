// Armadillo as the package uses it: through RcppArmadillo, with its default
// 32-bit element counts and its bounds checks on. Every translation unit
// includes Armadillo through this header, so all of them agree on how a
// failure of the matrix library is echoed on R's console before it becomes
// an R error: an empty line, "error: " and the message, and an empty line.
#ifndef VARNOK_ARMADILLO_H
#define VARNOK_ARMADILLO_H

#include <ostream>

namespace varnok {
// R's error console, with an empty line after each message the matrix library writes.
std::ostream& matrixLibraryConsole();
}  // namespace varnok

#define ARMA_PRINT_EXCEPTIONS
#define ARMA_CERR_STREAM varnok::matrixLibraryConsole()

#include <RcppArmadillo.h>

#endif
