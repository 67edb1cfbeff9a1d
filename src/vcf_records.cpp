#include "vcf_records.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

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
  for (std::uint64_t s = 0; s < layout.samples; ++s) {
    if (*p == '\0') {
      throw std::runtime_error(std::to_string(s) + " sample columns where the header has " +
                               std::to_string(layout.samples));
    }
    const std::int64_t slot = layout.slot[s];
    if (slot >= 0) {
      const int copies = altCopies(p);
      const std::uint8_t code = copies < 0 ? kBedMissing : kBedCode[copies];
      out[slot >> 2] |= static_cast<std::uint8_t>(code << (2 * (slot & 3)));
    }
    const char* next = std::strchr(p, '\t');
    if (next == nullptr) {
      if (s + 1 < layout.samples) {
        throw std::runtime_error(std::to_string(s + 1) + " sample columns where the header has " +
                                 std::to_string(layout.samples));
      }
      p += std::strlen(p);
    } else {
      if (s + 1 == layout.samples) {
        throw std::runtime_error("more sample columns than the header's " + std::to_string(layout.samples));
      }
      p = next + 1;
    }
  }
  return r;
}

}  // namespace varnok
