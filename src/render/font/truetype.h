#pragma once
// TrueType font programs (/FontFile2 streams and substitute faces): table
// directory, glyph locations, advance widths, cmap subtables, post names
// and glyph outlines as segments in font units. No hinting; unusable input
// gives none or an empty outline, never an error.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "render/font/seg.h"

namespace quorvel::render::truetype {

using ByteSpan = std::span<const std::uint8_t>;

struct Subtable {
  std::uint64_t offset = 0;
  std::uint16_t format = 0;

  static std::optional<std::uint16_t> lookup(std::uint64_t offset, std::uint16_t format,
                                             ByteSpan data, std::uint32_t code);
  // Calls visit(code, gid) for every code the subtable maps to a glyph other
  // than 0, each once, codes ascending within a segment or group, with the
  // glyph lookup would give; at most kMaxVisits codes.
  static void each(std::uint64_t offset, std::uint16_t format, ByteSpan data,
                   const std::function<void(std::uint32_t, std::uint16_t)>& visit);
  static constexpr std::uint32_t kMaxVisits = 0x110000;
};

struct Cmap {
  std::optional<Subtable> unicode_table;
  std::optional<Subtable> symbol_table;
  std::optional<Subtable> mac_table;

  static std::optional<Cmap> parse(ByteSpan data, std::uint64_t offset);
};

using PostNames = std::unordered_map<std::string, std::uint16_t>;

struct Post {
  static std::optional<PostNames> parse(ByteSpan data, std::uint64_t offset,
                                        std::uint64_t length);
};

// Appends the outline of a simple glyph (numberOfContours >= 0).
void simple_glyph(ByteSpan glyph, std::uint16_t contours, Segs& out);

class TrueType {
 public:
  static std::optional<TrueType> parse(std::vector<std::uint8_t> data);

  std::optional<std::uint16_t> gid_for_mac(std::uint8_t code) const;
  std::optional<std::uint16_t> gid_for_symbol(std::uint32_t code) const;
  std::optional<std::uint16_t> gid_for_unicode(std::uint32_t code) const;
  std::optional<std::uint16_t> gid_for_name(std::string_view name) const;

  // The glyph's bytes when it passes the drawing checks (in range, non-empty,
  // at least 2 bytes), else none.
  std::optional<ByteSpan> glyph_bytes(std::uint32_t gid) const;
  // Appends glyph gid's outline: composite or simple by numberOfContours.
  void glyph_outline(std::uint32_t gid, Segs& out) const;
  // Appends a composite glyph's outline; depth 0 for a top-level glyph.
  void composite_glyph(ByteSpan glyph, Segs& out, std::uint32_t depth) const;

  std::uint32_t glyph_count() const {
    return glyph_offsets.empty() ? 0 : static_cast<std::uint32_t>(glyph_offsets.size() - 1);
  }

  std::optional<Cmap> char_map;
  std::vector<std::uint8_t> font_data;
  std::vector<std::uint64_t> glyph_offsets;
  std::vector<std::uint16_t> advance_widths;
  std::optional<PostNames> post_names;
  std::uint16_t units_per_em = 1000;

  // Composite nesting stops drawing below this level.
  static constexpr std::uint32_t kMaxCompositeDepth = 8;
  // Work bounds for one glyph: a composite that shares or repeats components
  // would otherwise expand exponentially within the nesting bound.
  static constexpr std::uint32_t kMaxComponents = 4096;
  static constexpr std::size_t kMaxSegments = 1u << 18;

 private:
  struct Budget {
    std::uint32_t components = 0;
    std::size_t segments_at_start = 0;
  };
  void composite_into(ByteSpan glyph, Segs& out, std::uint32_t depth, Budget& budget) const;
};

}  // namespace quorvel::render::truetype
