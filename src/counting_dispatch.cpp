// The one place a CPU path picks its kernels: each family's table is built
// from the path's count kernels (count_kernels.cpp) and tally and score
// kernels (tally_kernels.cpp).
#include "popcount.h"

#include "counting_paths.h"

namespace varnok {
namespace {

CountKernels countKernels(CpuPath path) {
#ifdef VARNOK_X86
  switch (path) {
    case CpuPath::Avx512: return avx512CountKernels();
    case CpuPath::Avx2: return avx2CountKernels();
    // The baseline path uses the popcount instruction only where it exists.
    case CpuPath::Baseline:
      if (cpuFeatures().popcnt) return popcntCountKernels();
      break;
    default: break;
  }
#else
  (void)path;
#endif
  return portableCountKernels();
}

// Tallies, derived cells and scores are a few dozen 32-bit sums: AVX2 serves
// both wide paths, but for the pairs under relabellings.
TallyKernels tallyKernels(CpuPath path) {
#ifdef VARNOK_X86
  if (path == CpuPath::Avx512) return avx512TallyKernels();
  if (path >= CpuPath::Avx2) return avx2TallyKernels();
#else
  (void)path;
#endif
  return portableTallyKernels();
}

}  // namespace

CellCounter cellCounter(CpuPath path) {
  const CountKernels c = countKernels(path);
  const TallyKernels t = tallyKernels(path);
  return {c.countPlane, c.countAgainst, c.countInterleaved, c.countQuad, c.countQuadByCell, c.countLanes,
          c.countLaneMissing, t.tally, t.tallyQuad, t.tallyFewQuad, t.deriveLast, t.deriveLanes, t.tallyLanes,
          c.countAnd, c.countWords};
}

MaskedCounter maskedCounter(CpuPath path) { return {countKernels(path).countFour}; }

BatchScorer batchScorer(CpuPath path) { return tallyKernels(path).batchScores; }

// The wide kernel sums in 32-bit lanes: for fewer than 2^31 individuals.
PairBlockScorer pairBlockScorer(CpuPath path, std::uint64_t individuals) {
  return tallyKernels(individuals < (std::uint64_t(1) << 31) ? path : CpuPath::Portable).scorePairBlock;
}

CaseBitCounter caseBitCounter(CpuPath path) { return tallyKernels(path).countCaseBits; }

}  // namespace varnok
