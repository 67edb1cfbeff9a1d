// Text files read line by line in blocks, plain or compressed (gzip, or
// bgzip with its members inflated on several threads), as the VCF reader
// and the PLINK table readers take them. The reading runs a few blocks
// ahead on a thread of its own, which never touches R.
#ifndef VARNOK_TEXT_LINES_H
#define VARNOK_TEXT_LINES_H

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnok {

// A file that cannot be opened or decompressed.
struct TextReadFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class BlockSource;

// The lines of a file, each handed out in place, its newline (and a
// carriage return before it) replaced by the end of the string.
class LineReader {
public:
  // Reads `block` bytes (decompressed) at a time; a bgzip file's members
  // are inflated on `threads`.
  LineReader(const std::string& path, std::size_t block, int threads);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, or nullptr after the last one; `size` (when given) gets
  // its length, which may hold NUL bytes.
  char* next(std::size_t* size = nullptr);

private:
  std::unique_ptr<BlockSource> blocks_;
  std::vector<char> buffer_;
  std::size_t at_ = 0, end_ = 0;
  bool ended_ = false;
};

}  // namespace varnok

#endif
