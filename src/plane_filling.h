// Packing many SNPs on the call's threads. Each SNP's planes and counts lie
// apart from every other SNP's, so runs of consecutive SNPs are filled in
// parallel; only the list of missing calls is shared, and each run keeps its
// own until every run is done, when they are joined in SNP order. The result
// is the same byte for byte on any number of threads.
#ifndef VARNOK_PLANE_FILLING_H
#define VARNOK_PLANE_FILLING_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bitplanes.h"
#include "workers.h"

namespace varnok {

// Calls per run: enough that a run's start-up (a file opened, a block read)
// costs nothing measurable, few enough that the runs share out evenly.
constexpr std::uint64_t kRunCalls = std::uint64_t(1) << 24;

// Fills SNPs 0 .. shape.snps - 1 of `store`, whose planes need not be zero
// yet, on up to `threads` threads
// (workers touch no R API; the calling thread answers interrupts).
// `makeFill()` is called once per run, on the thread that fills it, and
// returns that run's filler: `fill(writer, snp)` writes SNP `snp` through
// `writer` and returns false to stop (a code without a plane), leaving the
// store unfinished. Returns the first SNP whose fill returned false, or
// shape.snps when every SNP was written and the missing calls joined.
template <class MakeFill>
std::uint32_t fillSnps(const PackedSnps& shape, const std::int32_t* positions, PlaneStore& store, unsigned threads,
                       const MakeFill& makeFill) {
  const std::uint32_t snps = shape.snps;
  const std::uint64_t perSnp = shape.individuals + 64;
  const std::uint64_t fewestRuns = std::uint64_t(4) * std::max(threads, 1u);
  std::uint64_t runSnps = std::max<std::uint64_t>(1, kRunCalls / perSnp);
  runSnps = std::min(runSnps, std::max<std::uint64_t>(1, (snps + fewestRuns - 1) / fewestRuns));
  const unsigned runs = static_cast<unsigned>((snps + runSnps - 1) / runSnps);
  std::vector<std::vector<std::int32_t>> missing(runs);
  std::vector<std::uint32_t> stopped(runs, snps);
  runPartsOrHere(runs, threads, [&](unsigned run, auto& poll) {
    const std::uint32_t begin = static_cast<std::uint32_t>(run * runSnps);
    const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::uint64_t>(snps, begin + runSnps));
    // The run's planes are zeroed here, so that their pages are first
    // touched by the threads that fill them, not all on the calling one.
    const std::uint64_t words = 3 * static_cast<std::uint64_t>(shape.wordsPerPlane);
    std::fill(store.planes + begin * words, store.planes + end * words, std::uint64_t(0));
    PlaneStore own{store.planes, store.genotypeCounts, store.missingStart, {}};
    PlaneWriter writer(shape, positions, own);
    auto fill = makeFill();
    for (std::uint32_t snp = begin; snp < end; ++snp) {
      poll.spend(static_cast<double>(perSnp));
      if (!fill(writer, snp)) {
        stopped[run] = snp;
        return;
      }
    }
    own.missing.shrink_to_fit();
    missing[run] = std::move(own.missing);
  });
  const std::uint32_t first = runs == 0 ? snps : *std::min_element(stopped.begin(), stopped.end());
  if (first < snps) return first;
  // Each run counted its missing calls from zero: offset them by the calls
  // before it. The runs' lists stay apart until they are copied out.
  double base = static_cast<double>(store.missing.size());
  for (const std::vector<std::int32_t>& run : store.missingRuns) base += static_cast<double>(run.size());
  for (unsigned run = 0; run < runs; ++run) {
    const std::uint64_t begin = run * runSnps, end = std::min<std::uint64_t>(snps, begin + runSnps);
    for (std::uint64_t snp = begin; snp < end; ++snp) store.missingStart[snp + 1] += base;
    base += static_cast<double>(missing[run].size());
    store.missingRuns.push_back(std::move(missing[run]));
  }
  return snps;
}

// Packs the n x p column-major genotype matrix (doubles or integers) into a
// store of `shape`, one SNP per column, on up to `threads` threads: the
// check of its codes and the packing in one pass. A code that is neither a
// genotype nor missing (`strict`: nor NA) throws BadColumn naming the first
// such column, whatever the threads.
template <class Code>
void packColumns(const Code* geno, const PackedSnps& shape, const std::int32_t* positions, PlaneStore& store,
                 bool strict = false, unsigned threads = 1) {
  const std::uint64_t n = shape.individuals;
  const std::uint32_t bad = fillSnps(shape, positions, store, threads, [&] {
    return [&](PlaneWriter& writer, std::uint32_t snp) {
      const Code* column = geno + static_cast<std::uint64_t>(snp) * n;
      bool invalid = false;
      if (strict) {
        writer.write(snp, [&](std::uint64_t i) {
          const unsigned c = strictCode(column[i]);
          invalid |= c == kNoCode;
          return c;
        });
      } else {
        writer.write(snp, [&](std::uint64_t i) {
          const unsigned c = planeCode(column[i]);
          invalid |= c == kNoCode;
          return c;
        });
      }
      return !invalid;
    };
  });
  if (bad < shape.snps) throw BadColumn{bad};
}

}  // namespace varnok

#endif
