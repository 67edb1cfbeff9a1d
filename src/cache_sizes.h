// The data caches of the core a scan runs on, as the processor and the
// operating system report them, so that blocks of planes are sized to what
// the core holds. Asked within each call; where nothing is reported, sizes
// common to the processors of the last decade stand in.
#ifndef VARNOK_CACHE_SIZES_H
#define VARNOK_CACHE_SIZES_H

#include <cstdint>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace varnok {

// What a core has when nothing is reported: 256 kB of level 2 is the
// smallest of recent x86-64 and ARM server cores, so blocks sized to it
// still fit on any of them.
constexpr std::uint64_t kFallbackL2Bytes = 256 * 1024;
// And 32 kB of level 1, the smallest of the same cores.
constexpr std::uint64_t kFallbackL1Bytes = 32 * 1024;

// Bytes of level-1 data cache per core.
inline std::uint64_t l1CacheBytes() {
#if defined(_SC_LEVEL1_DCACHE_SIZE)
  const long reported = sysconf(_SC_LEVEL1_DCACHE_SIZE);
  if (reported >= 8 * 1024 && reported <= 4L * 1024 * 1024) return static_cast<std::uint64_t>(reported);
#endif
  return kFallbackL1Bytes;
}

// Bytes of level-2 data cache per core. glibc answers from CPUID (leaf 4 on
// Intel, 0x8000001D on AMD); other systems may answer 0 or -1.
inline std::uint64_t l2CacheBytes() {
#if defined(_SC_LEVEL2_CACHE_SIZE)
  const long reported = sysconf(_SC_LEVEL2_CACHE_SIZE);
  // Reports beyond 64 MB are taken for a level 3 shared by many cores.
  if (reported >= 64 * 1024 && reported <= 64L * 1024 * 1024) return static_cast<std::uint64_t>(reported);
#endif
  return kFallbackL2Bytes;
}

}  // namespace varnok

#endif
