#include "armadillo.h"
#include "mdr_step.h"
#include "ranks.h"

#include <vector>

namespace varnok {
namespace {

// Steps through the increasing tuples of `length` values below `universe` in
// lexicographic order.
class Tuples {
public:
  Tuples(unsigned length, std::int64_t universe) : t_(length), universe_(universe) {
    valid_ = universe >= static_cast<std::int64_t>(length);
    for (unsigned i = 0; i < length; ++i) t_[i] = i;
  }
  Tuples(std::vector<std::uint32_t> start, std::int64_t universe)
      : t_(std::move(start)), universe_(universe), valid_(true) {}
  bool valid() const { return valid_; }
  const std::vector<std::uint32_t>& values() const { return t_; }
  void next() { valid_ = nextTuple(t_.data(), static_cast<unsigned>(t_.size()), universe_); }

private:
  std::vector<std::uint32_t> t_;
  std::int64_t universe_;
  bool valid_;
};

// Score j of a combination at scores[j * stride].
void writeRow(const ScoreTarget& out, std::uint64_t row, const double* scores, unsigned stride) {
  for (unsigned j = 0; j < kScores; ++j) out.scores[row + j * out.rows] = scores[j * stride];
}

}  // namespace

std::uint64_t engineStep(const EngineSearch& in, unsigned order, ScoreTarget& out) {
  const std::uint32_t p = in.snps.snps;
  const ScanAids aids(in.snps, in.path, order, 0, 0, !in.anchored);
  CombinationScorer scorer(in.snps, in.path, &aids);
  // mdr's own labelling: it has no choice of tie rule.
  const RiskRule rule(in.threshold, cellRuleOf(order, Ties::Default), in.snps.individuals);
  InterruptPoll poll;
  std::vector<arma::uword> combination(order);
  std::uint64_t row = 0;

  if (order == 1) {
    const std::uint32_t from = in.anchored ? in.anchor : 0, to = in.anchored ? in.anchor + 1 : p;
    scoreRun(scorer, nullptr, 0, from, to, kNoSkip, rule, poll, [&](std::uint32_t c, const double* s, unsigned stride) {
      writeRow(out, c, s, stride);
      combination[0] = c;
      out.top.offer(s[6], combination);
    });
    return to - from;
  }
  // Combinations sharing all but the last column form one run; the free
  // columns before the last are an increasing tuple of columns below P - 1.
  const unsigned free = in.anchored ? order - 2 : order - 1;
  std::uint32_t prefix[3];
  const unsigned first = in.anchored ? 1 : 0;
  if (in.anchored) prefix[0] = in.anchor;
  if (free == 0 && p == 0) return 0;
  for (Tuples tuple(free, static_cast<std::int64_t>(p) - 1); tuple.valid(); tuple.next()) {
    const std::vector<std::uint32_t>& t = tuple.values();
    for (unsigned j = 0; j < free; ++j) prefix[first + j] = t[j];
    for (unsigned j = 0; j < order - 1; ++j) combination[j] = prefix[j];
    const std::uint32_t from = free == 0 ? 0 : t[free - 1] + 1;
    if (order == 4) {
      scoreRun(scorer, prefix, order - 1, from, p, kNoSkip, rule, poll,
               [&](std::uint32_t last, const double* s, unsigned stride) {
                 // Four-SNP scores keep only the last combination examined.
                 writeRow(out, 0, s, stride);
                 ++row;
                 combination[order - 1] = last;
                 out.top.offer(s[6 * stride], combination);
               });
    } else {
      // Eight rows at a time, then offered one by one in examination order.
      scoreRunBatched(scorer, prefix, order - 1, from, p, rule, poll,
                      [&](std::uint32_t firstLast, unsigned count, const TallyBatch& batch) {
                        scorer.scoreBatch(batch, count, out.scores + row, out.rows);
                        const double* accuracy = out.scores + 6 * out.rows + row;
                        for (unsigned k = 0; k < count; ++k) {
                          combination[order - 1] = firstLast + k;
                          out.top.offer(accuracy[k], combination);
                        }
                        row += count;
                      });
    }
    if (free == 0) break;
  }
  return row;
}

}  // namespace varnok
