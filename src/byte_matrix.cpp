#include "byte_matrix.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "plane_filling.h"

namespace varnok {

namespace {

// Bytes of stdio buffer per reading thread: consecutive SNPs' columns come
// in few reads.
constexpr std::size_t kReadBuffer = std::size_t(1) << 20;

struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The bytes of the requested individuals' span of each column, read
// through a handle of the reading thread's own, in order where SNPs follow
// each other.
class ColumnReader {
public:
  ColumnReader(const ByteMatrixRequest& r, std::uint64_t first, std::uint64_t span)
      : r_(r), first_(first), file_(std::fopen(r.path.c_str(), "rb")), bytes_(span) {
    if (!file_) throw std::runtime_error("'" + r.path + "' cannot be opened");
    std::setvbuf(file_.get(), nullptr, _IOFBF, kReadBuffer);
  }

  // The span of column `snp`, its first byte that of individual `first`.
  const std::uint8_t* column(std::uint64_t snp) {
    const std::uint64_t at = snp * r_.individuals + first_;
    if (at != next_ && fseeko(file_.get(), static_cast<off_t>(at), SEEK_SET) != 0) fail(snp);
    if (std::fread(bytes_.data(), 1, bytes_.size(), file_.get()) != bytes_.size()) fail(snp);
    next_ = at + bytes_.size();
    return bytes_.data();
  }

private:
  [[noreturn]] void fail(std::uint64_t snp) const {
    throw std::runtime_error("'" + r_.path + "' could not be read at SNP " + std::to_string(snp + 1) +
                             " (is it cut short?)");
  }

  const ByteMatrixRequest& r_;
  std::uint64_t first_;
  std::unique_ptr<std::FILE, CloseFile> file_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t next_ = ~std::uint64_t(0);
};

}  // namespace

std::uint32_t readByteMatrix(const ByteMatrixRequest& r, const PackedSnps& shape, const std::int32_t* positions,
                             PlaneStore& store, unsigned threads) {
  std::uint64_t lo = 0, hi = 0;
  if (!r.source.empty()) {
    lo = *std::min_element(r.source.begin(), r.source.end());
    hi = *std::max_element(r.source.begin(), r.source.end()) + 1;
  }
  const std::uint32_t* source = r.source.data();
  return fillSnps(shape, positions, store, threads, [&] {
    return [&r, source, lo, reader = ColumnReader(r, lo, hi - lo)](PlaneWriter& writer, std::uint32_t j) mutable {
      const std::uint8_t* bytes = reader.column(r.snp[j]);
      bool genotypes = true;
      writer.write(j, [&](std::uint64_t i) {
        const unsigned c = r.code[bytes[source[i] - lo]];
        genotypes &= c != kNoCode;
        return c;
      });
      return genotypes;
    };
  });
}

}  // namespace varnok
