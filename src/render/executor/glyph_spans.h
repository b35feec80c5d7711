// The per-render glyph coverage cache: a glyph filled at a face, size and
// orientation is rasterised once for each quarter-pixel phase it is placed
// at, and its coverage replayed at whole-pixel offsets from then on.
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
  std::uint32_t fraction = 0;                // the placement's phase, GlyphPlace::phase

  static SpanKey make(const FaceId& face, std::uint8_t source, std::uint16_t glyph, const core::Matrix& t,
                      std::uint32_t phase);
  bool operator==(const SpanKey&) const = default;
};

struct SpanKeyHash {
  std::size_t operator()(const SpanKey& key) const;
};

// A glyph's outline at one transform with its edges at the origin, found
// once per render and placed by translation at every sighting.
struct GlyphShape {
  glyph::SharedSubpaths outline;
  std::shared_ptr<const raster::EdgeSet> edges;
};

// Where a filled glyph's coverage is placed: its position rounded to the
// nearest quarter pixel each way, as a whole pixel and the phase within
// it. Glyphs of text are small and many; a quarter pixel moves an edge by
// at most an eighth, while four phases a side let a page's few glyphs be
// rasterised once each and copied for the rest.
struct GlyphPlace {
  static constexpr float kSteps = 4.0f;
  std::int64_t x = 0, y = 0;
  float dx = 0.0f, dy = 0.0f;  // the phase, multiples of 1 / kSteps in [0, 1)
  std::uint32_t phase = 0;      // the two phases as one key value

  static GlyphPlace at(float x, float y);
};

// One key's record in the cache: how often it was seen and, once the
// capture was tried, its coverage (none for a glyph too large to capture:
// it is painted as a path without being counted again).
struct SpanEntry {
  std::shared_ptr<const raster::CoverageTile> spans;
  // The glyph's shape when the render keeps it (in `shapes`), so that a
  // glyph painted again as a path needs no second look-up.
  const GlyphShape* shape = nullptr;
  std::uint8_t seen = 0;  // saturates at 255
  bool captured = false;
};

struct GlyphSpans {
  static constexpr std::size_t kMaxCaptured = 4096;
  static constexpr std::size_t kMaxSightings = 65536;
  static constexpr std::size_t kMaxShapes = 4096;
  static constexpr std::size_t kMaxShapeEdges = std::size_t{1} << 20;  // 24 MiB of edges
  static constexpr std::size_t kMaxTileCells = std::size_t{1} << 22;   // 16 MiB of coverage
  // A capture costs about one fill, and a replay a small part of one, so
  // even a glyph seen twice gains by it.
  static constexpr std::uint8_t kCaptureAt = 1;

  // Keyed with the fraction 0: a shape serves every vertical phase.
  std::unordered_map<SpanKey, std::shared_ptr<const GlyphShape>, SpanKeyHash> shapes;
  std::size_t shape_edges = 0;

  // Every key counted, captured or not: one probe serves the replay test and
  // the count. Entries are made with seen 0 by `look_up`, so `entries` may
  // hold a key not yet counted only between look_up and sight or forget.
  std::unordered_map<SpanKey, SpanEntry, SpanKeyHash> entries;

  // The key's entry, made when it has none and keys may still be counted;
  // null when it has none and no more keys are counted. `fresh` tells
  // whether it was made here.
  SpanEntry* look_up(const SpanKey& key, bool& fresh) {
    fresh = false;
    if (entries.size() < kMaxSightings) {
      auto [it, inserted] = entries.try_emplace(key);
      fresh = inserted;
      return &it->second;
    }
    auto it = entries.find(key);
    return it != entries.end() ? &it->second : nullptr;
  }
  // A fresh entry whose glyph painted nothing is taken out again: the key
  // was not seen.
  void forget(const SpanKey& key) { entries.erase(key); }
  // One sighting of a key not captured yet (its look_up entry, or null):
  // true when the glyph is to be captured now, after which `keep` must
  // record the outcome.
  bool sight(SpanEntry* entry) {
    if (!entry) return false;
    if (entry->seen < 255) ++entry->seen;
    return entry->seen >= kCaptureAt && captured_ < kMaxCaptured;
  }
  // A tile past the cells left is not kept: the glyph is painted as a path.
  void keep(SpanEntry& entry, std::shared_ptr<const raster::CoverageTile> spans) {
    if (spans && spans->coverage.capacity() > kMaxTileCells - tile_cells_) spans.reset();
    if (spans) tile_cells_ += spans->coverage.capacity();
    entry.spans = std::move(spans);
    entry.captured = true;
    ++captured_;
  }

  // Keys whose capture was tried, and keys counted.
  std::size_t captured() const { return captured_; }
  std::size_t counted() const { return entries.size(); }

 private:
  std::size_t captured_ = 0;
  std::size_t tile_cells_ = 0;
};

}  // namespace quorvel::render::executor
