// The border with R, shared by the three .Call entry points: the argument
// kinds, the result list, and the guard that turns every C++ exception into
// an R error. Nothing past this header sees a SEXP.
#ifndef VARNOK_BOUNDARY_H
#define VARNOK_BOUNDARY_H

#include "armadillo.h"

// Entry points run between these two: any exception thrown inside, including
// those of Rcpp and Armadillo, unwinds every C++ object of the call and then
// becomes an R error carrying exactly its message.
#define VARNOK_BEGIN BEGIN_RCPP
#define VARNOK_END END_RCPP

namespace varnok {

// Numeric matrix argument: a fixed-size, read-only view of R's storage (no
// copy of a double matrix; other numeric types are coerced once by R).
struct MatrixArg {
  explicit MatrixArg(SEXP x);
  Rcpp::RObject storage;  // keeps a coerced copy alive for the call
  const arma::mat view;
};

// Numeric vector argument: length and doubles in storage order, read in place.
struct VectorArg {
  explicit VectorArg(SEXP x);
  Rcpp::RObject storage;
  const arma::vec view;
};

// Integer scalar argument: R's own conversion to a signed 32-bit integer;
// R's NA arrives as the most negative integer.
int integerArg(SEXP x);

// Result list: entries assigned by name, each value a fresh R double vector
// with only a "dim" attribute (none for a single double).
void assign(Rcpp::List& out, const char* name, const arma::vec& x);
void assign(Rcpp::List& out, const char* name, const arma::mat& x);
void assign(Rcpp::List& out, const char* name, const arma::cube& x);
void assign(Rcpp::List& out, const char* name, double x);

}  // namespace varnok

#endif
