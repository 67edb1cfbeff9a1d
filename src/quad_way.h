// The quads way of pairs: a prefix SNP counted against four last SNPs at
// once from their interleaved planes, and the four pairs tallied together.
#ifndef VARNOK_QUAD_WAY_H
#define VARNOK_QUAD_WAY_H

#include <cstdint>
#include <vector>

#include "bitplanes.h"
#include "popcount.h"
#include "prefix_state.h"
#include "risk_rule.h"

namespace varnok {

// The bit planes of every four consecutive SNPs interleaved word by word
// (lane = SNP), a copy that lets a pair's prefix word count against four
// last SNPs at once. Quad q's genotype-h block starts at
// block(q) + h * stride(); SNPs past the last are empty lanes.
class SnpQuads {
public:
  SnpQuads() = default;
  // Built for scans of pairs (`order` 2); empty otherwise. Only the quads
  // from that of SNP `firstLast` on are made: a scan whose last SNPs start
  // there needs no others.
  SnpQuads(const PackedSnps& snps, unsigned order, std::uint32_t firstLast = 0);
  SnpQuads(const SnpQuads&) = delete;  // words_ points into store_
  SnpQuads& operator=(const SnpQuads&) = delete;
  bool empty() const { return words_ == nullptr; }
  const std::uint64_t* block(std::uint32_t quad) const {
    return words_ + 3 * static_cast<std::uint64_t>(quad - firstQuad_) * stride_;
  }
  std::uint64_t stride() const { return stride_; }
  // Lane l's controls (c 0) and cases (c 1) with genotype w at
  // counts(quad)[(2c + w) * 4 + l], as tallyFewQuad takes them.
  const std::uint32_t* counts(std::uint32_t quad) const { return counts_.data() + 16 * (quad - firstQuad_); }

private:
  std::vector<std::uint32_t> counts_;
  std::vector<std::uint64_t> store_;
  const std::uint64_t* words_ = nullptr;  // 32-byte aligned
  std::uint64_t stride_ = 0;              // 4 x words per plane
  std::uint32_t firstQuad_ = 0;
};

// What tallyQuad counts for the current prefix against a quad: its `m`
// planes against the first `genotypes` planes of the quad's SNPs, laid out
// as countQuadByCell lays them (cells h x m + j).
struct QuadOperands {
  const std::uint64_t* planes[3];
  unsigned m, genotypes;
};

// The quads of the last SNPs of pairs; inactive without them.
class QuadWay {
public:
  QuadWay(PrefixState& prefix, const SnpQuads* quads);
  bool active() const { return quads_ != nullptr; }
  // After the prefix is set.
  void setPrefix();
  // The counts of a pair whose last SNP is `last`, from `set`'s planes.
  std::uint32_t* quadCounts(std::uint32_t last, const PlaneSet& set, bool fewCells);
  // Whether the prefix (one SNP) with each SNP of quad `quad` can be tallied
  // together, as tallyQuad does.
  bool quadTallies(std::uint32_t quad, const RiskRule& rule) const;
  // Their tallies into lanes 0 to 3 of `batch`.
  void tallyQuad(std::uint32_t quad, const RiskRule& rule, TallyBatch& batch);
  // What tallyQuad counts (a prefix of one SNP, planes in place).
  QuadOperands quadOperands() const;
  // The same tallies from `counted`, the counts of quadOperands() against
  // the quad over every individual, laid out as countQuadByCell lays them.
  void tallyQuadCounted(std::uint32_t quad, const RiskRule& rule, const std::uint32_t* counted, TallyBatch& batch);

private:
  void tallyFewQuad(std::uint32_t quad, const RiskRule& rule, const std::uint32_t* counted, std::int32_t* out);
  PrefixState& p_;
  const SnpQuads* quads_;
  std::uint32_t quadCounted_ = 0xffffffffu;
  bool quadFew_ = false;
  std::vector<std::uint32_t> quadCells_;     // 4 lanes x kLaneCells
  std::vector<std::uint32_t> quadByCell_;    // the same, cell by cell (countQuadByCell), every or few
  alignas(16) std::uint32_t prefixLanes_[2 * 3 * 4];  // the prefix SNP's counts in four lanes (tallyFewQuad)
};

}  // namespace varnok

#endif
