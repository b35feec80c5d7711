#include "py/options.h"

#include <nanobind/nanobind.h>

#include <string>

#include "core/format.h"
#include "py/errors.h"

namespace nb = nanobind;

namespace quorvel::py {

render::PngCompression png_compression_from_str(std::string_view text) {
  using render::PngCompression;
  if (text == "none") return PngCompression::None;
  if (text == "fast") return PngCompression::Fast;
  if (text == "default") return PngCompression::Default;
  if (text == "best") return PngCompression::Best;
  std::string msg = "unknown compression " + core::quoted(text) + ": expected 'none', 'fast', 'default' or 'best'";
  throw nb::value_error(msg.c_str());
}

render::ImageFormat image_format_from_str(std::string_view format, std::string_view compression,
                                          int64_t quality) {
  render::PngCompression level = png_compression_from_str(compression);
  if (quality < 1 || quality > 100) {
    std::string msg = "quality must be between 1 and 100, got " + std::to_string(quality);
    throw nb::value_error(msg.c_str());
  }
  auto f = render::ImageFormat::from_name(format);
  if (!f) {
    std::string msg = "unknown format " + core::quoted(format) + ": expected 'png', 'ppm', 'bmp' or 'jpeg'";
    throw nb::value_error(msg.c_str());
  }
  if (auto* png = std::get_if<render::ImageFormat::Png>(&f->value)) png->level = level;
  if (auto* jpeg = std::get_if<render::ImageFormat::Jpeg>(&f->value)) jpeg->quality = static_cast<uint8_t>(quality);
  return *f;
}

quorvel::write::pdf::PageSize page_size_from_str(std::string_view text) {
  if (auto size = write::pdf::PageSize::parse(text)) return *size;
  throw DeferredPdfError("unknown page size " + core::quoted(text) +
                         ": a name (a0 to a10, b0 to b10, letter, legal, tabloid) or <width>x<height> in pt, mm, cm "
                         "or in");
}

}  // namespace quorvel::py
