/*
 * Turns genotype codes into bit planes with per-class counts and missing-call lists, and checks
 * such planes for consistency. Packing first sizes the classes, gives each row a bit position and
 * allocates zeroed planes. A PlaneStore then borrows that storage while SNPs are written in
 * ascending order, since each SNP's missing-call offset is the length of the list so far. The list
 * grows inside the store and is moved into the BitPlanes at the end. Relabelling takes the same
 * path, reading its codes from planes already packed instead of from a matrix.
 */
#include "bitplanes.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "plane_filling.h"

namespace varnok {
namespace {

// Rounds up to whole words: 0 bits need 0 words, 64 need 1 and 65 need 2, so an empty class takes
// no space.
std::uint32_t wordsFor(std::uint64_t bits) { return static_cast<std::uint32_t>((bits + 63) / 64); }

// The bits of a class's word that hold individuals.
std::uint64_t usedBits(const PackedSnps& s, unsigned cls, std::uint32_t w) {
  // `w` counts from the start of the plane and must lie in the run of `cls`; otherwise the
  // subtractions here wrap around.
  const std::uint64_t first = static_cast<std::uint64_t>(w - s.runs.start[cls]) * 64;
  const std::uint64_t left = s.classSize[cls] - first;
  // A class of 70 has 6 individuals left in its second word, giving the mask 63. Full words take
  // the other branch because shifting a 64-bit value by 64 is undefined.
  return left >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << left) - 1;
}

// SNPs are numbered from 0 here and from 1 in the message.
std::string at(const char* field, std::uint64_t snp, const char* problem) {
  return std::string("field '") + field + "': " + problem + " at SNP " + std::to_string(snp + 1);
}

}  // namespace

std::string packingLimitFault(double individuals, double snps) {
  auto beyond = [](double count, std::uint64_t most, const char* what) {
    char text[160];
    std::snprintf(text, sizeof text, "%.0f %s: packed genotypes hold at most %llu %s", count, what,
                  static_cast<unsigned long long>(most), what);
    return std::string(text);
  };
  // Written as a negated `<=` so that NaN, which fails every comparison, is refused as well.
  if (!(individuals <= static_cast<double>(kMostIndividuals))) return beyond(individuals, kMostIndividuals, "individuals");
  if (!(snps <= static_cast<double>(kMostSnps))) return beyond(snps, kMostSnps, "SNPs");
  return "";
}

// The view borrows the vectors' storage, so it must be taken again after any of them is resized
// and must not outlive this object.
PackedSnps BitPlanes::view() const {
  PackedSnps v = shape;
  v.planes = planes.data();
  v.genotypeCounts = genotypeCounts.data();
  v.missingStart = missingStart.data();
  v.missing = missing.data();
  v.positions = positions.data();
  return v;
}

// Lays the class runs end to end, each starting on a fresh word. Sizes 70, 10 and 0 give runs of
// 2, 1 and 0 words starting at 0, 2 and 3, with 3 words per plane.
PackedSnps packedShape(const std::uint32_t classSize[kClasses], std::uint32_t snps) {
  PackedSnps s;
  s.snps = snps;
  std::uint32_t start = 0;
  for (unsigned c = 0; c < kClasses; ++c) {
    s.classSize[c] = classSize[c];
    s.individuals += classSize[c];
    s.runs.start[c] = start;
    s.runs.words[c] = wordsFor(classSize[c]);
    start += s.runs.words[c];
  }
  s.wordsPerPlane = start;
  return s;
}

std::vector<std::int32_t> rowPositions(const PackedSnps& shape, const unsigned* classOfRow) {
  std::vector<std::int32_t> position(shape.individuals);
  std::uint32_t next[kClasses];
  // One cursor per class, starting at the first bit of its run. With runs starting at words 0 and
  // 1, rows of class control, case, control get positions 0, 64 and 1.
  for (unsigned c = 0; c < kClasses; ++c) next[c] = shape.runs.start[c] * 64;
  for (std::uint64_t i = 0; i < shape.individuals; ++i) position[i] = static_cast<std::int32_t>(next[classOfRow[i]]++);
  return position;
}

std::uint64_t PlaneStore::missingCount() const {
  std::uint64_t count = missing.size();
  for (const std::vector<std::int32_t>& run : missingRuns) count += run.size();
  return count;
}

void PlaneStore::moveMissingTo(std::int32_t* out) {
  out = std::copy(missing.begin(), missing.end(), out);
  // Swapping with an empty vector gives the memory back at once, where clear() would keep the
  // capacity; this holds down the peak while the lists are copied out.
  std::vector<std::int32_t>().swap(missing);
  for (std::vector<std::int32_t>& run : missingRuns) {
    out = std::copy(run.begin(), run.end(), out);
    std::vector<std::int32_t>().swap(run);
  }
  missingRuns.clear();
}

// Leaves the store without its list, so it can be called once per packing. With no separate runs
// the list is moved and nothing is copied.
std::vector<std::int32_t> PlaneStore::joinedMissing() {
  if (missingRuns.empty()) return std::move(missing);
  std::vector<std::int32_t> all(missingCount());
  moveMissingTo(all.data());
  return all;
}

// Counts from the finished planes, one popcount per word of each class's run, so it must run after
// all of the SNP's bits are set.
void PlaneWriter::finishSnp(std::uint32_t snp) {
  const std::uint64_t w = shape_.wordsPerPlane;
  const std::uint64_t* planes = store_.planes + static_cast<std::uint64_t>(snp) * 3 * w;
  std::int32_t* counts = store_.genotypeCounts + static_cast<std::uint64_t>(snp) * 9;
  for (unsigned g = 0; g < 3; ++g) {
    const std::uint64_t* plane = planes + g * w;
    for (unsigned c = 0; c < kClasses; ++c) {
      std::int32_t count = 0;
      for (std::uint32_t k = 0; k < shape_.runs.words[c]; ++k) count += __builtin_popcountll(plane[shape_.runs.start[c] + k]);
      counts[g * 3 + c] = count;
    }
  }
  // The offset is the running total: SNPs with 2, 0 and 3 missing calls give offsets 0, 2, 2 and
  // 5. Writing SNPs out of order would break these ranges.
  store_.missingStart[snp + 1] = static_cast<double>(store_.missing.size());
}

void PlaneWriter::copy(std::uint32_t snp, const PackedSnps& from, std::uint32_t fromSnp) {
  const std::uint64_t words = 3 * static_cast<std::uint64_t>(shape_.wordsPerPlane);
  // With no words the plane pointers may be null, which memcpy does not allow even for a length of
  // zero.
  if (words > 0) std::memcpy(store_.planes + snp * words, from.planes + fromSnp * words, words * 8);
  std::memcpy(store_.genotypeCounts + static_cast<std::uint64_t>(snp) * 9, from.genotypeCounts + static_cast<std::uint64_t>(fromSnp) * 9,
              9 * sizeof(std::int32_t));
  // Bit positions are copied unchanged, so they mean the same individuals only under the same row
  // positions. `from` must not view this store's own list, which the insert may reallocate.
  store_.missing.insert(store_.missing.end(), from.missing + from.missingBegin(fromSnp), from.missing + from.missingEnd(fromSnp));
  store_.missingStart[snp + 1] = static_cast<double>(store_.missing.size());
}

bool fitsPlanes(const double* geno, std::uint64_t n, std::uint64_t p) {
  const std::uint64_t codes = n * p;
  for (std::uint64_t i = 0; i < codes; ++i) {
    if (planeCode(geno[i]) == kNoCode) return false;
  }
  return true;
}

std::uint64_t firstColumnWithOtherCode(const double* geno, std::uint64_t n, std::uint64_t p) {
  InterruptPoll poll;
  for (std::uint64_t c = 0; c < p; ++c) {
    poll.spend(static_cast<double>(n) + 64);
    const double* column = geno + c * n;
    bool other = false;
    for (std::uint64_t i = 0; i < n; ++i) {
      const double x = column[i];
      // Accumulates without leaving the loop early; the answer is needed only per column, and the
      // first bad column ends the search.
      other |= !(x == 0.0 || x == 1.0 || x == 2.0 || std::isnan(x));
    }
    if (other) return c;
  }
  return p;
}

std::uint64_t firstColumnWithOtherCode(const std::int32_t* geno, std::uint64_t n, std::uint64_t p) {
  InterruptPoll poll;
  for (std::uint64_t c = 0; c < p; ++c) {
    poll.spend(static_cast<double>(n) + 64);
    const std::int32_t* column = geno + c * n;
    bool other = false;
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::int32_t x = column[i];
      other |= !((x >= 0 && x <= 2) || x == INT32_MIN);
    }
    if (other) return c;
  }
  return p;
}

namespace {

// Storage for p SNPs of rows of these classes, every plane zero, and the
// store that fills it.
BitPlanes emptyPlanes(const std::vector<unsigned>& classes, std::uint32_t p) {
  std::uint32_t sizes[kClasses] = {0, 0, 0};
  for (unsigned c : classes) ++sizes[c];
  BitPlanes out;
  out.shape = packedShape(sizes, p);
  out.positions = rowPositions(out.shape, classes.data());
  // The writer only ORs bits in, so the planes have to start at zero.
  out.planes.assign(static_cast<std::uint64_t>(p) * 3 * out.shape.wordsPerPlane, 0);
  out.genotypeCounts.assign(static_cast<std::uint64_t>(p) * 9, 0);
  out.missingStart.assign(static_cast<std::uint64_t>(p) + 1, 0.0);
  return out;
}

PlaneStore storeOf(BitPlanes& planes) {
  // The store points into the vectors of `planes`, which must not be resized while it is in use.
  // Its missing list is separate and has to be moved back by the caller.
  return PlaneStore{planes.planes.data(), planes.genotypeCounts.data(), planes.missingStart.data(), {}};
}

}  // namespace

BitPlanes packGenotypes(const double* geno, std::uint64_t n, std::uint32_t p, const double* status) {
  std::vector<unsigned> classes(n);
  for (std::uint64_t i = 0; i < n; ++i) classes[i] = statusClass(status[i]);
  BitPlanes out = emptyPlanes(classes, p);
  PlaneStore store = storeOf(out);
  try {
    packColumns(geno, out.shape, out.positions.data(), store);
  } catch (const BadColumn&) {
    // The column number carried by BadColumn is dropped here; callers get only the general
    // message.
    throw std::invalid_argument("genotype codes must be 0, 1, 2 or missing");
  }
  out.missing = store.joinedMissing();
  return out;
}

BitPlanes relabelGenotypes(const PackedSnps& snps, const std::uint64_t* cases) {
  // The individuals as rows, in the order of their bits.
  std::vector<std::uint32_t> at;
  at.reserve(snps.individuals);
  for (unsigned c = 0; c < kClasses; ++c) {
    // Lists the used bit positions in ascending order and skips the padding after each class. Row
    // i of the result is therefore the i-th individual in the old bit order, not row i of the
    // original matrix.
    for (std::uint32_t j = 0; j < snps.classSize[c]; ++j) at.push_back(snps.runs.start[c] * 64 + j);
  }
  std::vector<unsigned> classes(at.size());
  // Position 130 is bit 2 of word 2. Individuals who were neither control nor case also become one
  // of the two, so the third class ends up empty.
  for (std::size_t i = 0; i < at.size(); ++i) classes[i] = ((cases[at[i] >> 6] >> (at[i] & 63)) & 1) ? kCase : kControl;
  BitPlanes out = emptyPlanes(classes, snps.snps);
  PlaneStore store = storeOf(out);
  PlaneWriter writer(out.shape, out.positions.data(), store);
  InterruptPoll poll;
  for (std::uint32_t snp = 0; snp < snps.snps; ++snp) {
    poll.spend(static_cast<double>(at.size()) + 64);
    // genotypeAt returns 3 for a missing call, which equals kMissingCall, so the code passes
    // straight through.
    writer.write(snp, [&](std::uint64_t i) { return snps.genotypeAt(snp, at[i]); });
  }
  out.missing = std::move(store.missing);
  return out;
}

// Stops at the first fault found. The row positions are checked first because the later test of
// the missing calls relies on the `seen` bits they set.
std::string packedFault(const PackedSnps& s) {
  const std::uint64_t w = s.wordsPerPlane, bits = w * 64;
  // Row positions: distinct bits, each inside the run of a class and below its size.
  std::vector<std::uint64_t> seen(w, 0);
  for (std::uint64_t i = 0; i < s.individuals; ++i) {
    const std::int64_t pos = s.positions[i];
    // Must come before the position is used to index `seen`.
    if (pos < 0 || static_cast<std::uint64_t>(pos) >= bits) return "field 'positions': a row's bit lies outside the planes";
    const std::uint32_t word = static_cast<std::uint32_t>(pos >> 6);
    const unsigned cls = s.classAt(static_cast<std::uint32_t>(pos));
    if (!((usedBits(s, cls, word) >> (pos & 63)) & 1)) return "field 'positions': a row's bit lies past its class";
    const std::uint64_t bit = std::uint64_t(1) << (pos & 63);
    if (seen[word] & bit) return "field 'positions': two rows share a bit";
    seen[word] |= bit;
  }
  // `seen` now marks the individuals; reused below for the missing calls.
  for (std::uint64_t snp = 0; snp < s.snps; ++snp) {
    const std::uint64_t* p0 = s.plane(static_cast<std::uint32_t>(snp), 0);
    const std::uint64_t* p1 = p0 + w;
    const std::uint64_t* p2 = p1 + w;
    std::int64_t called = 0;
    for (unsigned c = 0; c < kClasses; ++c) {
      std::int64_t count[3] = {0, 0, 0};
      for (std::uint32_t k = s.runs.start[c]; k < s.runs.start[c] + s.runs.words[c]; ++k) {
        const std::uint64_t a = p0[k], b = p1[k], d = p2[k];
        // Each pair of planes is tested, since any shared bit gives one individual two genotypes.
        if ((a & b) | (a & d) | (b & d)) return at("planes", snp, "an individual has two genotypes");
        if ((a | b | d) & ~usedBits(s, c, k)) return at("planes", snp, "bits are set past the individuals of a class");
        count[0] += __builtin_popcountll(a);
        count[1] += __builtin_popcountll(b);
        count[2] += __builtin_popcountll(d);
      }
      for (unsigned g = 0; g < 3; ++g) {
        if (count[g] != static_cast<std::int64_t>(s.count(static_cast<std::uint32_t>(snp), g, c))) {
          return at("genotypeCounts", snp, "the counts disagree with the planes");
        }
        called += count[g];
      }
    }
    const std::uint64_t begin = s.missingBegin(static_cast<std::uint32_t>(snp)), end = s.missingEnd(static_cast<std::uint32_t>(snp));
    // With 100 individuals and 97 calls in the planes, the list must hold exactly 3 entries.
    if (static_cast<std::int64_t>(end - begin) + called != static_cast<std::int64_t>(s.individuals)) {
      return at("missing", snp, "the number of missing calls disagrees with the planes");
    }
    // Each listed call is an individual without a genotype, listed once:
    // then the list holds exactly the SNP's missing calls.
    std::uint64_t k = begin;
    const char* fault = nullptr;
    for (; k < end; ++k) {
      const std::int64_t pos = s.missing[k];
      if (pos < 0 || static_cast<std::uint64_t>(pos) >= bits) { fault = "a missing call lies outside the planes"; break; }
      const std::uint32_t word = static_cast<std::uint32_t>(pos >> 6);
      const std::uint64_t bit = std::uint64_t(1) << (pos & 63);
      if (!(seen[word] & bit)) { fault = "a missing call is no individual's, or is listed twice"; break; }
      if ((p0[word] | p1[word] | p2[word]) & bit) { fault = "a missing call has a genotype"; break; }
      // Clearing the bit makes a second listing of the same individual fail the test above.
      seen[word] &= ~bit;
    }
    // Sets again just the bits cleared for this SNP, the entries before `k`, so that the next SNP
    // starts with every individual marked.
    for (std::uint64_t j = begin; j < k; ++j) seen[static_cast<std::uint64_t>(s.missing[j]) >> 6] |= std::uint64_t(1) << (s.missing[j] & 63);
    if (fault) return at("missing", snp, fault);
  }
  return "";
}

}  // namespace varnok
