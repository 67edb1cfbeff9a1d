#include "vcf_records.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/types.h>
#include <unistd.h>
#endif

#include "bgzf_members.h"
#include "interrupt.h"

namespace varnok {

namespace {

// PLINK .bed codes of ALT copies: 00 two, 10 one, 11 none, 01 missing.
constexpr std::uint8_t kBedMissing = 1;
constexpr std::uint8_t kBedCode[3] = {3, 2, 0};

bool isBase(const std::string& allele) {
  return allele.size() == 1 && std::strchr("ACGTacgt", allele[0]) != nullptr;
}

// The next tab-separated field from `p`; `p` moves past its tab.
std::string field(const char*& p, const char* what) {
  const char* end = std::strchr(p, '\t');
  if (end == nullptr) throw std::runtime_error(std::string("no ") + what + " column (fields must be separated by tabs)");
  std::string out(p, end);
  p = end + 1;
  return out;
}

// The ALT copies of one GT value (up to ':' or the field's end), -1 when
// missing.
int altCopies(const char*& p) {
  const char a = p[0];
  if (a == '\0' || a == '\t' || a == ':') throw std::runtime_error("an empty genotype");
  const char sep = p[1];
  if (sep != '/' && sep != '|') {
    if (sep == '\0' || sep == '\t' || sep == ':') {
      throw std::runtime_error(std::string("a haploid call '") + a + "'; only diploid calls are read");
    }
    throw std::runtime_error("a genotype that is not two alleles separated by '/' or '|'");
  }
  const char b = p[2];
  const char after = b == '\0' ? '\0' : p[3];
  if (after != '\0' && after != '\t' && after != ':') {
    throw std::runtime_error("a genotype with more than two alleles or an allele other than 0, 1 and '.'");
  }
  const bool okA = a == '0' || a == '1' || a == '.';
  const bool okB = b == '0' || b == '1' || b == '.';
  if (!okA || !okB) throw std::runtime_error("a genotype with an allele other than 0, 1 and '.' in a biallelic record");
  p += 3;
  if (a == '.' || b == '.') return -1;
  return (a == '1') + (b == '1');
}

// The ALT copies an allele character of a biallelic GT adds: 0 or 1, kGap
// for a missing allele, kBad for anything else (the end of the line too).
constexpr std::uint8_t kGap = 4;
constexpr std::uint8_t kBad = 8;

struct AlleleTable {
  std::uint8_t copies[256];
  AlleleTable() {
    std::fill(copies, copies + 256, kBad);
    copies[static_cast<unsigned char>('0')] = 0;
    copies[static_cast<unsigned char>('1')] = 1;
    copies[static_cast<unsigned char>('.')] = kGap;
  }
};
const AlleleTable kAlleles;

// The ALT copies of the common call of two one-character alleles ("0/1",
// "1|1", "./."): 0 to 2, -1 missing, or kBad where the call is anything
// else, for altCopies() to read or refuse. Reads no byte past the line's end.
int plainCall(const char* p) {
  const std::uint8_t a = kAlleles.copies[static_cast<unsigned char>(p[0])];
  if (a == kBad || (p[1] != '/' && p[1] != '|')) return kBad;
  const std::uint8_t b = kAlleles.copies[static_cast<unsigned char>(p[2])];
  if (b == kBad) return kBad;
  const char after = p[3];
  if (after != '\t' && after != '\0' && after != ':') return kBad;
  return (a | b) & kGap ? -1 : a + b;
}

std::string sampleCountFault(std::uint64_t found, std::uint64_t samples) {
  return std::to_string(found) + " sample columns where the header has " + std::to_string(samples);
}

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
    if (file_ == nullptr) throw VcfReadFault(std::string("it cannot be opened: ") + std::strerror(errno));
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
        if (!fault_.empty()) throw VcfReadFault(fault_);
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

// The lines of a file, each handed out in place, its newline (and a
// carriage return before it) replaced by the end of the string.
class LineReader {
public:
  LineReader(const std::string& path, std::size_t block, int threads)
      : blocks_(path, block, threads), buffer_(block + 1) {}

  // The next line, or nullptr after the last one.
  char* next() {
    for (;;) {
      char* begin = buffer_.data() + at_;
      char* newline = static_cast<char*>(std::memchr(begin, '\n', end_ - at_));
      if (newline != nullptr) {
        at_ = static_cast<std::size_t>(newline - buffer_.data()) + 1;
        return terminate(begin, newline);
      }
      if (ended_) {
        if (at_ == end_) return nullptr;
        at_ = end_;
        return terminate(begin, buffer_.data() + end_);
      }
      // The unfinished line moves to the front, the next block after it.
      const std::size_t rest = end_ - at_;
      std::memmove(buffer_.data(), buffer_.data() + at_, rest);
      at_ = 0;
      end_ = rest;
      ended_ = !blocks_.next(buffer_, end_);
    }
  }

private:
  static char* terminate(char* begin, char* end) {
    if (end > begin && end[-1] == '\r') --end;
    *end = '\0';
    return begin;
  }

  BlockSource blocks_;
  std::vector<char> buffer_;
  std::size_t at_ = 0, end_ = 0;
  bool ended_ = false;
};

// .bed bytes gathered and written in blocks of about this many bytes.
constexpr std::size_t kBedFlush = std::size_t(1) << 20;

void writeBytes(std::vector<std::uint8_t>& bed, std::FILE* out) {
  if (!bed.empty() && std::fwrite(bed.data(), 1, bed.size(), out) != bed.size()) {
    throw VcfReadFault("its calls cannot be written to a temporary .bed file (is the disk full?)");
  }
  bed.clear();
}

}  // namespace

VcfRecord parseVcfLine(const char* line, const VcfLayout& layout, std::vector<std::uint8_t>& bed) {
  VcfRecord r;
  const char* p = line;
  r.chr = field(p, "POS");
  const std::string pos = field(p, "ID");
  char* end = nullptr;
  r.pos = std::strtod(pos.c_str(), &end);
  if (pos.empty() || *end != '\0') throw std::runtime_error("a position that is not a number ('" + pos + "')");
  r.id = field(p, "REF");
  r.ref = field(p, "ALT");
  r.alt = field(p, "QUAL");
  field(p, "FILTER");
  field(p, "INFO");
  field(p, "FORMAT");
  const char* format = p;
  if (std::strchr(r.alt.c_str(), ',') != nullptr) {
    r.kind = VcfKind::MultiAllelic;
    return r;
  }
  if (!isBase(r.ref) || !isBase(r.alt)) {
    r.kind = VcfKind::NotSnp;
    return r;
  }
  const char* tab = std::strchr(format, '\t');
  if (tab == nullptr) throw std::runtime_error("no sample columns");
  if (tab - format < 2 || std::strncmp(format, "GT", 2) != 0 || (format[2] != ':' && format[2] != '\t')) {
    throw std::runtime_error("a FORMAT that does not start with GT");
  }
  p = tab + 1;
  const std::size_t start = bed.size();
  bed.resize(start + layout.bytes(), 0);
  std::uint8_t* out = bed.data() + start;
  const std::uint64_t last = layout.samples - 1;
  for (std::uint64_t s = 0; s < layout.samples; ++s) {
    if (*p == '\0') throw std::runtime_error(sampleCountFault(s, layout.samples));
    int copies = plainCall(p);
    const char* after = p + 3;
    if (copies == kBad) {
      const char* at = p;
      copies = altCopies(at);
      after = at;
    }
    const std::int64_t slot = layout.slot[s];
    if (slot >= 0) {
      const std::uint8_t code = copies < 0 ? kBedMissing : kBedCode[copies];
      out[slot >> 2] |= static_cast<std::uint8_t>(code << (2 * (slot & 3)));
    }
    // Most calls are the GT alone: the next sample follows its tab.
    const char* next = *after == '\t' ? after : std::strchr(after, '\t');
    if (next == nullptr) {
      if (s < last) throw std::runtime_error(sampleCountFault(s + 1, layout.samples));
      p = after + std::strlen(after);
    } else {
      if (s == last) throw std::runtime_error("more sample columns than the header's " + std::to_string(layout.samples));
      p = next + 1;
    }
  }
  return r;
}

std::vector<VcfRecord> readVcfRecords(const std::string& path, std::uint64_t headerLines, const VcfLayout& layout,
                                      std::size_t block, int threads, std::FILE* bedFile) {
  LineReader lines(path, block, threads);
  std::uint64_t number = 0;
  for (; number < headerLines; ++number) {
    if (lines.next() == nullptr) throw VcfReadFault("it ends within its header");
  }
  std::vector<VcfRecord> records;
  std::vector<std::uint8_t> bed;
  bed.reserve(kBedFlush + layout.bytes());
  InterruptPoll poll;
  while (char* line = lines.next()) {
    ++number;
    if (*line == '\0') continue;
    try {
      records.push_back(parseVcfLine(line, layout, bed));
    } catch (const std::runtime_error& e) {
      throw VcfLineFault("line " + std::to_string(number) + " has " + e.what());
    }
    if (bed.size() >= kBedFlush) writeBytes(bed, bedFile);
    poll.spend(static_cast<double>(layout.samples) + 64);
  }
  writeBytes(bed, bedFile);
  return records;
}

}  // namespace varnok
