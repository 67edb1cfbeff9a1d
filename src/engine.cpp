#include "engine.h"

#include "derived_cells.h"
#include "plane_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace varnok {

namespace {

std::int64_t greatestCommonDivisor(std::int64_t x, std::int64_t y) {
  while (y != 0) {
    const std::int64_t r = x % y;
    x = y;
    y = r;
  }
  return x;
}

// The largest ratio k / m of counts 0 <= k <= n, 0 < m <= n that `high`
// leaves low risk, in lowest terms: num / den, or -1 / 1 where it labels
// every such ratio high. The rule depends on the ratio alone, and grows with
// it: division rounds correctly, and rounding keeps order.
template <class High>
void largestLowRatio(double threshold, std::int64_t n, High high, std::int64_t& num, std::int64_t& den) {
  num = -1;
  den = 1;
  for (std::int64_t m = 1; m <= n; ++m) {
    const double guess = std::floor(threshold * static_cast<double>(m));
    std::int64_t k = guess < -1.0 ? -1 : guess > static_cast<double>(n) ? n : static_cast<std::int64_t>(guess);
    while (k >= 0 && high(k, m)) --k;
    while (k < n && !high(k + 1, m)) ++k;
    if (k * den > num * m) {
      num = k;
      den = m;
    }
  }
  const std::int64_t g = greatestCommonDivisor(num < 0 ? -num : num, den);
  num /= g;
  den /= g;
}

}  // namespace

RiskRule::RiskRule(double threshold, CellRule cellRule, std::uint64_t individuals)
    : threshold_(threshold), atOrAbove_(cellRule == CellRule::AtOrAbove) {
  const double limit = 2147483648.0;  // 2^31
  if (!std::isfinite(threshold) || individuals >= static_cast<std::uint64_t>(limit)) return;
  if (threshold == std::floor(threshold) && threshold >= -limit && threshold < limit) {
    // For counts below 2^31 and a 32-bit whole t the rounded quotient lands
    // on t only when the exact one does.
    a_ = static_cast<std::int64_t>(threshold);
    tie_ = atOrAbove_ ? 1 : 0;
  } else {
    const bool atOrAbove = atOrAbove_;
    largestLowRatio(threshold, static_cast<std::int64_t>(individuals),
                    [threshold, atOrAbove](std::int64_t k, std::int64_t m) {
                      const double ratio = static_cast<double>(k) / static_cast<double>(m);
                      return atOrAbove ? ratio >= threshold : ratio > threshold;
                    },
                    a_, b_);
    if (a_ >= static_cast<std::int64_t>(limit)) return;
  }
  exact_ = true;
  // Cases plus "other" and controls are at most N each.
  const std::int64_t most = static_cast<std::int64_t>(individuals), top = static_cast<std::int64_t>(limit);
  const std::int64_t magnitude = a_ < 0 ? -a_ : a_;
  narrow_ = b_ * most + tie_ < top && magnitude * most < top;
  if (narrow_) cut_ = {static_cast<std::int32_t>(a_), static_cast<std::int32_t>(b_), static_cast<std::int32_t>(tie_)};
}

SnpQuads::SnpQuads(const PackedSnps& snps, unsigned order, std::uint32_t firstLast) {
  if (order != 2 || firstLast >= snps.snps || snps.wordsPerPlane == 0) return;
  firstQuad_ = firstLast / 4;
  const std::uint64_t quads = (static_cast<std::uint64_t>(snps.snps) + 3) / 4 - firstQuad_;
  stride_ = 4 * static_cast<std::uint64_t>(snps.wordsPerPlane);
  words_ = interleaveSnps(snps, 4, 3, 4 * firstQuad_, 32, store_);
  counts_.assign(quads * 16, 0);
  for (std::uint32_t snp = 4 * firstQuad_; snp < snps.snps; ++snp) {
    std::uint32_t* counts = counts_.data() + 16 * (snp / 4 - firstQuad_) + snp % 4;
    for (unsigned c = 0; c < 2; ++c) {
      for (unsigned w = 0; w < 2; ++w) counts[(2 * c + w) * 4] = snps.count(snp, w, c);
    }
  }
}

namespace {

// A block of a lower table (2 x classes x prefix cells x kLanes values) is
// fetched into cache ahead of its use: the tables outgrow the caches, and a
// prefix's blocks are far from the last prefix's.
constexpr unsigned kCacheLine = 64;
void prefetchBlock(const std::uint32_t* block, unsigned values) {
  const char* bytes = reinterpret_cast<const char*>(block);
  for (unsigned at = 0; at < values * sizeof(std::uint32_t); at += kCacheLine) __builtin_prefetch(bytes + at);
}

// Taking the missing calls off the prefix cells' totals costs about as much
// per missing call as counting 32 words of a third plane (measured at N of
// 2000 and 10 000), so with more missing calls the third genotype is counted.
constexpr std::uint64_t kWordsPerMissedCall = 32;

// What deriving one cell of a combination's table costs, in words of AND +
// popcount on a CPU path (measured against counting every cell at N of 500
// to 2000 for AVX2 and AVX-512, eight combinations derived per vector; the
// slower counting of the other paths makes deriving relatively cheaper
// there).
std::uint64_t wordsPerDerivedCell(CpuPath path) {
  switch (path) {
    case CpuPath::Avx512: return 12;
    case CpuPath::Avx2: return 8;
    default: return 4;
  }
}

// Whether few cells cost less than every cell for a prefix of `length` SNPs
// with `live` cells holding anybody and `missed` individuals missing at one
// prefix SNP: the planes they leave uncounted against deriving the other
// cells and taking the missing calls off. (Pairs derive one cell per class
// and tally in registers.)
bool fewCellsPay(unsigned length, unsigned live, std::uint64_t words, std::uint64_t missed, CpuPath path) {
  const std::uint64_t saved = (live > (1u << length) ? live - (1u << length) : 0) * 2 * words;
  const std::uint64_t deriving = length == 1 ? 0 : (cellsOf(length) - (1u << length)) * wordsPerDerivedCell(path);
  return missed * kWordsPerMissedCall + deriving < saved;
}

}  // namespace

// The lower tables are made only where some prefix, its every cell live and
// no call missing, would take few cells.
ScanAids::ScanAids(const PackedSnps& snps, CpuPath path, unsigned order, std::uint32_t firstLast,
                   std::uint32_t firstSnp, bool increasing, CellWay way, unsigned threads, unsigned startable)
    : quads(snps, order, firstLast),
      lanes(snps, order),
      tables(increasing && order >= 3 &&
                     (way == CellWay::Few ||
                      (way == CellWay::Cheapest &&
                       fewCellsPay(order - 1, cellsOf(order - 1), snps.wordsPerPlane, 0, path)))
                 ? LowerTables(snps, cellCounter(path), order, firstSnp, lanes, threads, startable)
                 : LowerTables()) {}

namespace {

// Lanes of an interleaved block: every prefix cell, in whole vectors of four.
constexpr unsigned kInterleavedLanes = 4 * ((kMaxPrefixCells + 3) / 4);

constexpr unsigned power3(unsigned k) { return cellsOf(k); }

// The prefix cell of counted plane u of the few cells: bit j of u is the
// genotype (0 or 1) of prefix SNP j.
constexpr unsigned countedCell(unsigned u, unsigned length) {
  unsigned cell = 0;
  for (unsigned j = 0; j < length; ++j) cell += ((u >> j) & 1) * power3(j);
  return cell;
}
}  // namespace

PlaneSet::PlaneSet(std::uint32_t wordsPerPlane) : w_(wordsPerPlane) {
  planes_.reserve(kMaxPrefixCells);
  interleaved_ = alignedIn(store_, kInterleavedLanes * static_cast<std::uint64_t>(w_), 32);
}

void PlaneSet::makeInterleaved() const {
  const unsigned m = size();
  interleavePlanes(planes_.data(), m, w_, 4 * ((m + 3) / 4), interleaved_);
  made_ = true;
}

void PlaneSet::count(const CellCounter& counter, const PackedSnps& snps, std::uint32_t last, unsigned genotypes,
                     std::uint32_t* out) const {
  if (useInterleaved_ && !made_) makeInterleaved();
  if (useInterleaved_) counter.countInterleaved(interleaved_, size(), snps.plane(last, 0), w_, genotypes, snps.runs, out);
  else counter.countAgainst(planes_.data(), size(), snps.plane(last, 0), w_, genotypes, snps.runs, out);
}

CombinationScorer::CombinationScorer(const PackedSnps& snps, CpuPath path, const ScanAids* aids, CellWay way)
    : snps_(snps), counter_(cellCounter(path)), batchScores_(batchScorer(path)), way_(way),
      path_(path), prefix_(snps), live_(snps.wordsPerPlane),
      few_(snps.wordsPerPlane) {
  cells_.resize(kClasses * kCellStride);
  counted_.resize(kClasses * kCellStride);
  if (aids && !aids->quads.empty()) quads_ = &aids->quads;
  if (aids && !aids->tables.empty()) tables_ = &aids->tables;
  if (aids && !aids->lanes.empty()) lanes_ = &aids->lanes;
  if (quads_) quadCells_.resize(4 * kLaneCells);
  if (quads_) quadByCell_.resize(4 * kLaneCells);
  for (unsigned x = 0; x < kPrefixSlots; ++x) everyCellOf_[x] = static_cast<int>(x);
  std::fill(liveOf_, liveOf_ + kPrefixSlots, -1);
  // Lanes: cells, missed calls and three lower blocks, each a whole number of
  // 32-byte vectors.
  constexpr unsigned lowerLanes = 2 * kClasses * cellsOf(kMaxPrefix - 1) * kLanes;
  laneCells_ = alignedIn(laneStore_, kLaneTable + kLaneSlots + kMaxPrefix * lowerLanes, 32);
  laneMissed_ = laneCells_ + kLaneTable;
  for (unsigned i = 0; i < kMaxPrefix; ++i) laneLower_[i] = laneMissed_ + kLaneSlots + i * lowerLanes;
  laneClasses_ = snps_.runs.words[kOther] == 0 ? kOther : kClasses;
}

bool CombinationScorer::countsAllGenotypes(std::uint32_t last) const {
  const std::uint64_t missing = snps_.missingEnd(last) - snps_.missingBegin(last);
  return missing * kWordsPerMissedCall > static_cast<std::uint64_t>(live_.size()) * snps_.wordsPerPlane;
}

// The counts of a pair whose last SNP is `last`, counted with the other three
// SNPs of its quad the first time one of them comes. Counting every cell,
// genotype 2 is counted when any SNP of the quad needs it; where `last` does
// not, it is derived afterwards, which gives the same count.
std::uint32_t* CombinationScorer::quadCounts(std::uint32_t last, const PlaneSet& set, bool fewCells) {
  const std::uint32_t quad = last / 4;
  if (quad != quadCounted_ || fewCells != quadFew_) {
    bool all = false;
    for (std::uint32_t snp = 4 * quad; !fewCells && snp < 4 * quad + 4 && snp < snps_.snps; ++snp) {
      all = all || countsAllGenotypes(snp);
    }
    counter_.countQuad(set.planes(), set.size(), quads_->block(quad), quads_->stride(), all ? 3 : 2, snps_.runs,
                       quadCells_.data());
    quadCounted_ = quad;
    quadFew_ = fewCells;
  }
  return quadCells_.data() + (last % 4) * kLaneCells;
}

void CombinationScorer::setPrefix(const std::uint32_t* columns, unsigned length) {
  prefix_.set(columns, length);
  live_.clear();
  few_.clear();
  std::fill(liveOf_, liveOf_ + kPrefixSlots, -1);
  quadCounted_ = 0xffffffffu;
  fewCells_ = false;
  if (length == 0) return;
  // Where few cells are possible, the cells at genotypes 0 and 1 of the
  // prefix's last SNP are an entry of the lower table of the other prefix
  // SNPs; only those at genotype 2 are counted.
  const bool fromLower = length >= 2 && fewCellsPossible();
  const unsigned lowerCells = cellsOf(length - 1);
  const std::uint32_t* head = nullptr;
  if (fromLower) {
    const std::uint32_t back = columns[length - 2], last = columns[length - 1];
    head = tables_->block(tables_->row(columns), back, last) + laneOf(last);
  }
  for (unsigned cell = 0; cell < prefix_.cells(); ++cell) {
    std::uint32_t counts[kClasses];
    if (length == 1) {
      for (unsigned c = 0; c < kClasses; ++c) counts[c] = snps_.count(columns[0], cell, c);
    } else if (fromLower && cell < 2 * lowerCells) {
      const unsigned w = cell / lowerCells, x = cell % lowerCells;
      for (unsigned c = 0; c < kClasses; ++c) counts[c] = head[((c * 2 + w) * lowerCells + x) * kLanes];
    } else {
      counter_.countPlane(prefix_.plane(cell), snps_.runs, counts);
    }
    for (unsigned c = 0; c < kClasses; ++c) cellCounts_[c * kMaxPrefixCells + cell] = counts[c];
    if (counts[kControl] + counts[kCase] + counts[kOther] == 0) continue;
    liveOf_[cell] = static_cast<int>(live_.size());
    liveCell_[live_.size()] = cell;
    for (unsigned c = 0; c < kClasses; ++c) liveCounts_[c * kMaxPrefixCells + live_.size()] = counts[c];
    live_.add(prefix_.plane(cell));
  }
  if (length == 1) {
    for (unsigned i = 0; i < 2 * 3 * 4; ++i) prefixLanes_[i] = cellCounts_[(i / 12) * kMaxPrefixCells + (i / 4) % 3];
  }
  if (length >= 2) live_.interleave();
  else live_.uninterleave();
  if (length >= 2 && (headLength_ != length - 1 || !std::equal(columns, columns + length - 1, head_))) {
    std::copy(columns, columns + length - 1, head_);
    headLength_ = length - 1;
    headStale_ = true;
  }
  if (fewCellsPossible()) planFewCells();
}

// Few cells need the prefix in increasing order (the lower tables hold
// increasing tuples) and, from two prefix SNPs on, the lower tables.
bool CombinationScorer::fewCellsPossible() const {
  const unsigned length = prefix_.length();
  const std::uint32_t* columns = prefix_.columns();
  if (way_ == CellWay::Every || length == 0) return false;
  if (length >= 2 && (!tables_ || tables_->keyLength() != length - 1 || columns[0] < tables_->first())) return false;
  for (unsigned j = 1; j < length; ++j) {
    if (columns[j] <= columns[j - 1]) return false;
  }
  return true;
}

void CombinationScorer::planFewCells() {
  const unsigned length = prefix_.length();
  const std::uint32_t* columns = prefix_.columns();
  if (way_ == CellWay::Cheapest && !fewCellsPay(length, live_.size(), snps_.wordsPerPlane, 0, path_)) return;
  // The individuals missing at prefix SNP i and at no other: the cells
  // derived at SNP i take them off the lower table's cells, which hold them.
  const unsigned lowerCells = cellsOf(length - 1);
  prefixMissed_.clear();
  for (unsigned i = 0; i < length; ++i) {
    for (std::uint64_t k = snps_.missingBegin(columns[i]); k < snps_.missingEnd(columns[i]); ++k) {
      const std::uint32_t position = static_cast<std::uint32_t>(snps_.missing[k]);
      unsigned lower = 0, step = 1;
      bool missing = false;
      for (unsigned j = 0; j < length; ++j) {
        if (j == i) continue;
        const unsigned g = snps_.genotypeAt(columns[j], position);
        missing |= g == kMissingCall;
        lower += g * step;
        step *= 3;
      }
      if (!missing) prefixMissed_.push_back(PrefixMissed{position, snps_.classAt(position) * 2 * lowerCells + lower});
    }
    missedEnd_[i] = static_cast<std::uint32_t>(prefixMissed_.size());
  }
  if (way_ == CellWay::Cheapest && !fewCellsPay(length, live_.size(), snps_.wordsPerPlane, prefixMissed_.size(), path_)) {
    return;
  }

  for (unsigned u = 0; u < (1u << length); ++u) {
    fewCell_[u] = countedCell(u, length);
    few_.add(prefix_.plane(fewCell_[u]));
  }
  if (length >= 2) few_.interleave();
  else few_.uninterleave();
  // The row of each lower table: the prefix without SNP i, then the last SNP;
  // the first block of each is fetched while the scan sets the prefix up.
  prefixEnd_ = columns[length - 1] + 1;
  for (unsigned i = 0; length >= 2 && i < length; ++i) {
    std::uint32_t key[kMaxPrefix];
    unsigned k = 0;
    for (unsigned j = 0; j < length; ++j) {
      if (j != i) key[k++] = columns[j];
    }
    lowerRow_[i] = tables_->row(key);
    lowerBack_[i] = key[k - 1];
    if (lanes_ && prefixEnd_ < snps_.snps) {
      prefetchBlock(tables_->block(lowerRow_[i], lowerBack_[i], prefixEnd_), tables_->entrySize() * kLanes);
    }
  }
  fewCells_ = true;
}

namespace {

// Individuals missing at the last SNP, per prefix cell and class: each one's
// prefix cell is read off the prefix SNPs' planes at its bit position, and
// counted in its slot (slotOf; a missing prefix call, or an empty cell,
// counts into the spare slot).
template <unsigned Length>
void countMissed(const PackedSnps& snps, const PrefixPlanes& prefix, const int* slotOf, std::uint64_t begin,
                 std::uint64_t end, std::uint32_t* missed) {
  for (std::uint64_t k = begin; k < end; ++k) {
    const std::uint32_t position = static_cast<std::uint32_t>(snps.missing[k]);
    const int slot = slotOf[prefix.cellAt<Length>(position)];
    ++missed[snps.classAt(position) * kPrefixSlots + (slot < 0 ? kSpareSlot : slot)];
  }
}

// The same counts for a single prefix SNP, gathered in registers: one 16-bit
// field per genotype (3 for missing) in one word per class, so repeated hits
// on one count do not wait on each other through memory. Fields are emptied
// before they can overflow.
void countMissedSingle(const PackedSnps& snps, std::uint32_t snp, const int* slotOf, std::uint64_t begin,
                       std::uint64_t end, std::uint32_t* missed) {
  const std::uint32_t caseStart = snps.runs.start[kCase], otherStart = snps.runs.start[kOther];
  unsigned slot[4];
  for (unsigned g = 0; g < 4; ++g) {
    const int s = slotOf[g == kMissingCall ? kSpareSlot : g];
    slot[g] = s < 0 ? kSpareSlot : static_cast<unsigned>(s);
  }
  std::uint64_t k = begin;
  while (k < end) {
    const std::uint64_t stop = end - k > 0xffff ? k + 0xffff : end;
    std::uint64_t fields0 = 0, fields1 = 0, fields2 = 0;
    for (; k < stop; ++k) {
      const std::uint32_t position = static_cast<std::uint32_t>(snps.missing[k]);
      const std::uint32_t word = position >> 6;
      const std::uint64_t one = std::uint64_t(1) << (16 * snps.genotypeAt(snp, position));
      const std::uint64_t isCase = -static_cast<std::uint64_t>(word >= caseStart);
      const std::uint64_t isOther = -static_cast<std::uint64_t>(word >= otherStart);
      fields0 += one & ~isCase;
      fields1 += one & isCase & ~isOther;
      fields2 += one & isOther;
    }
    const std::uint64_t fields[kClasses] = {fields0, fields1, fields2};
    for (unsigned c = 0; c < kClasses; ++c) {
      for (unsigned g = 0; g < 4; ++g) {
        missed[c * kPrefixSlots + slot[g]] += static_cast<std::uint32_t>((fields[c] >> (16 * g)) & 0xffff);
      }
    }
  }
}

constexpr std::uint8_t kHeadMissing = 0xff;

// countMissed with the head's cell of each missing call looked up (that of
// snps.missing[k] at head[k - headBegin]): only the prefix's last SNP is read.
template <unsigned Length>
void countMissedAfterHead(const PackedSnps& snps, std::uint32_t lastOfPrefix, const std::uint8_t* head,
                          std::uint64_t headBegin, const int* slotOf, std::uint64_t begin, std::uint64_t end,
                          std::uint32_t* missed) {
  constexpr unsigned scale = cellsOf(Length - 1);
  for (std::uint64_t k = begin; k < end; ++k) {
    const std::uint32_t position = static_cast<std::uint32_t>(snps.missing[k]);
    const unsigned h = head[k - headBegin], g = snps.genotypeAt(lastOfPrefix, position);
    const unsigned cell = (h == kHeadMissing) | (g == kMissingCall) ? kSpareSlot : h + scale * g;
    const int slot = slotOf[cell];
    ++missed[snps.classAt(position) * kPrefixSlots + (slot < 0 ? kSpareSlot : slot)];
  }
}

}  // namespace

void CombinationScorer::fillHeadCells() {
  const unsigned head = prefix_.length() - 1;
  const std::uint32_t* columns = prefix_.columns();
  headFrom_ = columns[head - 1] + 1;
  const std::uint64_t begin = snps_.missingBegin(headFrom_), end = snps_.missingBegin(snps_.snps);
  headCells_.resize(end - begin);
  for (std::uint64_t k = begin; k < end; ++k) {
    const unsigned cell = jointCellAt(snps_, columns, head, static_cast<std::uint32_t>(snps_.missing[k]));
    headCells_[k - begin] = cell == kSpareSlot ? kHeadMissing : static_cast<std::uint8_t>(cell);
  }
  headStale_ = false;
}

// Those missing at `last` (there are some), per class and prefix slot
// (`slotOf`, m slots): class c's at missed[c * kPrefixSlots + slot].
void CombinationScorer::countMissedAtLast(std::uint32_t last, const int* slotOf, unsigned m, std::uint32_t* missed) {
  const std::uint64_t begin = snps_.missingBegin(last), end = snps_.missingEnd(last);
  for (unsigned c = 0; c < kClasses; ++c) {
    std::fill(missed + c * kPrefixSlots, missed + c * kPrefixSlots + m, 0u);
    missed[c * kPrefixSlots + kSpareSlot] = 0;
  }
  const unsigned length = prefix_.length();
  if (length >= 2 && headStale_) fillHeadCells();
  const std::uint32_t lastOfPrefix = prefix_.columns()[length - 1];
  const std::uint64_t headBegin = snps_.missingBegin(headFrom_);
  const bool cached = length >= 2 && last >= headFrom_;
  switch (length) {
    case 1: countMissedSingle(snps_, prefix_.columns()[0], slotOf, begin, end, missed); break;
    case 2:
      if (cached) countMissedAfterHead<2>(snps_, lastOfPrefix, headCells_.data(), headBegin, slotOf, begin, end, missed);
      else countMissed<2>(snps_, prefix_, slotOf, begin, end, missed);
      break;
    default:
      if (cached) countMissedAfterHead<3>(snps_, lastOfPrefix, headCells_.data(), headBegin, slotOf, begin, end, missed);
      else countMissed<3>(snps_, prefix_, slotOf, begin, end, missed);
      break;
  }
}

// Genotypes 0 and 1 of the last SNP are counted in `counted` (m prefix
// slots); genotype 2 is the rest of each slot's total (`totals`, class by
// class at kMaxPrefixCells) once those missing at the last SNP are taken off.
void CombinationScorer::takeMissedOff(std::uint32_t last, const int* slotOf, const std::uint32_t* totals, unsigned m,
                                      std::uint32_t* counted) {
  std::uint32_t missed[kClasses * kPrefixSlots];
  const bool anyMissed = snps_.missingBegin(last) != snps_.missingEnd(last);
  if (anyMissed) countMissedAtLast(last, slotOf, m, missed);
  for (unsigned c = 0; c < kClasses; ++c) {
    std::uint32_t* cell = counted + c * kCellStride;
    if (snps_.runs.words[c] == 0) {  // nobody of this class
      std::fill(cell + 2 * m, cell + 3 * m, 0u);
      continue;
    }
    counter_.deriveLast(totals + c * kMaxPrefixCells, anyMissed ? missed + c * kPrefixSlots : nullptr, m, cell);
  }
}

const std::uint32_t* CombinationScorer::everyCell(std::uint32_t last, unsigned& cellCount) {
  const unsigned m = live_.size();
  const bool countAll = countsAllGenotypes(last);
  std::uint32_t* counted = cells_.data();
  if (quads_ && prefix_.length() == 1) counted = quadCounts(last, live_, false);
  else live_.count(counter_, snps_, last, countAll ? 3 : 2, counted);
  if (!countAll) takeMissedOff(last, liveOf_, liveCounts_, m, counted);
  cellCount = 3 * m;
  return counted;
}

// Those missing at prefix SNP i alone, by their genotype at `last`, off an
// entry of the lower table of the prefix without SNP i (value v at
// entry[v * Stride]); those with genotype 2 at `last`, or missing there, go
// to `spare`.
template <unsigned Stride>
void CombinationScorer::takePrefixMissedOff(unsigned i, std::uint32_t last, unsigned lowerCells,
                                            std::uint32_t* entry, std::uint32_t* spare) const {
  for (unsigned k = i == 0 ? 0 : missedEnd_[i - 1]; k < missedEnd_[i]; ++k) {
    const unsigned g = snps_.genotypeAt(last, prefixMissed_[k].position);
    --*(g < 2 ? entry + (prefixMissed_[k].slot + g * lowerCells) * Stride : spare);
  }
}

template <unsigned L>
void CombinationScorer::placeFewCells(std::uint32_t last, const std::uint32_t* counted, std::uint32_t* table) const {
  constexpr unsigned cells = power3(L), m = 1u << L;
  // Each lower entry of `last`, and a spare.
  std::uint32_t entries[L][2 * kClasses * cellsOf(L - 1) + 1];
  unsigned lowerCells = 1;
  if (L == 1) {
    for (unsigned c = 0; c < kClasses; ++c) {
      for (unsigned w = 0; w < 2; ++w) entries[0][c * 2 + w] = snps_.count(last, w, c);
    }
  } else {
    lowerCells = tables_->prefixCells();
    for (unsigned i = 0; i < L; ++i) {
      const std::uint32_t* block = tables_->block(lowerRow_[i], lowerBack_[i], last) + laneOf(last);
      for (unsigned v = 0; v < 2 * kClasses * lowerCells; ++v) entries[i][v] = block[v * kLanes];
    }
  }
  const std::uint32_t* lower[L];
  for (unsigned i = 0; i < L; ++i) {
    std::uint32_t* spare = &entries[i][2 * kClasses * lowerCells];
    *spare = 0;
    takePrefixMissedOff<1>(i, last, lowerCells, entries[i], spare);
    lower[i] = entries[i];
  }
  for (unsigned c = 0; c < kClasses; ++c) {
    for (unsigned w = 0; w < 2; ++w) {
      // A class with nobody (usually "other") keeps the zero rows that every
      // count and derivation leaves it.
      if (snps_.runs.words[c] == 0) continue;
      std::uint32_t* row = table + c * kCellStride + w * cells;
      const std::uint32_t* from = counted + c * kCellStride + w * m;
#pragma GCC unroll 8
      for (unsigned u = 0; u < m; ++u) row[countedCell(u, L)] = from[u];
      const std::uint32_t* rows[L];
#pragma GCC unroll 3
      for (unsigned i = 0; i < L; ++i) rows[i] = lower[i] + (c * 2 + w) * lowerCells;
      DeriveFromLower<L>::run(row, rows);
    }
  }
}

const std::uint32_t* CombinationScorer::fewCells(std::uint32_t last) {
  const unsigned length = prefix_.length();
  const std::uint32_t* counted = counted_.data();
  if (quads_ && length == 1) counted = quadCounts(last, few_, true);
  else few_.count(counter_, snps_, last, 2, counted_.data());
  std::uint32_t* table = cells_.data();
  switch (length) {
    case 1: placeFewCells<1>(last, counted, table); break;
    case 2: placeFewCells<2>(last, counted, table); break;
    default: placeFewCells<3>(last, counted, table); break;
  }
  takeMissedOff(last, everyCellOf_, cellCounts_, prefix_.cells(), table);
  return table;
}

namespace {

// True and false positives, cases and controls of the cells added so far.
// Labels are unpredictable, so they select by mask rather than by branch.
struct CellTally {
  std::uint64_t tp = 0, fp = 0, cases = 0, controls = 0;
  void add(const RiskRule& rule, std::uint64_t casesIn, std::uint64_t otherIn, std::uint64_t controlsIn) {
    const std::uint64_t high = -static_cast<std::uint64_t>(rule.high(casesIn + otherIn, controlsIn));
    tp += casesIn & high;
    fp += controlsIn & high;
    cases += casesIn;
    controls += controlsIn;
  }
  void store(std::uint64_t* out) const {
    out[0] = tp;
    out[1] = fp;
    out[2] = cases;
    out[3] = controls;
  }
};

}  // namespace

// Pairs on few cells where nobody has status "other": each class's nine
// cells in registers, from the four counted, the last SNP's genotype counts
// and the prefix SNP's, less those missing at either SNP.
void CombinationScorer::tallyFewPair(std::uint32_t last, const RiskRule& rule, std::uint64_t* tally) {
  const std::uint32_t* counted = counted_.data();
  if (quads_) counted = quadCounts(last, few_, true);
  else few_.count(counter_, snps_, last, 2, counted_.data());
  // Missing at the last SNP, by prefix genotype (slots of those also missing
  // at the prefix SNP unused).
  std::uint32_t atLast[kClasses * kPrefixSlots];
  const std::uint64_t begin = snps_.missingBegin(last), end = snps_.missingEnd(last);
  for (unsigned c = 0; c < kClasses; ++c) {
    for (unsigned x : {0u, 1u, 2u, kSpareSlot}) atLast[c * kPrefixSlots + x] = 0;
  }
  if (begin != end) countMissedSingle(snps_, prefix_.columns()[0], everyCellOf_, begin, end, atLast);
  std::uint32_t atPrefix[2 * kClasses] = {};  // missing at the prefix SNP, by last genotype
  for (std::uint32_t k = 0; k < missedEnd_[0]; ++k) {
    const unsigned g = snps_.genotypeAt(last, prefixMissed_[k].position);
    atPrefix[prefixMissed_[k].slot + (g < 2 ? g : 0)] += g < 2;
  }
  std::uint32_t n[2][3][3];  // class (control, case), prefix genotype, last genotype
  for (unsigned c = 0; c < 2; ++c) {
    for (unsigned w = 0; w < 2; ++w) {
      for (unsigned u = 0; u < 2; ++u) n[c][u][w] = counted[c * kCellStride + w * 2 + u];
      n[c][2][w] = snps_.count(last, w, c) - n[c][0][w] - n[c][1][w] - atPrefix[c * 2 + w];
    }
    for (unsigned x = 0; x < 3; ++x) {
      n[c][x][2] = cellCounts_[c * kMaxPrefixCells + x] - n[c][x][0] - n[c][x][1] - atLast[c * kPrefixSlots + x];
    }
  }
  CellTally sums;
  for (unsigned x = 0; x < 3; ++x) {
    for (unsigned h = 0; h < 3; ++h) sums.add(rule, n[kCase][x][h], 0, n[kControl][x][h]);
  }
  sums.store(tally);
}

// Where counting every cell is the cheaper way for some SNP of a whole quad
// (as quadCounts chooses it), the quad's four tallies come straight from
// its counts; the integer rule takes them four lanes at a time.
// Where the prefix takes few cells and nobody has status "other", each
// pair's nine cells follow from its four counted ones as in tallyFewPair.
bool CombinationScorer::quadTallies(std::uint32_t quad, const RiskRule& rule) const {
  if (!quads_ || prefix_.length() != 1 || !rule.narrow() || 4 * quad + 4 > snps_.snps) return false;
  if (fewCells_) return 4 * quad >= prefixEnd_ && snps_.runs.words[kOther] == 0;
  for (std::uint32_t snp = 4 * quad; snp < 4 * quad + 4; ++snp) {
    if (countsAllGenotypes(snp)) return true;
  }
  return false;
}

// The tallies of the four pairs of a quad on few cells. Their margins are
// the genotype counts of both SNPs, less those missing at the other.
void CombinationScorer::tallyFewQuad(std::uint32_t quad, const RiskRule& rule, std::int32_t* out) {
  std::uint32_t* counted = quadByCell_.data();
  counter_.countQuadByCell(few_.planes(), few_.size(), quads_->block(quad), quads_->stride(), 2, snps_.runs, counted);
  const std::uint32_t* last = quads_->counts(quad);
  const std::uint32_t* prefix = prefixLanes_;
  alignas(16) std::uint32_t lastLess[2 * 2 * 4], prefixLess[2 * 3 * 4];
  if (missedEnd_[0] != 0) {
    std::copy(last, last + 16, lastLess);
    for (std::uint32_t k = 0; k < missedEnd_[0]; ++k) {
      const unsigned cls = prefixMissed_[k].slot / 2;
      for (unsigned l = 0; l < 4; ++l) {
        const unsigned g = snps_.genotypeAt(4 * quad + l, prefixMissed_[k].position);
        if (g < 2) --lastLess[(2 * cls + g) * 4 + l];
      }
    }
    last = lastLess;
  }
  if (snps_.missingBegin(4 * quad) != snps_.missingEnd(4 * quad + 3)) {
    std::copy(prefix, prefix + 24, prefixLess);
    for (unsigned l = 0; l < 4; ++l) {
      const std::uint32_t snp = 4 * quad + l;
      if (snps_.missingBegin(snp) == snps_.missingEnd(snp)) continue;
      std::uint32_t atLast[kClasses * kPrefixSlots] = {};
      countMissedSingle(snps_, prefix_.columns()[0], everyCellOf_, snps_.missingBegin(snp), snps_.missingEnd(snp),
                        atLast);
      for (unsigned c = 0; c < 2; ++c) {
        for (unsigned x = 0; x < 3; ++x) prefixLess[(3 * c + x) * 4 + l] -= atLast[c * kPrefixSlots + x];
      }
    }
    prefix = prefixLess;
  }
  counter_.tallyFewQuad(counted, last, prefix, rule.cut(), out);
}

void CombinationScorer::tallyQuad(std::uint32_t quad, const RiskRule& rule, TallyBatch& batch) {
  alignas(16) std::int32_t t[16];
  if (fewCells_) {
    tallyFewQuad(quad, rule, t);
  } else {
    counter_.countQuadByCell(live_.planes(), live_.size(), quads_->block(quad), quads_->stride(), 3, snps_.runs,
                             quadByCell_.data());
    counter_.tallyQuad(quadByCell_.data(), 3 * live_.size(), rule.cut(), t);
  }
  // Whole rows of four, as the scores load them.
  std::memcpy(batch.tp, t, sizeof(batch.tp) / 2);
  std::memcpy(batch.fp, t + 4, sizeof(batch.fp) / 2);
  std::memcpy(batch.cases, t + 8, sizeof(batch.cases) / 2);
  std::memcpy(batch.controls, t + 12, sizeof(batch.controls) / 2);
}

void CombinationScorer::tallyCells(std::uint32_t last, const RiskRule& rule, std::uint64_t* tally) {
  const std::uint32_t* cells;
  unsigned cellCount;
  if (prefix_.length() == 0) {
    // A single SNP: its cells are its genotype counts.
    for (unsigned g = 0; g < 3; ++g) {
      for (unsigned c = 0; c < kClasses; ++c) cells_[c * kCellStride + g] = snps_.count(last, g, c);
    }
    cells = cells_.data();
    cellCount = 3;
  } else if (fewCells_ && last >= prefixEnd_ && (way_ == CellWay::Few || !countsAllGenotypes(last))) {
    if (prefix_.length() == 1 && snps_.runs.words[kOther] == 0) return tallyFewPair(last, rule, tally);
    cells = fewCells(last);
    cellCount = 3 * prefix_.cells();
  } else {
    cells = everyCell(last, cellCount);
  }

  // The risk table labels each cell; scoring counts only controls and cases.
  if (rule.narrow()) {
    counter_.tally(cells, cellCount, rule.cut(), tally);
  } else {
    CellTally sums;
    for (unsigned cell = 0; cell < cellCount; ++cell) {
      sums.add(rule, cells[kCase * kCellStride + cell], cells[kOther * kCellStride + cell],
               cells[kControl * kCellStride + cell]);
    }
    sums.store(tally);
  }
}

// Those missing at `last`, by prefix cell, into its lane; the other lanes
// are emptied first where no earlier lane had any (`before` false). Whether
// it has any.
bool CombinationScorer::missedInLane(std::uint32_t last, bool before) {
  if (snps_.missingBegin(last) == snps_.missingEnd(last)) return false;
  const unsigned cells = prefix_.cells(), lane = laneOf(last);
  if (!before) std::fill(laneMissed_, laneMissed_ + kLaneSlots, 0u);
  std::uint32_t missed[kClasses * kPrefixSlots];
  countMissedAtLast(last, everyCellOf_, cells, missed);
  for (unsigned c = 0; c < kClasses; ++c) {
    for (unsigned x = 0; x < cells; ++x) laneMissed_[laneSlot(c, x) + lane] = missed[c * kPrefixSlots + x];
  }
  return true;
}

namespace {

// What counting one word of a block of lanes against a prefix plane costs, in
// words of AND + popcount: one 512-bit vector with AVX-512, two nibble
// lookups of 256 bits with AVX2 (measured at N of 500 to 2000), a word per
// lane on the other paths.
std::uint64_t wordsPerLaneWord(CpuPath path) {
  switch (path) {
    case CpuPath::Avx512: return 1;
    case CpuPath::Avx2: return 5;
    default: return kLanes;
  }
}

}  // namespace

// Those missing at lasts first .. first + count - 1 into laneMissed_, by
// prefix cell; false where there are none. Many are counted from the
// block's plane of missing calls, a few looked up one by one.
bool CombinationScorer::missedInLanes(std::uint32_t first, unsigned count) {
  const std::uint64_t calls = snps_.missingEnd(first + count - 1) - snps_.missingBegin(first);
  if (calls == 0) return false;
  const std::uint64_t counting = static_cast<std::uint64_t>(live_.size()) * snps_.wordsPerPlane * wordsPerLaneWord(path_);
  if (calls * kWordsPerMissedCall <= counting) {
    bool missed = false;
    for (unsigned k = 0; k < count; ++k) missed = missedInLane(first + k, missed) || missed;
    return missed;
  }
  counter_.countLaneMissing(live_.planes(), live_.size(), liveCell_, lanes_->missing(first / kLanes), snps_.runs,
                            laneClasses_, laneOf(first), count, kMaxPrefixCells, laneMissed_);
  // Cells that hold nobody miss nobody.
  for (unsigned x = 0; x < prefix_.cells(); ++x) {
    if (liveOf_[x] >= 0) continue;
    for (unsigned c = 0; c < laneClasses_; ++c) std::fill_n(laneMissed_ + laneSlot(c, x), kLanes, 0u);
  }
  return true;
}

// The blocks of the lower tables that hold lasts first .. first + count - 1,
// copied where those missing at one prefix SNP are taken off; the next
// blocks are fetched meanwhile.
const std::uint32_t* const* CombinationScorer::lowerBlocks(std::uint32_t first, unsigned count) {
  const unsigned length = prefix_.length(), lowerCells = tables_->prefixCells();
  const unsigned values = tables_->entrySize() * kLanes, lane = laneOf(first);
  for (unsigned i = 0; i < length; ++i) {
    const std::uint32_t* block = tables_->block(lowerRow_[i], lowerBack_[i], first);
    lowerBlock_[i] = block;
    if (lane + count == kLanes && first + count < snps_.snps) prefetchBlock(block + values, values);
    if (missedEnd_[i] == (i == 0 ? 0 : missedEnd_[i - 1])) continue;
    std::copy(block, block + values, laneLower_[i]);
    std::uint32_t spare = 0;
    for (unsigned k = 0; k < count; ++k) {
      takePrefixMissedOff<kLanes>(i, first + k, lowerCells, laneLower_[i] + lane + k, &spare);
    }
    lowerBlock_[i] = laneLower_[i];
  }
  return lowerBlock_;
}

void CombinationScorer::tallyLanes(std::uint32_t first, unsigned count, const RiskRule& rule, TallyBatch& batch) {
  const unsigned cells = prefix_.cells();
  const bool fewCells = fewCells_ && first >= prefixEnd_;
  if (!fewCells) {
    // Cells that hold nobody are never counted.
    for (unsigned x = 0; x < cells; ++x) {
      if (liveOf_[x] >= 0) continue;
      for (unsigned c = 0; c < laneClasses_; ++c) {
        for (unsigned w = 0; w < 2; ++w) std::fill_n(laneCells_ + laneCell(c, w, x), kLanes, 0u);
      }
    }
  }
  const PlaneSet& set = fewCells ? few_ : live_;
  counter_.countLanes(set.planes(), set.size(), fewCells ? fewCell_ : liveCell_, lanes_->block(first / kLanes),
                      lanes_->stride(), snps_.runs, laneClasses_, laneOf(first), count, kMaxPrefixCells, laneCells_);
  const bool missed = missedInLanes(first, count);
  if (fewCells) counter_.deriveLanes(laneCells_, prefix_.length(), lowerBlocks(first, count), laneClasses_);
  alignas(32) std::int32_t out[4 * kLanes];
  counter_.tallyLanes(laneCells_, cells, cellCounts_, missed ? laneMissed_ : nullptr, laneClasses_,
                      rule.cut(), out);
  const unsigned lane = laneOf(first);
  for (unsigned k = 0; k < count; ++k) {
    batch.tp[k] = out[lane + k];
    batch.fp[k] = out[kLanes + lane + k];
    batch.cases[k] = out[2 * kLanes + lane + k];
    batch.controls[k] = out[3 * kLanes + lane + k];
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
  scoresOf(tally[0], tally[1], tally[2], tally[3], out);
}

}  // namespace varnok
