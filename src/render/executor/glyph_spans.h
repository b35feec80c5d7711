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

// A glyph's outline at one transform with its edges at the origin, found
// once per render and placed by translation at every sighting.
struct GlyphShape {
  glyph::SharedSubpaths outline;
  std::shared_ptr<const raster::EdgeSet> edges;
};

// One key's record in the span cache: how often it was seen and, once the
// capture was tried, its spans (none for a glyph too tall or complex to
// capture: it is painted as a path without being counted again).
struct SpanEntry {
  std::shared_ptr<const raster::SpanSet> spans;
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
  static constexpr std::uint8_t kCaptureAt = 3;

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
  void keep(SpanEntry& entry, std::shared_ptr<const raster::SpanSet> spans) {
    entry.spans = std::move(spans);
    entry.captured = true;
    ++captured_;
  }

  // Keys whose capture was tried, and keys counted.
  std::size_t captured() const { return captured_; }
  std::size_t counted() const { return entries.size(); }

 private:
  std::size_t captured_ = 0;
};

}  // namespace quorvel::render::executor
