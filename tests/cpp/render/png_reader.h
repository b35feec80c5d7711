// A small PNG reader for comparing decoded images with reference tools:
// non-interlaced files of any colour type and depth, to 8-bit RGBA (16-bit
// samples keep their high byte, low depths scale to 0..255).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {

// Pixels are packed four bytes each, row by row from the top, without padding.
struct PngImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Collects the chunks first, then inflates, then undoes the row filters and expands each row to
// RGBA. Returns nullopt for a file that is too short, a chunk running past the end, an interlaced
// image or image data that does not inflate to exactly the expected size.
inline std::optional<PngImage> read_png(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Eight signature bytes plus a whole IHDR chunk: 4 length, 4 type, 13 data and 4 CRC.
  if (f.size() < 8 + 25) return std::nullopt;
  auto be32 = [&](std::size_t p) {
    return (std::uint32_t(f[p]) << 24) | (std::uint32_t(f[p + 1]) << 16) | (std::uint32_t(f[p + 2]) << 8) | f[p + 3];
  };
  PngImage img;
  int depth = 0, type = 0;
  std::vector<std::uint8_t> idat, palette, trns;
  for (std::size_t p = 8; p + 12 <= f.size();) {
    const std::uint32_t len = be32(p);
    if (p + 12 + len > f.size()) return std::nullopt;
    const std::string tag(f.begin() + p + 4, f.begin() + p + 8);
    const std::uint8_t* d = f.data() + p + 8;
    if (tag == "IHDR") {
      img.width = be32(p + 8);
      img.height = be32(p + 12);
      depth = d[8];
      type = d[9];
      if (d[12] != 0) return std::nullopt;  // interlaced
    } else if (tag == "IDAT") {
      // The IDAT chunks together hold one zlib stream that may be cut at any byte, so they are
      // joined before inflating.
      idat.insert(idat.end(), d, d + len);
    } else if (tag == "PLTE") {
      palette.assign(d, d + len);
    } else if (tag == "tRNS") {
      trns.assign(d, d + len);
    }
    p += 12 + len;
  }
  const int channels = type == 0 ? 1 : type == 2 ? 3 : type == 3 ? 1 : type == 4 ? 2 : 4;
  const std::size_t bpp_bits = static_cast<std::size_t>(channels) * depth;
  // Rows are rounded up to whole bytes: five 4-bit pixels are 20 bits and take 3 bytes. The extra
  // byte per row below is the filter type.
  const std::size_t stride = (img.width * bpp_bits + 7) / 8;
  std::vector<std::uint8_t> raw((stride + 1) * img.height);
  uLongf raw_len = raw.size();
  if (uncompress(raw.data(), &raw_len, idat.data(), idat.size()) != Z_OK || raw_len != raw.size()) return std::nullopt;
  // Filters look back one whole pixel, but at least one byte when several pixels share one.
  const std::size_t bpp = std::max<std::size_t>(1, bpp_bits / 8);
  // The row above the first counts as zeros.
  std::vector<std::uint8_t> prev(stride, 0), cur(stride);
  img.rgba.resize(static_cast<std::size_t>(img.width) * img.height * 4);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    const std::uint8_t* row = raw.data() + y * (stride + 1);
    const int filter = row[0];
    for (std::size_t i = 0; i < stride; ++i) {
      const int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      int pred = 0;
      switch (filter) {
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = (a + b) / 2; break;
        case 4: {
          // These are the Paeth distances with a + b - c already substituted. For a = 10, b = 20,
          // c = 15 they are 5, 5 and 0, so c is chosen. Ties prefer a, then b.
          const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
          pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: break;
      }
      // The sum wraps modulo 256, as the filters require: 200 + 100 gives 44.
      cur[i] = static_cast<std::uint8_t>(row[1 + i] + pred);
    }
    auto sample = [&](std::uint32_t x, int ch) -> std::uint32_t {
      const std::size_t bit = (static_cast<std::size_t>(x) * channels + ch) * depth;
      // Samples are big-endian, so the first byte is the high one.
      if (depth == 16) return cur[bit / 8];
      if (depth == 8) return cur[bit / 8];
      // Low-depth samples are packed from the top bit down. At depth 2, pixel 1 starts at bit 2,
      // is shifted right by 4 and masked with 3.
      return (cur[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
    };
    // Stretches the largest sample to 255: the factor is 255, 85 or 17 for depth 1, 2 or 4.
    // Palette indices are used unscaled.
    const std::uint32_t scale = depth < 8 ? 255 / ((1u << depth) - 1) : 1;
    for (std::uint32_t x = 0; x < img.width; ++x) {
      std::uint8_t* o = &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4];
      if (type == 3) {
        const std::uint32_t i = sample(x, 0);
        for (int k = 0; k < 3; ++k) o[k] = i * 3 + k < palette.size() ? palette[i * 3 + k] : 0;
        // tRNS may be shorter than the palette, and the remaining entries are opaque.
        o[3] = i < trns.size() ? trns[i] : 255;
      } else if (channels <= 2) {
        o[0] = o[1] = o[2] = static_cast<std::uint8_t>(sample(x, 0) * scale);
        o[3] = channels == 2 ? static_cast<std::uint8_t>(sample(x, 1)) : 255;
      } else {
        for (int k = 0; k < 3; ++k) o[k] = static_cast<std::uint8_t>(sample(x, k));
        o[3] = channels == 4 ? static_cast<std::uint8_t>(sample(x, 3)) : 255;
      }
    }
    // The finished row becomes the one above. The old bytes left in cur do no harm, since each is
    // overwritten before it is read.
    std::swap(prev, cur);
  }
  return img;
}

}  // namespace quorvel::test
