// The CCITT decoder; the first four bytes choose K, the flags and the size.
#include <cstddef>
#include <cstdint>

#include "core/filters/ccitt/decoder.h"

using namespace quorvel::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  filters::ccitt::FaxParams p;
  p.k = static_cast<int8_t>(data[0]) % 4;
  p.end_of_line = data[1] & 1;
  p.encoded_byte_align = data[1] & 2;
  p.columns = 1 + ((static_cast<uint32_t>(data[1] >> 2) << 8 | data[2]) & 0x1FFF);
  p.rows = data[3] & 0x80 ? 0 : data[3];
  (void)filters::ccitt::decode(ByteSpan(data + 4, size - 4), p);
  return 0;
}
