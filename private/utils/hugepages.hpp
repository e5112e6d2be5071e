#pragma once

// Large arrays on the kernel's huge pages where it offers them (transparent
// huge pages on request): an array of observations is first written with a
// five-hundredth of the page faults, and read at random with fewer misses of
// the address cache. Only advice: where the kernel has none, nothing changes.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace suite {

// Advises huge pages for the whole 2 MB pages inside [data, data + bytes).
inline void adviseHugePages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (at + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (at + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// Makes `v` `n` copies of `value` in memory of its own, advised for huge
// pages before it is first written.
template <class T>
void assignLarge(std::vector<T>& v, std::size_t n, const T& value = T()) {
  std::vector<T>().swap(v);
  v.reserve(n);
  adviseHugePages(v.data(), n * sizeof(T));
  v.assign(n, value);
}

// Reserves room for `n` elements in an empty `v`, advised for huge pages.
template <class T>
void reserveLarge(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  adviseHugePages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace suite
