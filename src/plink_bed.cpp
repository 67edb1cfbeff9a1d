#include "plink_bed.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "interrupt.h"
#include "plane_filling.h"

namespace varnok {
namespace {

// A .bed call (two bits, low bits first) as a count of the first allele:
// 00 its homozygote, 01 missing, 10 heterozygote, 11 the other homozygote.
constexpr unsigned kBedCount[4] = {2, kMissingCall, 1, 0};
// And back: the call of a count (0, 1, 2) or of a missing call.
constexpr unsigned char kBedCall[4] = {3, 2, 0, 1};
constexpr unsigned char kMagic[2] = {0x6c, 0x1b};
constexpr unsigned char kSnpMajor = 0x01;
constexpr std::uint64_t kHeader = 3;
// Bytes of SNPs read at once by each thread: memory stays bounded whatever
// the file size, and within a few percent of the packed result on many
// threads; larger blocks read no faster from the page cache.
constexpr std::uint64_t kBlockBytes = std::uint64_t(1) << 20;

// Lets unique_ptr close the file when fail() throws as well as on a normal return.
struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

[[noreturn]] void fail(const std::string& path, const std::string& problem) {
  throw std::runtime_error("'" + path + "' " + problem);
}

// Leaves the file at its start again, where checkHeader reads the first bytes.
std::uint64_t fileSize(std::FILE* f, const std::string& path) {
  if (fseeko(f, 0, SEEK_END) != 0) fail(path, "cannot be read to its end");
  const off_t size = ftello(f);
  if (size < 0 || fseeko(f, 0, SEEK_SET) != 0) fail(path, "cannot be read to its end");
  return static_cast<std::uint64_t>(size);
}

void checkHeader(std::FILE* f, const BedRequest& r, std::uint64_t bytesPerSnp) {
  const std::uint64_t size = fileSize(f, r.path);
  if (size == 0) fail(r.path, "is empty");
  unsigned char head[3] = {0, 0, 0};
  const std::size_t got = std::fread(head, 1, 3, f);
  if (got < 2 || head[0] != kMagic[0] || head[1] != kMagic[1]) {
    fail(r.path, "is not a PLINK 1 binary genotype file: it does not begin with the bytes 6c 1b");
  }
  if (got < 3 || head[2] != kSnpMajor) {
    fail(r.path, "is individual-major, an old PLINK layout that is not read here; "
                 "convert it with plink --bfile <prefix> --make-bed");
  }
  // The match must be exact: 10 SNPs of 5 individuals take 3 + 10 * 2 = 23 bytes.
  const std::uint64_t expected = kHeader + r.snps * bytesPerSnp;
  if (size != expected) {
    fail(r.path, "has " + std::to_string(size) + " bytes, but " + std::to_string(r.snps) + " SNPs (.bim) of " +
                     std::to_string(r.individuals) + " individuals (.fam) take " + std::to_string(expected) +
                     (size < expected ? ": the file is truncated, or the .bim or .fam file is not its own"
                                      : ": the .bim or .fam file is not its own"));
  }
}

std::unique_ptr<std::FILE, CloseFile> openChecked(const BedRequest& r, std::uint64_t bytesPerSnp) {
  std::unique_ptr<std::FILE, CloseFile> file(std::fopen(r.path.c_str(), "rb"));
  if (!file) fail(r.path, "cannot be opened");
  checkHeader(file.get(), r, bytesPerSnp);
  return file;
}

}  // namespace

BedTail readBedTail(const BedRequest& r) {
  const std::uint64_t bytesPerSnp = (r.individuals + 3) / 4;
  std::unique_ptr<std::FILE, CloseFile> file = openChecked(r, bytesPerSnp);
  BedTail tail;
  if (bytesPerSnp == 0) return tail;
  const unsigned used = static_cast<unsigned>(r.individuals - 4 * (bytesPerSnp - 1));
  const unsigned padding = used == 4 ? 0u : 0xffu << (2 * used) & 0xffu;
  unsigned any = 0;
  InterruptPoll poll;
  for (std::uint32_t snp : r.snp) {
    unsigned char last = 0;
    if (fseeko(file.get(), static_cast<off_t>(kHeader + (snp + std::uint64_t(1)) * bytesPerSnp - 1), SEEK_SET) != 0 ||
        std::fread(&last, 1, 1, file.get()) != 1) {
      fail(r.path, "could not be read at SNP " + std::to_string(snp + 1));
    }
    any |= last;
    if (last & padding) ++tail.paddedSnps;
    poll.spend(64);
  }
  for (unsigned slot = 0; slot < 4; ++slot) tail.called[slot] = (any >> (2 * slot) & 3) != 0;
  return tail;
}

namespace {

// Reads the calls of a run of the requested SNPs, each from its own handle
// of the file, so that runs are read on several threads at once. Only the
// bytes from the first to the last requested individual are read: a few
// individuals of a large file cost a few bytes per SNP, not the whole run.
class BedRuns {
public:
  BedRuns(const BedRequest& r, std::uint64_t bytesPerSnp) : r_(r), bytesPerSnp_(bytesPerSnp) {
    std::uint64_t lo = bytesPerSnp, hi = 0;
    for (std::uint32_t k : r.source) {
      lo = std::min<std::uint64_t>(lo, k >> 2);
      hi = std::max<std::uint64_t>(hi, (k >> 2) + 1);
    }
    if (hi <= lo) lo = hi = 0;
    // Most of each run wanted: whole runs of consecutive SNPs in one read.
    if (2 * (hi - lo) >= bytesPerSnp) lo = 0, hi = bytesPerSnp;
    firstByte_ = lo;
    spanBytes_ = hi - lo;
    whole_ = spanBytes_ == bytesPerSnp;
    blockSnps_ = whole_ ? std::max<std::uint64_t>(1, kBlockBytes / std::max<std::uint64_t>(bytesPerSnp, 1)) : 1;
  }
  std::uint64_t firstByte() const { return firstByte_; }

  // The calls of the requested SNP r.snp[j] from firstByte() on, for a run
  // that reads through `file` into `block`, which holds SNPs [first, first + held).
  struct Reader {
    const BedRuns& runs;
    std::unique_ptr<std::FILE, CloseFile> file;
    std::vector<unsigned char> block;
    std::uint64_t first = 0, held = 0;

    const unsigned char* calls(std::uint32_t j) {
      const BedRequest& r = runs.r_;
      const std::uint64_t snp = r.snp[j];
      if (snp < first || snp >= first + held) {
        // Up to the last of the coming requested SNPs that fits in a block.
        std::uint64_t last = snp;
        for (std::uint64_t k = j + 1; k < r.snp.size() && r.snp[k] >= snp && r.snp[k] < snp + runs.blockSnps_; ++k) {
          last = std::max<std::uint64_t>(last, r.snp[k]);
        }
        first = snp;
        held = last - snp + 1;
        const std::uint64_t bytes = runs.whole_ ? held * runs.bytesPerSnp_ : runs.spanBytes_;
        if (block.size() < bytes) block.resize(bytes);
        const std::uint64_t at = kHeader + snp * runs.bytesPerSnp_ + runs.firstByte_;
        if (fseeko(file.get(), static_cast<off_t>(at), SEEK_SET) != 0 ||
            std::fread(block.data(), 1, bytes, file.get()) != bytes) {
          fail(r.path, "could not be read at SNP " + std::to_string(snp + 1));
        }
      }
      return block.data() + (snp - first) * runs.spanBytes_;
    }
  };

  Reader reader() const {
    Reader reader{*this, std::unique_ptr<std::FILE, CloseFile>(std::fopen(r_.path.c_str(), "rb")), {}};
    if (!reader.file) fail(r_.path, "cannot be opened");
    return reader;
  }

private:
  const BedRequest& r_;
  std::uint64_t bytesPerSnp_, firstByte_ = 0, spanBytes_ = 0, blockSnps_ = 1;
  bool whole_ = true;
};

}  // namespace

void readBed(const BedRequest& r, const PackedSnps& shape, const std::int32_t* positions, PlaneStore& store,
             unsigned threads) {
  const std::uint64_t bytesPerSnp = (r.individuals + 3) / 4;
  openChecked(r, bytesPerSnp);
  const BedRuns runs(r, bytesPerSnp);
  const std::uint64_t firstByte = runs.firstByte();
  const std::uint32_t* source = r.source.data();
  fillSnps(shape, positions, store, threads, [&] {
    return [&runs, firstByte, source, reader = runs.reader()](PlaneWriter& writer, std::uint32_t j) mutable {
      const unsigned char* calls = reader.calls(j);
      writer.write(j, [&](std::uint64_t i) {
        const std::uint32_t k = source[i];
        return kBedCount[(calls[(k >> 2) - firstByte] >> ((k & 3) * 2)) & 3];
      });
      return true;
    };
  });
}

void writeBed(const std::string& path, const PackedSnps& snps) {
  std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "wb"));
  if (!file) fail(path, "cannot be opened for writing");
  const unsigned char head[3] = {kMagic[0], kMagic[1], kSnpMajor};
  const std::uint64_t n = snps.individuals;
  std::vector<unsigned char> calls((n + 3) / 4);
  bool written = std::fwrite(head, 1, 3, file.get()) == 3;
  InterruptPoll poll;
  for (std::uint32_t j = 0; j < snps.snps && written; ++j) {
    std::fill(calls.begin(), calls.end(), 0);
    for (std::uint64_t i = 0; i < n; ++i) {
      const unsigned g = snps.genotypeAt(j, static_cast<std::uint32_t>(snps.positions[i]));
      calls[i >> 2] |= static_cast<unsigned char>(kBedCall[g] << ((i & 3) * 2));
    }
    // A fileset of no individuals has SNPs of no bytes: nothing to write.
    written = calls.empty() || std::fwrite(calls.data(), 1, calls.size(), file.get()) == calls.size();
    poll.spend(static_cast<double>(n) + 64);
  }
  if (!written || std::fclose(file.release()) != 0) fail(path, "could not be written in full");
}

}  // namespace varnok
