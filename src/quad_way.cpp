#include "quad_way.h"

#include "snp_lanes.h"

#include <algorithm>
#include <cstring>

namespace varnok {

SnpQuads::SnpQuads(const PackedSnps& snps, unsigned order, std::uint32_t firstLast) {
  if (order != 2 || firstLast >= snps.snps || snps.wordsPerPlane == 0) return;
  firstQuad_ = firstLast / 4;
  const std::uint64_t quads = (static_cast<std::uint64_t>(snps.snps) + 3) / 4 - firstQuad_;
  stride_ = 4 * static_cast<std::uint64_t>(snps.wordsPerPlane);
  words_ = interleaveSnps(snps, 4, 3, 4 * firstQuad_, 32, store_);
  counts_.assign(quads * 16, 0);
  for (std::uint32_t snp = 4 * firstQuad_; snp < snps.snps; ++snp) {
    std::uint32_t* counts = counts_.data() + 16 * (snp / 4 - firstQuad_) + snp % 4;
    for (unsigned c = 0; c < 2; ++c) {
      for (unsigned w = 0; w < 2; ++w) counts[(2 * c + w) * 4] = snps.count(snp, w, c);
    }
  }
}

QuadWay::QuadWay(PrefixState& prefix, const SnpQuads* quads) : p_(prefix), quads_(quads) {
  if (quads_) quadCells_.resize(4 * kLaneCells);
  if (quads_) quadByCell_.resize(4 * kLaneCells);
}

void QuadWay::setPrefix() {
  quadCounted_ = 0xffffffffu;
  if (p_.prefix.length() == 1) {
    for (unsigned i = 0; i < 2 * 3 * 4; ++i) prefixLanes_[i] = p_.cellCounts[(i / 12) * kMaxPrefixCells + (i / 4) % 3];
  }
}

// The counts of a pair whose last SNP is `last`, counted with the other three
// SNPs of its quad the first time one of them comes. Counting every cell,
// genotype 2 is counted when any SNP of the quad needs it; where `last` does
// not, it is derived afterwards, which gives the same count.
std::uint32_t* QuadWay::quadCounts(std::uint32_t last, const PlaneSet& set, bool fewCells) {
  const std::uint32_t quad = last / 4;
  if (quad != quadCounted_ || fewCells != quadFew_) {
    bool all = false;
    for (std::uint32_t snp = 4 * quad; !fewCells && snp < 4 * quad + 4 && snp < p_.snps.snps; ++snp) {
      all = all || p_.countsAllGenotypes(snp);
    }
    p_.counter.countQuad(set.planes(), set.size(), quads_->block(quad), quads_->stride(), all ? 3 : 2, p_.snps.runs,
                       quadCells_.data());
    quadCounted_ = quad;
    quadFew_ = fewCells;
  }
  return quadCells_.data() + (last % 4) * kLaneCells;
}

// Where counting every cell is the cheaper way for some SNP of a whole quad
// (as quadCounts chooses it), the quad's four tallies come straight from
// its counts; the integer rule takes them four lanes at a time.
// Where the prefix takes few cells and nobody has status "other", each
// pair's nine cells follow from its four counted ones as in tallyFewPair.
bool QuadWay::quadTallies(std::uint32_t quad, const RiskRule& rule) const {
  if (!quads_ || p_.prefix.length() != 1 || !rule.narrow() || 4 * quad + 4 > p_.snps.snps) return false;
  if (p_.fewCells) return 4 * quad >= p_.prefixEnd && p_.snps.runs.words[kOther] == 0;
  for (std::uint32_t snp = 4 * quad; snp < 4 * quad + 4; ++snp) {
    if (p_.countsAllGenotypes(snp)) return true;
  }
  return false;
}

// The tallies of the four pairs of a quad on few cells. Their margins are
// the genotype counts of both SNPs, less those missing at the other.
void QuadWay::tallyFewQuad(std::uint32_t quad, const RiskRule& rule, const std::uint32_t* counted,
                           std::int32_t* out) {
  const std::uint32_t* last = quads_->counts(quad);
  const std::uint32_t* prefix = prefixLanes_;
  alignas(16) std::uint32_t lastLess[2 * 2 * 4], prefixLess[2 * 3 * 4];
  if (p_.missedEnd[0] != 0) {
    std::copy(last, last + 16, lastLess);
    for (std::uint32_t k = 0; k < p_.missedEnd[0]; ++k) {
      const unsigned cls = p_.prefixMissed[k].slot / 2;
      for (unsigned l = 0; l < 4; ++l) {
        const unsigned g = p_.snps.genotypeAt(4 * quad + l, p_.prefixMissed[k].position);
        if (g < 2) --lastLess[(2 * cls + g) * 4 + l];
      }
    }
    last = lastLess;
  }
  if (p_.snps.missingBegin(4 * quad) != p_.snps.missingEnd(4 * quad + 3)) {
    std::copy(prefix, prefix + 24, prefixLess);
    for (unsigned l = 0; l < 4; ++l) {
      const std::uint32_t snp = 4 * quad + l;
      if (p_.snps.missingBegin(snp) == p_.snps.missingEnd(snp)) continue;
      std::uint32_t atLast[kClasses * kPrefixSlots] = {};
      countMissedSingle(p_.snps, p_.prefix.columns()[0], p_.everyCellOf, p_.snps.missingBegin(snp),
                        p_.snps.missingEnd(snp), atLast);
      for (unsigned c = 0; c < 2; ++c) {
        for (unsigned x = 0; x < 3; ++x) prefixLess[(3 * c + x) * 4 + l] -= atLast[c * kPrefixSlots + x];
      }
    }
    prefix = prefixLess;
  }
  p_.counter.tallyFewQuad(counted, last, prefix, rule.cut(), out);
}

namespace {

// A quad's tallies, whole rows of four as the scores load them.
inline void storeQuadTallies(const std::int32_t* t, TallyBatch& batch) {
  std::memcpy(batch.tp, t, sizeof(batch.tp) / 2);
  std::memcpy(batch.fp, t + 4, sizeof(batch.fp) / 2);
  std::memcpy(batch.cases, t + 8, sizeof(batch.cases) / 2);
  std::memcpy(batch.controls, t + 12, sizeof(batch.controls) / 2);
}

}  // namespace

QuadOperands QuadWay::quadOperands() const {
  const PlaneSet& set = p_.fewCells ? p_.few : p_.live;
  QuadOperands o = {{nullptr, nullptr, nullptr}, set.size(), p_.fewCells ? 2u : 3u};
  std::copy(set.planes(), set.planes() + set.size(), o.planes);
  return o;
}

void QuadWay::tallyQuad(std::uint32_t quad, const RiskRule& rule, TallyBatch& batch) {
  alignas(16) std::int32_t t[16];
  if (p_.fewCells) {
    p_.counter.countQuadByCell(p_.few.planes(), p_.few.size(), quads_->block(quad), quads_->stride(), 2, p_.snps.runs,
                               quadByCell_.data());
    tallyFewQuad(quad, rule, quadByCell_.data(), t);
  } else {
    p_.counter.countQuadByCell(p_.live.planes(), p_.live.size(), quads_->block(quad), quads_->stride(), 3,
                               p_.snps.runs, quadByCell_.data());
    p_.counter.tallyQuad(quadByCell_.data(), 3 * p_.live.size(), rule.cut(), t);
  }
  storeQuadTallies(t, batch);
}

void QuadWay::tallyQuadCounted(std::uint32_t quad, const RiskRule& rule, const std::uint32_t* counted,
                               TallyBatch& batch) {
  alignas(16) std::int32_t t[16];
  if (p_.fewCells) {
    tallyFewQuad(quad, rule, counted, t);
  } else {
    p_.counter.tallyQuad(counted, 3 * p_.live.size(), rule.cut(), t);
  }
  storeQuadTallies(t, batch);
}

}  // namespace varnok
