// Counting set bits of bit planes, on every CPU path. Each kernel is written
// once over a lane policy (how many words a vector holds, how their bits are
// counted and how the counts are summed), and each path's entry points inline
// a whole kernel into one function built for that path's instructions.
#include <algorithm>
#include <type_traits>

#include "derived_cells.h"
#include "popcount.h"

#ifdef VARNOK_X86
#include <immintrin.h>
#endif

namespace varnok {
namespace {

// Bit-twiddling count, for processors without a popcount instruction.
struct PortableBits {
  static std::uint64_t count(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
    return (x * 0x0101010101010101ULL) >> 56;
  }
};

// Compiles to one POPCNT instruction inside a function built for it.
struct BuiltinBits {
  static std::uint64_t count(std::uint64_t x) { return __builtin_popcountll(x); }
};

// The lane policies. A vector V holds `width` words; `add` and `addAnd`
// count the set bits of a vector (of x AND y) into partial counts, which
// take at most `rounds` adds before `fold` sums them into 64-bit lane sums.
// Words past the last whole vector of a run are counted by Tail, one by one.
// Operations write their result through their first argument and take
// vectors by reference, so no function built without the vector unit takes
// or returns one by value; everything is inlined into the entry points.
//
// Runs of words need load, clear, add, addAnd, fold and totals<J> (the
// totals of J lane sums); rows of four words (interleaved prefix planes, SNP
// quads) need loadAligned, broadcast, clear, addAnd, fold, lanes (every lane
// sum) and storeLow (the first lanes as 32-bit counts), and a width that
// divides four; blocks of kLanes last SNPs need those and storeLanes (a row
// of kLanes lane sums as 32-bit counts).

// One word per lane: the portable and POPCNT paths. 64-bit counts never need
// folding mid-run.
template <class Bits>
struct WordLanes {
  using V = std::uint64_t;
  using Sum = std::uint64_t;
  using Tail = Bits;
  static constexpr unsigned width = 1;
  static constexpr std::uint32_t rounds = 0xffffffffu;
  static constexpr unsigned registers = 0;  // sums of one genotype at a time
  static constexpr bool wideQuads = false;
  static constexpr bool wideRows = false;
  static void load(V& v, const std::uint64_t* p) { v = *p; }
  static void loadAligned(V& v, const std::uint64_t* p) { v = *p; }
  static void broadcast(V& v, std::uint64_t word) { v = word; }
  static void clear(Sum& s) { s = 0; }
  static void add(Sum& n, const V& x) { n += Bits::count(x); }
  static void addAnd(Sum& n, const V& x, const V& y) { n += Bits::count(x & y); }
  static void fold(Sum& s, const Sum& n) { s += n; }
  template <unsigned J>
  static void totals(std::uint64_t* n, const Sum* s) {
    for (unsigned g = 0; g < J; ++g) n[g] = s[g];
  }
  static void lanes(std::uint64_t* n, const Sum& s) { n[0] = s; }
  static void storeLow(std::uint32_t* out, const Sum& s, unsigned) { out[0] = static_cast<std::uint32_t>(s); }
  // A row of kLanes sums (one per vector) as 32-bit counts.
  static void storeLanes(std::uint32_t* out, const Sum* s) {
    for (unsigned l = 0; l < kLanes; ++l) out[l] = static_cast<std::uint32_t>(s[l]);
  }
};

#ifdef VARNOK_X86

#define VARNOK_POPCNT __attribute__((target("popcnt")))
#define VARNOK_AVX2 __attribute__((target("avx2,popcnt")))
#define VARNOK_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vpopcntdq,avx2,popcnt")))

// AVX2: four words per vector, each byte counted by two nibble lookups; the
// byte counts are summed into the four 64-bit lanes before they can
// overflow, which is cheaper than summing every round.
struct Avx2Lanes {
  using V = __m256i;
  using Sum = __m256i;
  using Tail = BuiltinBits;
  static constexpr unsigned width = 4;
  // Bytes may gather at most 31 rounds of counts (8 per round).
  static constexpr std::uint32_t rounds = 31;
  static constexpr unsigned registers = 4;  // of the 16: two genotypes of eight cells, or three of four
  static constexpr bool wideQuads = false;
  static constexpr bool wideRows = false;
  VARNOK_AVX2 static void load(V& v, const std::uint64_t* p) {
    v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  VARNOK_AVX2 static void loadAligned(V& v, const std::uint64_t* p) {
    v = _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
  }
  VARNOK_AVX2 static void broadcast(V& v, std::uint64_t word) { v = _mm256_set1_epi64x(static_cast<long long>(word)); }
  VARNOK_AVX2 static void clear(Sum& s) { s = _mm256_setzero_si256(); }
  VARNOK_AVX2 static void add(Sum& bytes, const V& x) { bytes = _mm256_add_epi8(bytes, bytesCount(x)); }
  VARNOK_AVX2 static void addAnd(Sum& bytes, const V& x, const V& y) {
    bytes = _mm256_add_epi8(bytes, bytesCount(_mm256_and_si256(x, y)));
  }
  VARNOK_AVX2 static void fold(Sum& s, const Sum& bytes) {
    s = _mm256_add_epi64(s, _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
  }
  // Up to four sums across their lanes together, which matters for the short
  // class runs of small samples.
  template <unsigned J>
  VARNOK_AVX2 static void totals(std::uint64_t* n, const Sum* s) {
    if (J == 1) {
      const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(s[0]), _mm256_extracti128_si256(s[0], 1));
      n[0] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(h)) + static_cast<std::uint64_t>(_mm_extract_epi64(h, 1));
      return;
    }
    const __m256i zero = _mm256_setzero_si256();
    // The sums past J are zero (the indices stay inside s for every J).
    const __m256i a = s[0], b = J > 1 ? s[1 % J] : zero, c = J > 2 ? s[2 % J] : zero, d = J > 3 ? s[3 % J] : zero;
    const __m256i ab = _mm256_add_epi64(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
    const __m256i cd = _mm256_add_epi64(_mm256_unpacklo_epi64(c, d), _mm256_unpackhi_epi64(c, d));
    alignas(32) std::uint64_t t[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(t),
                       _mm256_add_epi64(_mm256_permute2x128_si256(ab, cd, 0x20), _mm256_permute2x128_si256(ab, cd, 0x31)));
    for (unsigned g = 0; g < J; ++g) n[g] = t[g];
  }
  VARNOK_AVX2 static void lanes(std::uint64_t* n, const Sum& s) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(n), s); }
  // Counts are below 2^32: the low halves of the 64-bit lanes. A short group
  // goes through a local copy: masked stores are slow on some processors.
  VARNOK_AVX2 static void storeLow(std::uint32_t* out, const Sum& s, unsigned count) {
    const __m128i narrow = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(s, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    if (count >= 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), narrow);
      return;
    }
    alignas(16) std::uint32_t n[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(n), narrow);
    for (unsigned g = 0; g < count; ++g) out[g] = n[g];
  }

  // A row of eight sums (two vectors) as 32-bit counts in one store, so the
  // row's loads that follow take it straight from the store.
  VARNOK_AVX2 static void storeLanes(std::uint32_t* out, const Sum* s) {
    static_assert(kLanes == 8, "two vectors hold one row of lanes");
    const __m256i low = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m256i a = _mm256_permutevar8x32_epi32(s[0], low), b = _mm256_permutevar8x32_epi32(s[1], low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_blend_epi32(a, b, 0xf0));
  }

private:
  VARNOK_AVX2 static __m256i bytesCount(__m256i v) {
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                                           0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_set1_epi8(0x0f);
    const __m256i lo = _mm256_shuffle_epi8(table, _mm256_and_si256(v, low));
    const __m256i hi = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), low));
    return _mm256_add_epi8(lo, hi);
  }
};

// AVX-512 on rows of four words (the interleaved layouts): the AVX2 vectors,
// counted by VPOPCNTQ straight into the 64-bit lanes.
struct Avx512RowLanes : Avx2Lanes {
  static constexpr std::uint32_t rounds = 0xffffffffu;
  static constexpr unsigned registers = 28;  // of the 32 vector registers
  VARNOK_AVX512 static void add(Sum& s, const V& x) { s = _mm256_add_epi64(s, _mm256_popcnt_epi64(x)); }
  VARNOK_AVX512 static void addAnd(Sum& s, const V& x, const V& y) {
    s = _mm256_add_epi64(s, _mm256_popcnt_epi64(_mm256_and_si256(x, y)));
  }
  VARNOK_AVX512 static void fold(Sum& s, const Sum& n) { s = _mm256_add_epi64(s, n); }

  // SNP quads two words at a time: word i of the four lanes in the low half
  // of a 512-bit vector, word i + 1 in the high half; a lone last word
  // fills the low half only.
  static constexpr bool wideQuads = true;
  using Wide = __m512i;
  VARNOK_AVX512 static void clearWide(Wide& s) { s = _mm512_setzero_si512(); }
  VARNOK_AVX512 static void loadTwo(Wide& v, const std::uint64_t* p) { v = _mm512_loadu_si512(p); }
  VARNOK_AVX512 static void loadOne(Wide& v, const std::uint64_t* p) { v = _mm512_maskz_loadu_epi64(0x0f, p); }
  VARNOK_AVX512 static void broadcastTwo(Wide& v, const std::uint64_t* p) {
    const __m512i halves = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    v = _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 0, 0, 0, 1, 1, 1, 1), halves);
  }
  VARNOK_AVX512 static void broadcastOne(Wide& v, std::uint64_t word) {
    v = _mm512_maskz_set1_epi64(0x0f, static_cast<long long>(word));
  }
  VARNOK_AVX512 static void addAndWide(Wide& s, const Wide& x, const Wide& y) {
    s = _mm512_add_epi64(s, _mm512_popcnt_epi64(_mm512_and_si512(x, y)));
  }
  // Interleaved rows eight words at a time (wideRows), a last four as above.
  static constexpr bool wideRows = true;
  VARNOK_AVX512 static void broadcastWide(Wide& v, std::uint64_t word) {
    v = _mm512_set1_epi64(static_cast<long long>(word));
  }
  // Counts are below 2^32: the low halves of the eight 64-bit lanes, the
  // first `count` of them.
  VARNOK_AVX512 static void storeLowWide(std::uint32_t* out, const Wide& s, unsigned count) {
    const __mmask8 first = count >= 8 ? static_cast<__mmask8>(0xff) : static_cast<__mmask8>((1u << count) - 1);
    _mm256_mask_storeu_epi32(out, first, _mm512_cvtepi64_epi32(s));
  }
  // A row of eight sums in one plain store.
  VARNOK_AVX512 static void storeLanesWide(std::uint32_t* out, const Wide& s) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi64_epi32(s));
  }
  // A short group by a masked store too: the AVX-512 masks store fast.
  VARNOK_AVX512 static void storeLow(std::uint32_t* out, const Sum& s, unsigned count) {
    const __mmask8 first = count >= 4 ? static_cast<__mmask8>(0x0f) : static_cast<__mmask8>((1u << count) - 1);
    _mm_mask_storeu_epi32(out, first, _mm256_cvtepi64_epi32(s));
  }
  // The four lanes' sums, both halves added.
  VARNOK_AVX512 static void wideLanes(std::uint64_t* n, const Wide& s) {
    const __m256i sum = _mm256_add_epi64(_mm512_castsi512_si256(s), _mm512_extracti64x4_epi64(s, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(n), sum);
  }
};

// AVX-512 on runs of words: eight words per vector, counted by VPOPCNTQ.
struct Avx512Lanes {
  using V = __m512i;
  using Sum = __m512i;
  using Tail = BuiltinBits;
  static constexpr unsigned width = 8;
  static constexpr std::uint32_t rounds = 0xffffffffu;
  VARNOK_AVX512 static void load(V& v, const std::uint64_t* p) { v = _mm512_loadu_si512(p); }
  VARNOK_AVX512 static void clear(Sum& s) { s = _mm512_setzero_si512(); }
  VARNOK_AVX512 static void add(Sum& s, const V& x) { s = _mm512_add_epi64(s, _mm512_popcnt_epi64(x)); }
  VARNOK_AVX512 static void addAnd(Sum& s, const V& x, const V& y) {
    s = _mm512_add_epi64(s, _mm512_popcnt_epi64(_mm512_and_si512(x, y)));
  }
  VARNOK_AVX512 static void fold(Sum& s, const Sum& n) { s = _mm512_add_epi64(s, n); }
  // The two halves of each sum added, then summed across as AVX2 does. (The
  // zero-masked extracts keep GCC 12 from warning of its own headers.)
  template <unsigned J>
  VARNOK_AVX512 static void totals(std::uint64_t* n, const Sum* s) {
    __m256i halves[J];
#pragma GCC unroll 4
    for (unsigned g = 0; g < J; ++g) {
      halves[g] = _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xff, s[g], 0), _mm512_maskz_extracti64x4_epi64(0xff, s[g], 1));
    }
    Avx2Lanes::totals<J>(n, halves);
  }
};

#endif  // VARNOK_X86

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
void countFourWith(const std::uint64_t* cells, const std::uint64_t* masks, unsigned count, std::uint64_t stride,
                   std::uint32_t words, std::uint32_t* out) {
  constexpr unsigned W = L::width;
  const std::uint64_t w = words;
  for (unsigned first = 0; first < count; first += V * W) {
    typename L::Sum sum[V][4], part[V][4];
#pragma GCC unroll 2
    for (unsigned v = 0; v < V; ++v) {
#pragma GCC unroll 4
      for (unsigned k = 0; k < 4; ++k) L::clear(sum[v][k]);
    }
    for (std::uint64_t i = 0; i < w;) {
      const std::uint64_t stop = w - i > L::rounds ? i + L::rounds : w;
#pragma GCC unroll 2
      for (unsigned v = 0; v < V; ++v) {
#pragma GCC unroll 4
        for (unsigned k = 0; k < 4; ++k) L::clear(part[v][k]);
      }
      for (; i < stop; ++i) {
        typename L::V m[V], c;
#pragma GCC unroll 2
        for (unsigned v = 0; v < V; ++v) L::load(m[v], masks + i * stride + first + v * W);
#pragma GCC unroll 4
        for (unsigned k = 0; k < 4; ++k) {
          L::broadcast(c, cells[k * w + i]);
#pragma GCC unroll 2
          for (unsigned v = 0; v < V; ++v) L::addAnd(part[v][k], m[v], c);
        }
      }
#pragma GCC unroll 2
      for (unsigned v = 0; v < V; ++v) {
#pragma GCC unroll 4
        for (unsigned k = 0; k < 4; ++k) L::fold(sum[v][k], part[v][k]);
      }
    }
#pragma GCC unroll 2
    for (unsigned v = 0; v < V; ++v) {
      const unsigned at = first + v * W;
      if (at >= count) break;
#pragma GCC unroll 4
      for (unsigned k = 0; k < 4; ++k) L::storeLow(out + k * count + at, sum[v][k], count - at);
    }
  }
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
    countFourWith<RowLanes, (RowLanes::registers >= 16 ? 2 : 1)>(cells, masks, count, stride, words, out);           \
  }

// The cells high risk by the cut (see CellCut).
inline bool highByCut(std::uint32_t n, std::uint32_t k, std::uint32_t o, const CellCut& cut) {
  return cut.b * static_cast<std::int32_t>(k + o) + cut.tie > cut.a * static_cast<std::int32_t>(n);
}

void tallyPortable(const std::uint32_t* cells, unsigned count, const CellCut& cut, std::uint64_t* out) {
  const std::uint32_t* controls = cells + kControl * kCellStride;
  const std::uint32_t* cases = cells + kCase * kCellStride;
  const std::uint32_t* other = cells + kOther * kCellStride;
  std::uint64_t tp = 0, fp = 0, caseTotal = 0, controlTotal = 0;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint32_t high = -static_cast<std::uint32_t>(highByCut(controls[i], cases[i], other[i], cut));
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

// One pair's tally, cell by cell, with the operations of tallyPortable.
struct PairTally {
  std::uint32_t tp = 0, fp = 0, cases = 0, controls = 0;
  void add(std::uint32_t n, std::uint32_t k, std::uint32_t o, const CellCut& cut) {
    const std::uint32_t high = -static_cast<std::uint32_t>(highByCut(n, k, o, cut));
    tp += k & high;
    fp += n & high;
    cases += k;
    controls += n;
  }
  void store(unsigned lane, std::int32_t* out) const {
    out[lane] = static_cast<std::int32_t>(tp);
    out[4 + lane] = static_cast<std::int32_t>(fp);
    out[8 + lane] = static_cast<std::int32_t>(cases);
    out[12 + lane] = static_cast<std::int32_t>(controls);
  }
};

// The tallies of the four pairs of a quad from cells laid out cell by cell
// (see countQuadByCell).
void tallyQuadPortable(const std::uint32_t* cells, unsigned count, const CellCut& cut, std::int32_t* out) {
  for (unsigned l = 0; l < 4; ++l) {
    PairTally sums;
    for (unsigned i = 0; i < count; ++i) {
      sums.add(cells[(kControl * kCellStride + i) * 4 + l], cells[(kCase * kCellStride + i) * 4 + l],
               cells[(kOther * kCellStride + i) * 4 + l], cut);
    }
    sums.store(l, out);
  }
}

// Lane l of a quad's few cells (laid out as countQuadByCell lays them) and
// its margins (see tallyFewQuad): class c's nine cells, prefix genotype x and
// last genotype h at n[c][x][h].
inline void fewPairCells(const std::uint32_t* counted, const std::uint32_t* last, const std::uint32_t* prefix,
                         unsigned l, std::uint32_t n[2][3][3]) {
  for (unsigned c = 0; c < 2; ++c) {
    for (unsigned w = 0; w < 2; ++w) {
      for (unsigned u = 0; u < 2; ++u) n[c][u][w] = counted[(c * kCellStride + 2 * w + u) * 4 + l];
      n[c][2][w] = last[(2 * c + w) * 4 + l] - n[c][0][w] - n[c][1][w];
    }
    for (unsigned x = 0; x < 3; ++x) n[c][x][2] = prefix[(3 * c + x) * 4 + l] - n[c][x][0] - n[c][x][1];
  }
}

void tallyFewQuadPortable(const std::uint32_t* counted, const std::uint32_t* last, const std::uint32_t* prefix,
                          const CellCut& cut, std::int32_t* out) {
  for (unsigned l = 0; l < 4; ++l) {
    std::uint32_t n[2][3][3];
    fewPairCells(counted, last, prefix, l, n);
    PairTally sums;
    for (unsigned x = 0; x < 3; ++x) {
      for (unsigned h = 0; h < 3; ++h) sums.add(n[kControl][x][h], n[kCase][x][h], 0, cut);
    }
    sums.store(l, out);
  }
}

void deriveLastPortable(const std::uint32_t* total, const std::uint32_t* missed, unsigned m, std::uint32_t* cell) {
  if (missed) {
    for (unsigned j = 0; j < m; ++j) cell[2 * m + j] = total[j] - cell[j] - cell[m + j] - missed[j];
  } else {
    for (unsigned j = 0; j < m; ++j) cell[2 * m + j] = total[j] - cell[j] - cell[m + j];
  }
}

// Lanes of combinations side by side, one vector of 32-bit cells per prefix
// cell: GCC's generic vectors, which each path builds with its own
// instructions. Every lane block (cells, missed calls, lower tables) is
// 32-byte aligned.
typedef std::uint32_t LaneCells __attribute__((vector_size(4 * kLanes), may_alias));
typedef std::int32_t LaneSigned __attribute__((vector_size(4 * kLanes), may_alias));

template <unsigned L>
inline __attribute__((always_inline)) void deriveLanesOf(std::uint32_t* cells, const std::uint32_t* const* lower,
                                                         unsigned classes) {
  constexpr unsigned lowerCells = cellsOf(L - 1);
  for (unsigned c = 0; c < classes; ++c) {
#pragma GCC unroll 2
    for (unsigned w = 0; w < 2; ++w) {
      const LaneCells* rows[L];
#pragma GCC unroll 3
      for (unsigned i = 0; i < L; ++i) {
        rows[i] = reinterpret_cast<const LaneCells*>(lower[i]) + (c * 2 + w) * lowerCells;
      }
      DeriveFromLower<L>::run(reinterpret_cast<LaneCells*>(cells + laneCell(c, w, 0)), rows);
    }
  }
}

inline __attribute__((always_inline)) void deriveLanesWith(std::uint32_t* cells, unsigned length,
                                                           const std::uint32_t* const* lower, unsigned classes) {
  if (length == 2) deriveLanesOf<2>(cells, lower, classes);
  else deriveLanesOf<3>(cells, lower, classes);
}

// The operations of tallyPortable, lane by lane: 32-bit counts, the label
// by the cut's signed comparison (its products wrap as the scalar ones
// would, and never do for the cuts RiskRule gives).
template <bool Other, bool Missed>
inline __attribute__((always_inline)) void tallyLanesOf(const std::uint32_t* cells, unsigned prefixCells,
                                                        const std::uint32_t* totals, const std::uint32_t* missed,
                                                        const CellCut& cut, std::int32_t* out) {
  // Vectors pass by reference only: no function built without the vector
  // unit takes or returns one by value.
  const auto at = [cells](unsigned c, unsigned w, unsigned x) {
    return reinterpret_cast<const LaneCells*>(cells + laneCell(c, w, x));
  };
  const LaneCells zero = {};
  const LaneCells av = zero + static_cast<std::uint32_t>(cut.a), bv = zero + static_cast<std::uint32_t>(cut.b);
  const LaneCells tieV = zero + static_cast<std::uint32_t>(cut.tie);
  // The cases and controls of a lane's cells: the prefix cells' totals less
  // those missing at its last SNP, the same sums as cell by cell.
  std::uint32_t cases = 0, controls = 0;
  for (unsigned x = 0; x < prefixCells; ++x) {
    cases += totals[kCase * kMaxPrefixCells + x];
    controls += totals[kControl * kMaxPrefixCells + x];
  }
  LaneCells tp = zero, fp = zero, caseTotal = zero + cases, controlTotal = zero + controls;
  const auto add = [&](const LaneCells& n, const LaneCells& k, const LaneCells& o) {
    const LaneCells high = reinterpret_cast<LaneCells>(reinterpret_cast<LaneSigned>(bv * (k + o) + tieV) >
                                                       reinterpret_cast<LaneSigned>(av * n));
    tp += k & high;
    fp += n & high;
  };
  // Genotype 2 of the last SNP: the rest of the prefix cell.
  const auto rest = [&](LaneCells& g2, unsigned c, unsigned x, const LaneCells& g0, const LaneCells& g1) {
    g2 = (zero + totals[c * kMaxPrefixCells + x]) - g0 - g1;
    if (Missed) g2 -= *reinterpret_cast<const LaneCells*>(missed + laneSlot(c, x));
  };
  for (unsigned x = 0; Missed && x < prefixCells; ++x) {
    caseTotal -= *reinterpret_cast<const LaneCells*>(missed + laneSlot(kCase, x));
    controlTotal -= *reinterpret_cast<const LaneCells*>(missed + laneSlot(kControl, x));
  }
  for (unsigned x = 0; x < prefixCells; ++x) {
    const LaneCells n0 = *at(kControl, 0, x), n1 = *at(kControl, 1, x);
    const LaneCells k0 = *at(kCase, 0, x), k1 = *at(kCase, 1, x);
    LaneCells n2, k2;
    rest(n2, kControl, x, n0, n1);
    rest(k2, kCase, x, k0, k1);
    if (Other) {
      const LaneCells o0 = *at(kOther, 0, x), o1 = *at(kOther, 1, x);
      LaneCells o2;
      rest(o2, kOther, x, o0, o1);
      add(n0, k0, o0);
      add(n1, k1, o1);
      add(n2, k2, o2);
    } else {
      add(n0, k0, zero);
      add(n1, k1, zero);
      add(n2, k2, zero);
    }
  }
  const LaneCells sums[4] = {tp, fp, caseTotal, controlTotal};
  for (unsigned j = 0; j < 4; ++j) {
    for (unsigned l = 0; l < kLanes; ++l) out[j * kLanes + l] = static_cast<std::int32_t>(sums[j][l]);
  }
}

inline __attribute__((always_inline)) void tallyLanesWith(const std::uint32_t* cells, unsigned prefixCells,
                                                          const std::uint32_t* totals, const std::uint32_t* missed,
                                                          unsigned classes, const CellCut& cut, std::int32_t* out) {
  const bool other = classes > kOther;
  if (other && missed) tallyLanesOf<true, true>(cells, prefixCells, totals, missed, cut, out);
  else if (other) tallyLanesOf<true, false>(cells, prefixCells, totals, missed, cut, out);
  else if (missed) tallyLanesOf<false, true>(cells, prefixCells, totals, missed, cut, out);
  else tallyLanesOf<false, false>(cells, prefixCells, totals, missed, cut, out);
}

void deriveLanesPortable(std::uint32_t* cells, unsigned length, const std::uint32_t* const* lower, unsigned classes) {
  deriveLanesWith(cells, length, lower, classes);
}

void tallyLanesPortable(const std::uint32_t* cells, unsigned prefixCells, const std::uint32_t* totals,
                        const std::uint32_t* missed, unsigned classes, const CellCut& cut, std::int32_t* out) {
  tallyLanesWith(cells, prefixCells, totals, missed, classes, cut, out);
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

// Eight cells at a time; the last lanes past `count` load as empty cells,
// which add nothing whatever their label.
VARNOK_AVX2 void tallyAvx2(const std::uint32_t* cells, unsigned count, const CellCut& cut, std::uint64_t* out) {
  const std::int32_t* controls = reinterpret_cast<const std::int32_t*>(cells + kControl * kCellStride);
  const std::int32_t* cases = reinterpret_cast<const std::int32_t*>(cells + kCase * kCellStride);
  const std::int32_t* other = reinterpret_cast<const std::int32_t*>(cells + kOther * kCellStride);
  const __m256i av = _mm256_set1_epi32(cut.a), bv = _mm256_set1_epi32(cut.b), tieV = _mm256_set1_epi32(cut.tie);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i tp = _mm256_setzero_si256(), fp = tp, caseTotal = tp, controlTotal = tp;
  for (unsigned i = 0; i < count; i += 8) {
    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(count - i)), lane);
    const __m256i n = _mm256_maskload_epi32(controls + i, inside);
    const __m256i k = _mm256_maskload_epi32(cases + i, inside);
    const __m256i o = _mm256_maskload_epi32(other + i, inside);
    const __m256i high = _mm256_cmpgt_epi32(_mm256_add_epi32(_mm256_mullo_epi32(bv, _mm256_add_epi32(k, o)), tieV),
                                            _mm256_mullo_epi32(av, n));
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

// The tallies of the four pairs of a quad side by side, with the operations
// of tallyAvx2 lane by lane: no sums across lanes.
struct QuadTallyAvx2 {
  __m128i a, b, tie, tp, fp, cases, controls;
  VARNOK_AVX2 explicit QuadTallyAvx2(const CellCut& cut)
      : a(_mm_set1_epi32(cut.a)), b(_mm_set1_epi32(cut.b)), tie(_mm_set1_epi32(cut.tie)), tp(_mm_setzero_si128()),
        fp(tp), cases(tp), controls(tp) {}
  // Controls n, cases k and "other" o of one cell of each pair.
  VARNOK_AVX2 void add(__m128i n, __m128i k, __m128i o) {
    const __m128i high =
        _mm_cmpgt_epi32(_mm_add_epi32(_mm_mullo_epi32(b, _mm_add_epi32(k, o)), tie), _mm_mullo_epi32(a, n));
    tp = _mm_add_epi32(tp, _mm_and_si128(k, high));
    fp = _mm_add_epi32(fp, _mm_and_si128(n, high));
    cases = _mm_add_epi32(cases, k);
    controls = _mm_add_epi32(controls, n);
  }
  VARNOK_AVX2 void store(std::int32_t* out) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), tp);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), fp);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), cases);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), controls);
  }
};

VARNOK_AVX2 inline __m128i loadQuadLanes(const std::uint32_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

VARNOK_AVX2 void tallyQuadAvx2(const std::uint32_t* cells, unsigned count, const CellCut& cut, std::int32_t* out) {
  QuadTallyAvx2 sums(cut);
  for (unsigned i = 0; i < count; ++i) {
    sums.add(loadQuadLanes(cells + (kControl * kCellStride + i) * 4), loadQuadLanes(cells + (kCase * kCellStride + i) * 4),
             loadQuadLanes(cells + (kOther * kCellStride + i) * 4));
  }
  sums.store(out);
}

// The nine cells of the four pairs as fewPairCells derives them, lane by
// lane, straight into the tally.
VARNOK_AVX2 void tallyFewQuadAvx2(const std::uint32_t* counted, const std::uint32_t* last,
                                  const std::uint32_t* prefix, const CellCut& cut, std::int32_t* out) {
  __m128i n[2][3][3];
  for (unsigned c = 0; c < 2; ++c) {
    for (unsigned w = 0; w < 2; ++w) {
      for (unsigned u = 0; u < 2; ++u) n[c][u][w] = loadQuadLanes(counted + (c * kCellStride + 2 * w + u) * 4);
      n[c][2][w] = _mm_sub_epi32(_mm_sub_epi32(loadQuadLanes(last + (2 * c + w) * 4), n[c][0][w]), n[c][1][w]);
    }
    for (unsigned x = 0; x < 3; ++x) {
      n[c][x][2] = _mm_sub_epi32(_mm_sub_epi32(loadQuadLanes(prefix + (3 * c + x) * 4), n[c][x][0]), n[c][x][1]);
    }
  }
  QuadTallyAvx2 sums(cut);
  const __m128i none = _mm_setzero_si128();
  for (unsigned x = 0; x < 3; ++x) {
    for (unsigned h = 0; h < 3; ++h) sums.add(n[kControl][x][h], n[kCase][x][h], none);
  }
  sums.store(out);
}

// Eight prefix cells at a time, the rest one by one: masked stores are slow
// on some processors.
VARNOK_AVX2 void deriveLastAvx2(const std::uint32_t* total, const std::uint32_t* missed, unsigned m,
                                std::uint32_t* cell) {
  unsigned j = 0;
  for (; j + 8 <= m; j += 8) {
    __m256i rest = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(total + j));
    rest = _mm256_sub_epi32(rest, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cell + j)));
    rest = _mm256_sub_epi32(rest, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cell + m + j)));
    if (missed) rest = _mm256_sub_epi32(rest, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(missed + j)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cell + 2 * m + j), rest);
  }
  for (; j < m; ++j) cell[2 * m + j] = total[j] - cell[j] - cell[m + j] - (missed ? missed[j] : 0u);
}

VARNOK_AVX2 __attribute__((flatten)) void deriveLanesAvx2(std::uint32_t* cells, unsigned length,
                                                          const std::uint32_t* const* lower, unsigned classes) {
  deriveLanesWith(cells, length, lower, classes);
}

VARNOK_AVX2 __attribute__((flatten)) void tallyLanesAvx2(const std::uint32_t* cells, unsigned prefixCells,
                                                         const std::uint32_t* totals, const std::uint32_t* missed,
                                                         unsigned classes, const CellCut& cut, std::int32_t* out) {
  tallyLanesWith(cells, prefixCells, totals, missed, classes, cut, out);
}

#endif  // VARNOK_X86

template <class Path>
CellCounter cellCounterOf(void (*tally)(const std::uint32_t*, unsigned, const CellCut&, std::uint64_t*),
                          void (*tallyQuad)(const std::uint32_t*, unsigned, const CellCut&, std::int32_t*),
                          void (*tallyFewQuad)(const std::uint32_t*, const std::uint32_t*, const std::uint32_t*,
                                               const CellCut&, std::int32_t*),
                          void (*deriveLast)(const std::uint32_t*, const std::uint32_t*, unsigned, std::uint32_t*),
                          void (*deriveLanes)(std::uint32_t*, unsigned, const std::uint32_t* const*, unsigned),
                          void (*tallyLanes)(const std::uint32_t*, unsigned, const std::uint32_t*,
                                             const std::uint32_t*, unsigned, const CellCut&, std::int32_t*)) {
  return {Path::countPlane, Path::countAgainst, Path::countInterleaved, Path::countQuad,   Path::countQuadByCell,
          Path::countLanes, Path::countLaneMissing, tally,              tallyQuad,              tallyFewQuad,      deriveLast,
          deriveLanes,      tallyLanes,         Path::countAnd,         Path::countWords};
}

}  // namespace

CellCounter cellCounter(CpuPath path) {
#ifdef VARNOK_X86
  switch (path) {
    // Tallies and derived cells are a few dozen 32-bit sums: AVX2 serves both wide paths.
    case CpuPath::Avx512:
      return cellCounterOf<Avx512Path>(tallyAvx2, tallyQuadAvx2, tallyFewQuadAvx2, deriveLastAvx2, deriveLanesAvx2,
                                       tallyLanesAvx2);
    case CpuPath::Avx2:
      return cellCounterOf<Avx2Path>(tallyAvx2, tallyQuadAvx2, tallyFewQuadAvx2, deriveLastAvx2, deriveLanesAvx2,
                                     tallyLanesAvx2);
    // The baseline path uses the popcount instruction only where it exists.
    case CpuPath::Baseline:
      if (cpuFeatures().popcnt) {
        return cellCounterOf<PopcntPath>(tallyPortable, tallyQuadPortable, tallyFewQuadPortable, deriveLastPortable,
                                         deriveLanesPortable, tallyLanesPortable);
      }
      break;
    default: break;
  }
#else
  (void)path;
#endif
  return cellCounterOf<PortablePath>(tallyPortable, tallyQuadPortable, tallyFewQuadPortable, deriveLastPortable,
                                     deriveLanesPortable, tallyLanesPortable);
}

MaskedCounter maskedCounter(CpuPath path) {
#ifdef VARNOK_X86
  switch (path) {
    case CpuPath::Avx512: return {Avx512Path::countFour};
    case CpuPath::Avx2: return {Avx2Path::countFour};
    case CpuPath::Baseline:
      if (cpuFeatures().popcnt) return {PopcntPath::countFour};
      break;
    default: break;
  }
#else
  (void)path;
#endif
  return {PortablePath::countFour};
}

}  // namespace varnok
