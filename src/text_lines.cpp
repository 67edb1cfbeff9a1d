#include "text_lines.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/types.h>
#include <unistd.h>
#endif

#include "bgzf_members.h"

namespace varnok {

// Blocks of a plain or compressed file's bytes, read (and decompressed)
// on a thread of their own, a few blocks ahead of the parsing: the members
// of a bgzip file inflated on `threads` at once, anything else (and a bgzip
// file from its first irregular member on) through zlib's gzip reader. The
// threads do nothing but read and inflate: they never touch R.
class BlockSource {
public:
  BlockSource(const std::string& path, std::size_t block, int threads)
      : path_(path), block_(std::max<std::size_t>(block, 1)), inflater_(threads) {
    file_ = gzopen(path.c_str(), "rb");
    if (file_ == nullptr) throw TextReadFault(std::string("it cannot be opened: ") + std::strerror(errno));
    gzbuffer(file_, 1u << 18);
    raw_ = std::fopen(path.c_str(), "rb");
    unsigned char header[kBgzfHeader];
    if (raw_ != nullptr && (std::fread(header, 1, kBgzfHeader, raw_) != kBgzfHeader || bgzfMemberSize(header) == 0 ||
                            std::fseek(raw_, 0, SEEK_SET) != 0)) {
      std::fclose(raw_);
      raw_ = nullptr;
    }
    reader_ = std::thread([this] { readAhead(); });
  }
  ~BlockSource() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    reader_.join();
    gzclose(file_);
    if (raw_ != nullptr) std::fclose(raw_);
  }
  BlockSource(const BlockSource&) = delete;
  BlockSource& operator=(const BlockSource&) = delete;

  // Appends the next block to `out`; false after the last one.
  bool next(std::vector<char>& out, std::size_t& size) {
    std::vector<char> block;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !ready_.empty() || ended_; });
      if (ready_.empty()) {
        if (!fault_.empty()) throw TextReadFault(fault_);
        return false;
      }
      block = std::move(ready_.front());
      ready_.pop_front();
    }
    changed_.notify_all();
    if (out.size() - 1 - size < block.size()) out.resize(std::max(2 * out.size(), size + block.size() + 1));
    std::memcpy(out.data() + size, block.data(), block.size());
    size += block.size();
    return true;
  }

private:
  // Blocks read ahead of the parsing, at most.
  static constexpr std::size_t kAhead = 2;
  // bgzip members inflated together per thread.
  static constexpr std::size_t kMembersPerThread = 16;

  enum class Members { Ended, Stopped, Irregular };

  void readAhead() {
    std::string fault;
    try {
      const Members members = raw_ == nullptr ? Members::Irregular : readMembers();
      if (members == Members::Stopped) return;
      if (members == Members::Irregular) {
        if (!readGzip(fault)) return;
      }
    } catch (const std::exception& e) {
      fault = std::string("it cannot be read: ") + e.what();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fault_ = fault;
      ended_ = true;
    }
    changed_.notify_all();
  }

  // Queues a block for the parsing; false when the parsing has stopped.
  bool push(std::vector<char>&& block) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ready_.size() < kAhead || stop_; });
    if (stop_) return false;
    ready_.push_back(std::move(block));
    lock.unlock();
    changed_.notify_all();
    return true;
  }

  // The members of a bgzip file, in batches inflated on the threads. At
  // the first member that is not whole and well formed, `file_` is made to
  // read on from it, so zlib hands out (or refuses) the rest as it would.
  Members readMembers() {
    const std::size_t batch = kMembersPerThread * static_cast<std::size_t>(inflater_.threads());
    std::vector<std::vector<unsigned char>> members(batch);
    std::vector<std::vector<char>> inflated;
    std::vector<std::uint64_t> offsets(batch + 1);
    std::uint64_t at = 0;
    for (;;) {
      std::size_t count = 0;
      bool ended = false;
      for (; count < batch; ++count) {
        offsets[count] = at;
        unsigned char header[kBgzfHeader];
        const std::size_t got = std::fread(header, 1, kBgzfHeader, raw_);
        // Bytes after the last member that start no gzip member are
        // ignored, as zlib ignores them.
        if (got < 2 || header[0] != 31 || header[1] != 139) {
          ended = !std::ferror(raw_);
          break;
        }
        const std::size_t size = got == kBgzfHeader ? bgzfMemberSize(header) : 0;
        if (size == 0) break;
        std::vector<unsigned char>& member = members[count];
        member.resize(size);
        std::memcpy(member.data(), header, kBgzfHeader);
        if (std::fread(member.data() + kBgzfHeader, 1, size - kBgzfHeader, raw_) != size - kBgzfHeader) break;
        at += size;
      }
      const bool whole = ended || count == batch;
      const std::size_t good = inflater_.inflate(members, count, inflated);
      std::size_t bytes = 0;
      for (std::size_t i = 0; i < good; ++i) bytes += inflated[i].size();
      if (bytes > 0) {
        std::vector<char> block;
        block.reserve(bytes);
        for (std::size_t i = 0; i < good; ++i) block.insert(block.end(), inflated[i].begin(), inflated[i].end());
        if (!push(std::move(block))) return Members::Stopped;
      }
      if (good < count || !whole) {
        gzipFrom(offsets[good]);
        return Members::Irregular;
      }
      if (ended) return Members::Ended;
    }
  }

  // Makes `file_` read the file from byte `offset` on, through a descriptor
  // of its own (the stdio buffer of `raw_` is ahead of that byte).
  void gzipFrom(std::uint64_t offset) {
    const int fd = dup(fileno(raw_));
    if (fd < 0) throw std::runtime_error(std::strerror(errno));
#ifdef _WIN32
    const bool placed = _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) >= 0;
#else
    const bool placed = lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
#endif
    if (!placed) {
      close(fd);
      throw std::runtime_error(std::strerror(errno));
    }
    gzclose(file_);
    file_ = gzdopen(fd, "rb");
    descriptor_ = "<fd:" + std::to_string(fd) + ">";
    if (file_ == nullptr) {
      close(fd);
      throw std::runtime_error("it cannot be reopened");
    }
    gzbuffer(file_, 1u << 18);
  }

  // The rest of the file through zlib's gzip reader (plain files as they
  // are); false when the parsing has stopped.
  bool readGzip(std::string& fault) {
    for (;;) {
      std::vector<char> block(std::min<std::size_t>(block_, INT_MAX));
      const int got = gzread(file_, block.data(), static_cast<unsigned>(block.size()));
      int code = Z_OK;
      if (got < 0) {
        fault = "it cannot be decompressed: " + zlibMessage(&code);
        return true;
      }
      if (got == 0) {
        // zlib hands out what a cut-short stream held, then says so.
        const std::string message = zlibMessage(&code);
        if (code != Z_OK) fault = "it cannot be decompressed: " + message + " (is it cut short?)";
        return true;
      }
      block.resize(static_cast<std::size_t>(got));
      if (!push(std::move(block))) return false;
    }
  }

  // zlib's message of the last fault, naming the file as zlib names a file
  // it opened itself.
  std::string zlibMessage(int* code) {
    std::string message = gzerror(file_, code);
    if (!descriptor_.empty() && message.compare(0, descriptor_.size(), descriptor_) == 0) {
      message.replace(0, descriptor_.size(), path_);
    }
    return message;
  }

  std::string path_, descriptor_;  // the file, and zlib's name for a descriptor it reads
  gzFile file_ = nullptr;
  std::FILE* raw_ = nullptr;  // open while the file reads as bgzip members
  std::size_t block_;
  BgzfInflater inflater_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> ready_;
  bool ended_ = false, stop_ = false;
  std::string fault_;
};

LineReader::LineReader(const std::string& path, std::size_t block, int threads)
    : blocks_(new BlockSource(path, block, threads)), buffer_(block + 1) {}

LineReader::~LineReader() = default;

char* LineReader::next(std::size_t* size) {
  for (;;) {
    char* begin = buffer_.data() + at_;
    char* newline = static_cast<char*>(std::memchr(begin, '\n', end_ - at_));
    char* end = newline;
    if (newline != nullptr) {
      at_ = static_cast<std::size_t>(newline - buffer_.data()) + 1;
    } else if (ended_) {
      if (at_ == end_) return nullptr;
      at_ = end_;
      end = buffer_.data() + end_;
    } else {
      // The unfinished line moves to the front, the next block after it.
      const std::size_t rest = end_ - at_;
      std::memmove(buffer_.data(), buffer_.data() + at_, rest);
      at_ = 0;
      end_ = rest;
      ended_ = !blocks_->next(buffer_, end_);
      continue;
    }
    if (end > begin && end[-1] == '\r') --end;
    *end = '\0';
    if (size != nullptr) *size = static_cast<std::size_t>(end - begin);
    return begin;
  }
}

}  // namespace varnok
