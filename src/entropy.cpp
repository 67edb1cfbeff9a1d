#include "entropy.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "interrupt.h"

namespace varnok {
namespace {

// Relabellings counted together: their masks side by side stay in cache.
constexpr unsigned kBlock = 64;
// Planes of a pair's cells, in groups of four for the masked counter.
constexpr unsigned kCellPlanes = 12;

// x log2 x for every count up to the individuals, so that the entropies of
// many tables cost lookups, not logarithms.
class XLog {
public:
  explicit XLog(std::uint64_t n) : values_(n + 1, 0.0) {
    for (std::uint64_t x = 2; x <= n; ++x) values_[x] = static_cast<double>(x) * std::log2(static_cast<double>(x));
  }
  double operator()(std::uint32_t x) const { return values_[x]; }

private:
  std::vector<double> values_;
};

// n H(C) of the individuals of one cell (t of them, k cases), in bits.
inline double within(const XLog& xlog, std::uint32_t t, std::uint32_t k) { return xlog(t) - xlog(k) - xlog(t - k); }

// The cells of a variable X: the sum over them of n_x H(C | x), the cells
// occupied, and the cells of X x C occupied.
struct Split {
  double sum = 0;
  unsigned cells = 0, classCells = 0;
};

template <unsigned M>
Split split(const XLog& xlog, const std::uint32_t* t, const std::uint32_t* k) {
  Split s;
  for (unsigned x = 0; x < M; ++x) {
    s.sum += within(xlog, t[x], k[x]);
    s.cells += t[x] > 0;
    s.classCells += (k[x] > 0) + (t[x] > k[x]);
  }
  return s;
}

// The status alone among n individuals, K of them cases, as a one-cell split.
inline Split status(const XLog& xlog, std::uint32_t n, std::uint32_t K) { return split<1>(xlog, &n, &K); }

// Miller-Madow adds (m - 1) / (2 n ln 2) bits to an entropy over m occupied
// cells; the gain H(C) + H(X) - H(X, C) thereby loses its degrees of freedom.
inline double freedom(const Split& x, const Split& c) {
  return static_cast<double>(x.classCells) - x.cells - c.classCells + 1.0;
}
inline double millerMadow(double n) { return 1.0 / (2.0 * n * std::log(2.0)); }

Information gainOf(const XLog& xlog, const std::uint32_t* t, const std::uint32_t* k) {
  Information out;
  std::uint32_t n = 0, K = 0;
  for (unsigned g = 0; g < 3; ++g) n += t[g], K += k[g];
  out.n = n;
  if (n == 0) return out;
  const Split c = status(xlog, n, K), x = split<3>(xlog, t, k);
  out.entropy = c.sum / n;
  out.bits = (c.sum - x.sum) / n;
  out.corrected = out.bits - freedom(x, c) * millerMadow(n);
  return out;
}

// A pair's table of individuals, cell by cell and in its margins, which no
// relabelling changes: the interaction information of any labelling then
// costs only the lookups of its cases. IG(A, B; C) - IG(A; C) - IG(B; C)
// times n is the sum over the margins of A and of B of n_x H(C | x), less
// that over the cells and n H(C).
class PairTerms {
public:
  PairTerms(const XLog& xlog, const std::uint32_t* t) : xlog_(xlog) {
    for (unsigned g = 0; g < 3; ++g) {
      t_[kPairCells + g] = t[g] + t[g + 3] + t[g + 6];
      t_[kPairCells + 3 + g] = t[3 * g] + t[3 * g + 1] + t[3 * g + 2];
      n_ += t_[kPairCells + g];
    }
    for (unsigned x = 0; x < kPairCells; ++x) t_[x] = t[x];
    for (unsigned x = 0; x < kTerms; ++x) logs_[x] = xlog(t_[x]);
  }
  std::uint32_t n() const { return n_; }

  // Cases k of the nine cells; in bits.
  double bits(const std::uint32_t* k) const {
    if (n_ == 0) return 0;
    std::uint32_t cases[kTerms];
    std::uint32_t K = 0;
    for (unsigned x = 0; x < kPairCells; ++x) cases[x] = k[x];
    for (unsigned g = 0; g < 3; ++g) {
      cases[kPairCells + g] = k[g] + k[g + 3] + k[g + 6];
      cases[kPairCells + 3 + g] = k[3 * g] + k[3 * g + 1] + k[3 * g + 2];
      K += cases[kPairCells + g];
    }
    double cells = 0, a = 0, b = 0;
    for (unsigned x = 0; x < kPairCells; ++x) cells += within(x, cases[x]);
    for (unsigned g = 0; g < 3; ++g) a += within(kPairCells + g, cases[kPairCells + g]);
    for (unsigned g = 0; g < 3; ++g) b += within(kPairCells + 3 + g, cases[kPairCells + 3 + g]);
    const double status = xlog_(n_) - xlog_(K) - xlog_(n_ - K);
    // Grouped so that a SNP of one genotype gives exactly 0: its margin's
    // sum is the status's, and the cells' sum the other SNP's margin's.
    return ((a + b) - (cells + status)) / n_;
  }

private:
  static constexpr unsigned kTerms = kPairCells + 6;  // the cells, A's margins, B's margins
  double within(unsigned x, std::uint32_t k) const { return logs_[x] - xlog_(k) - xlog_(t_[x] - k); }
  const XLog& xlog_;
  std::uint32_t t_[kTerms];
  double logs_[kTerms];
  std::uint32_t n_ = 0;
};

// The observed labelling: its bits as every labelling's, the Miller-Madow
// estimate from the cells its table occupies.
Information interactionOf(const XLog& xlog, const PairTerms& terms, const std::uint32_t* t, const std::uint32_t* k) {
  Information out;
  out.n = terms.n();
  if (out.n == 0) return out;
  std::uint32_t tA[3], kA[3], tB[3], kB[3], K = 0;
  for (unsigned g = 0; g < 3; ++g) {
    tA[g] = t[g] + t[g + 3] + t[g + 6];
    kA[g] = k[g] + k[g + 3] + k[g + 6];
    tB[g] = t[3 * g] + t[3 * g + 1] + t[3 * g + 2];
    kB[g] = k[3 * g] + k[3 * g + 1] + k[3 * g + 2];
    K += kA[g];
  }
  const Split c = status(xlog, out.n, K), a = split<3>(xlog, tA, kA), b = split<3>(xlog, tB, kB);
  const Split ab = split<kPairCells>(xlog, t, k);
  out.bits = terms.bits(k);
  out.entropy = c.sum / out.n;
  out.corrected = out.bits - (freedom(ab, c) - freedom(a, c) - freedom(b, c)) * millerMadow(out.n);
  return out;
}

// Distances from the centre of all labellings, the observed one among them,
// in units of their spread (0 where they do not vary): every labelling is
// measured alike, so that under no association the observed one is just
// another draw and the p-values are exact.
struct Reference {
  double mean = 0, sd = 0;
  double z(double x) const {
    const double d = std::fabs(x - mean);
    return sd > 0 ? d / sd : d > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
};

// The mean of the relabellings' values, and the reference of all labellings.
Reference referenceOf(const std::vector<double>& relabelled, double observed, double* relabelledMean) {
  double sum = 0;
  for (double v : relabelled) sum += v;
  *relabelledMean = sum / relabelled.size();
  Reference r;
  const double count = relabelled.size() + 1.0;
  r.mean = (sum + observed) / count;
  double squares = (observed - r.mean) * (observed - r.mean);
  for (double v : relabelled) squares += (v - r.mean) * (v - r.mean);
  r.sd = std::sqrt(squares / (count - 1));
  return r;
}

}  // namespace

PairTableCounter::PairTableCounter(const PackedSnps& snps, const CaseMasks& masks, CpuPath path)
    : snps_(snps), masks_(masks.count), w_(snps.wordsPerPlane), cells_(kCellPlanes * w_, 0),
      counted_(4 * kBlock), counter_(cellCounter(path)), masked_(maskedCounter(path)) {
  const std::uint64_t blocks = (masks_ + kBlock - 1) / kBlock;
  // The masked counter may read a full group of slots past the last mask.
  sideBySide_.assign(blocks * w_ * kBlock + 2 * kBlock, 0);
  for (std::uint32_t r = 0; r < masks_; ++r) {
    std::uint64_t* block = sideBySide_.data() + (r / kBlock) * w_ * kBlock + r % kBlock;
    const std::uint64_t* mask = masks.words + static_cast<std::uint64_t>(r) * w_;
    for (std::uint64_t i = 0; i < w_; ++i) block[i * kBlock] = mask[i];
  }
}

void PairTableCounter::count(std::uint32_t a, std::uint32_t b, PairTables& out) {
  out.cases.assign(static_cast<std::uint64_t>(labellings()) * kPairCells, 0);
  for (unsigned gb = 0; gb < 3; ++gb) {
    const std::uint64_t* pb = snps_.plane(b, gb);
    for (unsigned ga = 0; ga < 3; ++ga) {
      const std::uint64_t* pa = snps_.plane(a, ga);
      std::uint64_t* cell = cells_.data() + (ga + 3 * gb) * w_;
      for (std::uint64_t i = 0; i < w_; ++i) cell[i] = pa[i] & pb[i];
      std::uint32_t byClass[kClasses];
      counter_.countPlane(cell, snps_.runs, byClass);
      out.total[ga + 3 * gb] = byClass[kControl] + byClass[kCase];
      out.cases[ga + 3 * gb] = byClass[kCase];
    }
  }
  if (masks_ == 0 || w_ == 0) return;
  for (std::uint32_t first = 0; first < masks_; first += kBlock) {
    const unsigned size = std::min<std::uint32_t>(kBlock, masks_ - first);
    const std::uint64_t* block = sideBySide_.data() + (first / kBlock) * w_ * kBlock;
    for (unsigned group = 0; group < kCellPlanes / 4; ++group) {
      masked_.countFour(cells_.data() + 4 * group * w_, block, size, kBlock, static_cast<std::uint32_t>(w_),
                       counted_.data());
      for (unsigned k = 0; k < 4 && 4 * group + k < kPairCells; ++k) {
        for (unsigned r = 0; r < size; ++r) {
          out.cases[(1 + static_cast<std::uint64_t>(first) + r) * kPairCells + 4 * group + k] = counted_[k * size + r];
        }
      }
    }
  }
}

EntropyScan entropyScan(const PackedSnps& snps, const CaseMasks& masks, CpuPath path) {
  EntropyScan scan;
  const XLog xlog(snps.individuals);
  for (std::uint32_t s = 0; s < snps.snps; ++s) {
    std::uint32_t t[3], k[3];
    for (unsigned g = 0; g < 3; ++g) {
      k[g] = snps.count(s, g, kCase);
      t[g] = snps.count(s, g, kControl) + k[g];
    }
    scan.gains.push_back(gainOf(xlog, t, k));
  }
  const std::uint32_t p = snps.snps;
  const std::uint32_t relabellings = masks.count;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  PairTableCounter counter(snps, masks, path);
  PairTables tables;
  std::vector<double> values(relabellings);
  std::vector<double> zObserved;
  std::vector<double> largest(relabellings, 0.0);  // per relabelling, the largest z over pairs
  InterruptPoll poll;
  for (std::uint32_t a = 0; a + 1 < p; ++a) {
    for (std::uint32_t b = a + 1; b < p; ++b) {
      poll.spend((kCellPlanes * static_cast<double>(snps.wordsPerPlane) + 64) * (1.0 + relabellings));
      counter.count(a, b, tables);
      PairInformation pair;
      const PairTerms terms(xlog, tables.total);
      pair.observed = interactionOf(xlog, terms, tables.total, tables.cases.data());
      if (relabellings == 0) {
        pair.null = pair.p = pair.pAdjusted = nan;
        scan.pairs.push_back(pair);
        continue;
      }
      for (std::uint32_t r = 0; r < relabellings; ++r) {
        values[r] = terms.bits(tables.cases.data() + (1 + r) * kPairCells);
      }
      const Reference ref = referenceOf(values, pair.observed.bits, &pair.null);
      const double z = ref.z(pair.observed.bits);
      std::uint32_t reached = 0;
      for (std::uint32_t r = 0; r < relabellings; ++r) {
        const double zr = ref.z(values[r]);
        reached += zr >= z;
        largest[r] = std::max(largest[r], zr);
      }
      pair.p = (1.0 + reached) / (1.0 + relabellings);
      zObserved.push_back(z);
      scan.pairs.push_back(pair);
    }
  }
  if (relabellings == 0) return scan;
  std::sort(largest.begin(), largest.end());
  for (std::uint64_t j = 0; j < scan.pairs.size(); ++j) {
    const std::uint64_t below = std::lower_bound(largest.begin(), largest.end(), zObserved[j]) - largest.begin();
    scan.pairs[j].pAdjusted = (1.0 + (relabellings - below)) / (1.0 + relabellings);
  }
  return scan;
}

}  // namespace varnok
