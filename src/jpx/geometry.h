// Tile, tile-component, resolution, band, precinct and code-block rectangles
// of ITU-T T.800 Annex B, and the per-tile working-memory estimate.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "jpx/markers.h"
#include "jpx/records.h"

namespace quorvel::jpx {

namespace geometry {

// End-exclusive, in the reference grid of its level.
struct Rect {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint32_t width() const { return x1 > x0 ? x1 - x0 : 0; }
  uint32_t height() const { return y1 > y0 ? y1 - y0 : 0; }
  bool empty() const { return width() == 0 || height() == 0; }
  bool operator==(const Rect&) const = default;
};

enum Orientation : uint8_t { LL = 0, HL = 1, LH = 2, HH = 3 };

Rect band_rect(const Rect& r, uint8_t nb, uint8_t orientation);
JpxResult<std::pair<uint32_t, uint32_t>> tile_grid(const Siz& siz);
Rect tile_rect(const Siz& siz, uint32_t tile, uint32_t across);
Rect tile_component_rect(const Rect& tile, const SizComponent& c);
Rect resolution_rect(const Rect& tile_component, uint8_t levels, uint8_t r);

}  // namespace geometry

struct PrecinctBlocks {
  uint32_t across = 0;
  uint32_t down = 0;
  std::vector<geometry::Rect> blocks;  // row-major, in band coordinates
};

struct BandGeometry {
  geometry::Rect rect;
  uint8_t orientation = 0;
  uint8_t nb = 0;
  std::vector<PrecinctBlocks> precincts;  // row-major over the resolution's precinct grid
};

struct ResolutionGeometry {
  geometry::Rect rect;
  uint32_t precincts_across = 0;
  uint32_t precincts_down = 0;
  uint8_t ppx = 15;
  uint8_t ppy = 15;
  std::vector<BandGeometry> bands;  // LL at level 0; HL, LH, HH above
};

struct ComponentContext {
  uint16_t component = 0;
  const ComponentCoding* coding = nullptr;
  const Quantization* quant = nullptr;
  std::optional<uint8_t> roi_shift;
  geometry::Rect rect;  // tile-component
  uint8_t levels = 0;
  uint8_t xrsiz = 1;
  uint8_t yrsiz = 1;
  std::vector<ResolutionGeometry> resolutions;  // r = 0..NL
};

uint64_t tile_memory_estimate(const Siz& siz, const geometry::Rect& tile, const TileParams& params);
std::vector<ComponentContext> tile_layout(const Siz& siz, const geometry::Rect& tile, const TileParams& params);

}  // namespace quorvel::jpx
