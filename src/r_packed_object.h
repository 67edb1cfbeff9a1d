// Packed SNPs as a plain R list, so that they can be saved and sent to other
// R processes: "planes" (raw), "individuals", "snps", "classSizes",
// "genotypeCounts" (class x genotype x SNP), "missingStart", "missing" and
// "positions" (each row's bit). This is the only place that knows the list;
// the layout itself is bitplanes.h's.
#ifndef VARNOK_R_PACKED_OBJECT_H
#define VARNOK_R_PACKED_OBJECT_H

#include <cstdint>
#include <vector>

#include "r_boundary.h"
#include "bitplanes.h"

namespace varnok {

// A packed list in the making: R's storage, sized for a shape, that packing
// writes into once (no second copy of the planes) through fillSnps()
// (plane_filling.h), which zeroes the planes as it goes: they are not zero
// before.
class PackedList {
public:
  PackedList(const PackedSnps& shape, const std::vector<std::int32_t>& positions);
  const PackedSnps& shape() const { return shape_; }
  const std::int32_t* positions() const { return positions_; }
  PlaneStore& store() { return store_; }
  // The list, once every SNP is written.
  SEXP finish();

private:
  PackedSnps shape_;
  Rcpp::List list_;
  const std::int32_t* positions_;
  PlaneStore store_;
};

// A view of a packed list that reads it in place, after checking that it is
// whole and that its planes, counts, missing calls and positions agree.
PackedSnps packedArg(SEXP x);

// Case masks given as raw bytes, little-endian within each 64-bit word
// whatever the machine's byte order, one run of wordsPerPlane * 8 bytes per
// labelling: their words, and their number in `count`.
std::vector<std::uint64_t> caseMaskWords(SEXP x, std::uint32_t wordsPerPlane, std::uint32_t* count);

// The packed SNPs' layout for new classes of the same individuals.
PackedSnps shapeForClasses(const std::vector<unsigned>& classOfRow, std::uint32_t snps);

}  // namespace varnok

#endif
