// The Windows-cmap check over arbitrary bytes, whole and cut short.
#include <cstddef>
#include <cstdint>

#include "text/sfnt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvel::core::ByteSpan in(data, size);
  (void)quorvel::text::sfnt::cmap_platforms(in);
  if (size > 0) (void)quorvel::text::sfnt::cmap_platforms(in.first(size - 1));
  return 0;
}
