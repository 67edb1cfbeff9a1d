#include "armadillo.h"
#include "bitplanes.h"

#include <cmath>

#include <stdexcept>

namespace varnok {
namespace {

std::uint32_t wordsFor(std::uint64_t bits) { return static_cast<std::uint32_t>((bits + 63) / 64); }

}  // namespace

PackedSnps BitPlanes::view() const {
  PackedSnps v = shape;
  v.planes = planes.data();
  v.genotypeCounts = genotypeCounts.data();
  v.missingStart = missingStart.data();
  v.missing = missing.data();
  return v;
}

bool fitsPlanes(const double* geno, std::uint64_t n, std::uint64_t p) {
  const std::uint64_t codes = n * p;
  for (std::uint64_t i = 0; i < codes; ++i) {
    if (!isPlaneCode(geno[i])) return false;
  }
  return true;
}

std::uint64_t firstColumnWithOtherCode(const double* geno, std::uint64_t n, std::uint64_t p) {
  for (std::uint64_t c = 0; c < p; ++c) {
    const double* column = geno + c * n;
    bool other = false;
    for (std::uint64_t i = 0; i < n; ++i) {
      const double x = column[i];
      other |= !(x == 0.0 || x == 1.0 || x == 2.0 || std::isnan(x));
    }
    if (other) return c;
  }
  return p;
}

BitPlanes packGenotypes(const double* geno, std::uint64_t n, std::uint32_t p, const double* status) {
  BitPlanes out;
  PackedSnps& s = out.shape;
  s.individuals = n;
  s.snps = p;
  for (std::uint64_t i = 0; i < n; ++i) ++s.classSize[statusClass(status[i])];
  std::uint32_t start = 0;
  for (unsigned c = 0; c < kClasses; ++c) {
    s.runs.start[c] = start;
    s.runs.words[c] = wordsFor(s.classSize[c]);
    start += s.runs.words[c];
  }
  s.wordsPerPlane = start;

  // Each individual's bit position: its class's run, in row order within it.
  std::vector<std::uint32_t> position(n);
  std::uint32_t next[kClasses];
  for (unsigned c = 0; c < kClasses; ++c) next[c] = s.runs.start[c] * 64;
  for (std::uint64_t i = 0; i < n; ++i) position[i] = next[statusClass(status[i])]++;

  out.planes.assign(static_cast<std::uint64_t>(p) * 3 * s.wordsPerPlane, 0);
  out.genotypeCounts.assign(static_cast<std::uint64_t>(p) * 9, 0);
  out.missingStart.assign(static_cast<std::uint64_t>(p) + 1, 0.0);
  bool invalid = false;
  for (std::uint32_t snp = 0; snp < p; ++snp) {
    const double* column = geno + static_cast<std::uint64_t>(snp) * n;
    std::uint64_t* planes = out.planes.data() + static_cast<std::uint64_t>(snp) * 3 * s.wordsPerPlane;
    std::uint64_t* plane1 = planes + s.wordsPerPlane;
    std::uint64_t* plane2 = plane1 + s.wordsPerPlane;
    // Genotypes are unpredictable: each code sets its bit without a branch.
    for (std::uint64_t i = 0; i < n; ++i) {
      const double x = column[i];
      const std::uint32_t pos = position[i];
      const std::uint32_t word = pos >> 6;
      const unsigned shift = pos & 63;
      planes[word] |= static_cast<std::uint64_t>(x == 0.0) << shift;
      plane1[word] |= static_cast<std::uint64_t>(x == 1.0) << shift;
      plane2[word] |= static_cast<std::uint64_t>(x == 2.0) << shift;
      if (!(x < 3.0)) out.missing.push_back(static_cast<std::int32_t>(pos));
      invalid |= !isPlaneCode(x);
    }
    if (invalid) throw std::invalid_argument("genotype codes must be 0, 1, 2 or missing");
    // Per-class genotype counts: the popcounts of each class's run.
    std::int32_t* counts = out.genotypeCounts.data() + static_cast<std::uint64_t>(snp) * 9;
    for (unsigned g = 0; g < 3; ++g) {
      const std::uint64_t* plane = planes + static_cast<std::uint64_t>(g) * s.wordsPerPlane;
      for (unsigned c = 0; c < kClasses; ++c) {
        std::int32_t count = 0;
        for (std::uint32_t w = 0; w < s.runs.words[c]; ++w) count += __builtin_popcountll(plane[s.runs.start[c] + w]);
        counts[g * 3 + c] = count;
      }
    }
    out.missingStart[snp + 1] = static_cast<double>(out.missing.size());
  }
  return out;
}

}  // namespace varnok
