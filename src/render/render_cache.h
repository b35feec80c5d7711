// What the renders of one document share: fonts loaded for drawing, keyed
// by font object, substitute-face source and fonts mode, the sorted edges
// of their glyph outlines, and the parsed ICC colour spaces. Every render
// of the document's pages, on any thread, reads and fills the same cache.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "core/object.h"
#include "render/color/color.h"
#include "render/font/glyph_font.h"
#include "render/font/substitute.h"
#include "render/raster/coverage.h"
#include "core/once_map.h"

namespace quorvel::render {

// Where substitute faces come from: nowhere, a directory of font files, or
// a source that carries no data of its own.
struct FontSource {
  struct None {};
  struct Directory {
    std::string path;
  };
  struct Other {};
  std::variant<None, Directory, Other> v = None{};

  const std::string* directory() const {
    const auto* d = std::get_if<Directory>(&v);
    return d ? &d->path : nullptr;
  }
};

// Same kind, and for directories the same bytes or the same path
// components (repeated and trailing separators and "." do not count).
bool same_source(const FontSource& a, const FontSource& b);

struct FontKey {
  FontSource source;
  std::uint32_t num = 0;
  std::uint16_t gen = 0;
  std::uint8_t mode = 0;

  bool operator==(const FontKey& o) const {
    return num == o.num && gen == o.gen && mode == o.mode && same_source(source, o.source);
  }
};

struct FontKeyHash {
  std::size_t operator()(const FontKey& key) const;
};

// A loaded face in the glyph caches: the font object it came from, or a
// process-unique number for a font given directly in the resources.
struct FaceId {
  std::variant<core::ObjRef, std::uint64_t> v;
  bool operator==(const FaceId&) const = default;
};

// Local face numbers: never reused within the process.
std::uint64_t next_local_face();

// A drawing font as Tf selects it.
struct FontEntry {
  std::shared_ptr<const glyph::GlyphFont> font;
  std::shared_ptr<const std::string> name;  // /BaseFont, else the resource name
  std::shared_ptr<const glyph::GlyphFallback> fallback;
  FaceId face;
  // For a font measured only (no outlines in this mode): why its glyphs
  // paint nothing, naming the font. Text shown with it is reported so.
  std::shared_ptr<const std::string> undrawn;
};

// None records a font that did not load; it is remembered like a success.
using OptionalFont = std::optional<FontEntry>;

// Sorted edges of glyph outlines, by outline: a page's glyphs are turned
// into edges once per document, not once per render. An entry holds its
// outline, so the address it is found by names that outline for as long as
// the entry lives. Thread-safe.
class EdgeSets {
 public:
  // 6 MiB of edges; the sets of some 6,000 glyphs at one size.
  static constexpr std::size_t kMaxEdges = std::size_t{1} << 18;

  std::shared_ptr<const raster::EdgeSet> find(const glyph::SharedSubpaths& outline) const;
  // Kept unless the outline has a set already or the budget would be passed;
  // an entry is charged its edges and one more.
  void store(const glyph::SharedSubpaths& outline, std::shared_ptr<const raster::EdgeSet> edges);
  std::size_t count() const;
  // What the entries kept are charged.
  std::size_t edges() const;

 private:
  struct Kept {
    glyph::SharedSubpaths outline;
    std::shared_ptr<const raster::EdgeSet> edges;
  };
  mutable std::mutex mutex_;
  std::unordered_map<const glyph::Subpaths*, Kept> sets_;
  std::size_t edges_ = 0;
};

class RenderCache {
 public:
  using Fonts = core::OnceMap<FontKey, OptionalFont, FontKeyHash>;
  using Claim = Fonts::Claim;

  RenderCache() : icc_(std::make_shared<IccCache>()) {}

  // None when the key is not stored.
  std::optional<OptionalFont> font(const FontKey& key) const { return fonts_.get(key); }
  // Renders that miss the same font wait for the one loading it (OnceMap).
  std::optional<OptionalFont> font_or_claim(const FontKey& key, Claim& claim) {
    return fonts_.get_or_claim(key, claim);
  }
  // The first stored value for a key wins.
  void store(const FontKey& key, OptionalFont value) { fonts_.store(key, std::move(value)); }
  std::size_t font_count() const { return fonts_.size(); }
  std::size_t waiting() const { return fonts_.waiting(); }

  const std::shared_ptr<IccCache>& icc() const { return icc_; }
  EdgeSets& edge_sets() { return edge_sets_; }
  const EdgeSets& edge_sets() const { return edge_sets_; }

 private:
  Fonts fonts_;
  EdgeSets edge_sets_;
  std::shared_ptr<IccCache> icc_;
};

}  // namespace quorvel::render
