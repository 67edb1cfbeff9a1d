#include "qc.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "interrupt.h"
#include "popcount.h"
#include "workers.h"

namespace varnok {
namespace {

// PLINK 1.9's tolerance on the r^2 threshold (2^-44), so that a pair at the
// threshold exactly is not pruned whatever the rounding.
constexpr double kThresholdTolerance = 0x1p-44;

}  // namespace

RowMask rowMask(const PackedSnps& snps, const std::vector<std::uint32_t>& keptRows) {
  RowMask mask(snps.wordsPerPlane, 0);
  for (std::uint32_t row : keptRows) {
    const std::uint32_t bit = static_cast<std::uint32_t>(snps.positions[row]);
    mask[bit >> 6] |= std::uint64_t(1) << (bit & 63);
  }
  return mask;
}

std::vector<std::int32_t> snpCounts(const PackedSnps& snps, const std::vector<std::uint32_t>& snp,
                                    const RowMask& mask, unsigned threads, CpuPath path) {
  std::vector<std::int32_t> out(snp.size() * kQcSlots);
  std::uint32_t kept[kClasses] = {snps.classSize[0], snps.classSize[1], snps.classSize[2]};
  const CellCounter counter = cellCounter(path);
  if (!mask.empty()) counter.countPlane(mask.data(), snps.runs, kept);
  constexpr std::uint32_t kPartSnps = 256;
  const unsigned parts = static_cast<unsigned>((snp.size() + kPartSnps - 1) / kPartSnps);
  runPartsOrHere(parts, threads, [&](unsigned part, auto& poll) {
    const std::uint64_t* prefix[1] = {mask.data()};
    std::uint32_t cells[kLaneCells];
    const std::size_t end = std::min<std::size_t>(snp.size(), (part + 1) * std::size_t(kPartSnps));
    for (std::size_t k = part * std::size_t(kPartSnps); k < end; ++k) {
      std::int32_t* slot = out.data() + k * kQcSlots;
      if (!mask.empty()) {
        counter.countAgainst(prefix, 1, snps.plane(snp[k], 0), snps.wordsPerPlane, 3, snps.runs, cells);
      }
      for (unsigned c = 0; c < kClasses; ++c) {
        std::uint32_t called = 0;
        for (unsigned g = 0; g < 3; ++g) {
          const std::uint32_t n = mask.empty() ? snps.count(snp[k], g, c) : cells[c * kCellStride + g];
          slot[c * 4 + g] = static_cast<std::int32_t>(n);
          called += n;
        }
        slot[c * 4 + 3] = static_cast<std::int32_t>(kept[c] - called);
      }
      poll.spend(mask.empty() ? 16.0 : 3.0 * snps.wordsPerPlane + 64);
    }
  });
  return out;
}

std::vector<std::int32_t> rowMissing(const PackedSnps& snps, const std::vector<std::uint32_t>& snp) {
  std::vector<std::int32_t> byBit(static_cast<std::size_t>(snps.wordsPerPlane) * 64, 0);
  InterruptPoll poll;
  for (std::uint32_t j : snp) {
    const std::uint64_t end = snps.missingEnd(j);
    for (std::uint64_t m = snps.missingBegin(j); m < end; ++m) ++byBit[static_cast<std::size_t>(snps.missing[m])];
    poll.spend(static_cast<double>(end - snps.missingBegin(j)) + 16);
  }
  std::vector<std::int32_t> out(snps.individuals);
  for (std::uint64_t i = 0; i < snps.individuals; ++i) out[i] = byBit[static_cast<std::size_t>(snps.positions[i])];
  return out;
}

double hweExact(std::int64_t hets, std::int64_t hom1, std::int64_t hom2, bool midp) {
  const std::int64_t n = hets + hom1 + hom2;
  if (n == 0) return 1.0;
  const std::int64_t rare = 2 * std::min(hom1, hom2) + hets;  // copies of the rarer allele
  // Probabilities of the heterozygote counts of the same parity as `rare`,
  // relative to the one nearest the expected count, by the recurrence of
  // Wigginton et al. outward from it. The distribution is unimodal, so each
  // way the terms fall: the walk stops once they no longer change the sums
  // (as PLINK's does), which keeps the test fast for large samples.
  // (In doubles: the product can pass 64 bits; any start near the mode serves.)
  std::int64_t mid = static_cast<std::int64_t>(static_cast<double>(rare) * static_cast<double>(2 * n - rare) /
                                               static_cast<double>(2 * n));
  mid = std::min(std::max<std::int64_t>(mid, 0), rare);
  if ((mid & 1) != (rare & 1)) mid += mid < rare ? 1 : -1;
  auto down = [&](std::int64_t h, double p) {  // from h to h - 2
    const std::int64_t r = (rare - h) / 2, c = n - h - r;
    return p * static_cast<double>(h) * static_cast<double>(h - 1) /
           (4.0 * static_cast<double>(r + 1) * static_cast<double>(c + 1));
  };
  auto up = [&](std::int64_t h, double p) {  // from h to h + 2
    const std::int64_t r = (rare - h) / 2, c = n - h - r;
    return p * 4.0 * static_cast<double>(r) * static_cast<double>(c) /
           (static_cast<double>(h + 2) * static_cast<double>(h + 1));
  };
  // The observed count's probability first.
  double observed = 1.0;
  if (hets < mid) {
    for (std::int64_t h = mid; h > hets; h -= 2) observed = down(h, observed);
  } else {
    for (std::int64_t h = mid; h < hets; h += 2) observed = up(h, observed);
  }
  // Counts as likely as the observed one, to rounding, are in the tail.
  const double cut = observed * (1 + kThresholdTolerance);
  double total = 1.0, tail = 1.0 <= cut ? 1.0 : 0.0;
  constexpr double kNegligible = 0x1p-60;
  auto walk = [&](bool toward) {
    double p = 1.0;
    for (std::int64_t h = mid; toward ? h <= rare - 2 : h > 1; h += toward ? 2 : -2) {
      p = toward ? up(h, p) : down(h, p);
      total += p;
      if (p <= cut) {
        tail += p;
        // Past the observed count's side of the mode every later term is in
        // the tail and smaller: stop when they no longer count.
        if (p < tail * kNegligible) break;
      }
    }
  };
  walk(false);
  walk(true);
  if (midp) tail -= observed / 2;
  return std::min(1.0, tail / total);
}

std::vector<double> hweExactAll(const std::vector<GenotypeCounts>& counts, bool midp, unsigned threads) {
  std::vector<double> p(counts.size());
  constexpr std::size_t kPart = 1024;
  const unsigned parts = static_cast<unsigned>((counts.size() + kPart - 1) / kPart);
  runPartsOrHere(parts, threads, [&](unsigned part, auto& poll) {
    const std::size_t end = std::min(counts.size(), (part + 1) * kPart);
    for (std::size_t i = part * kPart; i < end; ++i) {
      p[i] = hweExact(counts[i].hets, counts[i].hom1, counts[i].hom2, midp);
      poll.spend(256);
    }
  });
  return p;
}

namespace {

// What the pair values need of one SNP: its genotype-1 and genotype-2
// planes, the plane of its calls (where some are missing), and its sums
// over the individuals it calls.
struct LdSnp {
  const std::uint64_t* one;
  const std::uint64_t* two;
  std::int64_t called, sum, sumSquares;
  bool complete;       // called in everybody
  bool varies;         // some variance among its calls
  double varianceRecip;  // 1 / (n sumSquares - sum^2), for complete SNPs
  std::int64_t minor, copies;  // minor-allele copies among all allele copies called
};

LdSnp ldSnp(const PackedSnps& s, std::uint32_t snp) {
  LdSnp d{};
  std::int64_t n[3] = {0, 0, 0};
  for (unsigned c = 0; c < kClasses; ++c) {
    for (unsigned g = 0; g < 3; ++g) n[g] += s.count(snp, g, c);
  }
  d.one = s.plane(snp, 1);
  d.two = s.plane(snp, 2);
  d.called = n[0] + n[1] + n[2];
  d.sum = n[1] + 2 * n[2];
  d.sumSquares = n[1] + 4 * n[2];
  d.complete = static_cast<std::uint64_t>(d.called) == s.individuals;
  const std::int64_t variance = d.called * d.sumSquares - d.sum * d.sum;
  d.varies = variance != 0;
  d.varianceRecip = d.varies ? 1.0 / static_cast<double>(variance) : 0.0;
  d.copies = 2 * d.called;
  d.minor = std::min(d.sum, d.copies - d.sum);
  return d;
}

// r^2 of two SNPs over the individuals called at both, in PLINK 1.9's
// arithmetic: the covariance and variances as exact integers, then the same
// floating-point steps, so that pairs on either side of a threshold fall
// the same way. `called` planes are null for complete SNPs.
double pairR2(const LdSnp& a, const std::uint64_t* calledA, const LdSnp& b, const std::uint64_t* calledB,
              std::uint64_t words, std::int64_t individuals, const CellCounter& counter) {
  const std::int64_t n11 = static_cast<std::int64_t>(counter.countAnd(a.one, b.one, words));
  const std::int64_t n12 = static_cast<std::int64_t>(counter.countAnd(a.one, b.two, words));
  const std::int64_t n21 = static_cast<std::int64_t>(counter.countAnd(a.two, b.one, words));
  const std::int64_t n22 = static_cast<std::int64_t>(counter.countAnd(a.two, b.two, words));
  const std::int64_t sxy = n11 + 2 * (n12 + n21) + 4 * n22;
  if (a.complete && b.complete) {
    const double cov = static_cast<double>(sxy * individuals) - static_cast<double>(a.sum) * static_cast<double>(b.sum);
    return cov * cov * (a.varianceRecip * b.varianceRecip);
  }
  // Sums of one SNP over the individuals the other calls.
  auto within = [&](const LdSnp& x, const std::uint64_t* calledOther, std::int64_t& sum, std::int64_t& squares) {
    if (!calledOther) {
      sum = x.sum;
      squares = x.sumSquares;
      return;
    }
    const std::int64_t one = static_cast<std::int64_t>(counter.countAnd(x.one, calledOther, words));
    const std::int64_t two = static_cast<std::int64_t>(counter.countAnd(x.two, calledOther, words));
    sum = one + 2 * two;
    squares = one + 4 * two;
  };
  std::int64_t sx, sxx, sy, syy;
  within(a, calledB, sx, sxx);
  within(b, calledA, sy, syy);
  const std::int64_t both = !calledA ? b.called : !calledB ? a.called
                                                            : static_cast<std::int64_t>(counter.countAnd(calledA, calledB, words));
  const double nd = static_cast<double>(both);
  const double cov = static_cast<double>(sxy) * nd - static_cast<double>(sx) * static_cast<double>(sy);
  const double vx = static_cast<double>(sxx) * nd - static_cast<double>(sx) * static_cast<double>(sx);
  const double vy = static_cast<double>(syy) * nd - static_cast<double>(sy) * static_cast<double>(sy);
  return cov * cov * (1.0 / (vx * vy));
}

// The pruning of one chromosome's SNPs [first, end) of the request.
class WindowPruner {
public:
  WindowPruner(const PackedSnps& s, const PruneRequest& r, const std::vector<LdSnp>& stats,
               std::vector<unsigned char>& pruned)
      : s_(s), r_(r), stats_(stats), pruned_(pruned), counter_(cellCounter(r.path)),
        width_(std::max<std::uint32_t>(std::max(r.window, r.step), 2) - 1),
        cut_(r.r2 * (1 + kThresholdTolerance)), capacity_(aheadCapacity()) {}

  void run(std::uint32_t first, std::uint32_t end) {
    first_ = first;
    end_ = end;
    base_ = held_ = first;
    std::vector<std::uint32_t> live, next;
    std::uint32_t start = first, stop = first;
    // The first window.
    for (std::uint32_t k = 0; k < r_.window && stop < end; ++k) {
      if (!live.empty()) next.back() = stop;
      live.push_back(stop);
      next.push_back(0);
      ++stop;
    }
    next.back() = stop;
    while (true) {
      if (live.size() > 1) pruneWindow(live, next, start, stop);
      for (std::uint32_t k = 0; k < r_.step && start < end; ++k) ++start;
      if (start == end) break;
      if (stop < start) stop = start;
      // Survivors move up; the next SNPs join, each compared with those after it.
      std::size_t kept = 0;
      for (std::size_t u = 0; u < live.size(); ++u) {
        if (live[u] < start || pruned_[live[u]]) continue;
        live[kept] = live[u];
        next[kept] = next[u];
        ++kept;
      }
      live.resize(kept);
      next.resize(kept);
      const std::size_t previous = kept;
      for (std::uint32_t k = 0; k < r_.step && stop < end; ++k) {
        if (live.size() > previous) next.back() = stop;
        live.push_back(stop);
        next.push_back(0);
        ++stop;
      }
      if (live.size() > previous) next.back() = stop;
      poll_.spend(static_cast<double>(live.size()) * 8);
    }
  }

private:
  // PLINK 1.9's greedy pass: each kept SNP against the later ones it has not
  // yet met, the first pair above the threshold loses its SNP of lower
  // minor-allele frequency, until a pass prunes nothing.
  void pruneWindow(const std::vector<std::uint32_t>& live, std::vector<std::uint32_t>& next, std::uint32_t start,
                   std::uint32_t stop) {
    ensureRows(start, stop);
    const std::size_t size = live.size();
    bool again = true;
    while (again) {
      again = false;
      for (std::size_t u = 0; u + 1 < size; ++u) {
        if (pruned_[live[u]]) continue;
        std::size_t v = u + 1;
        while (live[v] < next[u]) {
          if (++v == size) break;
        }
        for (; v < size; ++v) {
          if (pruned_[live[v]]) continue;
          if (r2(live[u], live[v]) > cut_) {
            again = true;
            if (lowerFrequency(stats_[live[u]], stats_[live[v]])) {
              pruned_[live[u]] = 1;
            } else {
              pruned_[live[v]] = 1;
              ++v;
              while (v < size && pruned_[live[v]]) ++v;
              if (v < size) next[u] = live[v];
            }
            break;
          }
        }
        if (v == size) next[u] = stop;
      }
    }
  }

  static bool lowerFrequency(const LdSnp& a, const LdSnp& b) { return a.minor * b.copies < b.minor * a.copies; }

  double r2(std::uint32_t u, std::uint32_t v) {
    if (capacity_ == 0) return computePair(u, v, nullptr, nullptr);
    return rows_[static_cast<std::size_t>(u - base_) * width_ + (v - u - 1)];
  }

  double computePair(std::uint32_t u, std::uint32_t v, const std::uint64_t* calledU, const std::uint64_t* calledV) {
    std::vector<std::uint64_t> bufU, bufV;
    if (!stats_[u].complete && !calledU) calledU = calledPlane(u, bufU);
    if (!stats_[v].complete && !calledV) calledV = calledPlane(v, bufV);
    poll_.spend(9.0 * s_.wordsPerPlane);
    return pairR2(stats_[u], calledU, stats_[v], calledV, s_.wordsPerPlane, static_cast<std::int64_t>(s_.individuals),
                  counter_);
  }

  const std::uint64_t* calledPlane(std::uint32_t k, std::vector<std::uint64_t>& buffer) const {
    const std::uint32_t snp = r_.snp[k];
    const std::uint64_t* p0 = s_.plane(snp, 0);
    buffer.resize(s_.wordsPerPlane);
    for (std::uint32_t w = 0; w < s_.wordsPerPlane; ++w) {
      buffer[w] = p0[w] | p0[w + s_.wordsPerPlane] | p0[w + 2 * static_cast<std::uint64_t>(s_.wordsPerPlane)];
    }
    return buffer.data();
  }

  // Rows of pair values held at once: at least two windows' worth, the
  // values and the call planes of their SNPs within a bounded memory; 0
  // (each pair when asked) where a window is too wide for that.
  std::uint32_t aheadCapacity() const {
    if (r_.aheadRows == 0) return 0;
    constexpr std::uint64_t kMostWords = std::uint64_t(1) << 24;  // 128 MB of values, as much of planes
    const std::uint64_t least = 2 * (std::uint64_t(width_) + 1), words = std::max<std::uint32_t>(s_.wordsPerPlane, 1);
    std::uint64_t capacity = std::max<std::uint64_t>(r_.aheadRows, least);
    capacity = std::min(capacity, kMostWords / width_);
    if ((capacity + width_) * words > kMostWords) capacity = kMostWords / words > width_ ? kMostWords / words - width_ : 0;
    return capacity < least ? 0 : static_cast<std::uint32_t>(capacity);
  }

  // The pair values of rows [start, stop) at hand: rows before `start` are
  // dropped and rows ahead computed in one go, on the threads.
  void ensureRows(std::uint32_t start, std::uint32_t stop) {
    if (capacity_ == 0 || stop <= held_) return;
    const std::size_t keep = held_ > start ? held_ - start : 0;
    if (keep) {
      std::copy(rows_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(start - base_) * width_),
                rows_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(held_ - base_) * width_),
                rows_.begin());
    }
    base_ = start;
    const std::uint32_t from = base_ + static_cast<std::uint32_t>(keep);
    const std::uint32_t to = static_cast<std::uint32_t>(std::min<std::uint64_t>(end_, std::uint64_t(base_) + capacity_));
    rows_.resize(static_cast<std::size_t>(capacity_) * width_);
    // The call planes of the SNPs these rows meet, made once.
    const std::uint32_t last = std::min<std::uint32_t>(end_, to + width_);
    const std::uint64_t words = s_.wordsPerPlane;
    std::vector<std::uint64_t> called(static_cast<std::size_t>(last - from) * words);
    std::vector<const std::uint64_t*> calledOf(last - from, nullptr);
    for (std::uint32_t k = from; k < last; ++k) {
      if (stats_[k].complete) continue;
      std::uint64_t* out = called.data() + static_cast<std::size_t>(k - from) * words;
      const std::uint64_t* p0 = s_.plane(r_.snp[k], 0);
      for (std::uint64_t w = 0; w < words; ++w) out[w] = p0[w] | p0[w + words] | p0[w + 2 * words];
      calledOf[k - from] = out;
    }
    constexpr std::uint32_t kPartRows = 32;
    const unsigned parts = (to - from + kPartRows - 1) / kPartRows;
    runPartsOrHere(parts, r_.threads, [&](unsigned part, auto& poll) {
      const std::uint32_t begin = from + part * kPartRows, finish = begin + std::min(kPartRows, to - begin);
      for (std::uint32_t u = begin; u < finish; ++u) {
        double* row = rows_.data() + static_cast<std::size_t>(u - base_) * width_;
        for (std::uint32_t d = 1; d <= width_; ++d) {
          const std::uint32_t v = u + d;
          if (v >= end_ || !stats_[u].varies || !stats_[v].varies) {
            row[d - 1] = 0;
            continue;
          }
          row[d - 1] = pairR2(stats_[u], calledOf[u - from], stats_[v], calledOf[v - from], words,
                              static_cast<std::int64_t>(s_.individuals), counter_);
        }
        poll.spend(9.0 * static_cast<double>(words) * width_);
      }
    });
    held_ = to;
  }

  const PackedSnps& s_;
  const PruneRequest& r_;
  const std::vector<LdSnp>& stats_;
  std::vector<unsigned char>& pruned_;
  CellCounter counter_;
  const std::uint32_t width_;  // the farthest apart two SNPs of a window lie
  const double cut_;
  const std::uint32_t capacity_;
  std::uint32_t first_ = 0, end_ = 0;
  std::uint32_t base_ = 0, held_ = 0;  // rows_ holds the pair values of rows [base_, held_)
  std::vector<double> rows_;
  InterruptPoll poll_;
};

}  // namespace

std::vector<unsigned char> ldPrune(const PackedSnps& snps, const PruneRequest& request) {
  const std::size_t p = request.snp.size();
  std::vector<LdSnp> stats(p);
  std::vector<unsigned char> pruned(p, 0);
  for (std::size_t k = 0; k < p; ++k) {
    stats[k] = ldSnp(snps, request.snp[k]);
    // Without variance a SNP says nothing of its neighbours: PLINK drops it.
    if (!stats[k].varies) pruned[k] = 1;
  }
  if (request.window < 2) throw std::invalid_argument("'window' must be at least 2 SNPs");
  if (request.step < 1) throw std::invalid_argument("'step' must be at least 1 SNP");
  WindowPruner pruner(snps, request, stats, pruned);
  for (std::size_t run = 0; run + 1 < request.runStart.size(); ++run) {
    if (request.runStart[run + 1] > request.runStart[run]) pruner.run(request.runStart[run], request.runStart[run + 1]);
  }
  std::vector<unsigned char> kept(p);
  for (std::size_t k = 0; k < p; ++k) kept[k] = !pruned[k];
  return kept;
}

}  // namespace varnok
