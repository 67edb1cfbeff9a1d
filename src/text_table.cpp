#include "text_table.h"

#include <cstring>
#include <vector>

#include "interrupt.h"
#include "text_lines.h"

namespace varnok {

namespace {

// Tables are read in blocks of this many bytes; one thread reads ahead
// (a table is never a bgzip file worth inflating on more).
constexpr std::size_t kTableBlock = std::size_t(1) << 18;

bool blank(char c) { return c == ' ' || c == '\t'; }

// The lines of a file as PLINK and R's scan() see them: a lone CR ends a
// line too, so each line the reader hands out may hold several.
class TableLines {
public:
  explicit TableLines(const std::string& path) : lines_(path, kTableBlock, 1) {}

  // The next line [begin, end) and its number; false after the last.
  bool next(const char*& begin, const char*& end) {
    if (at_ == nullptr) {
      std::size_t size = 0;
      char* line = lines_.next(&size);
      if (line == nullptr) return false;
      at_ = line;
      end_ = line + size;
    }
    ++number_;
    begin = at_;
    const char* cr = static_cast<const char*>(std::memchr(at_, '\r', static_cast<std::size_t>(end_ - at_)));
    end = cr == nullptr ? end_ : cr;
    at_ = cr == nullptr ? nullptr : cr + 1;
    if (std::memchr(begin, '\0', static_cast<std::size_t>(end - begin)) != nullptr) {
      throw TableFault("line " + std::to_string(number_) + " has a NUL byte (is it a text file?)");
    }
    return true;
  }

  std::uint64_t number() const { return number_; }

private:
  LineReader lines_;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
  std::uint64_t number_ = 0;
};

// Splits [p, end) into fields, keeping the first `width` in `fields`;
// returns how many there are.
std::size_t splitFields(const char* p, const char* end, std::size_t width, TableField* fields) {
  std::size_t count = 0;
  for (;;) {
    while (p < end && blank(*p)) ++p;
    if (p == end) return count;
    const char* start = p;
    while (p < end && !blank(*p)) ++p;
    if (count < width) fields[count] = TableField{start, static_cast<std::size_t>(p - start)};
    ++count;
  }
}

}  // namespace

TableHead readTableHead(const std::string& path, const std::string& meta) {
  TableLines lines(path);
  TableHead head;
  const char* begin = nullptr;
  const char* end = nullptr;
  while (lines.next(begin, end)) {
    while (begin < end && blank(*begin)) ++begin;
    while (end > begin && blank(end[-1])) --end;
    const std::size_t size = static_cast<std::size_t>(end - begin);
    if (size == 0 || (!meta.empty() && size >= meta.size() && std::memcmp(begin, meta.data(), meta.size()) == 0)) {
      continue;
    }
    head.line.assign(begin, end);
    head.before = lines.number() - 1;
    head.found = true;
    break;
  }
  return head;
}

void readTable(const std::string& path, std::uint64_t skip, std::size_t width, TableRows& rows) {
  TableLines lines(path);
  std::vector<TableField> fields(width);
  const char* begin = nullptr;
  const char* end = nullptr;
  InterruptPoll poll;
  while (lines.next(begin, end)) {
    if (lines.number() <= skip) continue;
    const std::size_t count = splitFields(begin, end, width, fields.data());
    if (count == 0) continue;
    if (count != width) {
      throw TableFault("line " + std::to_string(lines.number()) + " did not have " + std::to_string(width) +
                       " elements");
    }
    rows.take(lines.number(), fields.data());
    poll.spend(static_cast<double>(end - begin) + 16);
  }
}

}  // namespace varnok
