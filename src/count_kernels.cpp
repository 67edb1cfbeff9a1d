// The count kernels of every CPU path. Each kernel is written once over a
// lane policy, and each path's entry points inline a whole kernel into one
// function built for that path's instructions.
#include <algorithm>
#include <type_traits>

#include "counting_paths.h"
#include "lane_policies.h"

namespace varnok {
namespace {

using namespace lanes;

// The kernels, each written once over a lane policy L.

// One vector of words at word i of each of the J planes (AND-ed with b's) into part[g].
template <class L, unsigned J, bool And>
inline void countStep(const std::uint64_t* const* a, const std::uint64_t* b, std::uint64_t i,
                      typename L::Sum* part) {
  typename L::V y, x;
  if (And) L::load(y, b + i);
#pragma GCC unroll 4
  for (unsigned g = 0; g < J; ++g) {
    L::load(x, a[g] + i);
    if (And) L::addAnd(part[g], x, y);
    else L::add(part[g], x);
  }
}

// J planes a[g] (1 to 4), each AND-ed with b (or alone, without b), counted
// over words [begin, end): n[g]. Each word of b is loaded once; two vectors
// a step, into two sets of partial counts, so consecutive adds do not wait
// on each other.
template <class L, unsigned J, bool And>
void countRun(const std::uint64_t* const* a, const std::uint64_t* b, std::uint64_t begin, std::uint64_t end,
              std::uint64_t* n) {
  constexpr unsigned W = L::width;
  // Separate sums for each plane, which stay in registers.
  typename L::Sum sum[J], part[2][J];
#pragma GCC unroll 4
  for (unsigned g = 0; g < J; ++g) L::clear(sum[g]);
  std::uint64_t i = begin;
  while (i + W <= end) {
#pragma GCC unroll 4
    for (unsigned g = 0; g < J; ++g) {
      L::clear(part[0][g]);
      L::clear(part[1][g]);
    }
    // Each set of partial counts takes at most L::rounds vectors.
    const std::uint64_t stop = i + std::min<std::uint64_t>((end - i) / W, 2 * std::uint64_t(L::rounds)) * W;
    for (; i + 2 * W <= stop; i += 2 * W) {
      countStep<L, J, And>(a, b, i, part[0]);
      countStep<L, J, And>(a, b, i + W, part[1]);
    }
    if (i < stop) {
      countStep<L, J, And>(a, b, i, part[0]);
      i += W;
    }
#pragma GCC unroll 4
    for (unsigned g = 0; g < J; ++g) {
      L::fold(sum[g], part[0][g]);
      L::fold(sum[g], part[1][g]);
    }
  }
  L::template totals<J>(n, sum);
  for (; i < end; ++i) {
    const std::uint64_t y = And ? b[i] : ~std::uint64_t(0);
#pragma GCC unroll 4
    for (unsigned g = 0; g < J; ++g) n[g] += L::Tail::count(a[g][i] & y);
  }
}

template <class L>
void countPlaneWith(const std::uint64_t* plane, const ClassRuns& runs, std::uint32_t* out) {
  for (unsigned c = 0; c < kClasses; ++c) {
    std::uint64_t n[1];
    countRun<L, 1, false>(&plane, nullptr, runs.start[c], runs.start[c] + static_cast<std::uint64_t>(runs.words[c]), n);
    out[c] = static_cast<std::uint32_t>(n[0]);
  }
}

template <class L, unsigned J>
void countGroup(const std::uint64_t* const* prefix, const std::uint64_t* plane, std::uint32_t begin,
                std::uint32_t end, std::uint32_t* out) {
  std::uint64_t n[J];
  countRun<L, J, true>(prefix, plane, begin, end, n);
#pragma GCC unroll 4
  for (unsigned g = 0; g < J; ++g) out[g] = static_cast<std::uint32_t>(n[g]);
}

// Class by class and plane by plane of the last SNP, the prefix planes four
// at a time.
template <class L>
void countAgainstWith(const std::uint64_t* const* prefix, unsigned m, const std::uint64_t* last,
                      std::uint64_t stride, unsigned genotypes, const ClassRuns& runs, std::uint32_t* out) {
  for (unsigned c = 0; c < kClasses; ++c) {
    std::uint32_t* cell = out + c * kCellStride;
    if (runs.words[c] == 0) {  // usually nobody of status "other"
      for (unsigned k = 0; k < genotypes * m; ++k) cell[k] = 0;
      continue;
    }
    const std::uint32_t begin = runs.start[c], end = begin + runs.words[c];
    for (unsigned h = 0; h < genotypes; ++h) {
      const std::uint64_t* plane = last + h * stride;
      std::uint32_t* row = cell + h * m;
      unsigned j = 0;
      for (; j + 4 <= m; j += 4) countGroup<L, 4>(prefix + j, plane, begin, end, row + j);
      switch (m - j) {
        case 3: countGroup<L, 3>(prefix + j, plane, begin, end, row + j); break;
        case 2: countGroup<L, 2>(prefix + j, plane, begin, end, row + j); break;
        case 1: countGroup<L, 1>(prefix + j, plane, begin, end, row + j); break;
        default: break;
      }
    }
  }
}

// Prefix planes interleaved word by word (lane = prefix cell), 4V lanes per
// word: every word of the last SNP's plane is broadcast and counted against
// all cells at once, and each lane's counts sum straight into that cell's
// total, with no sums across lanes. For the many short class runs of orders
// 3 and 4 those sums cost more than the counting.
template <class L, unsigned V, unsigned H>
void countRunInterleaved(const std::uint64_t* interleaved, const std::uint64_t* plane, std::uint64_t stride,
                         std::uint32_t begin, std::uint32_t end, unsigned m, std::uint32_t* out) {
  constexpr unsigned W = L::width, K = 4 * V / W;
  static_assert(4 % W == 0, "a row of four lanes holds whole vectors");
  typename L::Sum sum[H][K], part[H][K];
#pragma GCC unroll 3
  for (unsigned h = 0; h < H; ++h) {
#pragma GCC unroll 28
    for (unsigned k = 0; k < K; ++k) L::clear(sum[h][k]);
  }
  std::uint32_t i = begin;
  while (i < end) {
    const std::uint32_t stop = end - i > L::rounds ? i + L::rounds : end;
#pragma GCC unroll 3
    for (unsigned h = 0; h < H; ++h) {
#pragma GCC unroll 28
      for (unsigned k = 0; k < K; ++k) L::clear(part[h][k]);
    }
    for (; i < stop; ++i) {
      typename L::V y[H], x;
#pragma GCC unroll 3
      for (unsigned h = 0; h < H; ++h) L::broadcast(y[h], plane[h * stride + i]);
      const std::uint64_t* row = interleaved + static_cast<std::uint64_t>(i) * 4 * V;
#pragma GCC unroll 28
      for (unsigned k = 0; k < K; ++k) {
        L::loadAligned(x, row + k * W);
#pragma GCC unroll 3
        for (unsigned h = 0; h < H; ++h) L::addAnd(part[h][k], x, y[h]);
      }
    }
#pragma GCC unroll 3
    for (unsigned h = 0; h < H; ++h) {
#pragma GCC unroll 28
      for (unsigned k = 0; k < K; ++k) L::fold(sum[h][k], part[h][k]);
    }
  }
#pragma GCC unroll 3
  for (unsigned h = 0; h < H; ++h) {
#pragma GCC unroll 28
    for (unsigned k = 0; k < K; ++k) {
      if (k * W < m) L::storeLow(out + h * m + k * W, sum[h][k], m - k * W);
    }
  }
}

// The same counts eight lanes of a row per vector (wideRows), the row's last
// four, if any, in a vector of four.
template <class L, unsigned V, unsigned H>
void countRunInterleavedWide(const std::uint64_t* interleaved, const std::uint64_t* plane, std::uint64_t stride,
                             std::uint32_t begin, std::uint32_t end, unsigned m, std::uint32_t* out) {
  constexpr unsigned Z = V / 2;             // vectors of eight lanes
  constexpr bool four = V % 2 != 0;         // and one of four
  typename L::Wide sum[H][Z > 0 ? Z : 1];
  typename L::Sum rest[H];
#pragma GCC unroll 3
  for (unsigned h = 0; h < H; ++h) {
#pragma GCC unroll 4
    for (unsigned z = 0; z < Z; ++z) L::clearWide(sum[h][z]);
    L::clear(rest[h]);
  }
  for (std::uint32_t i = begin; i < end; ++i) {
    typename L::Wide y[H], x;
    typename L::V y4[H], x4;
#pragma GCC unroll 3
    for (unsigned h = 0; h < H; ++h) {
      L::broadcastWide(y[h], plane[h * stride + i]);
      if (four) L::broadcast(y4[h], plane[h * stride + i]);
    }
    const std::uint64_t* row = interleaved + static_cast<std::uint64_t>(i) * 4 * V;
#pragma GCC unroll 4
    for (unsigned z = 0; z < Z; ++z) {
      L::loadTwo(x, row + 8 * z);
#pragma GCC unroll 3
      for (unsigned h = 0; h < H; ++h) L::addAndWide(sum[h][z], x, y[h]);
    }
    if (four) {
      L::loadAligned(x4, row + 8 * Z);
#pragma GCC unroll 3
      for (unsigned h = 0; h < H; ++h) L::addAnd(rest[h], x4, y4[h]);
    }
  }
#pragma GCC unroll 3
  for (unsigned h = 0; h < H; ++h) {
#pragma GCC unroll 4
    for (unsigned z = 0; z < Z; ++z) {
      if (8 * z < m) L::storeLowWide(out + h * m + 8 * z, sum[h][z], m - 8 * z);
    }
    if (four && 8 * Z < m) L::storeLow(out + h * m + 8 * Z, rest[h], m - 8 * Z);
  }
}

// The wide form where the lane policy has it (chosen at compile time, so the
// other is never instantiated for it).
template <class L, unsigned V, unsigned H>
void countRunInterleavedOf(std::true_type, const std::uint64_t* interleaved, const std::uint64_t* plane,
                           std::uint64_t stride, std::uint32_t begin, std::uint32_t end, unsigned m,
                           std::uint32_t* out) {
  countRunInterleavedWide<L, V, H>(interleaved, plane, stride, begin, end, m, out);
}
template <class L, unsigned V, unsigned H>
void countRunInterleavedOf(std::false_type, const std::uint64_t* interleaved, const std::uint64_t* plane,
                           std::uint64_t stride, std::uint32_t begin, std::uint32_t end, unsigned m,
                           std::uint32_t* out) {
  countRunInterleaved<L, V, H>(interleaved, plane, stride, begin, end, m, out);
}
template <class L, unsigned V, unsigned H>
void countRunInterleavedOf(const std::uint64_t* interleaved, const std::uint64_t* plane, std::uint64_t stride,
                           std::uint32_t begin, std::uint32_t end, unsigned m, std::uint32_t* out) {
  countRunInterleavedOf<L, V, H>(std::integral_constant<bool, L::wideRows>(), interleaved, plane, stride, begin, end,
                                 m, out);
}

// A row of prefix words is loaded once for every genotype of the last SNP
// where the path's registers hold all their sums (`registers` vectors),
// once per genotype otherwise.
template <class L, unsigned V>
void countInterleavedFixed(const std::uint64_t* interleaved, unsigned m, const std::uint64_t* last,
                           std::uint64_t stride, unsigned genotypes, const ClassRuns& runs, std::uint32_t* out) {
  constexpr unsigned K = 4 * V / L::width;
  for (unsigned c = 0; c < kClasses; ++c) {
    std::uint32_t* cell = out + c * kCellStride;
    const std::uint32_t begin = runs.start[c], end = begin + runs.words[c];
    if (genotypes == 2 && 2 * K <= L::registers) {
      countRunInterleavedOf<L, V, 2>(interleaved, last, stride, begin, end, m, cell);
    } else if (genotypes == 3 && 3 * K <= L::registers) {
      countRunInterleavedOf<L, V, 3>(interleaved, last, stride, begin, end, m, cell);
    } else {
      for (unsigned h = 0; h < genotypes; ++h) {
        countRunInterleavedOf<L, V, 1>(interleaved, last + h * stride, stride, begin, end, m, cell + h * m);
      }
    }
  }
}

template <class L>
void countInterleavedWith(const std::uint64_t* interleaved, unsigned m, const std::uint64_t* last,
                          std::uint64_t stride, unsigned genotypes, const ClassRuns& runs, std::uint32_t* out) {
  switch ((m + 3) / 4) {
    case 0: break;  // no live prefix cell: nothing to count
    case 1: countInterleavedFixed<L, 1>(interleaved, m, last, stride, genotypes, runs, out); break;
    case 2: countInterleavedFixed<L, 2>(interleaved, m, last, stride, genotypes, runs, out); break;
    case 3: countInterleavedFixed<L, 3>(interleaved, m, last, stride, genotypes, runs, out); break;
    case 4: countInterleavedFixed<L, 4>(interleaved, m, last, stride, genotypes, runs, out); break;
    case 5: countInterleavedFixed<L, 5>(interleaved, m, last, stride, genotypes, runs, out); break;
    case 6: countInterleavedFixed<L, 6>(interleaved, m, last, stride, genotypes, runs, out); break;
    default: countInterleavedFixed<L, 7>(interleaved, m, last, stride, genotypes, runs, out); break;
  }
}

// One prefix word broadcast against the same word of four last SNPs (lane
// = SNP): the counts of lane l sum straight into SNP l's count of the cell,
// so pairs need no sums across lanes either. Cell h x M + j pairs prefix
// plane j with genotype h of the last SNPs.
template <class L, unsigned M, unsigned H, bool ByCell>
void countQuadFixed(const std::uint64_t* const* prefix, const std::uint64_t* quad, std::uint64_t stride,
                    const ClassRuns& runs, std::uint32_t* out) {
  constexpr unsigned W = L::width, R = 4 / W;
  static_assert(4 % W == 0, "a row of four lanes holds whole vectors");
  for (unsigned c = 0; c < kClasses; ++c) {
    const std::uint32_t begin = runs.start[c], end = begin + runs.words[c];
    typename L::Sum sum[M * H][R], part[M * H][R];
#pragma GCC unroll 9
    for (unsigned k = 0; k < M * H; ++k) {
#pragma GCC unroll 4
      for (unsigned r = 0; r < R; ++r) L::clear(sum[k][r]);
    }
    std::uint32_t i = begin;
    while (i < end) {
      const std::uint32_t stop = end - i > L::rounds ? i + L::rounds : end;
#pragma GCC unroll 9
      for (unsigned k = 0; k < M * H; ++k) {
#pragma GCC unroll 4
        for (unsigned r = 0; r < R; ++r) L::clear(part[k][r]);
      }
      for (; i < stop; ++i) {
        typename L::V y[H][R], p;
#pragma GCC unroll 3
        for (unsigned h = 0; h < H; ++h) {
#pragma GCC unroll 4
          for (unsigned r = 0; r < R; ++r) L::loadAligned(y[h][r], quad + h * stride + 4 * static_cast<std::uint64_t>(i) + r * W);
        }
#pragma GCC unroll 3
        for (unsigned j = 0; j < M; ++j) {
          L::broadcast(p, prefix[j][i]);
#pragma GCC unroll 3
          for (unsigned h = 0; h < H; ++h) {
#pragma GCC unroll 4
            for (unsigned r = 0; r < R; ++r) L::addAnd(part[h * M + j][r], p, y[h][r]);
          }
        }
      }
#pragma GCC unroll 9
      for (unsigned k = 0; k < M * H; ++k) {
#pragma GCC unroll 4
        for (unsigned r = 0; r < R; ++r) L::fold(sum[k][r], part[k][r]);
      }
    }
    for (unsigned k = 0; k < M * H; ++k) {
      for (unsigned r = 0; r < R; ++r) {
        alignas(32) std::uint64_t n[W];
        L::lanes(n, sum[k][r]);
        for (unsigned l = 0; l < W; ++l) {
          const unsigned lane = r * W + l;
          out[ByCell ? (c * kCellStride + k) * 4 + lane : lane * kLaneCells + c * kCellStride + k] =
              static_cast<std::uint32_t>(n[l]);
        }
      }
    }
  }
}

// The same counts from vectors of two words of the quad (wideQuads).
template <class L, unsigned M, unsigned H, bool ByCell>
void countQuadWideFixed(const std::uint64_t* const* prefix, const std::uint64_t* quad, std::uint64_t stride,
                        const ClassRuns& runs, std::uint32_t* out) {
  for (unsigned c = 0; c < kClasses; ++c) {
    const std::uint32_t begin = runs.start[c], end = begin + runs.words[c];
    typename L::Wide sum[M * H];
#pragma GCC unroll 9
    for (unsigned k = 0; k < M * H; ++k) L::clearWide(sum[k]);
    std::uint32_t i = begin;
    for (; i + 2 <= end; i += 2) {
      typename L::Wide y[H], p;
#pragma GCC unroll 3
      for (unsigned h = 0; h < H; ++h) L::loadTwo(y[h], quad + h * stride + 4 * static_cast<std::uint64_t>(i));
#pragma GCC unroll 3
      for (unsigned j = 0; j < M; ++j) {
        L::broadcastTwo(p, prefix[j] + i);
#pragma GCC unroll 3
        for (unsigned h = 0; h < H; ++h) L::addAndWide(sum[h * M + j], p, y[h]);
      }
    }
    if (i < end) {
      typename L::Wide y[H], p;
#pragma GCC unroll 3
      for (unsigned h = 0; h < H; ++h) L::loadOne(y[h], quad + h * stride + 4 * static_cast<std::uint64_t>(i));
#pragma GCC unroll 3
      for (unsigned j = 0; j < M; ++j) {
        L::broadcastOne(p, prefix[j][i]);
#pragma GCC unroll 3
        for (unsigned h = 0; h < H; ++h) L::addAndWide(sum[h * M + j], p, y[h]);
      }
    }
    for (unsigned k = 0; k < M * H; ++k) {
      alignas(32) std::uint64_t n[4];
      L::wideLanes(n, sum[k]);
      for (unsigned lane = 0; lane < 4; ++lane) {
        out[ByCell ? (c * kCellStride + k) * 4 + lane : lane * kLaneCells + c * kCellStride + k] =
            static_cast<std::uint32_t>(n[lane]);
      }
    }
  }
}

template <class L, unsigned M, unsigned H, bool ByCell>
void countQuadOf(std::true_type, const std::uint64_t* const* prefix, const std::uint64_t* quad, std::uint64_t stride,
                 const ClassRuns& runs, std::uint32_t* out) {
  countQuadWideFixed<L, M, H, ByCell>(prefix, quad, stride, runs, out);
}
template <class L, unsigned M, unsigned H, bool ByCell>
void countQuadOf(std::false_type, const std::uint64_t* const* prefix, const std::uint64_t* quad, std::uint64_t stride,
                 const ClassRuns& runs, std::uint32_t* out) {
  countQuadFixed<L, M, H, ByCell>(prefix, quad, stride, runs, out);
}
template <class L, unsigned M, unsigned H, bool ByCell>
void countQuadOf(const std::uint64_t* const* prefix, const std::uint64_t* quad, std::uint64_t stride,
                 const ClassRuns& runs, std::uint32_t* out) {
  countQuadOf<L, M, H, ByCell>(std::integral_constant<bool, L::wideQuads>(), prefix, quad, stride, runs, out);
}

template <class L, bool ByCell = false>
void countQuadWith(const std::uint64_t* const* prefix, unsigned m, const std::uint64_t* quad, std::uint64_t stride,
                   unsigned genotypes, const ClassRuns& runs, std::uint32_t* out) {
  const bool all = genotypes == 3;
  switch (m) {
    case 1: all ? countQuadOf<L, 1, 3, ByCell>(prefix, quad, stride, runs, out) : countQuadOf<L, 1, 2, ByCell>(prefix, quad, stride, runs, out); break;
    case 2: all ? countQuadOf<L, 2, 3, ByCell>(prefix, quad, stride, runs, out) : countQuadOf<L, 2, 2, ByCell>(prefix, quad, stride, runs, out); break;
    case 3: all ? countQuadOf<L, 3, 3, ByCell>(prefix, quad, stride, runs, out) : countQuadOf<L, 3, 2, ByCell>(prefix, quad, stride, runs, out); break;
    default: break;  // no live prefix cell: nothing to count
  }
}

// Orders 3 and 4: G prefix planes against genotypes 0 and 1 of a block of
// kLanes last SNPs interleaved word by word (lane = SNP), kLanes / W vectors
// per word of the block. Each lane's counts sum straight into that SNP's
// count, with no sums across lanes; plane g's go to cell cells[g] of `out`
// (one class's cells, rows of `rowCells` cells, lane by lane). Half 1 or 2 counts the
// lanes of the low or high half of the block only, and leaves the other
// half's counts zero: whole rows are stored all the same, which the
// derivation that reads them next takes straight from the store.
template <class L, unsigned G, unsigned Half, unsigned H>
void countLaneGroup(const std::uint64_t* const* prefix, const unsigned* cells, const std::uint64_t* block,
                    std::uint64_t stride, std::uint32_t begin, std::uint32_t end, unsigned rowCells,
                    std::uint32_t* out) {
  constexpr unsigned W = L::width, K = kLanes / W;
  constexpr unsigned kBegin = Half == 2 ? K / 2 : 0, kEnd = Half == 1 ? K / 2 : K;
  static_assert(kLanes % W == 0 && (Half == 0 || K % 2 == 0), "a row of lanes holds whole vectors");
  typename L::Sum sum[G][H][K], part[G][H][K];
#pragma GCC unroll 8
  for (unsigned g = 0; g < G; ++g) {
#pragma GCC unroll 2
    for (unsigned h = 0; h < H; ++h) {
#pragma GCC unroll 8
      for (unsigned k = 0; k < K; ++k) L::clear(sum[g][h][k]);
    }
  }
  std::uint32_t i = begin;
  while (i < end) {
    const std::uint32_t stop = end - i > L::rounds ? i + L::rounds : end;
#pragma GCC unroll 8
    for (unsigned g = 0; g < G; ++g) {
#pragma GCC unroll 2
      for (unsigned h = 0; h < H; ++h) {
#pragma GCC unroll 8
        for (unsigned k = kBegin; k < kEnd; ++k) L::clear(part[g][h][k]);
      }
    }
    for (; i < stop; ++i) {
      typename L::V y[H][K], p;
#pragma GCC unroll 2
      for (unsigned h = 0; h < H; ++h) {
#pragma GCC unroll 8
        for (unsigned k = kBegin; k < kEnd; ++k) {
          L::loadAligned(y[h][k], block + h * stride + std::uint64_t(kLanes) * i + k * W);
        }
      }
#pragma GCC unroll 8
      for (unsigned g = 0; g < G; ++g) {
        L::broadcast(p, prefix[g][i]);
#pragma GCC unroll 2
        for (unsigned h = 0; h < H; ++h) {
#pragma GCC unroll 8
          for (unsigned k = kBegin; k < kEnd; ++k) L::addAnd(part[g][h][k], p, y[h][k]);
        }
      }
    }
#pragma GCC unroll 8
    for (unsigned g = 0; g < G; ++g) {
#pragma GCC unroll 2
      for (unsigned h = 0; h < H; ++h) {
#pragma GCC unroll 8
        for (unsigned k = kBegin; k < kEnd; ++k) L::fold(sum[g][h][k], part[g][h][k]);
      }
    }
  }
  for (unsigned g = 0; g < G; ++g) {
    for (unsigned h = 0; h < H; ++h) L::storeLanes(out + (h * rowCells + cells[g]) * kLanes, sum[g][h]);
  }
}

// The same counts a whole row of the block per vector (wideRows).
template <class L, unsigned G, unsigned H>
void countLaneGroupWide(const std::uint64_t* const* prefix, const unsigned* cells, const std::uint64_t* block,
                        std::uint64_t stride, std::uint32_t begin, std::uint32_t end, unsigned rowCells,
                        std::uint32_t* out) {
  static_assert(kLanes == 8, "a wide vector holds one row of lanes");
  typename L::Wide sum[G][H];
#pragma GCC unroll 8
  for (unsigned g = 0; g < G; ++g) {
#pragma GCC unroll 2
    for (unsigned h = 0; h < H; ++h) L::clearWide(sum[g][h]);
  }
  for (std::uint32_t i = begin; i < end; ++i) {
    typename L::Wide y[H], p;
#pragma GCC unroll 2
    for (unsigned h = 0; h < H; ++h) L::loadTwo(y[h], block + h * stride + std::uint64_t(kLanes) * i);
#pragma GCC unroll 8
    for (unsigned g = 0; g < G; ++g) {
      L::broadcastWide(p, prefix[g][i]);
#pragma GCC unroll 2
      for (unsigned h = 0; h < H; ++h) L::addAndWide(sum[g][h], p, y[h]);
    }
  }
  for (unsigned g = 0; g < G; ++g) {
    for (unsigned h = 0; h < H; ++h) L::storeLanesWide(out + (h * rowCells + cells[g]) * kLanes, sum[g][h]);
  }
}

// (A wide vector holds a whole row: it counts every lane.)
template <class L, unsigned G, unsigned Half, unsigned H>
void countLaneGroupOf(std::true_type, const std::uint64_t* const* prefix, const unsigned* cells,
                      const std::uint64_t* block, std::uint64_t stride, std::uint32_t begin, std::uint32_t end,
                      unsigned rowCells, std::uint32_t* out) {
  countLaneGroupWide<L, G, H>(prefix, cells, block, stride, begin, end, rowCells, out);
}
template <class L, unsigned G, unsigned Half, unsigned H>
void countLaneGroupOf(std::false_type, const std::uint64_t* const* prefix, const unsigned* cells,
                      const std::uint64_t* block, std::uint64_t stride, std::uint32_t begin, std::uint32_t end,
                      unsigned rowCells, std::uint32_t* out) {
  countLaneGroup<L, G, Half, H>(prefix, cells, block, stride, begin, end, rowCells, out);
}

// Prefix planes per pass over the block: as many as the registers hold the
// sums of (wide vectors: 16 of 32; AVX2: 8 of 16 with the byte sums).
template <class L>
constexpr unsigned lanePlanesPerPass() {
  return L::wideRows ? 8 : L::width == 4 ? 2 : 1;
}

// The m planes G at a time, the rest in smaller groups.
template <class L, unsigned G, unsigned Half, unsigned H>
void countLaneGroups(const std::uint64_t* const* prefix, unsigned m, const unsigned* cells,
                     const std::uint64_t* block, std::uint64_t stride, std::uint32_t begin, std::uint32_t end,
                     unsigned rowCells, std::uint32_t* out) {
  unsigned j = 0;
  for (; j + G <= m; j += G) {
    countLaneGroupOf<L, G, Half, H>(std::integral_constant<bool, L::wideRows>(), prefix + j, cells + j, block, stride,
                                 begin, end, rowCells, out);
  }
  if (G > 1 && j < m) {
    countLaneGroups<L, (G > 1 ? G / 2 : 1), Half, H>(prefix + j, m - j, cells + j, block, stride, begin, end, rowCells,
                                                  out);
  }
}

template <class L, unsigned Half, unsigned H>
void countLanesOf(const std::uint64_t* const* prefix, unsigned m, const unsigned* cells, const std::uint64_t* block,
                  std::uint64_t stride, const ClassRuns& runs, unsigned classes, unsigned rowCells,
                  std::uint32_t* out) {
  for (unsigned c = 0; c < classes; ++c) {
    const std::uint32_t begin = runs.start[c], end = begin + runs.words[c];
    countLaneGroups<L, lanePlanesPerPass<L>(), Half, H>(prefix, m, cells, block, stride, begin, end, rowCells,
                                                        out + c * H * rowCells * kLanes);
  }
}

// Lanes first .. first + count - 1 within one half of the block take half
// the work where a vector holds at most half a row.
template <class L, unsigned H>
void countLanesWith(const std::uint64_t* const* prefix, unsigned m, const unsigned* cells, const std::uint64_t* block,
                    std::uint64_t stride, const ClassRuns& runs, unsigned classes, unsigned first, unsigned count,
                    unsigned rowCells, std::uint32_t* out) {
  const bool halves = !L::wideRows && L::width <= kLanes / 2;
  const unsigned half = halves && first + count <= kLanes / 2 ? 1 : halves && first >= kLanes / 2 ? 2 : 0;
  switch (half) {
    case 1: countLanesOf<L, 1, H>(prefix, m, cells, block, stride, runs, classes, rowCells, out); break;
    case 2: countLanesOf<L, 2, H>(prefix, m, cells, block, stride, runs, classes, rowCells, out); break;
    default: countLanesOf<L, 0, H>(prefix, m, cells, block, stride, runs, classes, rowCells, out); break;
  }
}

// Masks side by side in the lanes of a row's vectors, `V` vectors a pass:
// each word of the four cell planes is broadcast and counted against them,
// and each lane's counts sum straight into that mask's totals, with no sums
// across lanes.
template <class L, unsigned V>
void countFourPass(const std::uint64_t* cells, const std::uint64_t* masks, unsigned first, unsigned count,
                   std::uint64_t stride, std::uint64_t w, std::uint32_t* out) {
  constexpr unsigned W = L::width;
  typename L::Sum sum[V][4], part[V][4];
#pragma GCC unroll 4
  for (unsigned v = 0; v < V; ++v) {
#pragma GCC unroll 4
    for (unsigned k = 0; k < 4; ++k) L::clear(sum[v][k]);
  }
  for (std::uint64_t i = 0; i < w;) {
    const std::uint64_t stop = w - i > L::rounds ? i + L::rounds : w;
#pragma GCC unroll 4
    for (unsigned v = 0; v < V; ++v) {
#pragma GCC unroll 4
      for (unsigned k = 0; k < 4; ++k) L::clear(part[v][k]);
    }
    for (; i < stop; ++i) {
      typename L::V m[V], c;
#pragma GCC unroll 4
      for (unsigned v = 0; v < V; ++v) L::load(m[v], masks + i * stride + first + v * W);
#pragma GCC unroll 4
      for (unsigned k = 0; k < 4; ++k) {
        L::broadcast(c, cells[k * w + i]);
#pragma GCC unroll 4
        for (unsigned v = 0; v < V; ++v) L::addAnd(part[v][k], m[v], c);
      }
    }
#pragma GCC unroll 4
    for (unsigned v = 0; v < V; ++v) {
#pragma GCC unroll 4
      for (unsigned k = 0; k < 4; ++k) L::fold(sum[v][k], part[v][k]);
    }
  }
#pragma GCC unroll 4
  for (unsigned v = 0; v < V; ++v) {
    const unsigned at = first + v * W;
    if (at >= count) break;
#pragma GCC unroll 4
    for (unsigned k = 0; k < 4; ++k) L::storeLow(out + k * count + at, sum[v][k], count - at);
  }
}

// A pass of `left` vectors (1 to V).
template <class L>
void countFourLeft(std::integral_constant<unsigned, 0>, unsigned, const std::uint64_t*, const std::uint64_t*, unsigned,
                   unsigned, std::uint64_t, std::uint64_t, std::uint32_t*) {}
template <class L, unsigned V>
void countFourLeft(std::integral_constant<unsigned, V>, unsigned left, const std::uint64_t* cells,
                   const std::uint64_t* masks, unsigned first, unsigned count, std::uint64_t stride, std::uint64_t w,
                   std::uint32_t* out) {
  if (left >= V) countFourPass<L, V>(cells, masks, first, count, stride, w, out);
  else countFourLeft<L>(std::integral_constant<unsigned, V - 1>(), left, cells, masks, first, count, stride, w, out);
}

// Passes of V vectors, the last of as many as the masks left fill: no load
// reaches past the vector that holds the last mask.
template <class L, unsigned V>
void countFourWith(const std::uint64_t* cells, const std::uint64_t* masks, unsigned count, std::uint64_t stride,
                   std::uint32_t words, std::uint32_t* out) {
  constexpr unsigned W = L::width;
  for (unsigned first = 0; first < count;) {
    const unsigned left = std::min<unsigned>(V, (count - first + W - 1) / W);
    countFourLeft<L>(std::integral_constant<unsigned, V>(), left, cells, masks, first, count, stride, words, out);
    first += left * W;
  }
}

// Vectors of masks a pass: as many as the path's registers hold with their
// sums (four cells each).
template <class L>
constexpr unsigned maskVectorsPerPass() {
  return L::registers >= 28 ? 4 : L::registers >= 16 ? 2 : 1;
}

template <class L>
std::uint64_t countAndWith(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t words) {
  std::uint64_t n[1];
  countRun<L, 1, true>(&a, b, 0, words, n);
  return n[0];
}

template <class L>
std::uint64_t countWordsWith(const std::uint64_t* a, std::uint64_t words) {
  std::uint64_t n[1];
  countRun<L, 1, false>(&a, nullptr, 0, words, n);
  return n[0];
}

// The entry points of a path: `Lanes` counts runs of words, `RowLanes` the
// rows of four words. Each is one function built for the path's instructions
// (TARGET) with the whole kernel inlined into it.
#define VARNOK_ENTRY_POINTS(TARGET, Lanes, RowLanes)                                                                 \
  TARGET __attribute__((flatten)) static void countPlane(const std::uint64_t* plane, const ClassRuns& runs,          \
                                                         std::uint32_t* out) {                                       \
    countPlaneWith<Lanes>(plane, runs, out);                                                                         \
  }                                                                                                                  \
  TARGET __attribute__((flatten)) static void countAgainst(const std::uint64_t* const* prefix, unsigned m,           \
                                                           const std::uint64_t* last, std::uint64_t stride,          \
                                                           unsigned genotypes, const ClassRuns& runs,                \
                                                           std::uint32_t* out) {                                     \
    countAgainstWith<Lanes>(prefix, m, last, stride, genotypes, runs, out);                                          \
  }                                                                                                                  \
  TARGET __attribute__((flatten)) static void countInterleaved(const std::uint64_t* interleaved, unsigned m,         \
                                                               const std::uint64_t* last, std::uint64_t stride,      \
                                                               unsigned genotypes, const ClassRuns& runs,            \
                                                               std::uint32_t* out) {                                 \
    countInterleavedWith<RowLanes>(interleaved, m, last, stride, genotypes, runs, out);                              \
  }                                                                                                                  \
  TARGET __attribute__((flatten)) static void countQuad(const std::uint64_t* const* prefix, unsigned m,              \
                                                        const std::uint64_t* quad, std::uint64_t stride,             \
                                                        unsigned genotypes, const ClassRuns& runs,                   \
                                                        std::uint32_t* out) {                                        \
    countQuadWith<RowLanes>(prefix, m, quad, stride, genotypes, runs, out);                                          \
  }                                                                                                                  \
  TARGET __attribute__((flatten)) static void countQuadByCell(const std::uint64_t* const* prefix, unsigned m,        \
                                                              const std::uint64_t* quad, std::uint64_t stride,       \
                                                              unsigned genotypes, const ClassRuns& runs,             \
                                                              std::uint32_t* out) {                                  \
    countQuadWith<RowLanes, true>(prefix, m, quad, stride, genotypes, runs, out);                                    \
  }                                                                                                                  \
  TARGET __attribute__((flatten)) static void countLanes(const std::uint64_t* const* prefix, unsigned m,             \
                                                         const unsigned* cells, const std::uint64_t* block,          \
                                                         std::uint64_t stride, const ClassRuns& runs,                \
                                                         unsigned classes, unsigned first, unsigned count,           \
                                                         unsigned rowCells, std::uint32_t* out) {                    \
    countLanesWith<RowLanes, 2>(prefix, m, cells, block, stride, runs, classes, first, count, rowCells, out);        \
  }                                                                                                                  \
  TARGET __attribute__((flatten)) static void countLaneMissing(const std::uint64_t* const* prefix, unsigned m,       \
                                                               const unsigned* cells, const std::uint64_t* plane,    \
                                                               const ClassRuns& runs, unsigned classes,              \
                                                               unsigned first, unsigned count, unsigned rowCells,    \
                                                               std::uint32_t* out) {                                 \
    countLanesWith<RowLanes, 1>(prefix, m, cells, plane, 0, runs, classes, first, count, rowCells, out);             \
  }                                                                                                                  \
  TARGET __attribute__((flatten)) static std::uint64_t countAnd(const std::uint64_t* a, const std::uint64_t* b,      \
                                                                std::uint64_t words) {                               \
    return countAndWith<Lanes>(a, b, words);                                                                         \
  }                                                                                                                  \
  TARGET __attribute__((flatten)) static std::uint64_t countWords(const std::uint64_t* a, std::uint64_t words) {     \
    return countWordsWith<Lanes>(a, words);                                                                          \
  }                                                                                                                  \
  TARGET __attribute__((flatten)) static void countFour(const std::uint64_t* cells, const std::uint64_t* masks,      \
                                                        unsigned count, std::uint64_t stride, std::uint32_t words,   \
                                                        std::uint32_t* out) {                                        \
    countFourWith<Lanes, maskVectorsPerPass<Lanes>()>(cells, masks, count, stride, words, out);                 \
  }

struct PortablePath {
  VARNOK_ENTRY_POINTS(, WordLanes<PortableBits>, WordLanes<PortableBits>)
};

#ifdef VARNOK_X86

struct PopcntPath {
  VARNOK_ENTRY_POINTS(VARNOK_POPCNT, WordLanes<BuiltinBits>, WordLanes<BuiltinBits>)
};

struct Avx2Path {
  VARNOK_ENTRY_POINTS(VARNOK_AVX2, Avx2Lanes, Avx2Lanes)
};

struct Avx512Path {
  VARNOK_ENTRY_POINTS(VARNOK_AVX512, Avx512Lanes, Avx512RowLanes)
};
#endif  // VARNOK_X86

template <class Path>
CountKernels countKernelsOf() {
  return {Path::countPlane,      Path::countAgainst, Path::countInterleaved, Path::countQuad,
          Path::countQuadByCell, Path::countLanes,   Path::countLaneMissing, Path::countAnd,
          Path::countWords,      Path::countFour};
}

}  // namespace

CountKernels portableCountKernels() { return countKernelsOf<PortablePath>(); }

#ifdef VARNOK_X86
CountKernels popcntCountKernels() { return countKernelsOf<PopcntPath>(); }
CountKernels avx2CountKernels() { return countKernelsOf<Avx2Path>(); }
CountKernels avx512CountKernels() { return countKernelsOf<Avx512Path>(); }
#endif

}  // namespace varnok
