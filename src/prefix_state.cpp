#include "prefix_state.h"

#include "plane_layout.h"

#include <algorithm>

namespace varnok {

namespace {

// Lanes of an interleaved block: every prefix cell, in whole vectors of four.
constexpr unsigned kInterleavedLanes = 4 * ((kMaxPrefixCells + 3) / 4);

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

}  // namespace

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

PrefixState::PrefixState(const PackedSnps& snps, CpuPath path, const LowerTables* tables, CellWay way,
                         bool prefetchLower)
    : snps(snps), counter(cellCounter(path)), path(path), way(way), prefix(snps), live(snps.wordsPerPlane),
      tables(tables), few(snps.wordsPerPlane), prefetchLower_(prefetchLower) {
  for (unsigned x = 0; x < kPrefixSlots; ++x) everyCellOf[x] = static_cast<int>(x);
  std::fill(liveOf, liveOf + kPrefixSlots, -1);
}

bool PrefixState::countsAllGenotypes(std::uint32_t last) const {
  const std::uint64_t missing = snps.missingEnd(last) - snps.missingBegin(last);
  return missing * kWordsPerMissedCall > static_cast<std::uint64_t>(live.size()) * snps.wordsPerPlane;
}

void PrefixState::set(const std::uint32_t* columns, unsigned length) {
  prefix.set(columns, length);
  live.clear();
  few.clear();
  std::fill(liveOf, liveOf + kPrefixSlots, -1);
  fewCells = false;
  if (length == 0) return;
  // Where few cells are possible, the cells at genotypes 0 and 1 of the
  // prefix's last SNP are an entry of the lower table of the other prefix
  // SNPs; only those at genotype 2 are counted.
  const bool fromLower = length >= 2 && fewCellsPossible();
  const unsigned lowerCells = cellsOf(length - 1);
  const std::uint32_t* head = nullptr;
  if (fromLower) {
    const std::uint32_t back = columns[length - 2], last = columns[length - 1];
    head = tables->block(tables->row(columns), back, last) + laneOf(last);
  }
  for (unsigned cell = 0; cell < prefix.cells(); ++cell) {
    std::uint32_t counts[kClasses];
    if (length == 1) {
      for (unsigned c = 0; c < kClasses; ++c) counts[c] = snps.count(columns[0], cell, c);
    } else if (fromLower && cell < 2 * lowerCells) {
      const unsigned w = cell / lowerCells, x = cell % lowerCells;
      for (unsigned c = 0; c < kClasses; ++c) counts[c] = head[((c * 2 + w) * lowerCells + x) * kLanes];
    } else {
      counter.countPlane(prefix.plane(cell), snps.runs, counts);
    }
    for (unsigned c = 0; c < kClasses; ++c) cellCounts[c * kMaxPrefixCells + cell] = counts[c];
    if (counts[kControl] + counts[kCase] + counts[kOther] == 0) continue;
    liveOf[cell] = static_cast<int>(live.size());
    liveCell[live.size()] = cell;
    for (unsigned c = 0; c < kClasses; ++c) liveCounts[c * kMaxPrefixCells + live.size()] = counts[c];
    live.add(prefix.plane(cell));
  }
  if (length >= 2) live.interleave();
  else live.uninterleave();
  if (length >= 2 && (headLength_ != length - 1 || !std::equal(columns, columns + length - 1, head_))) {
    std::copy(columns, columns + length - 1, head_);
    headLength_ = length - 1;
    headStale_ = true;
  }
  if (fewCellsPossible()) planFewCells();
}

// Few cells need the prefix in increasing order (the lower tables hold
// increasing tuples) and, from two prefix SNPs on, the lower tables.
bool PrefixState::fewCellsPossible() const {
  const unsigned length = prefix.length();
  const std::uint32_t* columns = prefix.columns();
  if (way == CellWay::Every || length == 0) return false;
  if (length >= 2 && (!tables || tables->keyLength() != length - 1 || columns[0] < tables->first())) return false;
  for (unsigned j = 1; j < length; ++j) {
    if (columns[j] <= columns[j - 1]) return false;
  }
  return true;
}

void PrefixState::planFewCells() {
  const unsigned length = prefix.length();
  const std::uint32_t* columns = prefix.columns();
  if (way == CellWay::Cheapest && !fewCellsPay(length, live.size(), snps.wordsPerPlane, 0, path)) return;
  // A single SNP's missing calls are all taken off, so whether that pays is
  // known before they are listed (pairs at large N set many such prefixes).
  if (way == CellWay::Cheapest && length == 1 &&
      !fewCellsPay(length, live.size(), snps.wordsPerPlane,
                   snps.missingEnd(columns[0]) - snps.missingBegin(columns[0]), path)) {
    return;
  }
  // The individuals missing at prefix SNP i and at no other: the cells
  // derived at SNP i take them off the lower table's cells, which hold them.
  const unsigned lowerCells = cellsOf(length - 1);
  prefixMissed.clear();
  for (unsigned i = 0; i < length; ++i) {
    for (std::uint64_t k = snps.missingBegin(columns[i]); k < snps.missingEnd(columns[i]); ++k) {
      const std::uint32_t position = static_cast<std::uint32_t>(snps.missing[k]);
      unsigned lower = 0, step = 1;
      bool missing = false;
      for (unsigned j = 0; j < length; ++j) {
        if (j == i) continue;
        const unsigned g = snps.genotypeAt(columns[j], position);
        missing |= g == kMissingCall;
        lower += g * step;
        step *= 3;
      }
      if (!missing) prefixMissed.push_back(PrefixMissed{position, snps.classAt(position) * 2 * lowerCells + lower});
    }
    missedEnd[i] = static_cast<std::uint32_t>(prefixMissed.size());
  }
  if (way == CellWay::Cheapest && !fewCellsPay(length, live.size(), snps.wordsPerPlane, prefixMissed.size(), path)) {
    return;
  }

  for (unsigned u = 0; u < (1u << length); ++u) {
    fewCell[u] = countedCell(u, length);
    few.add(prefix.plane(fewCell[u]));
  }
  if (length >= 2) few.interleave();
  else few.uninterleave();
  // The row of each lower table: the prefix without SNP i, then the last SNP;
  // the first block of each is fetched while the scan sets the prefix up.
  prefixEnd = columns[length - 1] + 1;
  for (unsigned i = 0; length >= 2 && i < length; ++i) {
    std::uint32_t key[kMaxPrefix];
    unsigned k = 0;
    for (unsigned j = 0; j < length; ++j) {
      if (j != i) key[k++] = columns[j];
    }
    lowerRow[i] = tables->row(key);
    lowerBack[i] = key[k - 1];
    if (prefetchLower_ && prefixEnd < snps.snps) {
      prefetchBlock(tables->block(lowerRow[i], lowerBack[i], prefixEnd), tables->entrySize() * kLanes);
    }
  }
  fewCells = true;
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


void PrefixState::fillHeadCells() {
  const unsigned head = prefix.length() - 1;
  const std::uint32_t* columns = prefix.columns();
  headFrom_ = columns[head - 1] + 1;
  const std::uint64_t begin = snps.missingBegin(headFrom_), end = snps.missingBegin(snps.snps);
  headCells_.resize(end - begin);
  for (std::uint64_t k = begin; k < end; ++k) {
    const unsigned cell = jointCellAt(snps, columns, head, static_cast<std::uint32_t>(snps.missing[k]));
    headCells_[k - begin] = cell == kSpareSlot ? kHeadMissing : static_cast<std::uint8_t>(cell);
  }
  headStale_ = false;
}

// Those missing at `last` (there are some), per class and prefix slot
// (`slotOf`, m slots): class c's at missed[c * kPrefixSlots + slot].
void PrefixState::countMissedAtLast(std::uint32_t last, const int* slotOf, unsigned m, std::uint32_t* missed) {
  const std::uint64_t begin = snps.missingBegin(last), end = snps.missingEnd(last);
  for (unsigned c = 0; c < kClasses; ++c) {
    std::fill(missed + c * kPrefixSlots, missed + c * kPrefixSlots + m, 0u);
    missed[c * kPrefixSlots + kSpareSlot] = 0;
  }
  const unsigned length = prefix.length();
  if (length >= 2 && headStale_) fillHeadCells();
  const std::uint32_t lastOfPrefix = prefix.columns()[length - 1];
  const std::uint64_t headBegin = snps.missingBegin(headFrom_);
  const bool cached = length >= 2 && last >= headFrom_;
  switch (length) {
    case 1: countMissedSingle(snps, prefix.columns()[0], slotOf, begin, end, missed); break;
    case 2:
      if (cached) countMissedAfterHead<2>(snps, lastOfPrefix, headCells_.data(), headBegin, slotOf, begin, end, missed);
      else countMissed<2>(snps, prefix, slotOf, begin, end, missed);
      break;
    default:
      if (cached) countMissedAfterHead<3>(snps, lastOfPrefix, headCells_.data(), headBegin, slotOf, begin, end, missed);
      else countMissed<3>(snps, prefix, slotOf, begin, end, missed);
      break;
  }
}

// Genotypes 0 and 1 of the last SNP are counted in `counted` (m prefix
// slots); genotype 2 is the rest of each slot's total (`totals`, class by
// class at kMaxPrefixCells) once those missing at the last SNP are taken off.
void PrefixState::takeMissedOff(std::uint32_t last, const int* slotOf, const std::uint32_t* totals, unsigned m,
                                      std::uint32_t* counted) {
  std::uint32_t missed[kClasses * kPrefixSlots];
  const bool anyMissed = snps.missingBegin(last) != snps.missingEnd(last);
  if (anyMissed) countMissedAtLast(last, slotOf, m, missed);
  for (unsigned c = 0; c < kClasses; ++c) {
    std::uint32_t* cell = counted + c * kCellStride;
    if (snps.runs.words[c] == 0) {  // nobody of this class
      std::fill(cell + 2 * m, cell + 3 * m, 0u);
      continue;
    }
    counter.deriveLast(totals + c * kMaxPrefixCells, anyMissed ? missed + c * kPrefixSlots : nullptr, m, cell);
  }
}

}  // namespace varnok
