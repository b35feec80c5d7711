#pragma once
// The steps of GlyphFont::load_with shared between its source files: the
// code tables of CFF, CID-keyed and TrueType programs and the Type 0 branch.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/bytes.h"
#include "core/object.h"
#include "core/source.h"
#include "encoding/glyph_names.h"
#include "render/font/font_dict.h"
#include "render/font/glyph_font.h"

namespace quorvel::render::glyph {

// OpenType with CFF outlines.
inline bool starts_otto(const core::Bytes& data) { return data.as_chars().starts_with("OTTO"); }

// A simple font whose program is CFF (bare or OpenType "OTTO"); none when
// the program does not parse.
std::optional<GlyphFont> cff_simple(core::ObjectSource& source, const core::Dict& font, const core::Bytes& data);
// The simple font of a parsed CFF program and its code table; widths from
// /Widths, else as fill_fallback_widths finds them.
GlyphFont cff_simple_font(core::ObjectSource& source, const core::Dict& font, const Differences& diffs,
                          const GlyphMap::Simple& table, cff::CffFont program);
// A CID font with a CFF program: a CID-keyed program maps CIDs through its
// charset, any other through `map`. The Composite is left at its default.
std::optional<GlyphFont> cff_cid(core::ObjectSource& source, const core::Dict& cid_font, const core::Bytes& data,
                                 GlyphMap map);

// The 256-entry code table of a simple TrueType font.
std::array<std::uint16_t, 256> truetype_simple_table(core::ObjectSource& source, const core::Dict& font,
                                                     const core::Dict& descriptor, const truetype::TrueType& face);
// The two lookups behind it (0 for no glyph).
std::uint16_t truetype_code_lookup(const truetype::TrueType& face, std::uint8_t code);
std::uint16_t truetype_unicode_or_name(const truetype::TrueType& face, std::optional<char32_t> u,
                                       std::optional<std::string_view> name, bool use_encoding);

// The code table of a simple font with a named-glyph program (Type 1, CFF):
// per code the first non-zero of its /Differences name, the glyph whose name
// has the base encoding's character (lowest glyph id of each character,
// glyph 0 never), and the program's own encoding.
template <class NameOfGid, class GidOfName, class Builtin>
GlyphMap::Simple named_glyph_table(core::ObjectSource& source, const core::Dict& font, const Differences& diffs,
                                   std::size_t glyph_count, NameOfGid name_of, GidOfName gid_of, Builtin builtin) {
  std::unordered_map<char32_t, std::uint16_t> by_unicode;
  for (std::size_t gid = 1; gid < glyph_count && gid <= 0xFFFF; ++gid) {
    auto name = name_of(static_cast<std::uint16_t>(gid));
    if (!name) continue;
    if (auto u = encoding::glyph_to_unicode(*name)) by_unicode.try_emplace(*u, static_cast<std::uint16_t>(gid));
  }
  auto base = base_encoding(source, font);
  GlyphMap::Simple table;
  for (unsigned code = 0; code < 256; ++code) {
    auto c = static_cast<std::uint8_t>(code);
    std::uint16_t g = 0;
    if (diffs[c]) g = gid_of(*diffs[c]);
    if (g == 0 && base) {
      if (auto u = (*base)(c)) {
        if (auto it = by_unicode.find(*u); it != by_unicode.end()) g = it->second;
      }
    }
    if (g == 0) g = builtin(c);
    table.gids[code] = g;
  }
  return table;
}

// Widths for an embedded Type 1 or CFF simple font without /Widths: the
// standard-14 widths when /BaseFont names a core face, else the program's own
// advance of the glyph each code maps to.
template <class WidthOf>
void fill_fallback_widths(core::ObjectSource& source, const core::Dict& font, const Differences& diffs,
                          GlyphFont& out, WidthOf width_of) {
  if (out.widths.is_explicit) return;
  out.standard_widths = afm_14_widths(source, font, base_font_name(font), diffs);
  if (!out.standard_widths.empty()) return;
  const auto* simple = std::get_if<GlyphMap::Simple>(&out.glyphs.map);
  if (!simple) return;
  float upem = out.units_per_em();
  for (unsigned code = 0; code < 256; ++code) {
    if (auto w = width_of(simple->gids[code])) out.standard_widths.emplace(code, *w * 1000.0f / upem);
  }
}

// The Type 0 branch: a drawable font, or none for the metrics-only branch.
std::optional<GlyphFont> load_type0(core::ObjectSource& source, const core::Dict& font, FontsMode mode);
// The Type 0 metrics-only font; none when the descendant cannot be read.
std::optional<GlyphFont> type0_metrics_only(core::ObjectSource& source, const core::Dict& font);
// Encoding CMap, writing mode, /W2 and /DW2 of a Type 0 font.
Composite composite(core::ObjectSource& source, const core::Dict& font, const core::Dict& descendant);

}  // namespace quorvel::render::glyph
