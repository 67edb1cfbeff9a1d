// Genotypes packed as bit planes: for every SNP one plane per genotype (0, 1,
// 2), one bit per individual. Individuals are grouped by status class, so a
// class's count of a genotype cell is a popcount over one contiguous run of
// 64-bit words. A missing call sets no bit and is listed per SNP instead.
#ifndef VARNOK_BITPLANES_H
#define VARNOK_BITPLANES_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "interrupt.h"

namespace varnok {

// Controls (status exactly 0) and cases (exactly 1) are scored; every other
// status is counted with the cases when a risk table is built, and left out
// when it is scored.
enum StatusClass : unsigned { kControl = 0, kCase = 1, kOther = 2 };
constexpr unsigned kClasses = 3;

inline unsigned statusClass(double s) { return s == 0.0 ? kControl : s == 1.0 ? kCase : kOther; }

// The most individuals packed SNPs hold: every bit position, the padding
// after each class's last individual included, is a 32-bit R integer, and
// n + 3 * 63 bits stay below 2^31 up to here.
constexpr std::uint64_t kMostIndividuals = 2147483391;
// The most SNPs: SNPs are numbered by 32-bit unsigned integers.
constexpr std::uint64_t kMostSnps = 4294967295;

// Why `individuals` x `snps` cannot be packed ("<count> individuals: packed
// genotypes hold at most ..."), or an empty text when they can.
std::string packingLimitFault(double individuals, double snps);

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
  const std::int32_t* positions = nullptr;       // bit position of each row, in row order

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
  std::vector<std::int32_t> positions;

  PackedSnps view() const;
};

// The shape of `snps` packed SNPs whose classes hold these many individuals:
// sizes and class runs, with no storage.
PackedSnps packedShape(const std::uint32_t classSize[kClasses], std::uint32_t snps);

// The bit position of each row, given each row's status class: its class's
// run, in row order within the class.
std::vector<std::int32_t> rowPositions(const PackedSnps& shape, const unsigned* classOfRow);

// Storage that packing fills, laid out for one shape: planes and counts of
// every SNP (planes zero before a SNP is written), missing-call offsets, and the
// list of missing calls, which grows SNP by SNP: `missing`, then, where runs
// of SNPs were filled apart, each run's own list in SNP order. The lists are
// joined only where they are copied out, so they are never held twice.
struct PlaneStore {
  std::uint64_t* planes;
  std::int32_t* genotypeCounts;
  double* missingStart;  // snps + 1 entries; [0] is 0
  std::vector<std::int32_t> missing;
  std::vector<std::vector<std::int32_t>> missingRuns;

  std::uint64_t missingCount() const;
  // Every missing call, in order, into `out` (missingCount() entries); the
  // lists are released as they are copied.
  void moveMissingTo(std::int32_t* out);
  std::vector<std::int32_t> joinedMissing();
};

// Missing call: the code of a genotype that sets no plane bit.
constexpr unsigned kMissingCall = 3;

// Fills a store SNP by SNP, in SNP order, from the code (0, 1, 2 or
// kMissingCall) of each row: every row's bit, the SNP's per-class counts and
// its missing calls. Sources of codes (matrices, .bed files, other packed
// SNPs) differ only in `code`.
class PlaneWriter {
public:
  PlaneWriter(const PackedSnps& shape, const std::int32_t* positions, PlaneStore& store)
      : shape_(shape), positions_(positions), store_(store) {}

  template <class Code>
  void write(std::uint32_t snp, Code code) {
    const std::uint64_t w = shape_.wordsPerPlane;
    std::uint64_t* p0 = store_.planes + static_cast<std::uint64_t>(snp) * 3 * w;
    std::uint64_t* p1 = p0 + w;
    std::uint64_t* p2 = p1 + w;
    // Genotypes are unpredictable: each code sets its bit without a branch.
    for (std::uint64_t i = 0; i < shape_.individuals; ++i) {
      const unsigned c = code(i);
      const std::uint32_t pos = static_cast<std::uint32_t>(positions_[i]);
      const std::uint32_t word = pos >> 6;
      const unsigned shift = pos & 63;
      p0[word] |= static_cast<std::uint64_t>(c == 0) << shift;
      p1[word] |= static_cast<std::uint64_t>(c == 1) << shift;
      p2[word] |= static_cast<std::uint64_t>(c == 2) << shift;
      if (c == kMissingCall) store_.missing.push_back(static_cast<std::int32_t>(pos));
    }
    finishSnp(snp);
  }

  // A SNP copied whole from packed SNPs of the same shape and row positions.
  void copy(std::uint32_t snp, const PackedSnps& from, std::uint32_t fromSnp);

private:
  void finishSnp(std::uint32_t snp);
  const PackedSnps& shape_;
  const std::int32_t* positions_;
  PlaneStore& store_;
};

// True when every code of the n x p column-major matrix has a plane or is missing.
bool fitsPlanes(const double* geno, std::uint64_t n, std::uint64_t p);

// The first column of the n x p column-major matrix that holds a code other
// than a genotype (0, 1, 2) or R's missing value (NA, NaN), or p if none does:
// the check the R functions make of every genotype matrix, in one pass.
std::uint64_t firstColumnWithOtherCode(const double* geno, std::uint64_t n, std::uint64_t p);
std::uint64_t firstColumnWithOtherCode(const std::int32_t* geno, std::uint64_t n, std::uint64_t p);

// The plane code of a matrix entry: codes 0, 1 and 2 are genotypes; NA, NaN,
// +Inf and codes of 3 or more are missing calls (kMissingCall); any other
// code (fractional, negative) has no plane (kNoCode).
constexpr unsigned kNoCode = 4;
inline unsigned planeCode(double x) {
  return x == 0.0 ? 0 : x == 1.0 ? 1 : x == 2.0 ? 2 : !(x < 3.0) ? kMissingCall : kNoCode;
}
// Integers: R's NA is the most negative one.
inline unsigned planeCode(std::int32_t x) {
  return x >= 0 && x <= 2 ? static_cast<unsigned>(x) : (x >= 3 || x == INT32_MIN) ? kMissingCall : kNoCode;
}

// The codes the R functions accept: 0, 1, 2, and R's missing value (NA,
// NaN) as the only missing call.
inline unsigned strictCode(double x) { return x == 0.0 ? 0 : x == 1.0 ? 1 : x == 2.0 ? 2 : x != x ? kMissingCall : kNoCode; }
inline unsigned strictCode(std::int32_t x) {
  return x >= 0 && x <= 2 ? static_cast<unsigned>(x) : x == INT32_MIN ? kMissingCall : kNoCode;
}

// A column of the matrix being packed holds a code without a plane.
struct BadColumn {
  std::uint32_t column;
};

// Packs an n x p column-major genotype matrix with one status per row into
// storage of its own, as `mdr` packs it.
BitPlanes packGenotypes(const double* geno, std::uint64_t n, std::uint32_t p, const double* status);

// The same genotypes packed again under another case-control labelling:
// the individual at bit position x of `snps` is a case where bit x of
// `cases` (wordsPerPlane words) is set and a control otherwise, whatever
// its status was. Every cell of every combination then holds the
// individuals it holds in `snps`, grouped by the new classes as packing
// that status from the genotype matrix groups them, so any scan of the
// result counts what it counts on that packing. On the calling (R) thread:
// it answers interrupts.
BitPlanes relabelGenotypes(const PackedSnps& snps, const std::uint64_t* cases);

// What is wrong with packed SNPs, or an empty text when nothing is: each
// individual has at most one genotype bit per SNP, bits past a class's
// individuals are zero, the per-class counts and the missing-call lists
// agree with the planes, and the row positions are distinct bits of their
// classes. One pass over the planes. The text names the field at fault.
std::string packedFault(const PackedSnps& snps);

}  // namespace varnok

#endif
