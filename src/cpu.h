// Which instruction sets the fast paths may use, asked of the processor
// within each call (the library keeps no load-time state). Packages are built
// without -m flags, so only the few hot functions that carry a target
// attribute use these instructions, and only when the processor has them.
#ifndef VARNOK_CPU_H
#define VARNOK_CPU_H

// x86-64 compilers of the GNU family (GCC, Clang) build single functions for
// instruction sets beyond the target's through the target attribute, and ask
// the processor for them with __builtin_cpu_supports. Everywhere else only
// the portable path is built.
#if defined(__GNUC__) && defined(__x86_64__)
#define VARNOK_X86 1
// GCC on Windows does not align the stack for spilled vector registers (GCC
// bug 54412); 64-byte AVX-512 spills would fault there, so that path is
// offered only elsewhere.
#ifndef _WIN32
#define VARNOK_X86_AVX512 1
#endif
#endif

namespace varnok {

// The code paths of a fast kernel, from the plain C++ one that runs anywhere
// to the widest this machine can run. Callers may ask for a lower path than
// the best (the tests run every path the machine can), never a higher one.
enum class CpuPath : int {
  Portable = 0,  // plain C++, no instruction-set assumptions
  Baseline = 1,  // x86-64: SSE2 (always present) and hardware popcount where present
  Avx2 = 2,      // x86-64 with AVX2 (and POPCNT)
  Avx512 = 3,    // x86-64 with AVX-512 F, BW, VL and VPOPCNTDQ (and AVX2, POPCNT)
};

struct CpuFeatures {
  bool sse2 = false;
  bool popcnt = false;
  bool avx2 = false;
  bool avx512 = false;
};

// __builtin_cpu_supports reports AVX and AVX-512 features only where the
// operating system saves their registers on a context switch: the runtime
// reads XCR0 (XGETBV) and wants the SSE and YMM bits for AVX, and the
// opmask, ZMM and upper-ZMM bits as well for AVX-512.
inline CpuFeatures cpuFeatures() {
  CpuFeatures f;
#ifdef VARNOK_X86
  __builtin_cpu_init();
  f.sse2 = __builtin_cpu_supports("sse2");
  f.popcnt = __builtin_cpu_supports("popcnt");
  f.avx2 = __builtin_cpu_supports("avx2") && f.popcnt;
#ifdef VARNOK_X86_AVX512
  f.avx512 = f.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vpopcntdq");
#endif
#endif
  return f;
}

// The best path this processor runs.
inline CpuPath bestCpuPath() {
  const CpuFeatures f = cpuFeatures();
  if (f.avx512) return CpuPath::Avx512;
  if (f.avx2) return CpuPath::Avx2;
  if (f.sse2) return CpuPath::Baseline;
  return CpuPath::Portable;
}

// The path a caller asked for (a number, as the R side passes it; anything
// above the best, or negative, means the best), never above what runs here.
inline CpuPath chooseCpuPath(int requested) {
  const CpuPath best = bestCpuPath();
  if (requested < 0 || requested > static_cast<int>(best)) return best;
  return static_cast<CpuPath>(requested);
}

}  // namespace varnok

#endif
