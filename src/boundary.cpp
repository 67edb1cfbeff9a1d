#include "boundary.h"

#include <functional>
#include <initializer_list>
#include <streambuf>
#include <string>

#include "interrupt.h"

namespace varnok {
namespace {

// Runs R API code so that an R error inside it (an allocation failure, a
// coercion warning turned into an error) unwinds the C++ frames of the call
// before R's error is resumed at the boundary.
SEXP guardedR(std::function<SEXP()> code) { return Rcpp::unwindProtect(code); }

bool isNumericType(SEXP x) {
  switch (TYPEOF(x)) {
  case REALSXP: case INTSXP: case LGLSXP: case CPLXSXP: case RAWSXP:
    return true;
  default:
    return false;
  }
}

// R objects may hold more elements than the matrix library's 32-bit counts
// can address; a view of such an object would silently wrap its indexes, so
// refuse it the way the matrix library refuses an oversized object (and
// before coercing it, which would copy it all).
void checkElementCount(R_xlen_t elements) {
  if (static_cast<double>(elements) > ARMA_MAX_UWORD) {
    arma::arma_stop_logic_error("Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
  }
}

SEXP asDoubles(SEXP x) {
  if (!isNumericType(x)) throw Rcpp::not_compatible("not compatible with REALSXP");
  checkElementCount(Rf_xlength(x));
  if (TYPEOF(x) == REALSXP) return x;
  return guardedR([x] { return Rf_coerceVector(x, REALSXP); });
}

SEXP asDoubleMatrix(SEXP x) {
  SEXP doubles = asDoubles(x);
  if (!Rf_isMatrix(doubles)) throw Rcpp::not_compatible("not a matrix");
  return doubles;
}

int extent(SEXP matrix, int which) {
  return INTEGER(Rf_getAttrib(matrix, R_DimSymbol))[which];
}

// A fresh double vector holding `n` doubles, with "dim" set when dims are given.
SEXP newArray(const double* data, arma::uword n, std::initializer_list<arma::uword> dims) {
  return guardedR([=] {
    SEXP value = PROTECT(Rf_allocVector(REALSXP, n));
    if (n > 0) std::copy(data, data + n, REAL(value));
    if (dims.size() > 0) {
      SEXP dim = PROTECT(Rf_allocVector(INTSXP, dims.size()));
      int k = 0;
      for (arma::uword d : dims) INTEGER(dim)[k++] = static_cast<int>(d);
      Rf_setAttrib(value, R_DimSymbol, dim);
      UNPROTECT(1);
    }
    UNPROTECT(1);
    return value;
  });
}

void assignValue(Rcpp::List& out, const char* name, SEXP value) {
  Rcpp::RObject kept(value);
  guardedR([&] {
    out[name] = kept;
    return R_NilValue;
  });
}

// Collects what the matrix library writes and hands it to R's error console
// when the library flushes (once per message), followed by an empty line.
class ConsoleEcho : public std::streambuf {
protected:
  int overflow(int c) override {
    if (c != traits_type::eof()) pending_ += static_cast<char>(c);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, n);
    return n;
  }
  int sync() override {
    if (!pending_.empty()) {
      REprintf("%s\n", pending_.c_str());
      pending_.clear();
    }
    return 0;
  }

private:
  std::string pending_;
};

}  // namespace

MatrixArg::MatrixArg(SEXP x)
    : storage(asDoubleMatrix(x)),
      view(REAL(storage), extent(storage, 0), extent(storage, 1), false, true) {}

VectorArg::VectorArg(SEXP x)
    : storage(asDoubles(x)), view(REAL(storage), Rf_xlength(storage), false, true) {}

int integerArg(SEXP x) {
  if (Rf_length(x) != 1) throw Rcpp::not_compatible("expecting a single value");
  switch (TYPEOF(x)) {
  case INTSXP:
    return INTEGER(x)[0];
  case REALSXP: case LGLSXP: case CPLXSXP: case RAWSXP:
    return INTEGER(guardedR([x] { return Rf_coerceVector(x, INTSXP); }))[0];
  default:
    throw Rcpp::not_compatible("not compatible with INTSXP");
  }
}

void assign(Rcpp::List& out, const char* name, const arma::vec& x) {
  assignValue(out, name, newArray(x.memptr(), x.n_elem, {x.n_elem, 1}));
}

void assign(Rcpp::List& out, const char* name, const arma::mat& x) {
  assignValue(out, name, newArray(x.memptr(), x.n_elem, {x.n_rows, x.n_cols}));
}

void assign(Rcpp::List& out, const char* name, const arma::cube& x) {
  // An array without elements always reports the extents 0 x 0 x 0.
  if (x.n_elem == 0) {
    assignValue(out, name, newArray(nullptr, 0, {0, 0, 0}));
  } else {
    assignValue(out, name, newArray(x.memptr(), x.n_elem, {x.n_rows, x.n_cols, x.n_slices}));
  }
}

void assign(Rcpp::List& out, const char* name, double x) {
  assignValue(out, name, newArray(&x, 1, {}));
}

void checkInterrupt() { Rcpp::checkUserInterrupt(); }

std::ostream& matrixLibraryConsole() {
  static ConsoleEcho echo;
  static std::ostream console(&echo);
  return console;
}

}  // namespace varnok
