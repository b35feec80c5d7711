// Large working buffers (decoded images, transform canvases): their pages are
// asked for in 2 MiB units where the system offers them, so a buffer of
// 100 MiB is faulted in with some fifty faults instead of 25,000, each of
// which costs several microseconds under virtualisation.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace quorvel::core {

// Advice only: below 4 MiB, or where the system has no such pages, nothing
// happens, and the bytes stay the caller's to fill.
void advise_huge_pages(void* data, size_t bytes);

// Reserves `n` elements and advises their pages before anything touches them.
template <class T>
void reserve_large(std::vector<T>& v, size_t n) {
  v.reserve(n);
  advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

// Storage that hands out zeroed memory, so value-initialising a fresh vector writes nothing:
// from 4 MiB on it comes straight from the kernel (already zero, aligned to and advised for
// huge pages), smaller from calloc. Only a fresh allocation is known to be zero: such a vector
// is sized once, never shrunk and grown again by value.
void* zeroed_allocate(size_t n, size_t size);
void zeroed_deallocate(void* p, size_t n, size_t size) noexcept;

// memset, but a fill of 256 KiB or more is stored around the caches: a blank
// page canvas is written once and not read back while it is hot, and a
// store that misses the cache would read each line from memory first,
// doubling the traffic.
void fill_bytes(void* data, unsigned char value, size_t bytes);

template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(zeroed_allocate(n, sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { zeroed_deallocate(p, n, sizeof(T)); }
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};
template <class T>
using ZeroedVector = std::vector<T, ZeroedAllocator<T>>;

}  // namespace quorvel::core
