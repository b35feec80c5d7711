#pragma once
// The render font: one record per font resource from which the page renderer
// draws text. It turns shown bytes into codes, codes into glyph ids and
// advances, and glyph ids into cached device-space outlines. Loading never
// fails with an error: a font that can be neither drawn nor measured is none.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/cmap/cid_cmap.h"
#include "core/geom.h"
#include "core/hash.h"
#include "core/object.h"
#include "core/source.h"
#include "render/font/cff.h"
#include "render/font/seg.h"
#include "render/font/truetype.h"
#include "render/font/type1.h"
#include "render/raster/path.h"

namespace quorvel::render::substitute {
class SubstituteProvider;
}

namespace quorvel::render::glyph {

using core::ByteSpan;
using CodeWidths = std::unordered_map<std::uint32_t, float, core::FxHash>;

// The fonts mode of the render options.
enum class FontsMode : std::uint8_t { EmbeddedOnly = 0, AllEmbedded = 1, Full = 2 };

struct GlyphMap {
  // Glyph ids by CID; a CID past the end has no glyph.
  struct Table {
    std::vector<std::uint16_t> gids;
  };
  // Glyph ids by one-byte code.
  struct Simple {
    std::array<std::uint16_t, 256> gids{};
  };
  // The CID is the glyph id; CIDs above 65535 have no glyph.
  struct Identity {};

  std::variant<Table, Simple, Identity> map = Identity{};

  std::uint16_t gid(std::uint32_t key) const;
  bool is_simple() const { return std::holds_alternative<Simple>(map); }
};

struct Outlines {
  struct TrueType {
    truetype::TrueType program;
  };
  struct Cff {
    cff::CffFont program;
  };
  struct Type1 {
    type1::Type1Font program;
  };
  struct Substitute {
    truetype::TrueType program;
  };
  struct Missing {};

  std::variant<TrueType, Cff, Type1, Substitute, Missing> program = Missing{};

  float units_per_em() const;
  bool is_missing() const { return std::holds_alternative<Missing>(program); }
  bool is_substitute() const { return std::holds_alternative<Substitute>(program); }
};

struct SimpleWidths {
  CodeWidths widths;  // by code (simple fonts) or CID (Type 0), thousandths of text space
  float missing_width = 0.0f;
  bool is_explicit = false;  // /Widths was an array; always true for CID widths
};

// Vertical metrics of one CID: advance and position vector, thousandths.
struct VMetric {
  float w1y = 0.0f;
  float vx = 0.0f;
  float vy = 0.0f;
  bool operator==(const VMetric&) const = default;
};

struct Composite {
  std::unordered_map<std::uint32_t, VMetric, core::FxHash> w2;
  core::cmap::SharedCmap cmap;          // none for Identity and unknown encodings
  std::array<float, 2> dw2 = {880.0f, -1000.0f};  // (vy, w1y) as /DW2 writes them
  bool vertical = false;
};

using Subpaths = std::vector<path::Subpath>;
using SharedSubpaths = std::shared_ptr<const Subpaths>;
using SharedSegs = std::shared_ptr<const Segs>;

class GlyphFont {
 public:
  // Outline cache entries stop being added at this count.
  static constexpr std::size_t kMaxOutlines = 8192;

  GlyphFont();
  GlyphFont(GlyphFont&&) noexcept;
  GlyphFont& operator=(GlyphFont&&) noexcept;
  ~GlyphFont();

  // The render font of a font dictionary under a fonts mode; `provider` is
  // the substitute-face source, when the render options carry one.
  static std::optional<GlyphFont> load_with(core::ObjectSource& source, const core::Dict& font,
                                            const substitute::SubstituteProvider* provider, FontsMode mode);

  // The code starting at `pos` (inside the string) and its length in bytes.
  std::pair<std::uint32_t, std::size_t> code_at(ByteSpan bytes, std::size_t pos) const;
  // Horizontal advance of a code or CID in glyph units of the program.
  float advance(std::uint32_t key) const;
  // Vertical advance and position vector of a CID, thousandths of text space.
  VMetric vmetrics(std::uint32_t cid) const;
  // The glyph's outline under `transform` (glyph units to device space, no
  // translation), shared with the cache. Safe to call from many threads.
  SharedSubpaths flattened(std::uint16_t gid, const core::Matrix& transform) const;
  // The glyph's segments in glyph units, shared with the cache.
  SharedSegs segments(std::uint16_t gid) const;

  float units_per_em() const { return outlines.units_per_em(); }
  std::size_t outline_cache_size() const;

  GlyphMap glyphs;
  Outlines outlines;
  SimpleWidths widths;
  Composite composite;
  CodeWidths standard_widths;

 private:
  struct OutlineKey {
    std::uint16_t gid;
    std::array<std::uint32_t, 4> bits;
    bool operator==(const OutlineKey&) const = default;
  };
  struct OutlineKeyHash {
    std::size_t operator()(const OutlineKey& k) const;
  };
  // Two mutexes, never held together, never across interpretation or
  // flattening: two threads may build the same glyph and the later insert wins.
  struct Caches {
    std::mutex segment_mutex;
    std::unordered_map<std::uint16_t, SharedSegs, core::FxHash> segment_cache;
    std::mutex outline_mutex;
    std::unordered_map<OutlineKey, SharedSubpaths, OutlineKeyHash> outline_cache;
  };
  Segs interpret(std::uint16_t gid) const;

  std::unique_ptr<Caches> caches_;
};

// Segments to device polylines: quadratics become cubics (control points at
// two thirds), curves flattened by the path builder.
Subpaths flatten_segments(const Segs& segs, const core::Matrix& transform);

}  // namespace quorvel::render::glyph
