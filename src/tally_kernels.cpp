// The tally and score kernels: cells labelled by the cut and summed into
// tallies, cells derived from totals and lower tables, the scores of a batch
// of tallies and of a pair under a block of relabellings, and the cases
// among a pair's missing calls. The portable forms serve the portable and
// POPCNT paths, the AVX2 forms both wide paths (a few dozen 32-bit sums,
// which AVX-512 would not speed up), but for a pair under relabellings,
// which AVX-512 scores sixteen at a time.
#include <algorithm>

#include "derived_cells.h"
#include "counting_paths.h"
#include "lane_policies.h"

namespace varnok {
namespace {

// The cells high risk by the cut (see CellCut).
inline bool highByCut(std::uint32_t n, std::uint32_t k, std::uint32_t o, const CellCut& cut) {
  return cut.b * static_cast<std::int32_t>(k + o) + cut.tie > cut.a * static_cast<std::int32_t>(n);
}

void tallyPortable(const std::uint32_t* cells, unsigned count, const CellCut& cut, std::uint64_t* out) {
  const std::uint32_t* controls = cells + kControl * kCellStride;
  const std::uint32_t* cases = cells + kCase * kCellStride;
  const std::uint32_t* other = cells + kOther * kCellStride;
  std::uint64_t tp = 0, fp = 0, caseTotal = 0, controlTotal = 0;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint32_t high = -static_cast<std::uint32_t>(highByCut(controls[i], cases[i], other[i], cut));
    tp += cases[i] & high;
    fp += controls[i] & high;
    caseTotal += cases[i];
    controlTotal += controls[i];
  }
  out[0] = tp;
  out[1] = fp;
  out[2] = caseTotal;
  out[3] = controlTotal;
}

// One pair's tally, cell by cell, with the operations of tallyPortable.
struct PairTally {
  std::uint32_t tp = 0, fp = 0, cases = 0, controls = 0;
  void add(std::uint32_t n, std::uint32_t k, std::uint32_t o, const CellCut& cut) {
    const std::uint32_t high = -static_cast<std::uint32_t>(highByCut(n, k, o, cut));
    tp += k & high;
    fp += n & high;
    cases += k;
    controls += n;
  }
  void store(unsigned lane, std::int32_t* out) const {
    out[lane] = static_cast<std::int32_t>(tp);
    out[4 + lane] = static_cast<std::int32_t>(fp);
    out[8 + lane] = static_cast<std::int32_t>(cases);
    out[12 + lane] = static_cast<std::int32_t>(controls);
  }
};

// The tallies of the four pairs of a quad from cells laid out cell by cell
// (see countQuadByCell).
void tallyQuadPortable(const std::uint32_t* cells, unsigned count, const CellCut& cut, std::int32_t* out) {
  for (unsigned l = 0; l < 4; ++l) {
    PairTally sums;
    for (unsigned i = 0; i < count; ++i) {
      sums.add(cells[(kControl * kCellStride + i) * 4 + l], cells[(kCase * kCellStride + i) * 4 + l],
               cells[(kOther * kCellStride + i) * 4 + l], cut);
    }
    sums.store(l, out);
  }
}

// Lane l of a quad's few cells (laid out as countQuadByCell lays them) and
// its margins (see tallyFewQuad): class c's nine cells, prefix genotype x and
// last genotype h at n[c][x][h].
inline void fewPairCells(const std::uint32_t* counted, const std::uint32_t* last, const std::uint32_t* prefix,
                         unsigned l, std::uint32_t n[2][3][3]) {
  for (unsigned c = 0; c < 2; ++c) {
    for (unsigned w = 0; w < 2; ++w) {
      for (unsigned u = 0; u < 2; ++u) n[c][u][w] = counted[(c * kCellStride + 2 * w + u) * 4 + l];
      n[c][2][w] = last[(2 * c + w) * 4 + l] - n[c][0][w] - n[c][1][w];
    }
    for (unsigned x = 0; x < 3; ++x) n[c][x][2] = prefix[(3 * c + x) * 4 + l] - n[c][x][0] - n[c][x][1];
  }
}

void tallyFewQuadPortable(const std::uint32_t* counted, const std::uint32_t* last, const std::uint32_t* prefix,
                          const CellCut& cut, std::int32_t* out) {
  for (unsigned l = 0; l < 4; ++l) {
    std::uint32_t n[2][3][3];
    fewPairCells(counted, last, prefix, l, n);
    PairTally sums;
    for (unsigned x = 0; x < 3; ++x) {
      for (unsigned h = 0; h < 3; ++h) sums.add(n[kControl][x][h], n[kCase][x][h], 0, cut);
    }
    sums.store(l, out);
  }
}

void deriveLastPortable(const std::uint32_t* total, const std::uint32_t* missed, unsigned m, std::uint32_t* cell) {
  if (missed) {
    for (unsigned j = 0; j < m; ++j) cell[2 * m + j] = total[j] - cell[j] - cell[m + j] - missed[j];
  } else {
    for (unsigned j = 0; j < m; ++j) cell[2 * m + j] = total[j] - cell[j] - cell[m + j];
  }
}

// Lanes of combinations side by side, one vector of 32-bit cells per prefix
// cell: GCC's generic vectors, which each path builds with its own
// instructions. Every lane block (cells, missed calls, lower tables) is
// 32-byte aligned.
typedef std::uint32_t LaneCells __attribute__((vector_size(4 * kLanes), may_alias));
typedef std::int32_t LaneSigned __attribute__((vector_size(4 * kLanes), may_alias));

template <unsigned L>
inline __attribute__((always_inline)) void deriveLanesOf(std::uint32_t* cells, const std::uint32_t* const* lower,
                                                         unsigned classes) {
  constexpr unsigned lowerCells = cellsOf(L - 1);
  for (unsigned c = 0; c < classes; ++c) {
#pragma GCC unroll 2
    for (unsigned w = 0; w < 2; ++w) {
      const LaneCells* rows[L];
#pragma GCC unroll 3
      for (unsigned i = 0; i < L; ++i) {
        rows[i] = reinterpret_cast<const LaneCells*>(lower[i]) + (c * 2 + w) * lowerCells;
      }
      DeriveFromLower<L>::run(reinterpret_cast<LaneCells*>(cells + laneCell(c, w, 0)), rows);
    }
  }
}

inline __attribute__((always_inline)) void deriveLanesWith(std::uint32_t* cells, unsigned length,
                                                           const std::uint32_t* const* lower, unsigned classes) {
  if (length == 2) deriveLanesOf<2>(cells, lower, classes);
  else deriveLanesOf<3>(cells, lower, classes);
}

// The operations of tallyPortable, lane by lane: 32-bit counts, the label
// by the cut's signed comparison (its products wrap as the scalar ones
// would, and never do for the cuts RiskRule gives).
template <bool Other, bool Missed>
inline __attribute__((always_inline)) void tallyLanesOf(const std::uint32_t* cells, unsigned prefixCells,
                                                        const std::uint32_t* totals, const std::uint32_t* missed,
                                                        const CellCut& cut, std::int32_t* out) {
  // Vectors pass by reference only: no function built without the vector
  // unit takes or returns one by value.
  const auto at = [cells](unsigned c, unsigned w, unsigned x) {
    return reinterpret_cast<const LaneCells*>(cells + laneCell(c, w, x));
  };
  const LaneCells zero = {};
  const LaneCells av = zero + static_cast<std::uint32_t>(cut.a), bv = zero + static_cast<std::uint32_t>(cut.b);
  const LaneCells tieV = zero + static_cast<std::uint32_t>(cut.tie);
  // The cases and controls of a lane's cells: the prefix cells' totals less
  // those missing at its last SNP, the same sums as cell by cell.
  std::uint32_t cases = 0, controls = 0;
  for (unsigned x = 0; x < prefixCells; ++x) {
    cases += totals[kCase * kMaxPrefixCells + x];
    controls += totals[kControl * kMaxPrefixCells + x];
  }
  LaneCells tp = zero, fp = zero, caseTotal = zero + cases, controlTotal = zero + controls;
  const auto add = [&](const LaneCells& n, const LaneCells& k, const LaneCells& o) {
    const LaneCells high = reinterpret_cast<LaneCells>(reinterpret_cast<LaneSigned>(bv * (k + o) + tieV) >
                                                       reinterpret_cast<LaneSigned>(av * n));
    tp += k & high;
    fp += n & high;
  };
  // Genotype 2 of the last SNP: the rest of the prefix cell.
  const auto rest = [&](LaneCells& g2, unsigned c, unsigned x, const LaneCells& g0, const LaneCells& g1) {
    g2 = (zero + totals[c * kMaxPrefixCells + x]) - g0 - g1;
    if (Missed) g2 -= *reinterpret_cast<const LaneCells*>(missed + laneSlot(c, x));
  };
  for (unsigned x = 0; Missed && x < prefixCells; ++x) {
    caseTotal -= *reinterpret_cast<const LaneCells*>(missed + laneSlot(kCase, x));
    controlTotal -= *reinterpret_cast<const LaneCells*>(missed + laneSlot(kControl, x));
  }
  for (unsigned x = 0; x < prefixCells; ++x) {
    const LaneCells n0 = *at(kControl, 0, x), n1 = *at(kControl, 1, x);
    const LaneCells k0 = *at(kCase, 0, x), k1 = *at(kCase, 1, x);
    LaneCells n2, k2;
    rest(n2, kControl, x, n0, n1);
    rest(k2, kCase, x, k0, k1);
    if (Other) {
      const LaneCells o0 = *at(kOther, 0, x), o1 = *at(kOther, 1, x);
      LaneCells o2;
      rest(o2, kOther, x, o0, o1);
      add(n0, k0, o0);
      add(n1, k1, o1);
      add(n2, k2, o2);
    } else {
      add(n0, k0, zero);
      add(n1, k1, zero);
      add(n2, k2, zero);
    }
  }
  const LaneCells sums[4] = {tp, fp, caseTotal, controlTotal};
  for (unsigned j = 0; j < 4; ++j) {
    for (unsigned l = 0; l < kLanes; ++l) out[j * kLanes + l] = static_cast<std::int32_t>(sums[j][l]);
  }
}

inline __attribute__((always_inline)) void tallyLanesWith(const std::uint32_t* cells, unsigned prefixCells,
                                                          const std::uint32_t* totals, const std::uint32_t* missed,
                                                          unsigned classes, const CellCut& cut, std::int32_t* out) {
  const bool other = classes > kOther;
  if (other && missed) tallyLanesOf<true, true>(cells, prefixCells, totals, missed, cut, out);
  else if (other) tallyLanesOf<true, false>(cells, prefixCells, totals, missed, cut, out);
  else if (missed) tallyLanesOf<false, true>(cells, prefixCells, totals, missed, cut, out);
  else tallyLanesOf<false, false>(cells, prefixCells, totals, missed, cut, out);
}

void deriveLanesPortable(std::uint32_t* cells, unsigned length, const std::uint32_t* const* lower, unsigned classes) {
  deriveLanesWith(cells, length, lower, classes);
}

void tallyLanesPortable(const std::uint32_t* cells, unsigned prefixCells, const std::uint32_t* totals,
                        const std::uint32_t* missed, unsigned classes, const CellCut& cut, std::int32_t* out) {
  tallyLanesWith(cells, prefixCells, totals, missed, classes, cut, out);
}

// The scores of a batch one combination at a time, with the same operations
// as CombinationScorer::score.
void batchScoresPortable(const TallyBatch& b, unsigned count, double* first, std::uint64_t rows) {
  for (unsigned k = 0; k < count; ++k) {
    const auto n = [](std::int32_t x) { return static_cast<std::uint64_t>(x); };
    scoresOf(n(b.tp[k]), n(b.fp[k]), n(b.cases[k]), n(b.controls[k]), first + k, rows);
  }
}

// One relabelling at a time.
void scorePairBlockPortable(const PairBlock& b, double* best) {
  const unsigned n = b.count;
  for (unsigned r = 0; r < n; ++r) {
    std::uint32_t k[9];
    k[0] = b.counted[r];
    k[3] = b.counted[n + r];
    k[1] = b.counted[2 * n + r];
    k[4] = b.counted[3 * n + r];
    k[6] = b.rowA[0][r] - k[0] - k[3];
    k[7] = b.rowA[1][r] - k[1] - k[4];
    k[2] = b.colB[0][r] - k[0] - k[1];
    k[5] = b.colB[1][r] - k[3] - k[4];
    if (b.missed[0]) {
      k[6] -= b.missed[0][r];
      k[7] -= b.missed[1][r];
      k[2] -= b.missed[3][r];
      k[5] -= b.missed[4][r];
    }
    k[8] = b.rowA[2][r] - k[2] - k[5] - (b.missed[0] ? b.missed[2][r] : 0u);
    Tally tally;
    for (unsigned j = 0; j < 9; ++j) tally.add(k[j], b.cells[j]);
    offer(best + r, tally.balancedAccuracy());
  }
}

// Adds one to the count of every relabelling whose bit is set in `bits`
// (relabelling 8q + i at byte i of counts[q]), eight relabellings per word.
inline void addBits(std::uint64_t bits, std::uint64_t* counts) {
  for (unsigned q = 0; q < 8; ++q) {
    // Byte i keeps bit i of the byte, and becomes 1 where it is set.
    std::uint64_t x = ((bits >> (8 * q)) & 0xff) * 0x0101010101010101ULL;
    x &= 0x8040201008040201ULL;
    counts[q] += ((x + 0x7f7f7f7f7f7f7f7fULL) & 0x8080808080808080ULL) >> 7;
  }
}

// Bytes gather up to 255 calls, then widen into the 32-bit counts.
constexpr std::uint32_t kCallsPerByte = 255;

// The eight byte counts of a word (byte b for relabelling b) set into, or
// added to, eight sums.
inline void widenBytes(std::uint64_t bytes, bool add, std::uint32_t* sums) {
#ifdef VARNOK_X86
  // Baseline x86-64 (SSE2): bytes widened to 32 bits, four sums at a time.
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(bytes)), zero);
  __m128i* to = reinterpret_cast<__m128i*>(sums);
  const __m128i low = _mm_unpacklo_epi16(words, zero), high = _mm_unpackhi_epi16(words, zero);
  _mm_storeu_si128(to, add ? _mm_add_epi32(_mm_loadu_si128(to), low) : low);
  _mm_storeu_si128(to + 1, add ? _mm_add_epi32(_mm_loadu_si128(to + 1), high) : high);
#else
  for (unsigned b = 0; b < 8; ++b) {
    const std::uint32_t n = static_cast<std::uint32_t>((bytes >> (8 * b)) & 0xff);
    sums[b] = add ? sums[b] + n : n;
  }
#endif
}

void countCaseBitsPortable(const std::uint64_t* bits, std::uint32_t calls, std::uint32_t* out) {
  std::uint32_t first = 0;
  do {
    std::uint64_t counts[8] = {};
    const std::uint32_t end = std::min(calls, first + kCallsPerByte);
    for (std::uint32_t j = first; j < end; ++j) addBits(bits[j], counts);
    for (unsigned q = 0; q < 8; ++q) widenBytes(counts[q], first > 0, out + 8 * q);
    first += kCallsPerByte;
  } while (first < calls);
}

#ifdef VARNOK_X86

// Each word's 64 bits spread to 64 bytes (two vectors), 0xff where set,
// subtracted from byte counts.
VARNOK_AVX2 void countCaseBitsAvx2(const std::uint64_t* bits, std::uint32_t calls, std::uint32_t* out) {
  const __m256i spreadLow = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                             2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i spreadHigh = _mm256_setr_epi8(4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5,
                                              6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7);
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
  for (unsigned q = 0; q < 8; ++q) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * q), _mm256_setzero_si256());
  for (std::uint32_t first = 0; first < calls; first += kCallsPerByte) {
    __m256i low = _mm256_setzero_si256(), high = low;
    const std::uint32_t end = std::min(calls, first + kCallsPerByte);
    for (std::uint32_t j = first; j < end; ++j) {
      const __m256i word = _mm256_set1_epi64x(static_cast<long long>(bits[j]));
      low = _mm256_sub_epi8(low, _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(word, spreadLow), bit), bit));
      high = _mm256_sub_epi8(high, _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(word, spreadHigh), bit), bit));
    }
    alignas(32) std::uint8_t bytes[64];
    _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), low);
    _mm256_store_si256(reinterpret_cast<__m256i*>(bytes + 32), high);
    for (unsigned q = 0; q < 8; ++q) {
      __m256i* to = reinterpret_cast<__m256i*>(out + 8 * q);
      const __m256i wide = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 8 * q)));
      _mm256_storeu_si256(to, _mm256_add_epi32(_mm256_loadu_si256(to), wide));
    }
  }
}

// Eight cells at a time; the last lanes past `count` load as empty cells,
// which add nothing whatever their label.
VARNOK_AVX2 void tallyAvx2(const std::uint32_t* cells, unsigned count, const CellCut& cut, std::uint64_t* out) {
  const std::int32_t* controls = reinterpret_cast<const std::int32_t*>(cells + kControl * kCellStride);
  const std::int32_t* cases = reinterpret_cast<const std::int32_t*>(cells + kCase * kCellStride);
  const std::int32_t* other = reinterpret_cast<const std::int32_t*>(cells + kOther * kCellStride);
  const __m256i av = _mm256_set1_epi32(cut.a), bv = _mm256_set1_epi32(cut.b), tieV = _mm256_set1_epi32(cut.tie);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i tp = _mm256_setzero_si256(), fp = tp, caseTotal = tp, controlTotal = tp;
  for (unsigned i = 0; i < count; i += 8) {
    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(count - i)), lane);
    const __m256i n = _mm256_maskload_epi32(controls + i, inside);
    const __m256i k = _mm256_maskload_epi32(cases + i, inside);
    const __m256i o = _mm256_maskload_epi32(other + i, inside);
    const __m256i high = _mm256_cmpgt_epi32(_mm256_add_epi32(_mm256_mullo_epi32(bv, _mm256_add_epi32(k, o)), tieV),
                                            _mm256_mullo_epi32(av, n));
    tp = _mm256_add_epi32(tp, _mm256_and_si256(k, high));
    fp = _mm256_add_epi32(fp, _mm256_and_si256(n, high));
    caseTotal = _mm256_add_epi32(caseTotal, k);
    controlTotal = _mm256_add_epi32(controlTotal, n);
  }
  // Every sum is at most N < 2^31, so 32-bit lanes cannot overflow. The four
  // sums side by side: true positives, false positives, cases, controls.
  const __m256i pairs = _mm256_hadd_epi32(_mm256_hadd_epi32(tp, fp), _mm256_hadd_epi32(caseTotal, controlTotal));
  const __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
  const __m256i wide = _mm256_cvtepu32_epi64(sums);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), wide);
}

// The tallies of the four pairs of a quad side by side, with the operations
// of tallyAvx2 lane by lane: no sums across lanes.
struct QuadTallyAvx2 {
  __m128i a, b, tie, tp, fp, cases, controls;
  VARNOK_AVX2 explicit QuadTallyAvx2(const CellCut& cut)
      : a(_mm_set1_epi32(cut.a)), b(_mm_set1_epi32(cut.b)), tie(_mm_set1_epi32(cut.tie)), tp(_mm_setzero_si128()),
        fp(tp), cases(tp), controls(tp) {}
  // Controls n, cases k and "other" o of one cell of each pair.
  VARNOK_AVX2 void add(__m128i n, __m128i k, __m128i o) {
    const __m128i high =
        _mm_cmpgt_epi32(_mm_add_epi32(_mm_mullo_epi32(b, _mm_add_epi32(k, o)), tie), _mm_mullo_epi32(a, n));
    tp = _mm_add_epi32(tp, _mm_and_si128(k, high));
    fp = _mm_add_epi32(fp, _mm_and_si128(n, high));
    cases = _mm_add_epi32(cases, k);
    controls = _mm_add_epi32(controls, n);
  }
  VARNOK_AVX2 void store(std::int32_t* out) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), tp);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), fp);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), cases);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), controls);
  }
};

VARNOK_AVX2 inline __m128i loadQuadLanes(const std::uint32_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

VARNOK_AVX2 void tallyQuadAvx2(const std::uint32_t* cells, unsigned count, const CellCut& cut, std::int32_t* out) {
  QuadTallyAvx2 sums(cut);
  for (unsigned i = 0; i < count; ++i) {
    sums.add(loadQuadLanes(cells + (kControl * kCellStride + i) * 4), loadQuadLanes(cells + (kCase * kCellStride + i) * 4),
             loadQuadLanes(cells + (kOther * kCellStride + i) * 4));
  }
  sums.store(out);
}

// The nine cells of the four pairs as fewPairCells derives them, lane by
// lane, straight into the tally.
VARNOK_AVX2 void tallyFewQuadAvx2(const std::uint32_t* counted, const std::uint32_t* last,
                                  const std::uint32_t* prefix, const CellCut& cut, std::int32_t* out) {
  __m128i n[2][3][3];
  for (unsigned c = 0; c < 2; ++c) {
    for (unsigned w = 0; w < 2; ++w) {
      for (unsigned u = 0; u < 2; ++u) n[c][u][w] = loadQuadLanes(counted + (c * kCellStride + 2 * w + u) * 4);
      n[c][2][w] = _mm_sub_epi32(_mm_sub_epi32(loadQuadLanes(last + (2 * c + w) * 4), n[c][0][w]), n[c][1][w]);
    }
    for (unsigned x = 0; x < 3; ++x) {
      n[c][x][2] = _mm_sub_epi32(_mm_sub_epi32(loadQuadLanes(prefix + (3 * c + x) * 4), n[c][x][0]), n[c][x][1]);
    }
  }
  QuadTallyAvx2 sums(cut);
  const __m128i none = _mm_setzero_si128();
  for (unsigned x = 0; x < 3; ++x) {
    for (unsigned h = 0; h < 3; ++h) sums.add(n[kControl][x][h], n[kCase][x][h], none);
  }
  sums.store(out);
}

// Eight prefix cells at a time, the rest one by one: masked stores are slow
// on some processors.
VARNOK_AVX2 void deriveLastAvx2(const std::uint32_t* total, const std::uint32_t* missed, unsigned m,
                                std::uint32_t* cell) {
  unsigned j = 0;
  for (; j + 8 <= m; j += 8) {
    __m256i rest = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(total + j));
    rest = _mm256_sub_epi32(rest, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cell + j)));
    rest = _mm256_sub_epi32(rest, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cell + m + j)));
    if (missed) rest = _mm256_sub_epi32(rest, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(missed + j)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cell + 2 * m + j), rest);
  }
  for (; j < m; ++j) cell[2 * m + j] = total[j] - cell[j] - cell[m + j] - (missed ? missed[j] : 0u);
}

VARNOK_AVX2 __attribute__((flatten)) void deriveLanesAvx2(std::uint32_t* cells, unsigned length,
                                                          const std::uint32_t* const* lower, unsigned classes) {
  deriveLanesWith(cells, length, lower, classes);
}

VARNOK_AVX2 __attribute__((flatten)) void tallyLanesAvx2(const std::uint32_t* cells, unsigned prefixCells,
                                                         const std::uint32_t* totals, const std::uint32_t* missed,
                                                         unsigned classes, const CellCut& cut, std::int32_t* out) {
  tallyLanesWith(cells, prefixCells, totals, missed, classes, cut, out);
}

// Four combinations per 256-bit lane set, eight per batch: the divisions,
// sums and halving are the scalar IEEE operations lane by lane (no fused
// multiply-add), and eight rows of one score are 64 contiguous bytes.
VARNOK_AVX2 void batchScoresAvx2(const TallyBatch& b, unsigned count, double* first, std::uint64_t rows) {
  const __m256i lane = _mm256_setr_epi64x(0, 1, 2, 3);
  const __m256d half = _mm256_set1_pd(0.5);
  // Four lanes per load: the four-pair tallies store them so.
  auto load = [](const std::int32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); };
  for (unsigned h = 0; h < 2; ++h) {
    const unsigned base = 4 * h;
    if (base >= count) break;
    const __m128i tp = load(b.tp + base), fp = load(b.fp + base);
    const __m128i tn = _mm_sub_epi32(load(b.controls + base), fp), fn = _mm_sub_epi32(load(b.cases + base), tp);
    const __m256d TP = _mm256_cvtepi32_pd(tp), FP = _mm256_cvtepi32_pd(fp);
    const __m256d TN = _mm256_cvtepi32_pd(tn), FN = _mm256_cvtepi32_pd(fn);
    const __m256d sensitivity = _mm256_div_pd(TP, _mm256_add_pd(TP, FN));
    const __m256d specificity = _mm256_div_pd(TN, _mm256_add_pd(TN, FP));
    const __m256d balanced = _mm256_mul_pd(_mm256_add_pd(sensitivity, specificity), half);
    const __m256d scores[kScores] = {TP, FP, TN, FN, sensitivity, specificity, balanced};
    double* row = first + base;
    if (count - base >= 4) {
      for (unsigned j = 0; j < kScores; ++j) _mm256_storeu_pd(row + j * rows, scores[j]);
    } else {
      const __m256i inside = _mm256_cmpgt_epi64(_mm256_set1_epi64x(count - base), lane);
      for (unsigned j = 0; j < kScores; ++j) _mm256_maskstore_pd(row + j * rows, inside, scores[j]);
    }
  }
}

// Eight relabellings at a time, with the same sums in 32-bit lanes (each at
// most N < 2^31) and the same IEEE operations for the score, lane by lane.
// Lanes past the last relabelling compute from what follows in the arrays
// and store nothing.
VARNOK_AVX2 inline __m256i loadLanes(const std::uint32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// x - y - z - (w at r where there is w).
VARNOK_AVX2 inline __m256i rest(const std::uint32_t* x, __m256i y, __m256i z, const std::uint32_t* w,
                                         unsigned r) {
  const __m256i left = _mm256_sub_epi32(_mm256_sub_epi32(loadLanes(x + r), y), z);
  return w ? _mm256_sub_epi32(left, loadLanes(w + r)) : left;
}
VARNOK_AVX2 inline __m256d half(__m256i v, unsigned h) {
  return _mm256_cvtepi32_pd(h == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1));
}

VARNOK_AVX2 void scorePairBlockAvx2(const PairBlock& b, double* best) {
  const unsigned n = b.count;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lane = _mm256_setr_epi64x(0, 1, 2, 3);
  for (unsigned r = 0; r < n; r += 8) {
    __m256i k[9];
    k[0] = loadLanes(b.counted + r);
    k[3] = loadLanes(b.counted + n + r);
    k[1] = loadLanes(b.counted + 2 * n + r);
    k[4] = loadLanes(b.counted + 3 * n + r);
    k[6] = rest(b.rowA[0], k[0], k[3], b.missed[0], r);
    k[7] = rest(b.rowA[1], k[1], k[4], b.missed[1], r);
    k[2] = rest(b.colB[0], k[0], k[1], b.missed[3], r);
    k[5] = rest(b.colB[1], k[3], k[4], b.missed[4], r);
    k[8] = rest(b.rowA[2], k[2], k[5], b.missed[2], r);
    __m256i tp = zero, fp = zero, cases = zero, controls = zero;
    for (unsigned j = 0; j < 9; ++j) {
      const __m256i controlsIn = _mm256_sub_epi32(_mm256_set1_epi32(static_cast<int>(b.cells[j].total)), k[j]);
      // fewestHigh is at most N + 1 < 2^31: c >= fewest as c > fewest - 1.
      const __m256i keep =
          _mm256_cmpgt_epi32(k[j], _mm256_set1_epi32(static_cast<int>(b.cells[j].fewestHigh) - 1));
      tp = _mm256_add_epi32(tp, _mm256_and_si256(k[j], keep));
      fp = _mm256_add_epi32(fp, _mm256_and_si256(controlsIn, keep));
      cases = _mm256_add_epi32(cases, k[j]);
      controls = _mm256_add_epi32(controls, controlsIn);
    }
    const __m256i tn = _mm256_sub_epi32(controls, fp), fn = _mm256_sub_epi32(cases, tp);
    for (unsigned h = 0; h < 2; ++h) {
      const __m256d TP = half(tp, h), FP = half(fp, h), TN = half(tn, h), FN = half(fn, h);
      const __m256d sensitivity = _mm256_div_pd(TP, _mm256_add_pd(TP, FN));
      const __m256d specificity = _mm256_div_pd(TN, _mm256_add_pd(TN, FP));
      const __m256d accuracy = _mm256_mul_pd(_mm256_add_pd(sensitivity, specificity), _mm256_set1_pd(0.5));
      // The larger, or the best so far where the accuracy is NaN, as offer().
      const unsigned first = r + 4 * h;
      if (first >= n) break;
      double* at = best + first;
      if (n - first >= 4) {
        _mm256_storeu_pd(at, _mm256_max_pd(accuracy, _mm256_loadu_pd(at)));
      } else {
        const __m256i inside = _mm256_cmpgt_epi64(_mm256_set1_epi64x(n - first), lane);
        _mm256_maskstore_pd(at, inside, _mm256_max_pd(accuracy, _mm256_maskload_pd(at, inside)));
      }
    }
  }
}

// Sixteen relabellings at a time. The cases of a relabelling's nine cells
// sum to the first SNP's cases less those missing at the second, and its
// controls to the pair's individuals less its cases; the high cells' controls
// are their individuals less their cases: the sums scorePairBlockAvx2 forms
// cell by cell, as the same integers. Lanes past the last relabelling load
// as zeros and store nothing.
// A word's bits as a byte mask: one masked subtract per call.
VARNOK_AVX512 void countCaseBitsAvx512(const std::uint64_t* bits, std::uint32_t calls, std::uint32_t* out) {
  const __m512i minusOne = _mm512_set1_epi8(-1);
  for (unsigned q = 0; q < 4; ++q) _mm512_storeu_si512(out + 16 * q, _mm512_setzero_si512());
  for (std::uint32_t first = 0; first < calls; first += kCallsPerByte) {
    __m512i counts = _mm512_setzero_si512();
    const std::uint32_t end = std::min(calls, first + kCallsPerByte);
    for (std::uint32_t j = first; j < end; ++j) {
      counts = _mm512_mask_sub_epi8(counts, _cvtu64_mask64(bits[j]), counts, minusOne);
    }
    alignas(64) std::uint8_t bytes[64];
    _mm512_store_si512(bytes, counts);
    for (unsigned q = 0; q < 4; ++q) {
      const __m512i wide = _mm512_cvtepu8_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16 * q)));
      _mm512_storeu_si512(out + 16 * q, _mm512_add_epi32(_mm512_loadu_si512(out + 16 * q), wide));
    }
  }
}

VARNOK_AVX512 inline __m512i loadLanes16(const std::uint32_t* p, __mmask16 inside) {
  return _mm512_maskz_loadu_epi32(inside, p);
}
// x - y - z, less w where there is w (at the same relabellings).
VARNOK_AVX512 inline __m512i rest16(const __m512i& x, const __m512i& y, const __m512i& z, const std::uint32_t* w,
                                    __mmask16 inside) {
  const __m512i left = _mm512_sub_epi32(_mm512_sub_epi32(x, y), z);
  return w ? _mm512_sub_epi32(left, loadLanes16(w, inside)) : left;
}
VARNOK_AVX512 inline __m512d half16(const __m512i& v, unsigned h) {
  return _mm512_cvtepi32_pd(h == 0 ? _mm512_castsi512_si256(v) : _mm512_extracti64x4_epi64(v, 1));
}

VARNOK_AVX512 void scorePairBlockAvx512(const PairBlock& b, double* best) {
  const unsigned n = b.count;
  std::uint32_t individuals = 0;
  for (unsigned j = 0; j < 9; ++j) individuals += static_cast<std::uint32_t>(b.cells[j].total);
  const __m512i everyone = _mm512_set1_epi32(static_cast<int>(individuals)), none = _mm512_setzero_si512();
  // fewestHigh is at most N + 1 < 2^31: c >= fewest as c > fewest - 1.
  std::int32_t below[9], total[9];
  for (unsigned j = 0; j < 9; ++j) {
    below[j] = static_cast<std::int32_t>(b.cells[j].fewestHigh) - 1;
    total[j] = static_cast<std::int32_t>(b.cells[j].total);
  }
  for (unsigned r = 0; r < n; r += 16) {
    const __mmask16 inside = n - r >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << (n - r)) - 1);
    const std::uint32_t* const* m = b.missed;
    const std::uint32_t* missed[5];
#pragma GCC unroll 5
    for (unsigned g = 0; g < 5; ++g) missed[g] = m[g] ? m[g] + r : nullptr;
    __m512i k[9];
    k[0] = loadLanes16(b.counted + r, inside);
    k[3] = loadLanes16(b.counted + n + r, inside);
    k[1] = loadLanes16(b.counted + 2 * n + r, inside);
    k[4] = loadLanes16(b.counted + 3 * n + r, inside);
    const __m512i a0 = loadLanes16(b.rowA[0] + r, inside), a1 = loadLanes16(b.rowA[1] + r, inside);
    const __m512i a2 = loadLanes16(b.rowA[2] + r, inside);
    k[6] = rest16(a0, k[0], k[3], missed[0], inside);
    k[7] = rest16(a1, k[1], k[4], missed[1], inside);
    k[2] = rest16(loadLanes16(b.colB[0] + r, inside), k[0], k[1], missed[3], inside);
    k[5] = rest16(loadLanes16(b.colB[1] + r, inside), k[3], k[4], missed[4], inside);
    k[8] = rest16(a2, k[2], k[5], missed[2], inside);
    __m512i cases = _mm512_add_epi32(_mm512_add_epi32(a0, a1), a2);
#pragma GCC unroll 3
    for (unsigned g = 0; g < 3; ++g) cases = rest16(cases, none, none, missed[g], inside);
    const __m512i controls = _mm512_sub_epi32(everyone, cases);
    __m512i tp = none, high = none;
#pragma GCC unroll 9
    for (unsigned j = 0; j < 9; ++j) {
      const __mmask16 keep = _mm512_cmpgt_epi32_mask(k[j], _mm512_set1_epi32(below[j]));
      tp = _mm512_mask_add_epi32(tp, keep, tp, k[j]);
      high = _mm512_mask_add_epi32(high, keep, high, _mm512_set1_epi32(total[j]));
    }
    const __m512i fp = _mm512_sub_epi32(high, tp);
    const __m512i tn = _mm512_sub_epi32(controls, fp), fn = _mm512_sub_epi32(cases, tp);
    for (unsigned h = 0; h < 2; ++h) {
      const unsigned first = r + 8 * h;
      if (first >= n) break;
      const __m512d TP = half16(tp, h), FP = half16(fp, h), TN = half16(tn, h), FN = half16(fn, h);
      const __m512d sensitivity = _mm512_div_pd(TP, _mm512_add_pd(TP, FN));
      const __m512d specificity = _mm512_div_pd(TN, _mm512_add_pd(TN, FP));
      const __m512d accuracy = _mm512_mul_pd(_mm512_add_pd(sensitivity, specificity), _mm512_set1_pd(0.5));
      // The larger, or the best so far where the accuracy is NaN, as offer().
      const __mmask8 lanes =
          n - first >= 8 ? static_cast<__mmask8>(0xff) : static_cast<__mmask8>((1u << (n - first)) - 1);
      double* at = best + first;
      _mm512_mask_storeu_pd(at, lanes, _mm512_max_pd(accuracy, _mm512_maskz_loadu_pd(lanes, at)));
    }
  }
}

#endif  // VARNOK_X86

}  // namespace

TallyKernels portableTallyKernels() {
  return {tallyPortable,       tallyQuadPortable,   tallyFewQuadPortable,   deriveLastPortable,   deriveLanesPortable,
          tallyLanesPortable,  batchScoresPortable, scorePairBlockPortable, countCaseBitsPortable};
}

#ifdef VARNOK_X86
TallyKernels avx2TallyKernels() {
  return {tallyAvx2,      tallyQuadAvx2,   tallyFewQuadAvx2,   deriveLastAvx2,   deriveLanesAvx2,
          tallyLanesAvx2, batchScoresAvx2, scorePairBlockAvx2, countCaseBitsAvx2};
}

// The AVX2 kernels but for the pairs under relabellings: sixteen
// relabellings a vector, and byte masks for the cases among missing calls.
TallyKernels avx512TallyKernels() {
  TallyKernels kernels = avx2TallyKernels();
  kernels.scorePairBlock = scorePairBlockAvx512;
  kernels.countCaseBits = countCaseBitsAvx512;
  return kernels;
}
#endif

}  // namespace varnok
