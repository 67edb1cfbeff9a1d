#include "armadillo.h"
#include "engine.h"

#include <cmath>

#ifdef VARNOK_X86
#include <immintrin.h>
#endif

namespace varnok {

RiskRule::RiskRule(double threshold, bool atOrAbove, std::uint64_t individuals)
    : threshold_(threshold), atOrAbove_(atOrAbove), whole_(false), narrow_(false), t_(0) {
  const double limit = 2147483648.0;  // 2^31
  if (threshold == std::floor(threshold) && threshold >= -limit && threshold < limit &&
      individuals < static_cast<std::uint64_t>(limit)) {
    whole_ = true;
    t_ = static_cast<std::int64_t>(threshold);
    const std::uint64_t magnitude = static_cast<std::uint64_t>(t_ < 0 ? -t_ : t_);
    narrow_ = !atOrAbove && (magnitude == 0 || individuals < static_cast<std::uint64_t>(limit) / magnitude);
  }
}

std::uint64_t combinationCount(std::uint64_t n, unsigned k) {
  if (n < k) return 0;
  const std::uint64_t most = ~std::uint64_t(0);
  std::uint64_t c = 1;
  for (unsigned i = 1; i <= k; ++i) {
    const std::uint64_t factor = n - k + i;
    if (c > most / factor) return most;
    c = c * factor / i;  // exact: C(n - k + i, i) at every step
  }
  return c;
}

void unrank(std::uint64_t r, std::uint32_t n, unsigned k, std::uint32_t* t) {
  std::uint32_t x = 0;
  for (unsigned i = 0; i < k; ++i) {
    for (;;) {
      const std::uint64_t starting = combinationCount(n - 1 - x, k - 1 - i);
      if (r < starting) break;
      r -= starting;
      ++x;
    }
    t[i] = x++;
  }
}

namespace {

// The scores of a batch one combination at a time, with the same operations
// as CombinationScorer::score.
void batchScoresPortable(const TallyBatch& b, unsigned count, double* first, std::uint64_t rows) {
  for (unsigned k = 0; k < count; ++k) {
    const double TP = b.tp[k], FP = b.fp[k], TN = b.controls[k] - b.fp[k], FN = b.cases[k] - b.tp[k];
    const double sensitivity = TP / (TP + FN), specificity = TN / (TN + FP);
    double* row = first + k;
    row[0] = TP;
    row[rows] = FP;
    row[2 * rows] = TN;
    row[3 * rows] = FN;
    row[4 * rows] = sensitivity;
    row[5 * rows] = specificity;
    row[6 * rows] = (sensitivity + specificity) * 0.5;
  }
}

#ifdef VARNOK_X86
// Four combinations per 256-bit lane set, eight per batch: the divisions,
// sums and halving are the scalar IEEE operations lane by lane (no fused
// multiply-add), and eight rows of one score are 64 contiguous bytes.
__attribute__((target("avx2"))) void batchScoresAvx2(const TallyBatch& b, unsigned count, double* first,
                                                     std::uint64_t rows) {
  const __m256i tp = _mm256_load_si256(reinterpret_cast<const __m256i*>(b.tp));
  const __m256i fp = _mm256_load_si256(reinterpret_cast<const __m256i*>(b.fp));
  const __m256i tn = _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(b.controls)), fp);
  const __m256i fn = _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(b.cases)), tp);
  const __m256i lane = _mm256_setr_epi64x(0, 1, 2, 3);
  const __m256d half = _mm256_set1_pd(0.5);
  for (unsigned h = 0; h < 2; ++h) {
    const unsigned base = 4 * h;
    if (base >= count) break;
    const __m256d TP = _mm256_cvtepi32_pd(h == 0 ? _mm256_castsi256_si128(tp) : _mm256_extracti128_si256(tp, 1));
    const __m256d FP = _mm256_cvtepi32_pd(h == 0 ? _mm256_castsi256_si128(fp) : _mm256_extracti128_si256(fp, 1));
    const __m256d TN = _mm256_cvtepi32_pd(h == 0 ? _mm256_castsi256_si128(tn) : _mm256_extracti128_si256(tn, 1));
    const __m256d FN = _mm256_cvtepi32_pd(h == 0 ? _mm256_castsi256_si128(fn) : _mm256_extracti128_si256(fn, 1));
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
#endif

}  // namespace

SnpQuads::SnpQuads(const PackedSnps& snps, CpuPath path, unsigned order, std::uint32_t firstLast) {
  if (order != 2 || !cellCounter(path).countQuad || firstLast >= snps.snps || snps.wordsPerPlane == 0) return;
  firstQuad_ = firstLast / 4;
  const std::uint64_t w = snps.wordsPerPlane, quads = (static_cast<std::uint64_t>(snps.snps) + 3) / 4 - firstQuad_;
  stride_ = 4 * w;
  store_.assign(quads * 3 * stride_ + 4, 0);  // room to align the first word to 32 bytes
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(store_.data());
  std::uint64_t* words = store_.data() + ((32 - at % 32) % 32) / sizeof(std::uint64_t);
  for (std::uint32_t snp = 4 * firstQuad_; snp < snps.snps; ++snp) {
    std::uint64_t* lane = words + 3 * (snp / 4 - firstQuad_) * stride_ + snp % 4;
    for (unsigned h = 0; h < 3; ++h) {
      const std::uint64_t* plane = snps.plane(snp, h);
      for (std::uint64_t i = 0; i < w; ++i) lane[h * stride_ + 4 * i] = plane[i];
    }
  }
  words_ = words;
}

CombinationScorer::CombinationScorer(const PackedSnps& snps, CpuPath path, const SnpQuads& quads)
    : snps_(snps), counter_(cellCounter(path)), batchScores_(batchScoresPortable), andPlanes_(27 * static_cast<std::uint64_t>(snps.wordsPerPlane)),
      liveOf_(28, -1), quads_(quads.empty() || !counter_.countQuad ? nullptr : &quads) {
#ifdef VARNOK_X86
  if (path >= CpuPath::Avx2) batchScores_ = batchScoresAvx2;
#endif
  live_.reserve(27);
  liveCounts_.resize(kClasses * 27);
  cells_.resize(kClasses * kCellStride);
  if (quads_) quadCells_.resize(4 * kLaneCells);
  if (counter_.countInterleaved) {
    // 28 lanes per word at most, and room to align the first to 32 bytes.
    interleavedStore_.resize(28 * static_cast<std::uint64_t>(snps.wordsPerPlane) + 4);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(interleavedStore_.data());
    interleavedPlanes_ = interleavedStore_.data() + ((32 - at % 32) % 32) / sizeof(std::uint64_t);
  }
}

void CombinationScorer::interleavePrefix() {
  const unsigned m = static_cast<unsigned>(live_.size());
  const unsigned lanes = 4 * ((m + 3) / 4);
  const std::uint64_t w = snps_.wordsPerPlane;
  for (std::uint64_t i = 0; i < w; ++i) {
    std::uint64_t* row = interleavedPlanes_ + i * lanes;
    for (unsigned j = 0; j < m; ++j) row[j] = live_[j][i];
    for (unsigned j = m; j < lanes; ++j) row[j] = 0;
  }
}

void CombinationScorer::countLast(std::uint32_t last, unsigned genotypes, std::uint32_t* counted) const {
  const unsigned m = static_cast<unsigned>(live_.size());
  const std::uint64_t w = snps_.wordsPerPlane;
  if (interleaved_) counter_.countInterleaved(interleavedPlanes_, m, snps_.plane(last, 0), w, genotypes, snps_.runs, counted);
  else counter_.countAgainst(live_.data(), m, snps_.plane(last, 0), w, genotypes, snps_.runs, counted);
}

// Taking the missing calls off the prefix cells' totals costs about as much
// per missing call as counting 32 words of a third plane (measured at N of
// 2000 and 10 000), so with more missing calls the third genotype is counted.
constexpr std::uint64_t kWordsPerMissedCall = 32;

bool CombinationScorer::countsAllGenotypes(std::uint32_t last) const {
  const std::uint64_t missing = snps_.missingEnd(last) - snps_.missingBegin(last);
  return missing * kWordsPerMissedCall > static_cast<std::uint64_t>(live_.size()) * snps_.wordsPerPlane;
}

// The counts of a pair whose last SNP is `last`, counted with the other three
// SNPs of its quad the first time one of them comes. Genotype 2 is counted
// when any SNP of the quad needs it; where `last` does not, it is derived
// afterwards, which gives the same count.
std::uint32_t* CombinationScorer::quadCounts(std::uint32_t last) {
  const std::uint32_t quad = last / 4;
  if (quad != quadCounted_) {
    bool all = false;
    for (std::uint32_t snp = 4 * quad; snp < 4 * quad + 4 && snp < snps_.snps; ++snp) all = all || countsAllGenotypes(snp);
    counter_.countQuad(live_.data(), static_cast<unsigned>(live_.size()), quads_->block(quad), quads_->stride(),
                       all ? 3 : 2, snps_.runs, quadCells_.data());
    quadCounted_ = quad;
  }
  return quadCells_.data() + (last % 4) * kLaneCells;
}

void CombinationScorer::setPrefix(const std::uint32_t* columns, unsigned length) {
  length_ = length;
  for (unsigned j = 0; j < length; ++j) prefix_[j] = columns[j];
  live_.clear();
  std::fill(liveOf_.begin(), liveOf_.end(), -1);
  interleaved_ = false;
  quadCounted_ = 0xffffffffu;
  if (length == 0) return;
  const std::uint64_t w = snps_.wordsPerPlane;
  unsigned cellsOfPrefix = 1;
  for (unsigned j = 0; j < length; ++j) cellsOfPrefix *= 3;
  for (unsigned cell = 0; cell < cellsOfPrefix; ++cell) {
    // Cell index: genotype of the first prefix SNP + 3 x the second's + 9 x the third's.
    const std::uint64_t* plane;
    std::uint32_t counts[kClasses];
    if (length == 1) {
      plane = snps_.plane(prefix_[0], cell);
      for (unsigned c = 0; c < kClasses; ++c) counts[c] = snps_.count(prefix_[0], cell, c);
    } else {
      std::uint64_t* out = andPlanes_.data() + cell * w;
      const std::uint64_t* a = snps_.plane(prefix_[0], cell % 3);
      const std::uint64_t* b = snps_.plane(prefix_[1], (cell / 3) % 3);
      if (length == 2) {
        for (std::uint64_t i = 0; i < w; ++i) out[i] = a[i] & b[i];
      } else {
        const std::uint64_t* c3 = snps_.plane(prefix_[2], cell / 9);
        for (std::uint64_t i = 0; i < w; ++i) out[i] = a[i] & b[i] & c3[i];
      }
      plane = out;
      counter_.countPlane(plane, snps_.runs, counts);
    }
    if (counts[kControl] + counts[kCase] + counts[kOther] == 0) continue;
    liveOf_[cell] = static_cast<int>(live_.size());
    live_.push_back(plane);
    for (unsigned c = 0; c < kClasses; ++c) liveCounts_[c * 27 + live_.size() - 1] = counts[c];
  }
  interleaved_ = counter_.countInterleaved && length >= 2 && !live_.empty();
  if (interleaved_) interleavePrefix();
}

namespace {

// Individuals missing at the last SNP, per prefix cell and class: each one's
// prefix cell is read off the prefix SNPs' planes at its bit position. A
// missing prefix call, or an empty cell, counts into the spare slot 27.
template <unsigned Length>
void countMissed(const PackedSnps& snps, const std::uint32_t* prefix, const int* liveOf, std::uint64_t begin,
                 std::uint64_t end, std::uint32_t* missed) {
  const std::uint64_t w = snps.wordsPerPlane;
  const std::uint64_t* base[3];
  for (unsigned j = 0; j < Length; ++j) base[j] = snps.plane(prefix[j], 0);
  const std::uint32_t caseStart = snps.runs.start[kCase], otherStart = snps.runs.start[kOther];
  for (std::uint64_t k = begin; k < end; ++k) {
    const std::uint32_t position = static_cast<std::uint32_t>(snps.missing[k]);
    const std::uint32_t word = position >> 6;
    const unsigned shift = position & 63;
    unsigned cell = 0, scale = 1;
    bool missing = false;
    for (unsigned j = 0; j < Length; ++j) {
      const std::uint64_t* at = base[j] + word;
      const unsigned g = 3 - 3 * ((at[0] >> shift) & 1) - 2 * ((at[w] >> shift) & 1) - ((at[2 * w] >> shift) & 1);
      missing |= g == 3;
      cell += g * scale;
      scale *= 3;
    }
    const int live = liveOf[missing ? 27 : cell];
    const unsigned cls = static_cast<unsigned>(word >= caseStart) + static_cast<unsigned>(word >= otherStart);
    ++missed[cls * 28 + (live < 0 ? 27 : live)];
  }
}

// The same counts for a single prefix SNP, gathered in registers: one 16-bit
// field per genotype (3 for missing) in one word per class, so repeated hits
// on one count do not wait on each other through memory. Fields are emptied
// before they can overflow.
void countMissedSingle(const PackedSnps& snps, std::uint32_t snp, const int* liveOf, std::uint64_t begin,
                       std::uint64_t end, std::uint32_t* missed) {
  const std::uint64_t w = snps.wordsPerPlane;
  const std::uint64_t* base = snps.plane(snp, 0);
  const std::uint32_t caseStart = snps.runs.start[kCase], otherStart = snps.runs.start[kOther];
  unsigned slot[4];
  for (unsigned g = 0; g < 4; ++g) {
    const int live = liveOf[g == 3 ? 27 : g];
    slot[g] = live < 0 ? 27 : static_cast<unsigned>(live);
  }
  std::uint64_t k = begin;
  while (k < end) {
    const std::uint64_t stop = end - k > 0xffff ? k + 0xffff : end;
    std::uint64_t fields0 = 0, fields1 = 0, fields2 = 0;
    for (; k < stop; ++k) {
      const std::uint32_t position = static_cast<std::uint32_t>(snps.missing[k]);
      const std::uint32_t word = position >> 6;
      const unsigned shift = position & 63;
      const std::uint64_t* at = base + word;
      const unsigned g = 3 - 3 * ((at[0] >> shift) & 1) - 2 * ((at[w] >> shift) & 1) - ((at[2 * w] >> shift) & 1);
      const std::uint64_t one = std::uint64_t(1) << (16 * g);
      const std::uint64_t isCase = -static_cast<std::uint64_t>(word >= caseStart);
      const std::uint64_t isOther = -static_cast<std::uint64_t>(word >= otherStart);
      fields0 += one & ~isCase;
      fields1 += one & isCase & ~isOther;
      fields2 += one & isOther;
    }
    const std::uint64_t fields[kClasses] = {fields0, fields1, fields2};
    for (unsigned c = 0; c < kClasses; ++c) {
      for (unsigned g = 0; g < 4; ++g) missed[c * 28 + slot[g]] += static_cast<std::uint32_t>((fields[c] >> (16 * g)) & 0xffff);
    }
  }
}

}  // namespace

void CombinationScorer::tallyCells(std::uint32_t last, const RiskRule& rule, std::uint64_t* tally) {
  const std::uint32_t* cells;
  unsigned cellCount;
  if (length_ == 0) {
    // A single SNP: its cells are its genotype counts.
    for (unsigned g = 0; g < 3; ++g) {
      for (unsigned c = 0; c < kClasses; ++c) cells_[c * kCellStride + g] = snps_.count(last, g, c);
    }
    cells = cells_.data();
    cellCount = 3;
  } else {
    const unsigned m = static_cast<unsigned>(live_.size());
    const std::uint64_t begin = snps_.missingBegin(last), end = snps_.missingEnd(last);
    const bool countAll = countsAllGenotypes(last);
    std::uint32_t* counted = cells_.data();
    if (quads_ && length_ == 1) counted = quadCounts(last);
    else countLast(last, countAll ? 3 : 2, counted);
    if (!countAll) {
      // Genotypes 0 and 1 of the last SNP are counted; genotype 2 is the rest
      // of the prefix cell's total once those missing at the last SNP are
      // taken off.
      std::uint32_t missed[kClasses * 28];
      const bool anyMissed = begin != end;
      if (anyMissed) {
        for (unsigned c = 0; c < kClasses; ++c) {
          std::fill(missed + c * 28, missed + c * 28 + m, 0u);
          missed[c * 28 + 27] = 0;
        }
        const int* liveOf = liveOf_.data();
        if (length_ == 1) countMissedSingle(snps_, prefix_[0], liveOf, begin, end, missed);
        else if (length_ == 2) countMissed<2>(snps_, prefix_, liveOf, begin, end, missed);
        else countMissed<3>(snps_, prefix_, liveOf, begin, end, missed);
      }
      // The rest of each prefix cell's total has genotype 2.
      for (unsigned c = 0; c < kClasses; ++c) {
        std::uint32_t* cell = counted + c * kCellStride;
        if (snps_.runs.words[c] == 0) {  // nobody of this class
          std::fill(cell + 2 * m, cell + 3 * m, 0u);
          continue;
        }
        counter_.deriveLast(liveCounts_.data() + c * 27, anyMissed ? missed + c * 28 : nullptr, m, cell);
      }
    }
    cells = counted;
    cellCount = 3 * m;
  }

  // The risk table labels each cell; scoring counts only controls and cases.
  // Labels are unpredictable, so they select by mask rather than by branch.
  if (rule.narrow()) {
    counter_.tally(cells, cellCount, rule.wholeThreshold(), tally);
  } else {
    std::uint64_t tp = 0, fp = 0, cases = 0, controls = 0;
    for (unsigned cell = 0; cell < cellCount; ++cell) {
      const std::uint64_t n = cells[kControl * kCellStride + cell], k = cells[kCase * kCellStride + cell];
      const std::uint64_t high = -static_cast<std::uint64_t>(rule.high(k + cells[kOther * kCellStride + cell], n));
      tp += k & high;
      fp += n & high;
      cases += k;
      controls += n;
    }
    tally[0] = tp;
    tally[1] = fp;
    tally[2] = cases;
    tally[3] = controls;
  }
}

void CombinationScorer::tally(std::uint32_t last, const RiskRule& rule, TallyBatch& batch, unsigned lane) {
  std::uint64_t t[4];
  tallyCells(last, rule, t);
  batch.tp[lane] = static_cast<std::int32_t>(t[0]);
  batch.fp[lane] = static_cast<std::int32_t>(t[1]);
  batch.cases[lane] = static_cast<std::int32_t>(t[2]);
  batch.controls[lane] = static_cast<std::int32_t>(t[3]);
}

void CombinationScorer::score(std::uint32_t last, const RiskRule& rule, double* out) {
  std::uint64_t tally[4];
  tallyCells(last, rule, tally);
  const std::uint64_t tp = tally[0], fp = tally[1], cases = tally[2], controls = tally[3];
  const double TP = static_cast<double>(tp), FP = static_cast<double>(fp);
  const double TN = static_cast<double>(controls - fp), FN = static_cast<double>(cases - tp);
  out[0] = TP;
  out[1] = FP;
  out[2] = TN;
  out[3] = FN;
  out[4] = TP / (TP + FN);
  out[5] = TN / (TN + FP);
  out[6] = (out[4] + out[5]) * 0.5;
}

}  // namespace varnok
