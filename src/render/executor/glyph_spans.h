// The per-render glyph span cache: a glyph seen three times at the same
// face, size, orientation and vertical pixel phase is rasterised once and
// replayed at any horizontal position from then on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "core/geom.h"
#include "render/font/glyph_font.h"
#include "render/raster/coverage.h"
#include "render/render_cache.h"

namespace quorvel::render::executor {

struct SpanKey {
  FaceId face;
  std::uint8_t source = 0;  // 0 the font's own program, 1 its substitute fallback
  std::uint16_t glyph = 0;
  std::array<std::uint32_t, 4> transform{};  // bits of a, b, c, d
  std::uint32_t fraction = 0;                // bits of y - floor(y)

  static SpanKey make(const FaceId& face, std::uint8_t source, std::uint16_t glyph, const core::Matrix& t, float y);
  bool operator==(const SpanKey&) const = default;
};

struct SpanKeyHash {
  std::size_t operator()(const SpanKey& key) const;
};

// A glyph's outline at one transform with its edges at the origin, built
// once per render and placed by translation at every sighting.
struct GlyphShape {
  glyph::SharedSubpaths outline;
  raster::EdgeSet edges;
};

struct GlyphSpans {
  static constexpr std::size_t kMaxCaptured = 4096;
  static constexpr std::size_t kMaxSightings = 65536;
  static constexpr std::size_t kMaxShapes = 4096;
  static constexpr std::size_t kMaxShapeEdges = std::size_t{1} << 20;  // 24 MiB of edges
  static constexpr std::uint8_t kCaptureAt = 3;

  // Keyed with the fraction 0: a shape serves every vertical phase.
  std::unordered_map<SpanKey, std::shared_ptr<const GlyphShape>, SpanKeyHash> shapes;
  std::size_t shape_edges = 0;

  // A null entry is a glyph too tall or complex to capture: it is painted as
  // a path without being counted again.
  std::unordered_map<SpanKey, std::shared_ptr<const raster::SpanSet>, SpanKeyHash> captured;
  std::unordered_map<SpanKey, std::uint8_t, SpanKeyHash> sightings;
};

}  // namespace quorvel::render::executor
