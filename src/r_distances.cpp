// The `calcDistances` entry point: squared Euclidean distances between rows.
#include "r_boundary.h"
#include "cpu.h"
#include "distances.h"

namespace {

// The distance list of x, computed on the given CPU path straight into the
// R matrix that is returned.
SEXP distancesOnPath(SEXP xArg, varnok::CpuPath path) {
  const varnok::MatrixArg x(xArg);
  const arma::uword n = x.view.n_rows;
  // Every element is written: the upper triangle by the sums, the rest with 0.
  const varnok::ResultArray distances({n, n}, varnok::ResultArray::Content::Unset);
  arma::mat view(distances.data(), n, n, false, true);
  varnok::squaredDistances(x.view, view, path);
  Rcpp::List out;
  varnok::assign(out, "distMat", distances);
  return out;
}

}  // namespace

extern "C" SEXP calcDistances(SEXP xArg) {
  VARNOK_BEGIN
  return distancesOnPath(xArg, varnok::bestCpuPath());
  VARNOK_END
}

// For the tests: the same as calcDistances on a chosen CPU path (an integer:
// 0 plain C++, 1 SSE2, 2 AVX2, negative for the best), lowered to the best
// path this processor runs, so that every path can be compared with the others.
extern "C" SEXP calcDistancesOnPath(SEXP xArg, SEXP pathArg) {
  VARNOK_BEGIN
  const int requested = varnok::integerArg(pathArg);
  return distancesOnPath(xArg, varnok::chooseCpuPath(requested));
  VARNOK_END
}
