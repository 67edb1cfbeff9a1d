#include "individual_planes.h"

#include <algorithm>

namespace varnok {

IndividualPlanes::IndividualPlanes(const PackedSnps& packed, const std::vector<std::uint32_t>& positions,
                                   const std::vector<std::uint32_t>& snps, std::uint64_t first,
                                   std::uint32_t count, unsigned threads)
    : words_((count + 63) / 64), bits_(static_cast<std::uint64_t>(positions.size()) * 4 * words_, 0) {
  // Each part fills one word of every row (64 SNPs), so parts never share a word.
  runOnThreads(words_, threads, [&](unsigned word, StopPoll& poll) {
    const std::uint32_t begin = word * 64, end = std::min<std::uint32_t>(count, begin + 64);
    poll.spend(static_cast<double>(positions.size()) * (end - begin));
    for (std::uint32_t r = 0; r < positions.size(); ++r) {
      const std::uint32_t pos = positions[r];
      std::uint64_t planes[4] = {0, 0, 0, 0};
      for (std::uint32_t s = begin; s < end; ++s) {
        const unsigned g = packed.genotypeAt(snps[first + s], pos);
        const std::uint64_t bit = std::uint64_t(1) << (s - begin);
        planes[0] |= g < 3 ? bit : 0;
        planes[1] |= g == 0 ? bit : 0;
        planes[2] |= g == 1 ? bit : 0;
        planes[3] |= g == 2 ? bit : 0;
      }
      std::uint64_t* row = bits_.data() + rowStart(r);
      for (unsigned k = 0; k < 4; ++k) row[k * words_ + word] = planes[k];
    }
  }, ~0u);
}

}  // namespace varnok
