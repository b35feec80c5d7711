// Helpers shared by the painting of gradients and of meshes.
#pragma once

#include <algorithm>
#include <cstdint>

#include "icc/enc_byte.h"
#include "render/color/shading.h"

namespace quorvel::render::shading_detail {

inline uint8_t to_byte(float v) { return icc::math::unit_to_byte(v); }

// Colours travel packed in one register (red in the low byte): a 3-byte
// array returned by value goes through memory and stalls on the reload.
inline uint32_t pack(uint8_t r, uint8_t g, uint8_t b) { return r | (uint32_t{g} << 8) | (uint32_t{b} << 16); }
inline raster::Rgb unpack(uint32_t c) {
  return {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16)};
}

// The canvas, or the part of the mask's rectangle that lies on it.
struct Region {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

inline Region region_of(const Pixmap& canvas, const raster::Mask* mask) {
  Region r{0, canvas.top, canvas.width, canvas.bottom()};
  if (mask) {
    r.x0 = std::min(mask->x, canvas.width);
    r.y0 = std::clamp(mask->y, canvas.top, canvas.bottom());
    r.x1 = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{mask->x} + mask->width, canvas.width));
    r.y1 = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{mask->y} + mask->height, canvas.bottom()));
  }
  return r;
}

[[gnu::always_inline]] inline void shade_fast(Pixmap& canvas, uint32_t x, uint32_t y, uint32_t c, bool normal,
                                              raster::BlendMode blend, float alpha) {
  if (normal && alpha >= 1.0f) {
    // What shade_pixel does for an opaque normal source, without its checks:
    // callers stay inside the canvas.
    uint8_t* px = canvas.rgb ? canvas.rgb_row(y) + 3 * size_t{x} : canvas.pixel(x, y);
    px[0] = static_cast<uint8_t>(c), px[1] = static_cast<uint8_t>(c >> 8), px[2] = static_cast<uint8_t>(c >> 16);
    if (!canvas.rgb) px[3] = 255;
    return;
  }
  shade_pixel(canvas, x, y, unpack(c), normal, blend, alpha);
}

// Types 4 and 5: every triangle in list order, vertices taken to device space.
void paint_triangles(const Shading::Triangles& ts, Pixmap& canvas, const raster::Mask* mask, const core::Matrix& m,
                     raster::BlendMode blend, float alpha, Lanes lanes);
// Types 6 and 7: each patch tessellated within the shading's budget.
void paint_patches(const Shading::Patches& ps, Pixmap& canvas, const raster::Mask* mask, const core::Matrix& m,
                   raster::BlendMode blend, float alpha, Lanes lanes);

}  // namespace quorvel::render::shading_detail
