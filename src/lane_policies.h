// The lane policies of the counting kernels, one per CPU path: how many
// words a vector holds, how their set bits are counted and how the counts
// are summed. The count kernels are written once over them; the functions
// built for a path's instructions carry the path's target attribute.
#ifndef VARNOK_LANE_POLICIES_H
#define VARNOK_LANE_POLICIES_H

#include <cstdint>

#include "cpu.h"

#ifdef VARNOK_X86
#include <immintrin.h>
#endif

namespace varnok {
namespace lanes {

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
  // Case masks side by side, eight to a vector (countFour): a word of a cell
  // plane against each, and the first `count` lane sums as 32-bit counts.
  static constexpr unsigned registers = 28;  // of the 32 vector registers
  VARNOK_AVX512 static void broadcast(V& v, std::uint64_t word) { v = _mm512_set1_epi64(static_cast<long long>(word)); }
  VARNOK_AVX512 static void storeLow(std::uint32_t* out, const Sum& s, unsigned count) {
    const __mmask8 first = count >= 8 ? static_cast<__mmask8>(0xff) : static_cast<__mmask8>((1u << count) - 1);
    _mm256_mask_storeu_epi32(out, first, _mm512_cvtepi64_epi32(s));
  }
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

}  // namespace lanes
}  // namespace varnok

#endif
