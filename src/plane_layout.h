// Layouts the counting kernels read: bit planes interleaved word by word, so
// that one vector load holds the same word of several planes, and stores
// aligned to the kernels' vector width.
#ifndef VARNOK_PLANE_LAYOUT_H
#define VARNOK_PLANE_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnok {

// Word i of plane l of `count` planes at out[i * lanes + l], for the first
// `words` words, `word(l, i)` giving it; lanes count .. lanes - 1 of every
// row are zero.
template <class Word>
inline void interleaveWords(unsigned count, std::uint64_t words, unsigned lanes, std::uint64_t* out, Word word) {
  for (std::uint64_t i = 0; i < words; ++i) {
    std::uint64_t* row = out + i * lanes;
    for (unsigned l = 0; l < count; ++l) row[l] = word(l, i);
    for (unsigned l = count; l < lanes; ++l) row[l] = 0;
  }
}

// The same from planes held as pointers.
inline void interleavePlanes(const std::uint64_t* const* planes, unsigned count, std::uint64_t words, unsigned lanes,
                             std::uint64_t* out) {
  interleaveWords(count, words, lanes, out, [planes](unsigned l, std::uint64_t i) { return planes[l][i]; });
}

// `store` grown to hold `values` and room to align them (values it did not
// hold before are zero); returns the first that starts on an `align`-byte
// boundary (a multiple of sizeof(T)).
template <class T>
T* alignedIn(std::vector<T>& store, std::uint64_t values, std::size_t align) {
  store.resize(values + align / sizeof(T));
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(store.data());
  return store.data() + ((align - at % align) % align) / sizeof(T);
}

}  // namespace varnok

#endif
