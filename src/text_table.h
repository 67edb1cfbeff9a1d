// Whitespace-separated tables as PLINK writes and reads them (.bim, .fam,
// .pvar, .psam): fields split at spaces and tabs, lines ended by LF, CRLF
// or a lone CR, blank lines skipped; no quoting and no comments, so a field
// is every byte up to the next space or tab. Plain or gzip-compressed files.
#ifndef VARNOK_TEXT_TABLE_H
#define VARNOK_TEXT_TABLE_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace varnok {

struct TableField {
  const char* begin;
  std::size_t size;
};

// A malformed line: "line N did not have W elements" (N counted from the
// file's first line, blank ones included), or a fault the caller names.
struct TableFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The first line that is neither blank nor starts with `meta` (empty for
// none, "##" for a .pvar file's meta-information), with spaces and tabs
// around it removed, and the number of lines before it; `found` is false
// when there is none.
struct TableHead {
  std::string line;
  std::uint64_t before = 0;
  bool found = false;
};
TableHead readTableHead(const std::string& path, const std::string& meta);

// What takes a table's rows, one call per line that is not blank.
class TableRows {
public:
  virtual ~TableRows() = default;
  // The `width` fields of line `line` (1-based), valid during the call.
  virtual void take(std::uint64_t line, const TableField* fields) = 0;
};

// Every line after the first `skip` lines of the file: each that is not
// blank must have `width` fields, handed to `rows` in file order. Throws
// TableFault for a malformed line and TextReadFault for a file that
// cannot be read.
void readTable(const std::string& path, std::uint64_t skip, std::size_t width, TableRows& rows);

}  // namespace varnok

#endif
