#include "core/memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <sys/mman.h>

namespace quorvel::core {

namespace {

constexpr size_t kAdvised = size_t{4} << 20;
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kStreamedFill = size_t{256} << 10;

size_t mapped_length(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void advise_huge_pages(void* data, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = kHugePage;
  if (data == nullptr || bytes < kAdvised) return;
  // Only whole 2 MiB extents inside the buffer: the advice applies to pages, and the
  // allocator's neighbours of the buffer must keep theirs.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void fill_bytes(void* data, unsigned char value, size_t bytes) {
  auto* p = static_cast<unsigned char*>(data);
#if defined(__x86_64__)
  if (bytes >= kStreamedFill) {
    // Streaming stores need 16-byte alignment: the ends go through memset.
    const size_t head = (16 - reinterpret_cast<uintptr_t>(p) % 16) % 16;
    std::memset(p, value, head);
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    size_t i = head;
    for (; i + 64 <= bytes; i += 64) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(p + i), v);
      _mm_stream_si128(reinterpret_cast<__m128i*>(p + i + 16), v);
      _mm_stream_si128(reinterpret_cast<__m128i*>(p + i + 32), v);
      _mm_stream_si128(reinterpret_cast<__m128i*>(p + i + 48), v);
    }
    // Later loads and stores of this thread, and any reader after a release, see the bytes.
    _mm_sfence();
    std::memset(p + i, value, bytes - i);
    return;
  }
#endif
  std::memset(p, value, bytes);
}

void* zeroed_allocate(size_t n, size_t size) {
  if (n > std::numeric_limits<size_t>::max() / size / 2) throw std::bad_alloc();
  const size_t bytes = n * size;
  if (bytes < kAdvised) {
    void* p = std::calloc(n == 0 ? 1 : n, size);
    if (!p) throw std::bad_alloc();
    return p;
  }
  // Over-map by a huge page, then trim to a huge-page-aligned start and length.
  const size_t length = mapped_length(bytes);
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t base = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t start = (base + kHugePage - 1) / kHugePage * kHugePage;
  if (start > base) munmap(raw, start - base);
  if (const size_t tail = base + length + kHugePage - (start + length); tail > 0)
    munmap(reinterpret_cast<void*>(start + length), tail);
  void* p = reinterpret_cast<void*>(start);
  advise_huge_pages(p, length);
  return p;
}

void zeroed_deallocate(void* p, size_t n, size_t size) noexcept {
  const size_t bytes = n * size;
  if (bytes < kAdvised) std::free(p);
  else munmap(p, mapped_length(bytes));
}

}  // namespace quorvel::core
