// The `mdr` entry point: an exhaustive or anchored MDR scan of all SNP
// combinations up to a chosen order, scored on the same individuals.
// Two paths give the same list: the kernels, combination by combination, and
// the bit-plane engine, taken only where it is provably the same.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "bitplanes.h"
#include "r_boundary.h"
#include "mdr_step.h"
#include "ranks.h"
#include "mdr_search.h"

namespace {

using arma::uword;
using varnok::OrderResult;

const char* const kOrderWord[] = {"", "One", "Two", "Three", "Four"};

// Number of ways to pick k of p columns, saturated just above the matrix
// library's element limit (anything that large is refused anyway).
std::uint64_t choose(std::uint64_t p, unsigned k) {
  const std::uint64_t cap = std::uint64_t(1) << 32;
  return std::min(varnok::combinationCount(p, k), cap);
}

// An extent beyond 32 bits is clamped to the largest one; the other extents
// of every object here are at least 3, so the matrix library then refuses
// the request with its own size message before taking any memory.
uword extent(std::uint64_t n) { return n > ARMA_MAX_UWORD ? ARMA_MAX_UWORD : static_cast<uword>(n); }

// The score matrix (rows of seven scores) and top list of one order, all 0.
std::unique_ptr<OrderResult> newOrder(int order, std::uint64_t scoreRows, int topSize) {
  arma::mat scores(extent(scoreRows), 7, arma::fill::zeros);
  return std::unique_ptr<OrderResult>(new OrderResult{std::move(scores), varnok::TopList(order, topSize)});
}

// P x 7 x folds zeros. Negative folds wrap to a huge slice count, which the
// size check refuses when P >= 1; without elements the array is 0 x 0 x 0,
// so no slice table is set up for a slice count that only wrapped.
arma::cube crossValidationArray(std::uint64_t p, int folds) {
  if (p == 0 || folds == 0) return arma::cube();
  return arma::cube(extent(p), 7, static_cast<uword>(folds), arma::fill::zeros);
}

struct Settings {
  int maxOrder;   // clamped to 1..4
  double threshold;
  int folds;
  int topSize;
  int anchorSnp;  // 0: exhaustive mode
};

// The entries of one order: its classifier (orders 1 and 2), score matrix and
// top list. `Scores` is the kernel path's matrix or the engine's R array.
template <class Scores>
void assignOrder(Rcpp::List& out, int order, const Scores& scores, const varnok::TopList& top,
                 const Settings& s) {
  const std::string word = kOrderWord[order];
  if (order <= 2) varnok::assign(out, ("classifier" + word).c_str(), s.threshold);
  varnok::assign(out, ("eval" + word).c_str(), scores);
  varnok::assign(out, ("top" + word + "Prec").c_str(), top.accuracy);
  for (int j = 0; j < order; ++j) {
    const std::string index = "top" + word + "Index" + (order == 1 ? "" : std::to_string(j + 1));
    varnok::assign(out, index.c_str(), top.snps[j]);
  }
}

struct Arguments {
  SEXP geno, maxOrder, status, threshold, folds, topSize, anchorSnp;
};

// What `mdr` holds once its arguments are converted, in their order.
struct Converted {
  explicit Converted(const Arguments& a)
      : geno(a.geno), status(a.status) {
    s.maxOrder = std::min(std::max(varnok::integerArg(a.maxOrder), 1), 4);
    s.threshold = varnok::integerArg(a.threshold);
    s.folds = varnok::integerArg(a.folds);
    s.topSize = varnok::integerArg(a.topSize);
    s.anchorSnp = varnok::integerArg(a.anchorSnp);
  }
  const varnok::MatrixArg geno;
  const varnok::VectorArg status;
  Settings s;
};

std::uint64_t pairRows(std::uint64_t p) { return choose(p, 2) + 1; }  // one spare row, never written
std::uint64_t tripleRows(std::uint64_t p, bool anchored) {
  // Anchored mode examines C(P, 2) triples, more than C(P, 3) for P < 5.
  return anchored ? std::max(choose(p, 3), choose(p, 2)) : choose(p, 3);
}

SEXP kernelPath(const Converted& c) {
  const Settings& s = c.s;
  const arma::mat& genoView = c.geno.view;
  const std::uint64_t p = genoView.n_cols;
  const bool anchored = s.anchorSnp != 0;
  const varnok::SearchInput in{genoView, c.status.view, s.threshold, anchored, static_cast<uword>(s.anchorSnp)};

  arma::mat oneSnpTables(extent(p), 3, arma::fill::zeros);
  const std::unique_ptr<OrderResult> one = newOrder(1, p, s.topSize);
  const arma::cube cvTrain = crossValidationArray(p, s.folds);
  const arma::cube cvTest = crossValidationArray(p, s.folds);
  if (s.folds == 0) varnok::oneSnpStep(in, oneSnpTables, *one);

  // Higher orders allocate only what they use, so a one-SNP scan of many
  // SNPs does not pay for the pair and triple score matrices.
  std::unique_ptr<OrderResult> two, three, four;
  if (s.maxOrder >= 2) {
    const bool pairStepRuns = anchored || s.folds == 0;
    arma::cube pairTables;
    if (pairStepRuns) pairTables.zeros(3, 3, extent(pairRows(p)));
    two = newOrder(2, pairRows(p), s.topSize);
    if (pairStepRuns) varnok::twoSnpStep(in, pairTables, *two);
  }
  if (s.maxOrder >= 3) {
    three = newOrder(3, tripleRows(p, anchored), s.topSize);
    varnok::threeSnpStep(in, *three);
  }
  if (s.maxOrder >= 4) {
    four = newOrder(4, 1, s.topSize);
    varnok::fourSnpStep(in, *four);
  }

  Rcpp::List out;
  assignOrder(out, 1, one->scores, one->top, s);
  if (two) assignOrder(out, 2, two->scores, two->top, s);
  if (three) assignOrder(out, 3, three->scores, three->top, s);
  if (four) assignOrder(out, 4, four->scores, four->top, s);
  varnok::assign(out, "evalOneCVTrain", cvTrain);
  varnok::assign(out, "evalOneCVTest", cvTest);
  return out;
}

// The engine gives the kernel path's list exactly when nothing on that path
// can fail and every code is a genotype or missing: the kernels then see the
// same cells as the bit planes. Otherwise the kernel path runs, so every
// failure, message and echo stays its own.
bool engineAccepts(const Converted& c) {
  const Settings& s = c.s;
  const std::uint64_t n = c.geno.view.n_rows, p = c.geno.view.n_cols;
  const std::uint64_t most = ARMA_MAX_UWORD;
  const bool anchored = s.anchorSnp != 0;
  const bool pairStepRuns = s.maxOrder >= 2 && (anchored || s.folds == 0);
  if (c.status.view.n_elem != n) return false;               // the kernels' own length checks
  if (s.topSize < 1 || s.folds < 0) return false;            // failing top lists, cross-validation arrays
  if (anchored && (s.anchorSnp < 0 || static_cast<std::uint64_t>(s.anchorSnp) >= p)) return false;
  if (n > varnok::kMostIndividuals || n * s.maxOrder > most) return false;  // bit positions, combination copies
  if (p * 7 > most || (p > 0 && p * 7 * static_cast<std::uint64_t>(s.folds) > most)) return false;
  if (s.maxOrder >= 2 && pairRows(p) * 7 > most) return false;
  if (pairStepRuns && pairRows(p) * 9 > most) return false;  // the kernels' pair table store
  if (s.maxOrder >= 3 && tripleRows(p, anchored) * 7 > most) return false;
  return varnok::fitsPlanes(c.geno.view.memptr(), n, p);
}

// The same steps on the bit planes, writing the score rows straight into the
// R matrices that are returned. The pair table store is nothing anybody sees,
// so it is never made.
SEXP enginePath(const Converted& c, varnok::CpuPath path) {
  const Settings& s = c.s;
  const std::uint64_t n = c.geno.view.n_rows, p = c.geno.view.n_cols;
  const bool anchored = s.anchorSnp != 0;
  const varnok::BitPlanes planes =
      varnok::packGenotypes(c.geno.view.memptr(), n, static_cast<std::uint32_t>(p), c.status.view.memptr());
  const varnok::EngineSearch in{planes.view(), path, s.threshold, anchored, static_cast<std::uint32_t>(s.anchorSnp)};

  struct Step {
    std::unique_ptr<varnok::ResultArray> scores;
    std::unique_ptr<varnok::TopList> top;
  };
  // Orders 2 and 3 write their first rows in turn, so only the rows after
  // them are zeroed; memory is written once.
  auto step = [&](int order, std::uint64_t rows, bool runs) {
    const bool firstRows = runs && (order == 2 || order == 3);
    const auto content = firstRows ? varnok::ResultArray::Content::Unset : varnok::ResultArray::Content::Zeros;
    Step st{std::unique_ptr<varnok::ResultArray>(new varnok::ResultArray({rows, 7}, content)),
            std::unique_ptr<varnok::TopList>(new varnok::TopList(order, s.topSize))};
    if (runs) {
      double* scores = st.scores->data();
      varnok::ScoreTarget target{scores, rows, *st.top};
      const std::uint64_t written = varnok::engineStep(in, static_cast<unsigned>(order), target);
      if (firstRows) {
        for (int j = 0; j < 7; ++j) std::fill(scores + j * rows + written, scores + (j + 1) * rows, 0.0);
      }
    }
    return st;
  };
  const std::uint64_t cvSlices = (p == 0 || s.folds == 0) ? 0 : static_cast<std::uint64_t>(s.folds);
  Step one = step(1, p, false);
  const varnok::ResultArray cvTrain({cvSlices ? p : 0, 7, cvSlices});
  const varnok::ResultArray cvTest({cvSlices ? p : 0, 7, cvSlices});
  if (s.folds == 0) {
    varnok::ScoreTarget target{one.scores->data(), p, *one.top};
    varnok::engineStep(in, 1, target);
  }
  Step two, three, four;
  if (s.maxOrder >= 2) two = step(2, pairRows(p), anchored || s.folds == 0);
  if (s.maxOrder >= 3) three = step(3, tripleRows(p, anchored), true);
  if (s.maxOrder >= 4) four = step(4, 1, true);

  Rcpp::List out;
  assignOrder(out, 1, *one.scores, *one.top, s);
  if (two.scores) assignOrder(out, 2, *two.scores, *two.top, s);
  if (three.scores) assignOrder(out, 3, *three.scores, *three.top, s);
  if (four.scores) assignOrder(out, 4, *four.scores, *four.top, s);
  varnok::assign(out, "evalOneCVTrain", cvTrain);
  varnok::assign(out, "evalOneCVTest", cvTest);
  return out;
}

// Which path runs: kKernelPath, kAutomatic (what `mdr` does: the engine on the
// best CPU path where it accepts), or a CPU path number for the engine (still
// declining to the kernels exactly where `mdr` would).
constexpr int kKernelPath = -2;
constexpr int kAutomatic = -1;

SEXP runMdr(const Arguments& a, int path) {
  const Converted c(a);
  if (path == kKernelPath || !engineAccepts(c)) return kernelPath(c);
  return enginePath(c, varnok::chooseCpuPath(path == kAutomatic ? -1 : path));
}

}  // namespace

extern "C" SEXP mdr(SEXP genoArg, SEXP maxOrderArg, SEXP statusArg, SEXP thresholdArg,
                    SEXP foldsArg, SEXP /* unread */, SEXP topSizeArg, SEXP /* unread */,
                    SEXP anchorSnpArg) {
  VARNOK_BEGIN
  return runMdr({genoArg, maxOrderArg, statusArg, thresholdArg, foldsArg, topSizeArg, anchorSnpArg}, kAutomatic);
  VARNOK_END
}

// Test-only entry points (see tests/testthat/helper-entry-points.R): the same
// call as `mdr` on a chosen path, and whether the engine takes these
// arguments. `path`: -2 the kernels, -1 automatic, 0 / 1 / 2 the engine on the
// portable, baseline or AVX2 build.
extern "C" SEXP mdrOnPath(SEXP pathArg, SEXP genoArg, SEXP maxOrderArg, SEXP statusArg, SEXP thresholdArg,
                          SEXP foldsArg, SEXP /* unread */, SEXP topSizeArg, SEXP /* unread */,
                          SEXP anchorSnpArg) {
  VARNOK_BEGIN
  const int path = varnok::integerArg(pathArg);
  return runMdr({genoArg, maxOrderArg, statusArg, thresholdArg, foldsArg, topSizeArg, anchorSnpArg}, path);
  VARNOK_END
}

extern "C" SEXP mdrEngineAccepts(SEXP genoArg, SEXP maxOrderArg, SEXP statusArg, SEXP thresholdArg,
                                 SEXP foldsArg, SEXP /* unread */, SEXP topSizeArg, SEXP /* unread */,
                                 SEXP anchorSnpArg) {
  VARNOK_BEGIN
  const Converted c({genoArg, maxOrderArg, statusArg, thresholdArg, foldsArg, topSizeArg, anchorSnpArg});
  return Rf_ScalarLogical(engineAccepts(c));
  VARNOK_END
}
