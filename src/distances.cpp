// Squared distances between rows, many pairs at a time.
//
// Each SIMD lane carries the running sum of one pair of rows through the
// columns in increasing order, so every lane performs exactly the scalar
// sequence s = (x_i - x_k)^2 + s, rounded at every step; only the number of
// pairs handled at once differs between the CPU paths. A tile holds the sums
// of a few rows i (one per lane) against a few rows k (broadcast) in
// registers while it runs through a block of columns, as a matrix-multiply
// micro-kernel does; between column blocks the partial sums rest in the
// result itself, which changes nothing in the order of the additions.
#include "distances.h"

#include <algorithm>
#include <cmath>

#include "interrupt.h"

#ifdef VARNOK_X86
#include <immintrin.h>
#endif

namespace varnok {
namespace {

using arma::uword;

// Columns summed while a tile's partial sums stay in registers, and rows k
// packed together for a run of tiles: 128 x 256 doubles (256 kB) stay in the
// core's second-level cache while every row i up to them passes by. The row
// block holds whole tiles of every path.
constexpr uword kColumnBlock = 256;
constexpr uword kRowBlock = 128;

// One block of columns of one run of tiles: the packed rows i (`width` x
// `vectors` of them, interleaved column by column) against the packed rows k
// of a row block (in groups of `tileRows`, interleaved likewise).
struct Strip {
  const double* iPanel;
  const double* kPanel;
  uword columns;     // columns in this block
  uword i0;          // first row i
  uword k0, kRows;   // first row k and number of rows k in the row block
  bool fresh;        // first column block: the sums start at 0
  double* d;         // the result, n x n, column-major
  uword n;
};

// A tile that crosses the diagonal or the last row keeps its sums in a small
// buffer of MR x NR doubles: only entries with i <= k < n are read from and
// written back to the result; the others are padding lanes.
inline bool kept(const Strip& s, uword i, uword k) { return i <= k && k < s.n; }

template <int MR, int NR>
void readEdge(const Strip& s, uword k0, double (&edge)[MR][NR]) {
  for (int r = 0; r < MR; ++r) {
    for (int c = 0; c < NR; ++c) {
      const uword i = s.i0 + c, k = k0 + r;
      edge[r][c] = (!s.fresh && kept(s, i, k)) ? s.d[k * s.n + i] : 0.0;
    }
  }
}

template <int MR, int NR>
void writeEdge(const Strip& s, uword k0, const double (&edge)[MR][NR]) {
  for (int r = 0; r < MR; ++r) {
    for (int c = 0; c < NR; ++c) {
      const uword i = s.i0 + c, k = k0 + r;
      if (kept(s, i, k)) s.d[k * s.n + i] = edge[r][c];
    }
  }
}

// Calls Body::at<I>(args...) for I = 0 .. N - 1, written out at compile time:
// a tile's sums stay in registers only when every index into them is a
// constant.
template <int N>
struct Unrolled {
  template <class Body, class... Args>
  static void run(Args&... args) {
    Unrolled<N - 1>::template run<Body>(args...);
    Body::template at<N - 1>(args...);
  }
};

template <>
struct Unrolled<0> {
  template <class Body, class... Args>
  static void run(Args&...) {}
};

// The running sums of one tile: rows i0 .. i0 + NR - 1 (lanes) against rows
// k0 .. k0 + MR - 1 (broadcast). Lane vectors pass between functions only by
// reference, so no function without the vector unit's instructions takes or
// returns one by value; everything is inlined into the strip function.
template <class Lanes>
struct TileSums {
  using V = typename Lanes::V;
  static constexpr int W = Lanes::width, NV = Lanes::vectors, MR = Lanes::tileRows, NR = W * NV;
  V acc[MR][NV];
  V rowI[NV];

  // Sum T (row T / NV, vector T % NV) from or to rows `stride` doubles apart.
  struct Load {
    template <int T>
    static void at(TileSums& t, const double* const& from, const uword& stride) {
      Lanes::load(t.acc[T / NV][T % NV], from + (T / NV) * stride + (T % NV) * W);
    }
  };
  struct Zero {
    template <int T>
    static void at(TileSums& t) { Lanes::zero(t.acc[T / NV][T % NV]); }
  };
  struct Store {
    template <int T>
    static void at(TileSums& t, double* const& to, const uword& stride) {
      Lanes::store(to + (T / NV) * stride + (T % NV) * W, t.acc[T / NV][T % NV]);
    }
  };
  // One column: the rows i of the tile, then each row k against them.
  struct LoadRowI {
    template <int v>
    static void at(TileSums& t, const double* const& xi) { Lanes::load(t.rowI[v], xi + v * W); }
  };
  template <int r>
  struct AddToRow {
    template <int v>
    static void at(TileSums& t, const V& rowK) {
      Lanes::addSquaredDifference(t.acc[r][v], t.rowI[v], rowK);
    }
  };
  struct AddRowK {
    template <int r>
    static void at(TileSums& t, const double* const& xk) {
      V rowK;
      Lanes::broadcast(rowK, xk + r);
      Unrolled<NV>::template run<AddToRow<r>>(t, rowK);
    }
  };

  void load(const double* from, uword stride) { Unrolled<MR * NV>::template run<Load>(*this, from, stride); }
  void zero() { Unrolled<MR * NV>::template run<Zero>(*this); }
  void store(double* to, uword stride) { Unrolled<MR * NV>::template run<Store>(*this, to, stride); }
  void addColumn(const double* xi, const double* xk) {
    Unrolled<NV>::template run<LoadRowI>(*this, xi);
    Unrolled<MR>::template run<AddRowK>(*this, xk);
  }
};

// Sums of the tile of rows i0 .. i0 + NR - 1 (lanes) against rows
// k0 .. k0 + MR - 1 (broadcast) over the strip's column block, extending the
// partial sums of the earlier blocks.
template <class Lanes>
inline void sumTile(const Strip& s, uword k0, const double* kPanel) {
  using Tile = TileSums<Lanes>;
  constexpr int MR = Tile::MR, NR = Tile::NR;
  // Every i of the tile at most every k, and every k inside: no buffer.
  const bool whole = s.i0 + NR <= k0 + 1 && k0 + MR <= s.n;
  double* const corner = whole ? s.d + k0 * s.n + s.i0 : nullptr;
  double edge[MR][NR];
  Tile tile;
  if (!whole) {
    readEdge(s, k0, edge);
    tile.load(&edge[0][0], NR);
  } else if (s.fresh) {
    tile.zero();
  } else {
    tile.load(corner, s.n);
  }
  const double* xi = s.iPanel;
  const double* xk = kPanel;
  const uword columns = s.columns;
  for (uword l = 0; l < columns; ++l, xi += NR, xk += MR) tile.addColumn(xi, xk);
  if (whole) {
    tile.store(corner, s.n);
  } else {
    tile.store(&edge[0][0], NR);
    writeEdge(s, k0, edge);
  }
}

// Every tile of a strip that holds an entry on or above the diagonal.
template <class Lanes>
inline void sumStripWith(const Strip& s) {
  constexpr uword MR = Lanes::tileRows;
  for (uword t = 0; t * MR < s.kRows; ++t) {
    const uword k0 = s.k0 + t * MR;
    if (k0 + MR - 1 < s.i0) continue;  // wholly below the diagonal
    sumTile<Lanes>(s, k0, s.kPanel + t * MR * s.columns);
  }
}

// The lane operations of each CPU path. Each writes its result through its
// first argument; addSquaredDifference extends a running sum by the square of
// (row i - row k), rounded at each step as the scalar sequence is.

// Plain C++: one pair per lane, nothing assumed of the processor.
struct PortableLanes {
  using V = double;
  static constexpr int width = 1, vectors = 2, tileRows = 4;
  static void zero(V& out) { out = 0.0; }
  static void load(V& out, const double* p) { out = *p; }
  static void broadcast(V& out, const double* p) { out = *p; }
  static void store(double* p, const V& v) { *p = v; }
  // square + sum, keeping the square's NaN where both are NaN, whichever
  // operand order the compiler picks for the addition.
  static void addSquaredDifference(V& sum, const V& rowI, const V& rowK) {
    const V diff = rowI - rowK;
    const V square = diff * diff;
    sum = std::isnan(square) ? square : sum + square;
  }
  __attribute__((flatten)) static void sumStrip(const Strip& s) { sumStripWith<PortableLanes>(s); }
};

#ifdef VARNOK_X86
// SSE2, part of every x86-64 processor: two pairs per register. The addition
// is written out so that the square is its first operand, which decides the
// NaN that comes out when both are NaN, as in the scalar instruction.
struct Sse2Lanes {
  using V = __m128d;
  static constexpr int width = 2, vectors = 2, tileRows = 4;
  static void zero(V& out) { out = _mm_setzero_pd(); }
  static void load(V& out, const double* p) { out = _mm_loadu_pd(p); }
  static void broadcast(V& out, const double* p) { out = _mm_load1_pd(p); }
  static void store(double* p, const V& v) { _mm_storeu_pd(p, v); }
  static void addSquaredDifference(V& sum, const V& rowI, const V& rowK) {
    const V diff = _mm_sub_pd(rowI, rowK);
    V square = _mm_mul_pd(diff, diff);
    __asm__("addpd %1, %0" : "+x"(square) : "x"(sum));  // = _mm_add_pd(square, sum)
    sum = square;
  }
  __attribute__((flatten)) static void sumStrip(const Strip& s) { sumStripWith<Sse2Lanes>(s); }
};

#endif

// 64-bit Windows compilers cannot align the stack for 32-byte spills (GCC bug
// 54412), so there the AVX2 path is left out and SSE2 serves instead.
#if defined(VARNOK_X86) && !defined(_WIN32)
#define VARNOK_AVX2_LANES 1
// AVX2: four pairs per register, eight rows i against four rows k per tile.
struct Avx2Lanes {
  using V = __m256d;
  static constexpr int width = 4, vectors = 2, tileRows = 4;
  __attribute__((target("avx2"))) static void zero(V& out) { out = _mm256_setzero_pd(); }
  __attribute__((target("avx2"))) static void load(V& out, const double* p) { out = _mm256_loadu_pd(p); }
  __attribute__((target("avx2"))) static void broadcast(V& out, const double* p) {
    out = _mm256_broadcast_sd(p);
  }
  __attribute__((target("avx2"))) static void store(double* p, const V& v) { _mm256_storeu_pd(p, v); }
  __attribute__((target("avx2"))) static void addSquaredDifference(V& sum, const V& rowI, const V& rowK) {
    const V diff = _mm256_sub_pd(rowI, rowK);
    const V square = _mm256_mul_pd(diff, diff);
    __asm__("vaddpd %2, %1, %0" : "=x"(sum) : "x"(square), "x"(sum));  // = _mm256_add_pd(square, sum)
  }
  __attribute__((target("avx2"), flatten)) static void sumStrip(const Strip& s) {
    sumStripWith<Avx2Lanes>(s);
  }
};
#endif

// Copies rows first .. first + rows - 1 of columns l0 .. l0 + columns - 1 of
// x into groups of `group` rows, each group column by column with its rows
// side by side; rows past the end of x (padding) become 0.
void packRows(const double* x, uword n, uword first, uword rows, uword l0, uword columns,
              uword group, double* out) {
  for (uword g = 0; g < rows; g += group) {
    for (uword l = 0; l < columns; ++l) {
      const double* column = x + (l0 + l) * n;
      for (uword r = 0; r < group; ++r) {
        *out++ = (g + r < rows) ? column[first + g + r] : 0.0;
      }
    }
  }
}

// 0 below the diagonal; with no columns, 0 everywhere. Every other entry is
// written by the first column block.
void clearUnsummed(double* d, uword n, uword p) {
  if (p == 0) {
    std::fill(d, d + n * n, 0.0);
    return;
  }
  for (uword k = 0; k < n; ++k) std::fill(d + k * n + k + 1, d + (k + 1) * n, 0.0);
}

template <class Lanes>
void sumAllTiles(const double* x, uword n, uword p, double* d) {
  constexpr uword MR = TileSums<Lanes>::MR, NR = TileSums<Lanes>::NR;
  static_assert(kRowBlock % MR == 0, "row blocks hold whole tiles");
  clearUnsummed(d, n, p);
  arma::vec kPanel(kRowBlock * kColumnBlock), iPanel(NR * kColumnBlock);
  InterruptPoll poll;
  for (uword l0 = 0; l0 < p; l0 += kColumnBlock) {
    const uword columns = std::min(kColumnBlock, p - l0);
    for (uword k0 = 0; k0 < n; k0 += kRowBlock) {
      const uword kRows = std::min(kRowBlock, n - k0);
      packRows(x, n, k0, kRows, l0, columns, MR, kPanel.memptr());
      for (uword i0 = 0; i0 < k0 + kRows; i0 += NR) {
        packRows(x, n, i0, std::min(NR, n - i0), l0, columns, NR, iPanel.memptr());
        Lanes::sumStrip(Strip{iPanel.memptr(), kPanel.memptr(), columns, i0, k0, kRows, l0 == 0, d, n});
        poll.spend(static_cast<double>(NR) * kRows * columns);
      }
    }
  }
}

}  // namespace

void squaredDistances(const arma::mat& x, arma::mat& d, CpuPath path) {
  const double* data = x.memptr();
  const uword n = x.n_rows, p = x.n_cols;
#if defined(VARNOK_AVX2_LANES)
  // The AVX-512 path adds nothing to sums of squares: it takes the AVX2 lanes.
  if (path >= CpuPath::Avx2) return sumAllTiles<Avx2Lanes>(data, n, p, d.memptr());
#endif
#ifdef VARNOK_X86
  if (path != CpuPath::Portable) return sumAllTiles<Sse2Lanes>(data, n, p, d.memptr());
#endif
  (void)path;  // unused where plain C++ is the only path built
  sumAllTiles<PortableLanes>(data, n, p, d.memptr());
}

}  // namespace varnok
