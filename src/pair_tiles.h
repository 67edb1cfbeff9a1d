// Pairs of a rank range in tiles: a group of first SNPs (rows) against a
// block of second SNPs whose planes stay in the core's cache, instead of
// every first SNP streaming all later SNPs from memory. Without a split, row
// a pairs first SNP a with a + 1 .. P - 1 (ranks as combn lists the pairs);
// with one, rows 0 .. split - 1 pair with split .. P - 1, pair (a, b) ranked
// a * (P - split) + (b - split), which is their lexicographic order.
#ifndef VARNOK_PAIR_TILES_H
#define VARNOK_PAIR_TILES_H

#include <algorithm>
#include <cstdint>

namespace varnok {

// Rows [rowBegin, rowEnd) against second SNPs [columnBegin, columnEnd);
// `firstOfGroup` on the first tile of its rows.
struct PairTile {
  std::uint64_t rowBegin, rowEnd;
  std::uint64_t columnBegin, columnEnd;
  bool firstOfGroup;
};

// Second SNPs [begin, end); empty when begin >= end.
struct ColumnSpan {
  std::uint64_t begin, end;
};

class PairTiling {
public:
  // The pairs of ranks [from, to) among `snps` columns, `to` at most their
  // count and above `from`.
  PairTiling(std::uint64_t snps, std::uint64_t split, std::uint64_t from, std::uint64_t to)
      : p_(snps), split_(split), from_(from), to_(to) {
    rowEnd_ = firstRowStartingAfter(to - 1, rowOf(from));
  }

  // The pairs of row a with their second SNP in [begin, end) whose ranks lie
  // in the range.
  ColumnSpan row(std::uint64_t a, std::uint64_t begin, std::uint64_t end) const {
    const std::uint64_t start = rowStart(a), first = rowFirst(a);
    return ColumnSpan{std::max({begin, first, from_ > start ? first + (from_ - start) : 0}),
                      std::min({end, p_, to_ > start ? first + (to_ - start) : 0})};
  }
  // The rank of pair (a, b) less b: constant along a row.
  std::uint64_t rowOffset(std::uint64_t a) const { return rowStart(a) - rowFirst(a); }

  // Every tile holding a pair of the range, group by group of `groupRows`
  // rows and, in each, block by block of `blockColumns` second SNPs. Blocks
  // after a group's first start on a multiple of `align` (which divides
  // `blockColumns`), so that SNPs counted `align` at a time are never split.
  template <class Visit>
  void forEachTile(std::uint64_t groupRows, std::uint64_t blockColumns, std::uint64_t align, Visit visit) const {
    for (std::uint64_t group = rowOf(from_); group < rowEnd_; group += groupRows) {
      const std::uint64_t groupEnd = std::min(rowEnd_, group + groupRows);
      bool first = true;
      for (std::uint64_t block = rowFirst(group), blockEnd; block < p_; block = blockEnd) {
        blockEnd = std::min(p_, block / align * align + blockColumns);
        visit(PairTile{group, groupEnd, block, blockEnd, first});
        first = false;
      }
    }
  }

private:
  // The first second SNP of row a, and the rank of the row's first pair.
  std::uint64_t rowFirst(std::uint64_t a) const { return split_ != 0 ? split_ : a + 1; }
  std::uint64_t rowStart(std::uint64_t a) const {
    return split_ != 0 ? a * (p_ - split_) : a * (p_ - 1) - a * (a - 1) / 2;
  }
  // Every row below rows() holds a pair, so the row starts increase strictly
  // and rowStart(rows()) is the count of pairs, which `to` does not pass.
  std::uint64_t rows() const { return split_ != 0 ? split_ : p_ - 1; }
  std::uint64_t firstRowStartingAfter(std::uint64_t rank, std::uint64_t lo) const {
    std::uint64_t hi = rows();  // rowStart(lo) <= rank < rowStart(hi), or lo == hi
    while (hi - lo > 1) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      (rowStart(mid) <= rank ? lo : hi) = mid;
    }
    return hi;
  }
  std::uint64_t rowOf(std::uint64_t rank) const { return firstRowStartingAfter(rank, 0) - 1; }

  std::uint64_t p_, split_, from_, to_;
  std::uint64_t rowEnd_;  // one past the row of rank to - 1
};

}  // namespace varnok

#endif
