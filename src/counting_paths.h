// The kernels each CPU path builds, as the count and tally kernel files hand
// them to the one place that picks a path's set (counting_dispatch.cpp). Inside the
// counting wing only.
#ifndef VARNOK_COUNTING_PATHS_H
#define VARNOK_COUNTING_PATHS_H

#include "popcount.h"
#include "relabelled_cells.h"

namespace varnok {

// The counting kernels of one path (see CellCounter and MaskedCounter).
struct CountKernels {
  decltype(CellCounter::countPlane) countPlane;
  decltype(CellCounter::countAgainst) countAgainst;
  decltype(CellCounter::countInterleaved) countInterleaved;
  decltype(CellCounter::countQuad) countQuad;
  decltype(CellCounter::countQuadByCell) countQuadByCell;
  decltype(CellCounter::countLanes) countLanes;
  decltype(CellCounter::countLaneMissing) countLaneMissing;
  decltype(CellCounter::countAnd) countAnd;
  decltype(CellCounter::countWords) countWords;
  decltype(MaskedCounter::countFour) countFour;
};

// The tally, derivation and score kernels of one path.
struct TallyKernels {
  decltype(CellCounter::tally) tally;
  decltype(CellCounter::tallyQuad) tallyQuad;
  decltype(CellCounter::tallyFewQuad) tallyFewQuad;
  decltype(CellCounter::deriveLast) deriveLast;
  decltype(CellCounter::deriveLanes) deriveLanes;
  decltype(CellCounter::tallyLanes) tallyLanes;
  BatchScorer batchScores;
  PairBlockScorer scorePairBlock;
  CaseBitCounter countCaseBits;
};

CountKernels portableCountKernels();
TallyKernels portableTallyKernels();
#ifdef VARNOK_X86
CountKernels popcntCountKernels();
CountKernels avx2CountKernels();
CountKernels avx512CountKernels();
TallyKernels avx2TallyKernels();
TallyKernels avx512TallyKernels();
#endif

}  // namespace varnok

#endif
