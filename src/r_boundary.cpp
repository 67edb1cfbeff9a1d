#include "r_boundary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <streambuf>
#include <string>

#include "interrupt.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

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
void checkElementCount(double elements) {
  if (elements > ARMA_MAX_UWORD) {
    arma::arma_stop_logic_error("Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
  }
}

SEXP asDoubles(SEXP x) {
  if (!isNumericType(x)) throw Rcpp::not_compatible("not compatible with REALSXP");
  checkElementCount(static_cast<double>(Rf_xlength(x)));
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

// A fresh vector of n doubles, or R_NilValue when R cannot obtain the
// memory (R's own error is caught, not raised).
SEXP tryNewDoubles(R_xlen_t n) {
  auto body = [](void* data) -> SEXP { return Rf_allocVector(REALSXP, *static_cast<const R_xlen_t*>(data)); };
  auto failed = [](SEXP, void*) -> SEXP { return R_NilValue; };
  return R_tryCatchError(body, &n, failed, nullptr);
}

// Asks the system to back the whole 2 MB stretches of a large result with
// large pages. The first write to fresh memory otherwise takes a page fault
// every 4 kB, which for a distance matrix of a few thousand individuals costs
// a good part of the computation. Only advice: the memory stays R's, and
// nothing changes where the system does not offer it.
void preferLargePages(double* data, std::size_t count) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const std::uintptr_t page = std::uintptr_t(1) << 21;
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t end = begin + count * sizeof(double);
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1), last = end & ~(page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)count;
#endif
}

}  // namespace

void assignValue(Rcpp::List& out, const char* name, SEXP value) {
  Rcpp::RObject kept(value);
  guardedR([&] {
    out[name] = kept;
    return R_NilValue;
  });
}

namespace {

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

unsigned startableArg(SEXP x) {
  const int startable = integerArg(x);
  if (startable < 0) Rcpp::stop("'startable' must be 0 or more");
  return static_cast<unsigned>(startable);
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

void setDimNames(SEXP value, SEXP dimnames) {
  Rcpp::RObject kept(value), names(dimnames);
  guardedR([&] {
    Rf_setAttrib(kept, R_DimNamesSymbol, names);
    return R_NilValue;
  });
}

SEXP newVector(SEXPTYPE type, R_xlen_t n) {
  return guardedR([=] { return Rf_allocVector(type, n); });
}

SEXP newIntegers(const std::int32_t* data, R_xlen_t n) {
  return guardedR([=] {
    SEXP value = Rf_allocVector(INTSXP, n);
    if (n > 0) std::copy(data, data + n, INTEGER(value));
    return value;
  });
}

void setDim(SEXP value, std::initializer_list<std::uint64_t> dims) {
  Rcpp::RObject kept(value);
  guardedR([&] {
    SEXP dim = PROTECT(Rf_allocVector(INTSXP, dims.size()));
    int k = 0;
    for (std::uint64_t d : dims) INTEGER(dim)[k++] = static_cast<int>(d);
    Rf_setAttrib(kept, R_DimSymbol, dim);
    UNPROTECT(1);
    return R_NilValue;
  });
}

std::uint64_t rankArg(SEXP x, const char* message) {
  const double r = doubleArg(x);
  if (!(r >= 0) || (std::isfinite(r) && r != std::floor(r))) Rcpp::stop(message);
  return r >= 18446744073709551615.0 ? ~std::uint64_t(0) : static_cast<std::uint64_t>(r);
}

Ties tiesArg(SEXP x) {
  if (TYPEOF(x) == STRSXP && Rf_xlength(x) == 1 && STRING_ELT(x, 0) != NA_STRING) {
    const std::string ties = CHAR(STRING_ELT(x, 0));
    if (ties == "default") return Ties::Default;
    if (ties == "high") return Ties::High;
    if (ties == "low") return Ties::Low;
  }
  Rcpp::stop("'ties' must be \"default\", \"high\" or \"low\"");
}

unsigned orderArg(SEXP x) {
  const int order = integerArg(x);
  if (order < 1 || order > static_cast<int>(kMaxOrder)) Rcpp::stop("'order' must be 1, 2, 3 or 4");
  return static_cast<unsigned>(order);
}

bool anchorArg(SEXP x, std::uint32_t snps, std::uint32_t& anchor) {
  const int column = integerArg(x);
  if (column < -1 || (column >= 0 && static_cast<std::uint32_t>(column) >= snps)) {
    Rcpp::stop("'anchor' must be -1 or a 0-based column of the packed genotypes");
  }
  anchor = column >= 0 ? static_cast<std::uint32_t>(column) : 0;
  return column >= 0;
}

unsigned threadsArg(SEXP x) {
  const int threads = integerArg(x);
  if (threads < 1) Rcpp::stop("'threads' must be at least 1");
  const int kMostThreads = 256;
  return static_cast<unsigned>(std::min(threads, kMostThreads));
}

double doubleArg(SEXP x) {
  if (Rf_length(x) != 1) throw Rcpp::not_compatible("expecting a single value");
  switch (TYPEOF(x)) {
  case REALSXP:
    return REAL(x)[0];
  case INTSXP: case LGLSXP: case CPLXSXP: case RAWSXP:
    return REAL(guardedR([x] { return Rf_coerceVector(x, REALSXP); }))[0];
  default:
    throw Rcpp::not_compatible("not compatible with REALSXP");
  }
}

ResultArray::ResultArray(std::initializer_list<std::uint64_t> dims, Content content) {
  double n = 1;
  for (std::uint64_t d : dims) n *= static_cast<double>(d);
  if (n > ARMA_MAX_UWORD) {
    arma::arma_stop_logic_error(dims.size() == 3
        ? "Cube::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD"
        : "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
  }
  const R_xlen_t count = static_cast<R_xlen_t>(n);
  rows_ = *dims.begin();
  value_ = tryNewDoubles(count);
  if (value_ == R_NilValue) arma::arma_stop_bad_alloc("arma::memory::acquire(): out of memory");
  data_ = REAL(value_);
  preferLargePages(data_, static_cast<std::size_t>(count));
  if (count > 0 && content == Content::Zeros) std::fill(data_, data_ + count, 0.0);
  if (count == 0 && dims.size() == 3) setDim(value_, {0, 0, 0});
  else setDim(value_, dims);
}

void assign(Rcpp::List& out, const char* name, const ResultArray& x) { assignValue(out, name, x.value()); }

SEXP scanList(const ScanResult& result, unsigned order) {
  const std::uint64_t m = result.top.size();
  std::vector<std::int32_t> snps(m * order);
  std::vector<double> ranks(m), scores(m * kScores);
  for (std::uint64_t r = 0; r < m; ++r) {
    const RankedEntry& e = result.top[r];
    for (unsigned j = 0; j < order; ++j) snps[r + j * m] = static_cast<std::int32_t>(e.columns[j] + 1);
    ranks[r] = static_cast<double>(e.rank);
    for (unsigned j = 0; j < kScores; ++j) scores[r + j * m] = e.scores[j];
  }
  Rcpp::List out;
  Rcpp::RObject snpMatrix(newIntegers(snps.data(), snps.size()));
  setDim(snpMatrix, {m, order});
  assignValue(out, "snps", snpMatrix);
  assignValue(out, "rank", newArray(ranks.data(), static_cast<arma::uword>(m), {}));
  assignValue(out, "scores", newArray(scores.data(), static_cast<arma::uword>(m * kScores), {static_cast<arma::uword>(m), kScores}));
  assign(out, "scanned", static_cast<double>(result.scanned));
  // Threads the system refused, so that the caller can say so; results do
  // not depend on them.
  if (result.unstarted > 0) {
    guardedR([&] {
      SEXP count = PROTECT(Rf_ScalarReal(static_cast<double>(result.unstarted)));
      Rf_setAttrib(out, Rf_install("unstarted"), count);
      UNPROTECT(1);
      return R_NilValue;
    });
  }
  return out;
}

}  // namespace varnok
