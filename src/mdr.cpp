// The `mdr` entry point: an exhaustive or anchored MDR scan of all SNP
// combinations up to a chosen order, scored on the same individuals.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "boundary.h"
#include "search.h"

namespace {

using arma::uword;
using varnok::OrderResult;

const char* const kOrderWord[] = {"", "One", "Two", "Three", "Four"};

// Number of ways to pick k of p columns, saturated just above the matrix
// library's element limit (anything that large is refused anyway).
std::uint64_t choose(std::uint64_t p, unsigned k) {
  const std::uint64_t cap = std::uint64_t(1) << 32;
  if (p < k) return 0;
  std::uint64_t c = 1;
  for (unsigned i = 1; i <= k; ++i) {
    c = c * (p - k + i) / i;  // exact: C(p - k + i, i) at every step
    if (c > cap) return cap;
  }
  return c;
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

void assignOrder(Rcpp::List& out, int order, const OrderResult& result, const Settings& s) {
  const std::string word = kOrderWord[order];
  if (order <= 2) varnok::assign(out, ("classifier" + word).c_str(), s.threshold);
  varnok::assign(out, ("eval" + word).c_str(), result.scores);
  varnok::assign(out, ("top" + word + "Prec").c_str(), result.top.accuracy);
  for (int j = 0; j < order; ++j) {
    const std::string index = "top" + word + "Index" + (order == 1 ? "" : std::to_string(j + 1));
    varnok::assign(out, index.c_str(), result.top.snps[j]);
  }
}

}  // namespace

extern "C" SEXP mdr(SEXP genoArg, SEXP maxOrderArg, SEXP statusArg, SEXP thresholdArg,
                    SEXP foldsArg, SEXP /* unread */, SEXP topSizeArg, SEXP /* unread */,
                    SEXP anchorSnpArg) {
  VARNOK_BEGIN
  const varnok::MatrixArg geno(genoArg);
  const varnok::VectorArg status(statusArg);
  Settings s;
  s.maxOrder = std::min(std::max(varnok::integerArg(maxOrderArg), 1), 4);
  s.threshold = varnok::integerArg(thresholdArg);
  s.folds = varnok::integerArg(foldsArg);
  s.topSize = varnok::integerArg(topSizeArg);
  s.anchorSnp = varnok::integerArg(anchorSnpArg);

  const std::uint64_t p = geno.view.n_cols;
  const bool anchored = s.anchorSnp != 0;
  const varnok::SearchInput in{geno.view, status.view, s.threshold, anchored,
                               static_cast<uword>(s.anchorSnp)};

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
    const std::uint64_t pairRows = choose(p, 2) + 1;  // one spare row, never written
    arma::cube pairTables;
    if (pairStepRuns) pairTables.zeros(3, 3, extent(pairRows));
    two = newOrder(2, pairRows, s.topSize);
    if (pairStepRuns) varnok::twoSnpStep(in, pairTables, *two);
  }
  if (s.maxOrder >= 3) {
    // Anchored mode examines C(P, 2) triples, more than C(P, 3) for P < 5.
    three = newOrder(3, anchored ? std::max(choose(p, 3), choose(p, 2)) : choose(p, 3), s.topSize);
    varnok::threeSnpStep(in, *three);
  }
  if (s.maxOrder >= 4) {
    four = newOrder(4, 1, s.topSize);
    varnok::fourSnpStep(in, *four);
  }

  Rcpp::List out;
  assignOrder(out, 1, *one, s);
  if (two) assignOrder(out, 2, *two, s);
  if (three) assignOrder(out, 3, *three, s);
  if (four) assignOrder(out, 4, *four, s);
  varnok::assign(out, "evalOneCVTrain", cvTrain);
  varnok::assign(out, "evalOneCVTest", cvTest);
  return out;
  VARNOK_END
}
