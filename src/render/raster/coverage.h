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

// Pieces of edges within row bands, one array a field, so that rows of
// them are accumulated several at once.
struct PieceRows {
  std::vector<float> xa, xb, h;
};

// Working memory of one renderer; buffers only grow, and `cells` is all
// zeros between rows.
struct RasterScratch {
  std::vector<float> coverage;
  std::vector<Edge> edges;
  std::vector<std::uint32_t> active;
  std::vector<float> cells;
  std::vector<Edge> sort_buffer;
  // A short shape's pieces gathered by row: row r's are
  // [piece_rows[r], piece_ends[r]).
  PieceRows pieces;
  std::vector<std::uint32_t> piece_rows;
  std::vector<std::uint32_t> piece_ends;
  std::vector<std::uint32_t> piece_edges;
  // A short shape's cell rows, one a canvas row, with their ranges; all
  // zeros between calls like `cells`.
  std::vector<float> band;
  std::vector<CellRange> band_ranges;
};

// The piece of an edge inside one row band: x entering and leaving, signed height.
struct SpanSegment {
  float x_a, x_b, h;
};

// A shape's per-row geometry, kept to be painted again at other positions.
// Immutable once built; shared as std::shared_ptr<const SpanSet>.
struct SpanSet {
  std::vector<std::uint32_t> row_starts;  // rows + 1 entries
  // Every segment's x_a, then every x_b, then every h.
  std::vector<float> segments;
  std::int64_t top = 0;
  std::uint64_t rows = 0;
  bool even_odd = false;

  std::size_t segment_count() const { return segments.size() / 3; }
  const float* xa() const { return segments.data(); }
  const float* xb() const { return segments.data() + segment_count(); }
  const float* h() const { return segments.data() + 2 * segment_count(); }
  SpanSegment segment(std::size_t k) const { return {xa()[k], xb()[k], h()[k]}; }
};

inline constexpr std::uint64_t kMaxSpanRows = 8192;
inline constexpr std::size_t kMaxSpanSegments = 65536;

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
// fill_path and capture_spans over the edges already in the scratch.
void fill_prepared(Pixmap& canvas, RasterScratch& scratch, bool even_odd, Colour colour, const Mask* mask,
                   BlendMode blend, float alpha);
std::optional<SpanSet> capture_prepared(RasterScratch& scratch, bool even_odd);
// place_edges and capture_prepared (nonzero) in one, captures the same.
std::optional<SpanSet> capture_moved(RasterScratch& scratch, const EdgeSet& edges, float dx, float dy);

// None when the shape's vertical extent is not finite or exceeds 8192 rows,
// or it needs more than 65536 segments; the caller then uses fill_path.
std::optional<SpanSet> capture_spans(RasterScratch& scratch,
                                     std::span<const path::Subpath> subpaths, bool even_odd);

void fill_spans(Pixmap& canvas, RasterScratch& scratch, const SpanSet& spans,
                std::int64_t row_offset, Colour colour, const Mask* mask, BlendMode blend,
                float x_offset, float alpha);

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

// The instructions rows of pieces are accumulated with: one piece at a
// time, or eight (AVX2). Every choice gives the same cells and range.
enum class PieceLanes : std::uint8_t { One, Eight };
// The widest the build and the processor allow.
PieceLanes widest_piece_lanes();
// accumulate of pieces k = 0 .. n − 1 in order, with x_offset added to
// their x when `offset` is set. Lanes above the processor's are narrowed.
void accumulate_pieces(PieceLanes lanes, float* cells, std::uint32_t w, CellRange& range, const float* xa,
                       const float* xb, const float* h, std::size_t n, float x_offset, bool offset);

ColumnSpan resolve_row(float* cells, float* coverage, std::uint32_t w, CellRange range,
                       bool even_odd);

}  // namespace quorvel::render::raster
