// mdr's search steps on the engine: every combination of one order in the
// kernels' examination order, its scores written into its row of the
// order's score matrix and offered to the order's top list, exactly as the
// kernel path writes and offers them.
#ifndef VARNOK_MDR_STEP_H
#define VARNOK_MDR_STEP_H

#include <cstdint>

#include "engine.h"
#include "kernel_toplist.h"

namespace varnok {

struct EngineSearch {
  PackedSnps snps;
  CpuPath path;
  double threshold;
  bool anchored;
  std::uint32_t anchor;
};

// A score matrix in R's layout (column-major, `rows` x 7) and the top list
// of the same order.
struct ScoreTarget {
  double* scores;
  std::uint64_t rows;
  TopList& top;
};

// mdr's step of one order (1 to 4), in the kernels' examination order: rows
// and offers exactly as the kernel path makes them. Returns the number of
// combinations examined; orders 2 and 3 write exactly that many first rows.
std::uint64_t engineStep(const EngineSearch& in, unsigned order, ScoreTarget& out);

}  // namespace varnok

#endif
