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

// A non-horizontal segment, upper end first.
struct Edge {
  float x_top, y_top;
  float x_bottom, y_bottom;
  std::int32_t winding;  // +1 drawn toward larger y
  float slope;           // dx / dy
};

// Working memory of one renderer; buffers only grow, and `cells` is all
// zeros between rows.
struct RasterScratch {
  std::vector<float> coverage;
  std::vector<Edge> edges;
  std::vector<std::uint32_t> active;
  std::vector<float> cells;
  std::vector<Edge> sort_buffer;
};

// The piece of an edge inside one row band: x entering and leaving, signed height.
struct SpanSegment {
  float x_a, x_b, h;
};

// A shape's per-row geometry, kept to be painted again at other positions.
// Immutable once built; shared as std::shared_ptr<const SpanSet>.
struct SpanSet {
  std::vector<std::uint32_t> row_starts;  // rows + 1 entries
  std::vector<SpanSegment> segments;
  std::int64_t top = 0;
  std::uint64_t rows = 0;
  bool even_odd = false;
};

inline constexpr std::uint64_t kMaxSpanRows = 8192;
inline constexpr std::size_t kMaxSpanSegments = 65536;

void fill_path(Pixmap& canvas, RasterScratch& scratch, std::span<const path::Subpath> subpaths,
               bool even_odd, Colour colour, const Mask* mask, BlendMode blend, float alpha);

// A shape's edges, sorted, kept to be placed again at other positions: a
// shape painted many times (a glyph) skips building and sorting them.
struct EdgeSet {
  std::vector<Edge> edges;
};
EdgeSet edge_set(RasterScratch& scratch, std::span<const path::Subpath> subpaths);
// The set moved by (dx, dy) into the scratch, as prepare_edges leaves it.
void place_edges(RasterScratch& scratch, const EdgeSet& set, float dx, float dy);
// fill_path and capture_spans over the edges already in the scratch.
void fill_prepared(Pixmap& canvas, RasterScratch& scratch, bool even_odd, Colour colour, const Mask* mask,
                   BlendMode blend, float alpha);
std::optional<SpanSet> capture_prepared(RasterScratch& scratch, bool even_odd);

// None when the shape's vertical extent is not finite or exceeds 8192 rows,
// or it needs more than 65536 segments; the caller then uses fill_path.
std::optional<SpanSet> capture_spans(RasterScratch& scratch,
                                     std::span<const path::Subpath> subpaths, bool even_odd);

void fill_spans(Pixmap& canvas, RasterScratch& scratch, const SpanSet& spans,
                std::int64_t row_offset, Colour colour, const Mask* mask, BlendMode blend,
                float x_offset, float alpha);

// The steps, exposed for tests.
void prepare_edges(RasterScratch& scratch, std::span<const path::Subpath> subpaths);

struct CellRange {
  std::uint32_t first;
  std::uint32_t last;
};
void accumulate(float* cells, std::uint32_t w, CellRange& range, float x_a, float x_b, float h);

struct ColumnSpan {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};
ColumnSpan resolve_row(float* cells, float* coverage, std::uint32_t w, CellRange range,
                       bool even_odd);

}  // namespace quorvel::render::raster
