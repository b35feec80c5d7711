// Drives the JBIG2 embedded-stream decoder: the first byte picks a page
// size, the next two how much of the rest is the globals sequence. A budget
// of 2^24 instead of the filter chain's 2^28 keeps each run short under the
// sanitizers while reaching the same code.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/filters/jbig2/page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel::core::filters::jbig2;
  if (size < 3) return 0;
  const uint32_t side = 1 + (data[0] & 0x7F) * 8;
  const size_t split = (size_t{data[1]} << 8 | data[2]);
  std::span<const uint8_t> rest(data + 3, size - 3);
  const size_t g = split < rest.size() ? split : 0;
  uint64_t work = uint64_t{1} << 24;
  auto page = decode_embedded_within(rest.first(g), rest.subspan(g), side, side, work);
  if (page && (page->width() != side || page->height() != side)) __builtin_trap();
  return 0;
}
