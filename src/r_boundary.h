// The border with R, shared by every .Call entry point (the three public
// ones and those of the package's R functions): the argument kinds, the
// result list, and the guard that turns every C++ exception into an R error.
// Nothing past this header sees a SEXP.
#ifndef VARNOK_R_BOUNDARY_H
#define VARNOK_R_BOUNDARY_H

#include <cstdint>
#include <initializer_list>

#include "armadillo.h"
#include "combinations.h"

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

// The test switch of how many worker threads may start: 0 or more.
unsigned startableArg(SEXP x);

// Double scalar argument: R's own conversion to a double.
double doubleArg(SEXP x);

// A combination rank given as a double: 0 or more, +Inf meaning "to the
// end"; anything else stops with `message`.
std::uint64_t rankArg(SEXP x, const char* message);

// The tie rule of a scan: "default", "high" or "low".
Ties tiesArg(SEXP x);

// The order of a scan's combinations: 1 to kMaxOrder.
unsigned orderArg(SEXP x);

// The anchor of a scan of `snps` packed SNPs: -1 for none (false), else a
// 0-based column, into `anchor` (true).
bool anchorArg(SEXP x, std::uint32_t snps, std::uint32_t& anchor);

// Worker threads: at least 1. Results are the same for any count, so a count
// far beyond any machine's cores is cut rather than starting that many threads.
unsigned threadsArg(SEXP x);

// Result list: entries assigned by name, each value a fresh R double vector
// with only a "dim" attribute (none for a single double).
void assign(Rcpp::List& out, const char* name, const arma::vec& x);
void assign(Rcpp::List& out, const char* name, const arma::mat& x);
void assign(Rcpp::List& out, const char* name, const arma::cube& x);
void assign(Rcpp::List& out, const char* name, double x);

// A fresh R double array of the given extents, all 0, that a computation
// fills in place before it joins a result list: no second copy of a large
// score or distance matrix. An array without elements has the extents
// 0 x 0 x 0 when it is given three. Too many elements for the matrix
// library's 32-bit counts, and memory R cannot give, are refused as the
// matrix library refuses them, with the same messages and console echo.
class ResultArray {
public:
  // Fresh memory is slow to write here; a computation that writes every
  // element may ask for the array without the zeros (Content::Unset).
  enum class Content { Zeros, Unset };
  explicit ResultArray(std::initializer_list<std::uint64_t> dims, Content content = Content::Zeros);
  double* data() const { return data_; }
  std::uint64_t rows() const { return rows_; }
  SEXP value() const { return value_; }

private:
  Rcpp::RObject value_;
  double* data_ = nullptr;
  std::uint64_t rows_ = 0;
};
void assign(Rcpp::List& out, const char* name, const ResultArray& x);

// Fresh R vectors, allocated so that an R error (no memory) unwinds the
// C++ frames of the call first; "dim" set on a vector in place; a named
// entry of a result list.
SEXP newVector(SEXPTYPE type, R_xlen_t n);
SEXP newIntegers(const std::int32_t* data, R_xlen_t n);
void setDim(SEXP value, std::initializer_list<std::uint64_t> dims);
void setDimNames(SEXP value, SEXP dimnames);  // checked by R, as `dimnames<-` checks
void assignValue(Rcpp::List& out, const char* name, SEXP value);

// A scan's top list: "snps" (1-based, m x order), "rank", "scores" (m x 7),
// "scanned"; with the attribute "unstarted" when threads could not start.
SEXP scanList(const ScanResult& result, unsigned order);

}  // namespace varnok

#endif
