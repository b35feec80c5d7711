// Large working buffers (decoded images, transform canvases): their pages are
// asked for in 2 MiB units where the system offers them, so a buffer of
// 100 MiB is faulted in with some fifty faults instead of 25,000, each of
// which costs several microseconds under virtualisation.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvel::core {

// Advice only: below 8 MiB, or where the system has no such pages, nothing
// happens, and the bytes stay the caller's to fill.
void advise_huge_pages(void* data, size_t bytes);

// Reserves `n` elements and advises their pages before anything touches them.
template <class T>
void reserve_large(std::vector<T>& v, size_t n) {
  v.reserve(n);
  advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace quorvel::core
