#include "entropy.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "interrupt.h"
#include "workers.h"

namespace varnok {
namespace {

constexpr unsigned kBlock = MaskBlocks::kMaskBlock;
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

MaskBlocks::MaskBlocks(const CaseMasks& masks, std::uint64_t wordsPerPlane) : count_(masks.count), w_(wordsPerPlane) {
  const std::uint64_t blocks = (count_ + kBlock - 1) / kBlock;
  // The masked counter may read a full group of slots past the last mask.
  words_.assign(blocks * w_ * kBlock + 2 * kBlock, 0);
  for (std::uint32_t r = 0; r < count_; ++r) {
    std::uint64_t* block = words_.data() + (r / kBlock) * w_ * kBlock + r % kBlock;
    const std::uint64_t* mask = masks.words + static_cast<std::uint64_t>(r) * w_;
    for (std::uint64_t i = 0; i < w_; ++i) block[i * kBlock] = mask[i];
  }
}

const std::uint64_t* MaskBlocks::block(std::uint32_t first) const { return words_.data() + (first / kBlock) * w_ * kBlock; }

PairTableCounter::PairTableCounter(const PackedSnps& snps, const MaskBlocks& masks, CpuPath path)
    : snps_(snps), masks_(masks), w_(snps.wordsPerPlane), cells_(kCellPlanes * w_, 0), counted_(4 * kBlock),
      counter_(cellCounter(path)), masked_(maskedCounter(path)) {}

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
  const std::uint32_t masks = masks_.count();
  if (masks == 0 || w_ == 0) return;
  for (std::uint32_t first = 0; first < masks; first += kBlock) {
    const unsigned size = std::min<std::uint32_t>(kBlock, masks - first);
    const std::uint64_t* block = masks_.block(first);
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

namespace {

// Pairs a < b of p SNPs numbered (0, 1), (0, 2), ..., (1, 2), ...
std::uint64_t firstPairOf(std::uint32_t a, std::uint32_t p) {
  return static_cast<std::uint64_t>(a) * (2 * static_cast<std::uint64_t>(p) - a - 1) / 2;
}

// Parts of the pairs: a few per thread, so that threads finishing early
// take more; one on a single thread.
unsigned pairParts(std::uint64_t pairs, unsigned threads) {
  const std::uint64_t wanted = threads > 1 ? 16 * static_cast<std::uint64_t>(threads) : 1;
  return static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(wanted, pairs)));
}

// What the pairs of one part leave for the family-wise reference: per
// relabelling, the largest distance of its value over those pairs.
struct Largest {
  std::vector<double> z;
  std::mutex merging;
  void merge(const std::vector<double>& part) {
    std::lock_guard<std::mutex> lock(merging);
    for (std::uint64_t r = 0; r < z.size(); ++r) z[r] = std::max(z[r], part[r]);
  }
};

}  // namespace

EntropyScan entropyScan(const PackedSnps& snps, const CaseMasks& masks, CpuPath path, unsigned threads,
                        unsigned startable) {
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
  const std::uint64_t pairs = p < 2 ? 0 : firstPairOf(p - 1, p);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const MaskBlocks blocks(masks, snps.wordsPerPlane);
  scan.pairs.assign(pairs, PairInformation{});
  std::vector<double> zObserved(relabellings ? pairs : 0);
  Largest largest;  // per relabelling, the largest z over all pairs
  largest.z.assign(relabellings, 0.0);
  const double pairWork = (kCellPlanes * static_cast<double>(snps.wordsPerPlane) + 64) * (1.0 + relabellings);
  const unsigned parts = pairParts(pairs, threads);
  runPartsOrHere(parts, threads, [&](unsigned part, auto& poll) {
    const std::uint64_t begin = pairs * part / parts, end = pairs * (part + 1) / parts;
    if (begin == end) return;
    PairTableCounter counter(snps, blocks, path);
    PairTables tables;
    std::vector<double> values(relabellings), partLargest(relabellings, 0.0);
    std::uint32_t a = 0;
    while (firstPairOf(a + 1, p) <= begin) ++a;
    std::uint32_t b = static_cast<std::uint32_t>(a + 1 + (begin - firstPairOf(a, p)));
    for (std::uint64_t j = begin; j < end; ++j) {
      poll.spend(pairWork);
      counter.count(a, b, tables);
      PairInformation& pair = scan.pairs[j];
      const PairTerms terms(xlog, tables.total);
      pair.observed = interactionOf(xlog, terms, tables.total, tables.cases.data());
      if (relabellings == 0) {
        pair.null = pair.p = pair.pAdjusted = nan;
      } else {
        for (std::uint32_t r = 0; r < relabellings; ++r) {
          values[r] = terms.bits(tables.cases.data() + (1 + static_cast<std::uint64_t>(r)) * kPairCells);
        }
        const Reference ref = referenceOf(values, pair.observed.bits, &pair.null);
        const double z = ref.z(pair.observed.bits);
        std::uint32_t reached = 0;
        for (std::uint32_t r = 0; r < relabellings; ++r) {
          const double zr = ref.z(values[r]);
          reached += zr >= z;
          partLargest[r] = std::max(partLargest[r], zr);
        }
        pair.p = (1.0 + reached) / (1.0 + relabellings);
        zObserved[j] = z;
      }
      if (++b == p) b = ++a + 1;
    }
    if (relabellings) largest.merge(partLargest);
  }, startable);
  if (relabellings == 0) return scan;
  std::vector<double>& sorted = largest.z;
  std::sort(sorted.begin(), sorted.end());
  for (std::uint64_t j = 0; j < pairs; ++j) {
    const std::uint64_t below = std::lower_bound(sorted.begin(), sorted.end(), zObserved[j]) - sorted.begin();
    scan.pairs[j].pAdjusted = (1.0 + (relabellings - below)) / (1.0 + relabellings);
  }
  return scan;
}

}  // namespace varnok
