#pragma once

// Large arrays on the kernel's huge pages where it offers them (transparent
// huge pages on request): an array of observations is first written with a
// five-hundredth of the page faults, and read at random with fewer misses of
// the address cache. Only advice: where the kernel has none, nothing changes.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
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
template <class T, class Allocator>
void assignLarge(std::vector<T, Allocator>& v, std::size_t n, const T& value = T()) {
  std::vector<T, Allocator>().swap(v);
  v.reserve(n);
  adviseHugePages(v.data(), n * sizeof(T));
  v.assign(n, value);
}

// Reserves room for `n` elements in an empty `v`, advised for huge pages.
template <class T, class Allocator>
void reserveLarge(std::vector<T, Allocator>& v, std::size_t n) {
  v.reserve(n);
  adviseHugePages(v.data(), v.capacity() * sizeof(T));
}

// The standard allocator, except that an element made without a value is
// left as its default constructor leaves it (a number: unwritten), so that
// resize() of a large array of numbers writes nothing and each page is first
// touched by the thread that fills it.
template <class T>
struct UnfilledAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnfilledAllocator<U>;
  };
  UnfilledAllocator() = default;
  template <class U>
  UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    std::construct_at(at, std::forward<Args>(args)...);
  }
};

// A large array whose resize() leaves new numbers unwritten.
template <class T>
using LargeVector = std::vector<T, UnfilledAllocator<T>>;

// Makes `v` `n` unwritten elements in memory of its own, advised for huge
// pages; the caller writes every one before it is read.
template <class T>
void resizeUnfilled(LargeVector<T>& v, std::size_t n) {
  LargeVector<T>().swap(v);
  v.reserve(n);
  adviseHugePages(v.data(), n * sizeof(T));
  v.resize(n);
}

}  // namespace suite
