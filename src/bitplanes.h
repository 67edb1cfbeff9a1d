// Genotypes packed as bit planes: for every SNP one plane per genotype (0, 1,
// 2), one bit per individual. Individuals are grouped by status class, so a
// class's count of a genotype cell is a popcount over one contiguous run of
// 64-bit words. A missing call sets no bit and is listed per SNP instead.
#ifndef VARNOK_BITPLANES_H
#define VARNOK_BITPLANES_H

#include <cstdint>
#include <vector>

namespace varnok {

// Controls (status exactly 0) and cases (exactly 1) are scored; every other
// status is counted with the cases when a risk table is built, and left out
// when it is scored.
enum StatusClass : unsigned { kControl = 0, kCase = 1, kOther = 2 };
constexpr unsigned kClasses = 3;

// Codes 0, 1 and 2 are genotypes; NA, NaN, +Inf and codes of 3 or more are
// missing calls. Any other code (fractional, negative) has no plane.
inline bool isPlaneCode(double x) { return x == 0.0 || x == 1.0 || x == 2.0 || !(x < 3.0); }

inline unsigned statusClass(double s) { return s == 0.0 ? kControl : s == 1.0 ? kCase : kOther; }

// Where each class's words lie in every plane.
struct ClassRuns {
  std::uint32_t start[kClasses];
  std::uint32_t words[kClasses];
};

// A read-only view of packed SNPs; the storage belongs to whoever made it.
struct PackedSnps {
  std::uint64_t individuals = 0;
  std::uint32_t snps = 0;
  std::uint32_t wordsPerPlane = 0;
  std::uint32_t classSize[kClasses] = {0, 0, 0};
  ClassRuns runs{};
  const std::uint64_t* planes = nullptr;        // snp x genotype x word
  const std::int32_t* genotypeCounts = nullptr;  // class x genotype x snp: 9 per SNP
  const double* missingStart = nullptr;          // snps + 1 offsets into `missing`
  const std::int32_t* missing = nullptr;         // bit positions of missing calls, SNP by SNP

  const std::uint64_t* plane(std::uint32_t snp, unsigned genotype) const {
    return planes + (static_cast<std::uint64_t>(snp) * 3 + genotype) * wordsPerPlane;
  }
  // Individuals of one class with one genotype at one SNP.
  std::uint32_t count(std::uint32_t snp, unsigned genotype, unsigned cls) const {
    return static_cast<std::uint32_t>(genotypeCounts[static_cast<std::uint64_t>(snp) * 9 + genotype * 3 + cls]);
  }
  // Genotype of the individual at a bit position, 3 when the call is missing.
  // At most one plane holds the bit; no branch, as genotypes are unpredictable.
  unsigned genotypeAt(std::uint32_t snp, std::uint32_t position) const {
    const std::uint64_t* p0 = plane(snp, 0) + (position >> 6);
    const unsigned shift = position & 63;
    const unsigned b0 = (p0[0] >> shift) & 1, b1 = (p0[wordsPerPlane] >> shift) & 1;
    const unsigned b2 = (p0[2 * static_cast<std::uint64_t>(wordsPerPlane)] >> shift) & 1;
    return 3 - 3 * b0 - 2 * b1 - b2;
  }
  unsigned classAt(std::uint32_t position) const {
    const std::uint32_t word = position >> 6;
    return static_cast<unsigned>(word >= runs.start[kCase]) + static_cast<unsigned>(word >= runs.start[kOther]);
  }
  std::uint64_t missingBegin(std::uint32_t snp) const { return static_cast<std::uint64_t>(missingStart[snp]); }
  std::uint64_t missingEnd(std::uint32_t snp) const { return static_cast<std::uint64_t>(missingStart[snp + 1]); }
};

// Packed SNPs that own their storage.
struct BitPlanes {
  PackedSnps shape;  // sizes and runs; its pointers are set by view()
  std::vector<std::uint64_t> planes;
  std::vector<std::int32_t> genotypeCounts;
  std::vector<double> missingStart;
  std::vector<std::int32_t> missing;

  PackedSnps view() const;
};

// True when every code of the n x p column-major matrix has a plane or is missing.
bool fitsPlanes(const double* geno, std::uint64_t n, std::uint64_t p);

// The first column of the n x p column-major matrix that holds a code other
// than a genotype (0, 1, 2) or R's missing value (NA, NaN), or p if none does:
// the check the R functions make of every genotype matrix, in one pass.
std::uint64_t firstColumnWithOtherCode(const double* geno, std::uint64_t n, std::uint64_t p);

// Packs an n x p column-major genotype matrix with one status per row. A code
// that is neither a genotype nor missing throws std::invalid_argument.
BitPlanes packGenotypes(const double* geno, std::uint64_t n, std::uint32_t p, const double* status);

}  // namespace varnok

#endif
