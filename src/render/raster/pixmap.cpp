#include "render/raster/pixmap.h"

#include <stdexcept>

#include "core/numeric.h"

namespace quorvel::render {

Pixmap::Pixmap(std::uint32_t w, std::uint32_t h, std::uint8_t fill) : Pixmap(w, h, fill, {}) {}

Pixmap::Pixmap(std::uint32_t w, std::uint32_t h, std::uint8_t fill, std::vector<std::uint8_t>&& storage)
    : data(std::move(storage)), width(w), height(h) {
  auto pixels = core::checked_mul<std::size_t>(w, h);
  auto bytes = pixels ? core::checked_mul<std::size_t>(*pixels, 4) : std::nullopt;
  if (!bytes) throw std::length_error("canvas size overflows");
  data.assign(*bytes, fill);
}

}  // namespace quorvel::render
