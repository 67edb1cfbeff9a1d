// bgzip files (as bcftools and htslib write them, and every indexed VCF
// is) are gzip members in a row, each holding at most 64 KB and giving its
// own compressed size in its header (the BC extra subfield), so members can
// be found without inflating and inflated independently, on several
// threads. Anything that is not a well-formed member is left to zlib's own
// gzip reader, so odd or damaged files read (and fail) as they always did.
#ifndef VARNOK_BGZF_MEMBERS_H
#define VARNOK_BGZF_MEMBERS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnok {

// Bytes of a member's fixed header up to and including its BC subfield.
constexpr std::size_t kBgzfHeader = 18;

// The whole size of the member whose first kBgzfHeader bytes are `header`,
// or 0 when they are not the header of a bgzip member.
std::size_t bgzfMemberSize(const unsigned char* header);

// Inflates members (each one's whole bytes) on threads, one z_stream each.
class BgzfInflater {
public:
  explicit BgzfInflater(int threads);

  // Inflates the first `count` members of `members` into `out` (same
  // index), on up to the inflater's threads; returns how many lead members
  // are well formed (they inflate to their stated size and CRC).
  std::size_t inflate(const std::vector<std::vector<unsigned char>>& members, std::size_t count,
                      std::vector<std::vector<char>>& out);

  int threads() const { return threads_; }

private:
  int threads_;
};

}  // namespace varnok

#endif
