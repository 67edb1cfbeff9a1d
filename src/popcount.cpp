#include "armadillo.h"
#include "popcount.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VARNOK_X86 1
#include <immintrin.h>
#endif

namespace varnok {
namespace {

#define VARNOK_INLINE inline __attribute__((always_inline))

// Bit-twiddling count, for processors without a popcount instruction.
struct PortableBits {
  static VARNOK_INLINE std::uint64_t count(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
    return (x * 0x0101010101010101ULL) >> 56;
  }
};

// Compiles to one POPCNT instruction inside a function built for it.
struct BuiltinBits {
  static VARNOK_INLINE std::uint64_t count(std::uint64_t x) { return __builtin_popcountll(x); }
};

template <class Bits>
VARNOK_INLINE void countPlaneWith(const std::uint64_t* plane, const ClassRuns& runs, std::uint32_t* out) {
  for (unsigned c = 0; c < kClasses; ++c) {
    const std::uint64_t* w = plane + runs.start[c];
    std::uint64_t n = 0;
    for (std::uint32_t i = 0; i < runs.words[c]; ++i) n += Bits::count(w[i]);
    out[c] = static_cast<std::uint32_t>(n);
  }
}

template <class Bits, unsigned H>
VARNOK_INLINE void countAgainstFixed(const std::uint64_t* const* prefix, unsigned m, const std::uint64_t* last,
                                     std::uint64_t stride, const ClassRuns& runs, std::uint32_t* out) {
  for (unsigned j = 0; j < m; ++j) {
    const std::uint64_t* p = prefix[j];
    for (unsigned c = 0; c < kClasses; ++c) {
      const std::uint32_t begin = runs.start[c], end = begin + runs.words[c];
      std::uint64_t n[H] = {};
      for (std::uint32_t i = begin; i < end; ++i) {
        for (unsigned h = 0; h < H; ++h) n[h] += Bits::count(p[i] & last[h * stride + i]);
      }
      for (unsigned h = 0; h < H; ++h) out[c * kCellStride + h * m + j] = static_cast<std::uint32_t>(n[h]);
    }
  }
}

template <class Bits>
VARNOK_INLINE void countAgainstWith(const std::uint64_t* const* prefix, unsigned m, const std::uint64_t* last,
                                    std::uint64_t stride, unsigned genotypes, const ClassRuns& runs,
                                    std::uint32_t* out) {
  if (genotypes == 3) countAgainstFixed<Bits, 3>(prefix, m, last, stride, runs, out);
  else countAgainstFixed<Bits, 2>(prefix, m, last, stride, runs, out);
}

template <class Bits>
VARNOK_INLINE std::uint64_t countAndWith(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t words) {
  std::uint64_t n = 0;
  for (std::uint64_t i = 0; i < words; ++i) n += Bits::count(a[i] & b[i]);
  return n;
}

template <class Bits>
VARNOK_INLINE std::uint64_t countWordsWith(const std::uint64_t* a, std::uint64_t words) {
  std::uint64_t n = 0;
  for (std::uint64_t i = 0; i < words; ++i) n += Bits::count(a[i]);
  return n;
}

// The cells whose cases (with "other") exceed t x controls are high risk;
// out: true positives, false positives, cases, controls. Counts and t x
// controls fit 32 signed bits (the caller checks |t| x N < 2^31).
VARNOK_INLINE void tallyWith(const std::uint32_t* cells, unsigned count, std::int32_t t, std::uint64_t* out) {
  const std::uint32_t* controls = cells + kControl * kCellStride;
  const std::uint32_t* cases = cells + kCase * kCellStride;
  const std::uint32_t* other = cells + kOther * kCellStride;
  std::uint64_t tp = 0, fp = 0, caseTotal = 0, controlTotal = 0;
  for (unsigned i = 0; i < count; ++i) {
    const std::int32_t bound = t * static_cast<std::int32_t>(controls[i]);
    const std::uint32_t high = -static_cast<std::uint32_t>(static_cast<std::int32_t>(cases[i] + other[i]) > bound);
    tp += cases[i] & high;
    fp += controls[i] & high;
    caseTotal += cases[i];
    controlTotal += controls[i];
  }
  out[0] = tp;
  out[1] = fp;
  out[2] = caseTotal;
  out[3] = controlTotal;
}

template <class Bits>
VARNOK_INLINE void countFourWith(const std::uint64_t* cells, const std::uint64_t* masks, unsigned count,
                                 std::uint32_t words, std::uint32_t* out) {
  const std::uint64_t w = words;
  const std::uint64_t *x0 = cells, *x1 = cells + w, *x2 = cells + 2 * w, *x3 = cells + 3 * w;
  for (unsigned r = 0; r < count; ++r) {
    const std::uint64_t* m = masks + r * w;
    std::uint64_t n0 = 0, n1 = 0, n2 = 0, n3 = 0;
    for (std::uint64_t i = 0; i < w; ++i) {
      const std::uint64_t y = m[i];
      n0 += Bits::count(x0[i] & y);
      n1 += Bits::count(x1[i] & y);
      n2 += Bits::count(x2[i] & y);
      n3 += Bits::count(x3[i] & y);
    }
    out[4 * r] = static_cast<std::uint32_t>(n0);
    out[4 * r + 1] = static_cast<std::uint32_t>(n1);
    out[4 * r + 2] = static_cast<std::uint32_t>(n2);
    out[4 * r + 3] = static_cast<std::uint32_t>(n3);
  }
}

void countFourPortable(const std::uint64_t* cells, const std::uint64_t* masks, unsigned count, std::uint32_t words,
                       std::uint32_t* out) {
  countFourWith<PortableBits>(cells, masks, count, words, out);
}

void deriveLastPortable(const std::uint32_t* total, const std::uint32_t* missed, unsigned m, std::uint32_t* cell) {
  if (missed) {
    for (unsigned j = 0; j < m; ++j) cell[2 * m + j] = total[j] - cell[j] - cell[m + j] - missed[j];
  } else {
    for (unsigned j = 0; j < m; ++j) cell[2 * m + j] = total[j] - cell[j] - cell[m + j];
  }
}

void tallyPortable(const std::uint32_t* cells, unsigned count, std::int32_t t, std::uint64_t* out) {
  tallyWith(cells, count, t, out);
}

void countPlanePortable(const std::uint64_t* plane, const ClassRuns& runs, std::uint32_t* out) {
  countPlaneWith<PortableBits>(plane, runs, out);
}
void countAgainstPortable(const std::uint64_t* const* prefix, unsigned m, const std::uint64_t* last,
                          std::uint64_t stride, unsigned genotypes, const ClassRuns& runs, std::uint32_t* out) {
  countAgainstWith<PortableBits>(prefix, m, last, stride, genotypes, runs, out);
}
std::uint64_t countAndPortable(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t words) {
  return countAndWith<PortableBits>(a, b, words);
}
std::uint64_t countWordsPortable(const std::uint64_t* a, std::uint64_t words) {
  return countWordsWith<PortableBits>(a, words);
}

#ifdef VARNOK_X86

__attribute__((target("popcnt"))) void countPlanePopcnt(const std::uint64_t* plane, const ClassRuns& runs,
                                                        std::uint32_t* out) {
  countPlaneWith<BuiltinBits>(plane, runs, out);
}
__attribute__((target("popcnt"))) void countAgainstPopcnt(const std::uint64_t* const* prefix, unsigned m,
                                                          const std::uint64_t* last, std::uint64_t stride,
                                                          unsigned genotypes, const ClassRuns& runs,
                                                          std::uint32_t* out) {
  countAgainstWith<BuiltinBits>(prefix, m, last, stride, genotypes, runs, out);
}
__attribute__((target("popcnt"))) std::uint64_t countAndPopcnt(const std::uint64_t* a, const std::uint64_t* b,
                                                               std::uint64_t words) {
  return countAndWith<BuiltinBits>(a, b, words);
}
__attribute__((target("popcnt"))) std::uint64_t countWordsPopcnt(const std::uint64_t* a, std::uint64_t words) {
  return countWordsWith<BuiltinBits>(a, words);
}

__attribute__((target("popcnt"))) void countFourPopcnt(const std::uint64_t* cells, const std::uint64_t* masks,
                                                       unsigned count, std::uint32_t words, std::uint32_t* out) {
  countFourWith<BuiltinBits>(cells, masks, count, words, out);
}

// AVX2: four words at a time, each byte counted by two nibble lookups, the
// bytes summed into four 64-bit lanes.
__attribute__((target("avx2,popcnt"))) static inline __m256i bytesCount(__m256i v) {
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                                         0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low = _mm256_set1_epi8(0x0f);
  const __m256i lo = _mm256_shuffle_epi8(table, _mm256_and_si256(v, low));
  const __m256i hi = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), low));
  return _mm256_add_epi8(lo, hi);
}

__attribute__((target("avx2,popcnt"))) static inline std::uint64_t laneSum(__m256i v) {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(s)) + static_cast<std::uint64_t>(_mm_extract_epi64(s, 1));
}

// Bytes may gather at most 31 rounds of counts (8 per round) before they are
// summed into the lanes.
constexpr std::uint64_t kByteRounds = 31;

__attribute__((target("avx2,popcnt"))) static inline std::uint64_t countAndAvx2(const std::uint64_t* a,
                                                                             const std::uint64_t* b,
                                                                             std::uint64_t words) {
  __m256i lanes = _mm256_setzero_si256();
  std::uint64_t i = 0;
  while (i + 4 <= words) {
    __m256i bytes = _mm256_setzero_si256();
    for (std::uint64_t r = 0; r < kByteRounds && i + 4 <= words; ++r, i += 4) {
      const __m256i x = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)));
      bytes = _mm256_add_epi8(bytes, bytesCount(x));
    }
    lanes = _mm256_add_epi64(lanes, _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
  }
  std::uint64_t n = laneSum(lanes);
  for (; i < words; ++i) n += __builtin_popcountll(a[i] & b[i]);
  return n;
}

__attribute__((target("avx2,popcnt"))) std::uint64_t countWordsAvx2(const std::uint64_t* a, std::uint64_t words) {
  __m256i lanes = _mm256_setzero_si256();
  std::uint64_t i = 0;
  while (i + 4 <= words) {
    __m256i bytes = _mm256_setzero_si256();
    for (std::uint64_t r = 0; r < kByteRounds && i + 4 <= words; ++r, i += 4) {
      bytes = _mm256_add_epi8(bytes, bytesCount(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i))));
    }
    lanes = _mm256_add_epi64(lanes, _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
  }
  std::uint64_t n = laneSum(lanes);
  for (; i < words; ++i) n += __builtin_popcountll(a[i]);
  return n;
}

__attribute__((target("avx2,popcnt"))) void countPlaneAvx2(const std::uint64_t* plane, const ClassRuns& runs,
                                                           std::uint32_t* out) {
  for (unsigned c = 0; c < kClasses; ++c) {
    out[c] = static_cast<std::uint32_t>(countWordsAvx2(plane + runs.start[c], runs.words[c]));
  }
}

// Lane k of the result: the sum of the four 64-bit lanes of vector k.
__attribute__((target("avx2,popcnt"))) static inline __m256i laneTotals(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i ab = _mm256_add_epi64(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
  const __m256i cd = _mm256_add_epi64(_mm256_unpacklo_epi64(c, d), _mm256_unpackhi_epi64(c, d));
  return _mm256_add_epi64(_mm256_permute2x128_si256(ab, cd, 0x20), _mm256_permute2x128_si256(ab, cd, 0x31));
}

// The first `count` (1 or more) of four 32-bit counts into out. A short
// group goes through a local copy: masked stores are slow on some processors.
__attribute__((target("avx2,popcnt"))) static inline void storeCounts(__m128i counts, unsigned count,
                                                                      std::uint32_t* out) {
  if (count >= 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), counts);
    return;
  }
  alignas(16) std::uint32_t n[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(n), counts);
  for (unsigned g = 0; g < count; ++g) out[g] = n[g];
}

// J prefix planes (J = 1 to 4) against one plane of the last SNP over one
// class run, each word of that plane loaded once; the J counts are summed
// across lanes together, which matters for the short runs of small samples.
template <unsigned J>
__attribute__((target("avx2,popcnt"))) inline __attribute__((always_inline)) void countGroupAvx2(
    const std::uint64_t* const* prefix, const std::uint64_t* plane, std::uint32_t begin, std::uint32_t end,
    std::uint32_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  // Separate variables, not arrays, so that they stay in registers.
  __m256i lanes0 = zero, lanes1 = zero, lanes2 = zero, lanes3 = zero;
  const std::uint64_t* p0 = prefix[0];
  const std::uint64_t* p1 = prefix[J > 1 ? 1 : 0];
  const std::uint64_t* p2 = prefix[J > 2 ? 2 : 0];
  const std::uint64_t* p3 = prefix[J > 3 ? 3 : 0];
  std::uint32_t i = begin;
  while (i + 4 <= end) {
    __m256i bytes0 = zero, bytes1 = zero, bytes2 = zero, bytes3 = zero;
    for (std::uint64_t r = 0; r < kByteRounds && i + 4 <= end; ++r, i += 4) {
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + i));
      bytes0 = _mm256_add_epi8(bytes0, bytesCount(_mm256_and_si256(y, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p0 + i)))));
      if (J > 1) bytes1 = _mm256_add_epi8(bytes1, bytesCount(_mm256_and_si256(y, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1 + i)))));
      if (J > 2) bytes2 = _mm256_add_epi8(bytes2, bytesCount(_mm256_and_si256(y, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p2 + i)))));
      if (J > 3) bytes3 = _mm256_add_epi8(bytes3, bytesCount(_mm256_and_si256(y, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p3 + i)))));
    }
    lanes0 = _mm256_add_epi64(lanes0, _mm256_sad_epu8(bytes0, zero));
    if (J > 1) lanes1 = _mm256_add_epi64(lanes1, _mm256_sad_epu8(bytes1, zero));
    if (J > 2) lanes2 = _mm256_add_epi64(lanes2, _mm256_sad_epu8(bytes2, zero));
    if (J > 3) lanes3 = _mm256_add_epi64(lanes3, _mm256_sad_epu8(bytes3, zero));
  }
  alignas(32) std::uint64_t n[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(n), laneTotals(lanes0, lanes1, lanes2, lanes3));
  for (; i < end; ++i) {
    const std::uint64_t y = plane[i];
    n[0] += __builtin_popcountll(p0[i] & y);
    if (J > 1) n[1] += __builtin_popcountll(p1[i] & y);
    if (J > 2) n[2] += __builtin_popcountll(p2[i] & y);
    if (J > 3) n[3] += __builtin_popcountll(p3[i] & y);
  }
  for (unsigned g = 0; g < J; ++g) out[g] = static_cast<std::uint32_t>(n[g]);
}

// Class by class and plane by plane of the last SNP, the prefix planes four
// at a time.
__attribute__((target("avx2,popcnt"))) void countAgainstAvx2(const std::uint64_t* const* prefix, unsigned m,
                                                             const std::uint64_t* last, std::uint64_t stride,
                                                             unsigned genotypes, const ClassRuns& runs,
                                                             std::uint32_t* out) {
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
      for (; j + 4 <= m; j += 4) countGroupAvx2<4>(prefix + j, plane, begin, end, row + j);
      switch (m - j) {
        case 3: countGroupAvx2<3>(prefix + j, plane, begin, end, row + j); break;
        case 2: countGroupAvx2<2>(prefix + j, plane, begin, end, row + j); break;
        case 1: countGroupAvx2<1>(prefix + j, plane, begin, end, row + j); break;
        default: break;
      }
    }
  }
}

// Prefix planes interleaved word by word (lane = prefix cell), V vectors of
// four cells: every word of the last SNP's plane is broadcast and counted
// against all cells at once, and each lane's byte counts sum straight into
// that cell's total, with no sums across lanes. For the many short class runs
// of orders 3 and 4 those sums cost more than the counting.
template <unsigned V>
__attribute__((target("avx2,popcnt"))) inline __attribute__((always_inline)) void countRunInterleaved(
    const std::uint64_t* interleaved, const std::uint64_t* plane, std::uint32_t begin, std::uint32_t end,
    unsigned m, std::uint32_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i lanes[V], bytes[V];
#pragma GCC unroll 8
  for (unsigned v = 0; v < V; ++v) lanes[v] = zero;
  std::uint32_t i = begin;
  while (i < end) {
    const std::uint32_t stop = end - i > kByteRounds ? i + kByteRounds : end;
#pragma GCC unroll 8
    for (unsigned v = 0; v < V; ++v) bytes[v] = zero;
    for (; i < stop; ++i) {
      const __m256i y = _mm256_set1_epi64x(static_cast<long long>(plane[i]));
      const __m256i* row = reinterpret_cast<const __m256i*>(interleaved + static_cast<std::uint64_t>(i) * 4 * V);
#pragma GCC unroll 8
      for (unsigned v = 0; v < V; ++v) {
        bytes[v] = _mm256_add_epi8(bytes[v], bytesCount(_mm256_and_si256(y, _mm256_load_si256(row + v))));
      }
    }
#pragma GCC unroll 8
    for (unsigned v = 0; v < V; ++v) lanes[v] = _mm256_add_epi64(lanes[v], _mm256_sad_epu8(bytes[v], zero));
  }
  // Counts are below 2^32: the low halves of the 64-bit lanes.
  const __m256i low = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  for (unsigned v = 0; v < V; ++v) {
    const __m128i narrow = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(lanes[v], low));
    storeCounts(narrow, m - 4 * v, out + 4 * v);
  }
}

template <unsigned V>
__attribute__((target("avx2,popcnt"))) void countInterleavedFixed(const std::uint64_t* interleaved, unsigned m,
                                                                 const std::uint64_t* last, std::uint64_t stride,
                                                                 unsigned genotypes, const ClassRuns& runs,
                                                                 std::uint32_t* out) {
  for (unsigned c = 0; c < kClasses; ++c) {
    std::uint32_t* cell = out + c * kCellStride;
    const std::uint32_t begin = runs.start[c], end = begin + runs.words[c];
    for (unsigned h = 0; h < genotypes; ++h) {
      countRunInterleaved<V>(interleaved, last + h * stride, begin, end, m, cell + h * m);
    }
  }
}

__attribute__((target("avx2,popcnt"))) void countInterleavedAvx2(const std::uint64_t* interleaved, unsigned m,
                                                                 const std::uint64_t* last, std::uint64_t stride,
                                                                 unsigned genotypes, const ClassRuns& runs,
                                                                 std::uint32_t* out) {
  switch ((m + 3) / 4) {
    case 1: countInterleavedFixed<1>(interleaved, m, last, stride, genotypes, runs, out); break;
    case 2: countInterleavedFixed<2>(interleaved, m, last, stride, genotypes, runs, out); break;
    case 3: countInterleavedFixed<3>(interleaved, m, last, stride, genotypes, runs, out); break;
    case 4: countInterleavedFixed<4>(interleaved, m, last, stride, genotypes, runs, out); break;
    case 5: countInterleavedFixed<5>(interleaved, m, last, stride, genotypes, runs, out); break;
    case 6: countInterleavedFixed<6>(interleaved, m, last, stride, genotypes, runs, out); break;
    default: countInterleavedFixed<7>(interleaved, m, last, stride, genotypes, runs, out); break;
  }
}

// One prefix word broadcast against the same word of four last SNPs (lane
// = SNP): the byte counts of lane l sum straight into SNP l's count of the
// cell, so pairs need no sums across lanes either. Cell h x M + j pairs
// prefix plane j with genotype h of the last SNPs.
template <unsigned M, unsigned H>
__attribute__((target("avx2,popcnt"))) void countQuadFixed(const std::uint64_t* const* prefix,
                                                           const std::uint64_t* quad, std::uint64_t stride,
                                                           const ClassRuns& runs, std::uint32_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  for (unsigned c = 0; c < kClasses; ++c) {
    const std::uint32_t begin = runs.start[c], end = begin + runs.words[c];
    __m256i lanes[M * H], bytes[M * H];
#pragma GCC unroll 9
    for (unsigned k = 0; k < M * H; ++k) lanes[k] = zero;
    std::uint32_t i = begin;
    while (i < end) {
      const std::uint32_t stop = end - i > kByteRounds ? i + kByteRounds : end;
#pragma GCC unroll 9
      for (unsigned k = 0; k < M * H; ++k) bytes[k] = zero;
      for (; i < stop; ++i) {
        __m256i y[H];
#pragma GCC unroll 3
        for (unsigned h = 0; h < H; ++h) {
          y[h] = _mm256_load_si256(reinterpret_cast<const __m256i*>(quad + h * stride + 4 * static_cast<std::uint64_t>(i)));
        }
#pragma GCC unroll 3
        for (unsigned j = 0; j < M; ++j) {
          const __m256i p = _mm256_set1_epi64x(static_cast<long long>(prefix[j][i]));
#pragma GCC unroll 3
          for (unsigned h = 0; h < H; ++h) {
            bytes[h * M + j] = _mm256_add_epi8(bytes[h * M + j], bytesCount(_mm256_and_si256(p, y[h])));
          }
        }
      }
#pragma GCC unroll 9
      for (unsigned k = 0; k < M * H; ++k) lanes[k] = _mm256_add_epi64(lanes[k], _mm256_sad_epu8(bytes[k], zero));
    }
    for (unsigned k = 0; k < M * H; ++k) {
      alignas(32) std::uint64_t n[4];
      _mm256_store_si256(reinterpret_cast<__m256i*>(n), lanes[k]);
      for (unsigned l = 0; l < 4; ++l) out[l * kLaneCells + c * kCellStride + k] = static_cast<std::uint32_t>(n[l]);
    }
  }
}

__attribute__((target("avx2,popcnt"))) void countQuadAvx2(const std::uint64_t* const* prefix, unsigned m,
                                                          const std::uint64_t* quad, std::uint64_t stride,
                                                          unsigned genotypes, const ClassRuns& runs,
                                                          std::uint32_t* out) {
  const bool all = genotypes == 3;
  switch (m) {
    case 1: all ? countQuadFixed<1, 3>(prefix, quad, stride, runs, out) : countQuadFixed<1, 2>(prefix, quad, stride, runs, out); break;
    case 2: all ? countQuadFixed<2, 3>(prefix, quad, stride, runs, out) : countQuadFixed<2, 2>(prefix, quad, stride, runs, out); break;
    case 3: all ? countQuadFixed<3, 3>(prefix, quad, stride, runs, out) : countQuadFixed<3, 2>(prefix, quad, stride, runs, out); break;
    default: break;  // no live prefix cell: nothing to count
  }
}

// Eight cells at a time; the last lanes past `count` load as empty cells,
// which are never high risk and add nothing.
__attribute__((target("avx2,popcnt"))) void tallyAvx2(const std::uint32_t* cells, unsigned count, std::int32_t t,
                                                      std::uint64_t* out) {
  const std::int32_t* controls = reinterpret_cast<const std::int32_t*>(cells + kControl * kCellStride);
  const std::int32_t* cases = reinterpret_cast<const std::int32_t*>(cells + kCase * kCellStride);
  const std::int32_t* other = reinterpret_cast<const std::int32_t*>(cells + kOther * kCellStride);
  const __m256i tv = _mm256_set1_epi32(t);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i tp = _mm256_setzero_si256(), fp = tp, caseTotal = tp, controlTotal = tp;
  for (unsigned i = 0; i < count; i += 8) {
    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(count - i)), lane);
    const __m256i n = _mm256_maskload_epi32(controls + i, inside);
    const __m256i k = _mm256_maskload_epi32(cases + i, inside);
    const __m256i o = _mm256_maskload_epi32(other + i, inside);
    const __m256i high = _mm256_cmpgt_epi32(_mm256_add_epi32(k, o), _mm256_mullo_epi32(tv, n));
    tp = _mm256_add_epi32(tp, _mm256_and_si256(k, high));
    fp = _mm256_add_epi32(fp, _mm256_and_si256(n, high));
    caseTotal = _mm256_add_epi32(caseTotal, k);
    controlTotal = _mm256_add_epi32(controlTotal, n);
  }
  // Every sum is at most N < 2^31, so 32-bit lanes cannot overflow. The four
  // sums side by side: true positives, false positives, cases, controls.
  const __m256i pairs = _mm256_hadd_epi32(_mm256_hadd_epi32(tp, fp), _mm256_hadd_epi32(caseTotal, controlTotal));
  const __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
  const __m256i wide = _mm256_cvtepu32_epi64(sums);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), wide);
}

// Eight prefix cells at a time, the lanes past m left alone.
__attribute__((target("avx2,popcnt"))) void deriveLastAvx2(const std::uint32_t* total, const std::uint32_t* missed,
                                                           unsigned m, std::uint32_t* cell) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const int* t = reinterpret_cast<const int*>(total);
  int* c = reinterpret_cast<int*>(cell);
  for (unsigned j = 0; j < m; j += 8) {
    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(m - j)), lane);
    __m256i rest = _mm256_sub_epi32(_mm256_maskload_epi32(t + j, inside), _mm256_maskload_epi32(c + j, inside));
    rest = _mm256_sub_epi32(rest, _mm256_maskload_epi32(c + m + j, inside));
    if (missed) rest = _mm256_sub_epi32(rest, _mm256_maskload_epi32(reinterpret_cast<const int*>(missed) + j, inside));
    _mm256_maskstore_epi32(c + 2 * m + j, inside, rest);
  }
}

// Each mask's words loaded once and counted against the four cell planes;
// the four lane sets are summed across lanes together.
__attribute__((target("avx2,popcnt"))) void countFourAvx2(const std::uint64_t* cells, const std::uint64_t* masks,
                                                          unsigned count, std::uint32_t words, std::uint32_t* out) {
  const std::uint64_t w = words;
  const std::uint64_t *x0 = cells, *x1 = cells + w, *x2 = cells + 2 * w, *x3 = cells + 3 * w;
  const __m256i zero = _mm256_setzero_si256();
  const std::uint64_t whole = w / 4 * 4;
  for (unsigned r = 0; r < count; ++r) {
    const std::uint64_t* m = masks + r * w;
    __m256i lanes0 = zero, lanes1 = zero, lanes2 = zero, lanes3 = zero;
    std::uint64_t i = 0;
    while (i < whole) {
      const std::uint64_t stop = whole - i > 4 * kByteRounds ? i + 4 * kByteRounds : whole;
      __m256i bytes0 = zero, bytes1 = zero, bytes2 = zero, bytes3 = zero;
      for (; i < stop; i += 4) {
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + i));
        bytes0 = _mm256_add_epi8(bytes0, bytesCount(_mm256_and_si256(y, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x0 + i)))));
        bytes1 = _mm256_add_epi8(bytes1, bytesCount(_mm256_and_si256(y, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x1 + i)))));
        bytes2 = _mm256_add_epi8(bytes2, bytesCount(_mm256_and_si256(y, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x2 + i)))));
        bytes3 = _mm256_add_epi8(bytes3, bytesCount(_mm256_and_si256(y, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x3 + i)))));
      }
      lanes0 = _mm256_add_epi64(lanes0, _mm256_sad_epu8(bytes0, zero));
      lanes1 = _mm256_add_epi64(lanes1, _mm256_sad_epu8(bytes1, zero));
      lanes2 = _mm256_add_epi64(lanes2, _mm256_sad_epu8(bytes2, zero));
      lanes3 = _mm256_add_epi64(lanes3, _mm256_sad_epu8(bytes3, zero));
    }
    alignas(32) std::uint64_t n[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(n), laneTotals(lanes0, lanes1, lanes2, lanes3));
    for (; i < w; ++i) {
      const std::uint64_t y = m[i];
      n[0] += __builtin_popcountll(x0[i] & y);
      n[1] += __builtin_popcountll(x1[i] & y);
      n[2] += __builtin_popcountll(x2[i] & y);
      n[3] += __builtin_popcountll(x3[i] & y);
    }
    for (unsigned k = 0; k < 4; ++k) out[4 * r + k] = static_cast<std::uint32_t>(n[k]);
  }
}

#endif  // VARNOK_X86

}  // namespace

MaskedCounter maskedCounter(CpuPath path) {
#ifdef VARNOK_X86
  if (path == CpuPath::Avx2) return {countFourAvx2};
  if (path == CpuPath::Baseline && cpuFeatures().popcnt) return {countFourPopcnt};
#else
  (void)path;
#endif
  return {countFourPortable};
}

CellCounter cellCounter(CpuPath path) {
#ifdef VARNOK_X86
  if (path == CpuPath::Avx2) return {countPlaneAvx2, countAgainstAvx2, countInterleavedAvx2, countQuadAvx2, tallyAvx2, deriveLastAvx2, countAndAvx2, countWordsAvx2};
  // The baseline path uses the popcount instruction only where it exists.
  if (path == CpuPath::Baseline && cpuFeatures().popcnt) {
    return {countPlanePopcnt, countAgainstPopcnt, nullptr, nullptr, tallyPortable, deriveLastPortable, countAndPopcnt, countWordsPopcnt};
  }
#else
  (void)path;
#endif
  return {countPlanePortable, countAgainstPortable, nullptr, nullptr, tallyPortable, deriveLastPortable, countAndPortable, countWordsPortable};
}

}  // namespace varnok
