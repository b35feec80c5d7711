// Drives the whole JPEG 2000 decoder, JP2 files and raw codestreams, under
// limits small enough that no single input can take long or grow large.
#include <cstddef>
#include <cstdint>

#include "jpx/decode.h"

using namespace quorvel::jpx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Limits limits{1u << 20, 1u << 24, 256, 16};
  auto image = decode(ByteSpan(data, size), limits);
  if (image) {
    // Touch the result so a wrong size shows up under the address sanitizer.
    volatile uint8_t sink = 0;
    if (!image->samples.empty()) sink = sink + image->samples.back();
    if (image->samples.size() != size_t{image->width} * image->height * image->channel_count) __builtin_trap();
  } else {
    (void)image.error().display();
  }
  return 0;
}
