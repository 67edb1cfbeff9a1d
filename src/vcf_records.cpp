#include "vcf_records.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "interrupt.h"
#include "text_lines.h"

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

// The .bed code of a call of the quick form, "a/b\t" or "a|b\t" with
// alleles 0, 1 or '.', by the sum of the alleles' kAlleles entries (0, 1,
// 2; 4 or more with a missing allele); kNotQuick for any other four bytes.
// Reads no byte past the line's end.
constexpr std::uint8_t kNotQuick = 4;
constexpr std::uint8_t kBedOfSum[9] = {3, 2, 0, kNotQuick, kBedMissing, kBedMissing, kNotQuick, kNotQuick, kBedMissing};

inline std::uint8_t quickBedCode(const char* p) {
  const std::uint8_t a = kAlleles.copies[static_cast<unsigned char>(p[0])];
  if (a == kBad || (p[1] != '/' && p[1] != '|')) return kNotQuick;
  const std::uint8_t b = kAlleles.copies[static_cast<unsigned char>(p[2])];
  if (b == kBad || p[3] != '\t') return kNotQuick;
  return kBedOfSum[a + b];
}

std::string sampleCountFault(std::uint64_t found, std::uint64_t samples) {
  return std::to_string(found) + " sample columns where the header has " + std::to_string(samples);
}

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
  std::uint64_t s = 0;
  for (;;) {
    // Most calls are one-character alleles and the GT alone ("0/1\t"):
    // four bytes a sample, read at a fixed stride.
    while (s < last) {
      if (layout.inOrder && (s & 3) == 0 && s + 4 <= last) {
        // Every sample read in file order: a byte of four calls at a time.
        std::uint8_t byte = 0;
        unsigned k = 0;
        for (; k < 4; ++k, p += 4) {
          const std::uint8_t code = quickBedCode(p);
          if (code == kNotQuick) break;
          byte = static_cast<std::uint8_t>(byte | code << (2 * k));
        }
        out[s >> 2] |= byte;
        s += k;
        if (k < 4) break;
        continue;
      }
      const std::uint8_t code = quickBedCode(p);
      if (code == kNotQuick) break;
      const std::int64_t slot = layout.slot[s];
      if (slot >= 0) out[slot >> 2] |= static_cast<std::uint8_t>(code << (2 * (slot & 3)));
      ++s;
      p += 4;
    }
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
    const char* next = *after == '\t' ? after : std::strchr(after, '\t');
    if (next == nullptr) {
      if (s < last) throw std::runtime_error(sampleCountFault(s + 1, layout.samples));
      break;
    }
    if (s == last) throw std::runtime_error("more sample columns than the header's " + std::to_string(layout.samples));
    p = next + 1;
    ++s;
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
