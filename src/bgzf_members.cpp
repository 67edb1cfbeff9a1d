#include "bgzf_members.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace varnok {

namespace {

// A member holds at most this many bytes, inflated.
constexpr std::uint32_t kBgzfMaxData = 65536;

std::uint32_t littleEndian(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// One raw-deflate stream, reset for each member it inflates.
class MemberStream {
public:
  MemberStream() { ready_ = inflateInit2(&z_, -15) == Z_OK; }
  ~MemberStream() {
    if (ready_) inflateEnd(&z_);
  }
  MemberStream(const MemberStream&) = delete;
  MemberStream& operator=(const MemberStream&) = delete;

  // True when the member inflates exactly to the size and CRC its trailer
  // states, its deflate data ending where the trailer begins.
  bool inflate(const std::vector<unsigned char>& member, std::vector<char>& out) {
    if (!ready_ || member.size() < kBgzfHeader + 8) return false;
    const unsigned char* trailer = member.data() + member.size() - 8;
    const std::uint32_t crc = littleEndian(trailer, 4), size = littleEndian(trailer + 4, 4);
    if (size > kBgzfMaxData) return false;
    out.resize(size);
    const std::size_t start = 12 + littleEndian(member.data() + 10, 2);
    if (inflateReset(&z_) != Z_OK) return false;
    z_.next_in = const_cast<unsigned char*>(member.data() + start);
    z_.avail_in = static_cast<uInt>(trailer - (member.data() + start));
    // One spare byte: a member inflating to more than it states fails.
    unsigned char spare = 0;
    z_.next_out = size ? reinterpret_cast<unsigned char*>(out.data()) : &spare;
    z_.avail_out = size ? size : 1;
    int code = ::inflate(&z_, Z_FINISH);
    if (size && code == Z_BUF_ERROR && z_.avail_out == 0) {
      z_.next_out = &spare;
      z_.avail_out = 1;
      code = ::inflate(&z_, Z_FINISH);
    }
    if (code != Z_STREAM_END || z_.avail_in != 0 || z_.total_out != size) return false;
    const uLong sum = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(out.data()), size);
    return sum == crc;
  }

private:
  z_stream z_{};
  bool ready_ = false;
};

}  // namespace

std::size_t bgzfMemberSize(const unsigned char* h) {
  // gzip magic, deflate, only FEXTRA set, and the BC subfield first with its
  // two bytes (as bgzip writes it).
  if (h[0] != 31 || h[1] != 139 || h[2] != 8 || h[3] != 4) return 0;
  if (littleEndian(h + 10, 2) != 6 || h[12] != 'B' || h[13] != 'C' || littleEndian(h + 14, 2) != 2) return 0;
  const std::size_t size = static_cast<std::size_t>(littleEndian(h + 16, 2)) + 1;
  return size >= kBgzfHeader + 8 ? size : 0;
}

BgzfInflater::BgzfInflater(int threads) : threads_(std::max(threads, 1)) {}

std::size_t BgzfInflater::inflate(const std::vector<std::vector<unsigned char>>& members, std::size_t n,
                                  std::vector<std::vector<char>>& out) {
  if (out.size() < n) out.resize(n);
  std::vector<char> good(n, 0);
  std::atomic<std::size_t> next(0);
  auto work = [&] {
    MemberStream stream;
    for (std::size_t i; (i = next.fetch_add(1)) < n;) good[i] = stream.inflate(members[i], out[i]);
  };
  const int helpers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads_), n)) - 1;
  std::vector<std::thread> pool;
  for (int t = 0; t < helpers; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads inflate the same members
    }
  }
  work();
  for (std::thread& t : pool) t.join();
  std::size_t lead = 0;
  while (lead < n && good[lead]) ++lead;
  return lead;
}

}  // namespace varnok
