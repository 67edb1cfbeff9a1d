// Genotypes held elsewhere (a dense matrix of allele counts, a matrix of
// byte codes) written as PLINK .bed bytes, for the .bed reader to pack: two
// bits per call, four individuals per byte, 00 two copies of A1, 10 one, 11
// none, 01 missing, the last byte of each SNP padded with zero bits.
#ifndef VARNOK_BED_CODES_H
#define VARNOK_BED_CODES_H

#include <cstdint>

namespace varnok {

// A1 copies 0, 1, 2 and kMissingCopies as .bed codes.
constexpr unsigned kMissingCopies = 3;
constexpr std::uint8_t kBedOfCopies[4] = {3, 2, 0, 1};

// Writes the (rows + 3) / 4 bytes of one SNP to `out`: `copiesOf(i)` gives
// row i's copies (0 to 2, or kMissingCopies).
template <class CopiesOf>
void writeBedSnp(std::uint64_t rows, CopiesOf copiesOf, std::uint8_t* out) {
  std::uint64_t i = 0;
  for (; i + 4 <= rows; i += 4) {
    *out++ = static_cast<std::uint8_t>(kBedOfCopies[copiesOf(i)] | kBedOfCopies[copiesOf(i + 1)] << 2 |
                                       kBedOfCopies[copiesOf(i + 2)] << 4 | kBedOfCopies[copiesOf(i + 3)] << 6);
  }
  if (i < rows) {
    std::uint8_t last = 0;
    for (unsigned k = 0; i < rows; ++i, ++k) last = static_cast<std::uint8_t>(last | kBedOfCopies[copiesOf(i)] << (2 * k));
    *out = last;
  }
}

}  // namespace varnok

#endif
