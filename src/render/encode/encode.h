// Output image formats: the format record the callers choose by name and
// the two uncompressed writers, binary PPM (P6) and 24-bit BMP.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/bytes.h"
#include "render/raster/pixmap.h"

namespace quorvel::render {

enum class PngCompression : std::uint8_t { None, Fast, Default, Best };

struct ImageFormat {
  struct Png {
    PngCompression level = PngCompression::Default;
  };
  struct Ppm {};
  struct Bmp {};
  struct Jpeg {
    std::uint8_t quality = 90;  // meaningful 1 to 100
  };
  std::variant<Png, Ppm, Bmp, Jpeg> value;

  // "png", "ppm", "bmp", "jpeg" or "jpg" after ASCII case folding, compared
  // whole; PNG at the Default level and JPEG at quality 90.
  static std::optional<ImageFormat> from_name(std::string_view name);
};

// "P6\n{w} {h}\n255\n" then R, G, B of every pixel; alpha dropped as stored.
core::ByteVec encode_ppm(const Pixmap& pixmap);
// The same file written into a buffer of exactly ppm_size bytes, so a caller
// can encode straight into memory of its own.
std::size_t ppm_size(std::uint32_t width, std::uint32_t height);
void write_ppm(const Pixmap& pixmap, std::span<std::uint8_t> out);
// BITMAPINFOHEADER, rows bottom-up, B G R, each row padded to 4 bytes.
core::ByteVec encode_bmp(const Pixmap& pixmap);

}  // namespace quorvel::render
