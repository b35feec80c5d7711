// LZW with both EarlyChange values and a PNG or TIFF predictor.
#include <cstddef>
#include <cstdint>

#include "core/filters/lzw.h"

using namespace quorvel::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Dict params;
  params.insert(Name("EarlyChange"), Object(data[0] & 1));
  params.insert(Name("Predictor"), Object((data[0] & 2) ? 12 : 2));
  params.insert(Name("Columns"), Object(1 + (data[0] >> 2)));
  (void)filters::lzw::decode(ByteSpan(data + 1, size - 1), &params);
  return 0;
}
