// Unsigned 128-bit integers for the exact products and sums of fixed-point
// weights: a count of individuals times a weight sum, and sums of squared
// weights. Compilers with a native 128-bit type (GCC, Clang) use it; others
// use two 64-bit halves, which callers can also pick on purpose to check
// them against the native type.
#ifndef VARNOK_WIDE_INTEGERS_H
#define VARNOK_WIDE_INTEGERS_H

#include <cmath>
#include <cstdint>

namespace varnok {

// Two 64-bit halves, portable.
struct HalvesU128 {
  std::uint64_t high = 0, low = 0;

  static HalvesU128 of(std::uint64_t x) { return {0, x}; }
  static HalvesU128 product(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t mask = 0xFFFFFFFFu;
    const std::uint64_t a0 = a & mask, a1 = a >> 32, b0 = b & mask, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t middle = (p00 >> 32) + (p01 & mask) + (p10 & mask);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & mask)};
  }
  HalvesU128& operator+=(HalvesU128 x) {
    const std::uint64_t sum = low + x.low;
    high += x.high + (sum < low);
    low = sum;
    return *this;
  }
  HalvesU128& operator-=(HalvesU128 x) {
    const std::uint64_t difference = low - x.low;
    high -= x.high + (difference > low);
    low = difference;
    return *this;
  }
  bool fits64() const { return high == 0; }
  std::uint64_t low64() const { return low; }
  // The quotient by d (at least 1), which must fit in 64 bits.
  std::uint64_t quotient(std::uint64_t d) const {
    if (high == 0) return low / d;
    std::uint64_t remainder = high % d, q = 0;  // high < d when the quotient fits
    for (int bit = 63; bit >= 0; --bit) {
      const bool carry = (remainder >> 63) != 0;
      remainder = (remainder << 1) | ((low >> bit) & 1u);
      q <<= 1;
      if (carry || remainder >= d) {
        remainder -= d;
        q |= 1u;
      }
    }
    return q;
  }
  // Rounded to the nearest double, ties to even, as the native conversion.
  double toDouble() const {
    if (high == 0) return static_cast<double>(low);
    unsigned shift = 0;
    while ((high >> shift) != 0) ++shift;  // the bits above the low 64 to drop
    const std::uint64_t kept = shift == 64 ? high : (low >> shift) | (high << (64 - shift));
    const std::uint64_t sticky = shift == 64 ? low != 0 : (low & ((std::uint64_t(1) << shift) - 1)) != 0;
    // 64 bits kept of 53 the double holds: a sticky last bit rounds right.
    return std::ldexp(static_cast<double>(kept | sticky), static_cast<int>(shift));
  }
};

#if defined(__SIZEOF_INT128__)
// The compiler's own 128-bit integers.
struct NativeU128 {
  unsigned __int128 value = 0;

  static NativeU128 of(std::uint64_t x) { return {x}; }
  static NativeU128 product(std::uint64_t a, std::uint64_t b) {
    return {static_cast<unsigned __int128>(a) * b};
  }
  NativeU128& operator+=(NativeU128 x) {
    value += x.value;
    return *this;
  }
  NativeU128& operator-=(NativeU128 x) {
    value -= x.value;
    return *this;
  }
  bool fits64() const { return (value >> 64) == 0; }
  std::uint64_t low64() const { return static_cast<std::uint64_t>(value); }
  std::uint64_t quotient(std::uint64_t d) const {
    return fits64() ? low64() / d : static_cast<std::uint64_t>(value / d);
  }
  double toDouble() const { return static_cast<double>(value); }
};
using WideU128 = NativeU128;
constexpr bool kNativeU128 = true;
#else
using WideU128 = HalvesU128;
constexpr bool kNativeU128 = false;
#endif

}  // namespace varnok

#endif
