#include "render/raster/pixmap.h"

#include <cstring>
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

Pixmap Pixmap::with_unwritten_rows(std::uint32_t w, std::uint32_t h, std::uint8_t fill,
                                   std::vector<std::uint8_t>&& storage) {
  auto pixels = core::checked_mul<std::size_t>(w, h);
  auto bytes = pixels ? core::checked_mul<std::size_t>(*pixels, 4) : std::nullopt;
  if (!bytes) throw std::length_error("canvas size overflows");
  Pixmap p;
  p.width = w;
  p.height = h;
  p.blank = fill;
  p.data = std::move(storage);
  // Growing past the capacity would copy the old bytes first: none count.
  if (p.data.capacity() < *bytes) p.data.clear();
  p.data.resize(*bytes);
  if (w != 0) p.unwritten.assign(h, 1);
  return p;
}

Pixmap Pixmap::rgb_in(std::uint32_t w, std::uint32_t h, std::uint8_t* rgb, std::vector<std::uint8_t>&& storage) {
  auto pixels = core::checked_mul<std::size_t>(w, h);
  if (!pixels || !core::checked_mul<std::size_t>(*pixels, 4)) throw std::length_error("canvas size overflows");
  Pixmap p;
  p.width = w;
  p.height = h;
  p.blank = 255;
  p.data = std::move(storage);
  p.rgb = rgb;
  if (w != 0) p.unwritten.assign(h, 1);
  return p;
}

void Pixmap::promote() {
  if (!rgb) return;
  const std::size_t w = width;
  const std::size_t bytes = 4 * w * height;
  // Stale bytes of kept memory are fine: every row is written or marked.
  if (data.size() != bytes) {
    if (data.capacity() < bytes) data.clear();
    data.resize(bytes);
  }
  const std::uint8_t* src = rgb;
  rgb = nullptr;
  for (std::uint32_t r = 0; r < height; ++r) {
    if (!unwritten.empty() && unwritten[r] != 0) continue;
    const std::uint8_t* s = src + 3 * w * r;
    std::uint8_t* d = data.data() + 4 * w * r;
    for (std::size_t x = 0; x < w; ++x) {
      d[4 * x] = s[3 * x];
      d[4 * x + 1] = s[3 * x + 1];
      d[4 * x + 2] = s[3 * x + 2];
      d[4 * x + 3] = 255;
    }
  }
}

void Pixmap::write_rgb_row(std::uint32_t y) {
  std::memset(rgb + 3 * (static_cast<std::size_t>(y - top) * width), blank, 3 * std::size_t{width});
  unwritten[y - top] = 0;
}

void Pixmap::write_row(std::uint32_t y) {
  std::memset(data.data() + 4 * (static_cast<std::size_t>(y - top) * width), blank, 4 * std::size_t{width});
  unwritten[y - top] = 0;
}

void Pixmap::write_all_rows() {
  promote();
  if (unwritten.empty()) return;
  for (std::uint32_t r = 0; r < height; ++r) {
    if (unwritten[r] != 0) write_row(top + r);
  }
  unwritten.clear();
}

}  // namespace quorvel::render
