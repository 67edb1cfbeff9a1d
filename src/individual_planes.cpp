#include "individual_planes.h"

#include <algorithm>

namespace varnok {
namespace {

// Turns a 64 x 64 bit matrix around in place: bit j of word i becomes bit i
// of word j (six rounds of swapping ever smaller blocks).
void transpose64(std::uint64_t a[64]) {
  std::uint64_t m = 0x00000000FFFFFFFFULL;
  for (unsigned j = 32; j != 0; j >>= 1, m ^= (m << j)) {
    for (unsigned k = 0; k < 64; k = ((k | j) + 1) & ~j) {
      const std::uint64_t t = ((a[k] >> j) ^ a[k | j]) & m;
      a[k] ^= t << j;
      a[k | j] ^= t;
    }
  }
}

constexpr std::int64_t kNoRow = -1;

}  // namespace

IndividualPlanes::IndividualPlanes(const PackedSnps& packed, const std::vector<std::uint32_t>& positions,
                                   const std::vector<std::uint32_t>& snps, std::uint64_t first,
                                   std::uint32_t count, unsigned threads, unsigned startable)
    : words_((count + 63) / 64), bits_(static_cast<std::uint64_t>(positions.size()) * 4 * words_, 0) {
  std::vector<std::int64_t> rowAt(static_cast<std::uint64_t>(packed.wordsPerPlane) * 64, kNoRow);
  for (std::uint32_t r = 0; r < positions.size(); ++r) rowAt[positions[r]] = r;
  // Each part turns around 64 SNPs, one word of every row, so parts never
  // share a word; 64 individuals at a time, plane by plane.
  runPartsOrHere(words_, threads, [&](unsigned word, auto& poll) {
    const std::uint32_t begin = word * 64, end = std::min<std::uint32_t>(count, begin + 64);
    poll.spend(3.0 * 64 * packed.wordsPerPlane);
    std::uint64_t block[64];
    for (std::uint32_t w = 0; w < packed.wordsPerPlane; ++w) {
      for (unsigned g = 0; g < 3; ++g) {
        for (std::uint32_t s = 0; s < 64; ++s) {
          block[s] = begin + s < end ? packed.plane(snps[first + begin + s], g)[w] : 0;
        }
        transpose64(block);
        for (unsigned b = 0; b < 64; ++b) {
          const std::int64_t r = rowAt[static_cast<std::uint64_t>(w) * 64 + b];
          if (r == kNoRow) continue;
          std::uint64_t* row = bits_.data() + rowStart(static_cast<std::uint32_t>(r));
          row[(1 + g) * words_ + word] = block[b];
          row[word] |= block[b];
        }
      }
    }
  }, startable);
}

}  // namespace varnok
