// Exact-area coverage rasterisation: signed-area accumulation over pixel
// cells, nonzero and even-odd rules, no supersampling.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "render/raster/path.h"
#include "render/raster/pixmap.h"
#include "render/raster/canvas.h"

namespace quorvel::render::raster {

struct ColumnSpan {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// A non-horizontal segment, upper end first.
struct Edge {
  float x_top, y_top;
  float x_bottom, y_bottom;
  std::int32_t winding;  // +1 drawn toward larger y
  float slope;           // dx / dy
};

// The cells a row's accumulation touched, [first, last).
struct CellRange {
  std::uint32_t first;
  std::uint32_t last;
};

// Working memory of one renderer; buffers only grow, and `cells` is all
// zeros between rows.
struct RasterScratch {
  std::vector<float> coverage;
  std::vector<Edge> edges;
  std::vector<std::uint32_t> active;
  std::vector<float> cells;
  std::vector<Edge> sort_buffer;
  // A short shape's cell rows, one a canvas row, with their ranges; all
  // zeros between calls like `cells`.
  std::vector<float> band;
  std::vector<CellRange> band_ranges;
};

void fill_path(Pixmap& canvas, RasterScratch& scratch, std::span<const path::Subpath> subpaths,
               bool even_odd, Colour colour, const Mask* mask, BlendMode blend, float alpha);
// fill_path with every row rasterised, none painted with the coverage of
// the row above: exposed so that the two can be checked against each other.
void fill_every_row(Pixmap& canvas, RasterScratch& scratch, std::span<const path::Subpath> subpaths, bool even_odd,
                    Colour colour, const Mask* mask, BlendMode blend, float alpha);

// A shape's edges, sorted, kept to be placed again at other positions: a
// shape painted many times (a glyph) skips building and sorting them.
struct EdgeSet {
  std::vector<Edge> edges;
  float max_bottom = 0.0f;  // the largest y_bottom
};
EdgeSet edge_set(RasterScratch& scratch, std::span<const path::Subpath> subpaths);
// The set moved by (dx, dy) into the scratch, as prepare_edges leaves it.
void place_edges(RasterScratch& scratch, const EdgeSet& set, float dx, float dy);
// place_edges and fill_prepared in one, paints the same.
void fill_moved(Pixmap& canvas, RasterScratch& scratch, const EdgeSet& set, float dx, float dy, Colour colour,
                const Mask* mask, BlendMode blend, float alpha);
// fill_path over the edges already in the scratch.
void fill_prepared(Pixmap& canvas, RasterScratch& scratch, bool even_odd, Colour colour, const Mask* mask,
                   BlendMode blend, float alpha);

// A shape's resolved coverage over its pixel box, kept to be painted again
// at whole-pixel offsets: a replay only copies rows into the painter. The
// box is `left`, `top` (pixels from the origin the shape was placed
// against) and `width` × `height`; row r covers columns [start, end) of
// the box, its values end − start floats of `coverage` from `at`.
struct TileRow {
  std::uint32_t start = 0, end = 0;
  std::uint32_t at = 0;
};
struct CoverageTile {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<TileRow> rows;
  std::vector<float> coverage;
};

inline constexpr std::uint32_t kMaxTileSide = 256;
inline constexpr std::size_t kMaxTileCells = 16384;

// The nonzero coverage of `set` moved by (dx, dy), as fill_moved would
// paint it on a canvas wide enough to hold it; none when its box is not
// finite, a side exceeds kMaxTileSide or its area kMaxTileCells.
std::optional<CoverageTile> capture_tile(RasterScratch& scratch, const EdgeSet& set, float dx, float dy);
// The tile painted with its origin at canvas pixel (x, y).
void fill_tile(Pixmap& canvas, RasterScratch& scratch, const CoverageTile& tile, std::int64_t x, std::int64_t y,
               Colour colour, const Mask* mask, BlendMode blend, float alpha);

// The steps, exposed for tests.
void prepare_edges(RasterScratch& scratch, std::span<const path::Subpath> subpaths);

void accumulate(float* cells, std::uint32_t w, CellRange& range, float x_a, float x_b, float h);

ColumnSpan resolve_row(float* cells, float* coverage, std::uint32_t w, CellRange range,
                       bool even_odd);

}  // namespace quorvel::render::raster
