// Paths with arbitrary coordinates and styles through filling, stroking,
// clip masks, their intersection and span-set replay.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/raster/path.h"
#include "render/raster/coverage.h"
#include "render/raster/stroke.h"

using namespace quorvel::render;

namespace {

// Turns the input into a path, a stroke style and paint settings, and sends them through each
// raster stage on one small canvas. Reads past the end give 0, so a short input still fills in
// every setting. The filled path and its stroked outline each become a clip mask, and the masks
// and their intersection then limit later fills and group compositing.
struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // Uses two bytes for a small value, -32 to 31.75 in quarter steps, or five for raw bits.
  float f32() {
    // Half the time a small exact coordinate, otherwise raw bits (NaN, inf, huge).
    if (byte() & 1) return static_cast<float>(static_cast<int8_t>(byte())) / 4.0f;
    // The first byte read ends up on top, so 7F 80 00 00 gives infinity.
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = bits << 8 | byte();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  path::Matrix m{r.f32(), r.f32(), r.f32(), r.f32(), r.f32(), r.f32()};
  path::PathBuilder b(m);
  const int ops = r.byte();
  // Without the test on r.n, a spent input would go on adding move_to(0, 0) up to 255 times.
  for (int i = 0; i < ops && r.n > 0; ++i) {
    switch (r.byte() % 5) {
      case 0: b.move_to(r.f32(), r.f32()); break;
      case 1: b.line_to(r.f32(), r.f32()); break;
      case 2: b.curve_to(r.f32(), r.f32(), r.f32(), r.f32(), r.f32(), r.f32()); break;
      case 3: b.rect(r.f32(), r.f32(), r.f32(), r.f32()); break;
      default: b.close(); break;
    }
  }
  const std::vector<path::Subpath> subpaths = std::move(b).finish();
  stroke::StrokeStyle style{r.f32(), r.f32(), static_cast<stroke::LineCap>(r.byte() % 3),
                            static_cast<stroke::LineJoin>(r.byte() % 3)};
  std::vector<float> dashes(r.byte() % 6);
  for (float& d : dashes) d = r.f32();
  const float phase = r.f32();
  const bool even_odd = r.byte() & 1;
  const auto mode = static_cast<raster::BlendMode>(r.byte() % 16);
  const raster::Colour colour{r.byte(), r.byte(), r.byte(), r.byte()};
  const float alpha = r.f32();

  Pixmap canvas(1 + r.byte() % 64, 1 + r.byte() % 64);
  // One scratch serves all the calls below, so state left behind by one would show in the next.
  raster::RasterScratch scratch;
  const auto outline = stroke::stroke_path(subpaths, style, m, dashes, phase);
  raster::Mask clip = raster::Mask::from_path(canvas.width, canvas.height, scratch, subpaths, even_odd);
  raster::Mask clip2 = raster::Mask::from_path(canvas.width, canvas.height, scratch, outline, false);
  raster::Mask both = clip.intersected(clip2);
  raster::fill_path(canvas, scratch, subpaths, even_odd, colour, nullptr, mode, alpha);
  raster::fill_path(canvas, scratch, outline, false, colour, &both, mode, alpha);
  // Signed, from -128 to 127, so the tile can land wholly above or below a canvas at most 64 high.
  const auto row = static_cast<int8_t>(r.byte());
  const float dx = r.f32();
  const raster::EdgeSet set = raster::edge_set(scratch, subpaths);
  if (auto tile = raster::capture_tile(scratch, set, dx, 0.0f)) {
    raster::fill_tile(canvas, scratch, *tile, 0, row, colour, &clip, mode, alpha);
  }
  Pixmap group(canvas.width, canvas.height, 0);
  // Painted with Normal and full alpha, because mode and alpha are applied when the group is
  // composited.
  raster::fill_path(group, scratch, outline, false, colour, nullptr, raster::BlendMode::Normal, 1.0f);
  raster::composite_group(canvas, group, mode, &clip, &both, alpha);
  raster::mix_group(canvas, group, &clip2, nullptr, alpha);
  return 0;
}
