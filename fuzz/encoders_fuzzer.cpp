// Random sizes and pixels through every image encoder; the own deflate
// stream of the input bytes must inflate back exactly, and the Default
// level's filtered rows must unfilter to the pixels.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "render/encode/deflate.h"
#include "render/encode/encode.h"
#include "render/encode/png.h"

#include "../tests/cpp/render/encoder_test_util.h"

using namespace quorvel::render;

namespace {

bool inflates_to(const std::vector<uint8_t>& z, const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(size + 1);
  uLongf n = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &n, z.data(), static_cast<uLong>(z.size())) != Z_OK) return false;
  return n == size && std::equal(data, data + size, out.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> z;
  encode::deflate_zlib(z, {data, size});
  if (!inflates_to(z, data, size)) std::abort();
  if (size < 3) return 0;
  const uint32_t w = data[0] % 70, h = data[1] % 70;
  const uint8_t quality = data[2];
  Pixmap p(w, h, 0);
  for (size_t i = 0; i < p.data.size() && size > 3; ++i) p.data[i] = data[3 + i % (size - 3)];
  if (w != 0 && h != 0 && test::unfilter(encode::filter_rows(w, h, p.data, true), w, h) != p.data) std::abort();
  for (auto level : {PngCompression::None, PngCompression::Fast, PngCompression::Default, PngCompression::Best}) {
    auto png = p.encode_png_with(level);
    if (png.has_value() != (w != 0 && h != 0)) std::abort();
  }
  (void)p.encode(ImageFormat{ImageFormat::Ppm{}});
  (void)p.encode(ImageFormat{ImageFormat::Bmp{}});
  auto jpg = p.encode(ImageFormat{ImageFormat::Jpeg{quality}});
  if (jpg.has_value() != (w != 0 && h != 0)) std::abort();
  return 0;
}
