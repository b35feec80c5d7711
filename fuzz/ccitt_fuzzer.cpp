// The CCITT decoder; the first four bytes choose K, the flags and the size.
// Both outputs are decoded: packed rows must equal the packed bitmap, and
// both must fail alike.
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
  const ByteSpan coded(data + 4, size - 4);
  auto bitmap = filters::ccitt::decode(coded, p);
  auto packed = filters::ccitt::decode_packed(coded, p, (data[0] & 0x80) != 0);
  if (bitmap.has_value() != packed.has_value()) __builtin_trap();
  if (!bitmap) {
    if (bitmap.error().display() != packed.error().display()) __builtin_trap();
    return 0;
  }
  const ByteVec want = filters::jbig2::Bitmap::pack_rows(*bitmap);
  if (want.size() != packed->size()) __builtin_trap();
  const uint8_t flip = (data[0] & 0x80) ? 0x00 : 0xFF;
  for (size_t i = 0; i < want.size(); ++i) {
    if ((want[i] ^ flip) != (*packed)[i]) __builtin_trap();
  }
  return 0;
}
