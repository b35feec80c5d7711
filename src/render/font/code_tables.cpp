// Code-to-glyph tables of simple and CID fonts with embedded programs.

#include <algorithm>

#include "encoding/glyph_names.h"
#include "render/font/font_load.h"
#include "render/font/type2.h"

namespace quorvel::render::glyph {
namespace {

using truetype::Subtable;
using truetype::TrueType;

// Folds a missing table and an unmapped code into 0, so callers can try one table after another
// and stop at the first nonzero glyph.
std::uint16_t hit(const TrueType& face, const std::optional<Subtable>& table, std::uint32_t code) {
  if (!table) return 0;
  return Subtable::lookup(table->offset, table->format, face.font_data, code).value_or(0);
}

std::vector<std::uint8_t> to_vec(const core::Bytes& data) { return {data.data(), data.data() + data.size()}; }

}  // namespace

// Without a cmap the code is the glyph index itself, provided the font has that many glyphs.
// Otherwise the first nonzero hit wins, and the Mac table is consulted only when there is no
// symbol table.
std::uint16_t truetype_code_lookup(const TrueType& face, std::uint8_t code) {
  if (!face.char_map) return code < face.glyph_count() ? code : 0;
  const truetype::Cmap& cm = *face.char_map;
  std::uint16_t g = 0;
  if (cm.symbol_table) {
    // Symbolic fonts commonly put their glyphs in the private-use page.
    for (std::uint32_t base : {0u, 0xF000u, 0xF100u, 0xF200u}) {
      // Code 0x41 is tried as 0x41, 0xF041, 0xF141 and 0xF241, in that order.
      if ((g = hit(face, cm.symbol_table, base + code)) != 0) return g;
    }
  } else if (cm.mac_table) {
    if ((g = hit(face, cm.mac_table, code)) != 0) return g;
  }
  if (cm.unicode_table) {
    for (std::uint32_t base : {0u, 0xF000u}) {
      if ((g = hit(face, cm.unicode_table, base + code)) != 0) return g;
    }
  }
  return 0;
}

// Picks a single cmap table: Unicode if present, else the Mac table when use_encoding is set or
// the symbol table when it is not. A miss there goes straight to the glyph name, not to another
// table.
std::uint16_t truetype_unicode_or_name(const TrueType& face, std::optional<char32_t> u,
                                       std::optional<std::string_view> name, bool use_encoding) {
  if (u && face.char_map) {
    const truetype::Cmap& cm = *face.char_map;
    std::uint16_t g = 0;
    if (cm.unicode_table) {
      g = hit(face, cm.unicode_table, *u);
    } else if (use_encoding) {
      if (cm.mac_table) {
        if (auto mac = encoding::mac_os_roman_code(*u)) g = hit(face, cm.mac_table, *mac);
      }
    } else if (cm.symbol_table) {
      g = hit(face, cm.symbol_table, *u);
    }
    if (g != 0) return g;
  }
  if (name) return face.gid_for_name(*name).value_or(0);
  return 0;
}

std::array<std::uint16_t, 256> truetype_simple_table(core::ObjectSource& source, const core::Dict& font,
                                                     const core::Dict& descriptor, const TrueType& face) {
  std::uint32_t flags = descriptor_flags(source, descriptor);
  // True for flags 4 but false for 36: bit 4 counts only while bit 32 is clear.
  bool symbolic = (flags & 0x24) == 4;
  auto base_name = base_encoding_name(source, font);
  bool use_encoding;
  auto enc = rv(source, font, "Encoding");
  // An Encoding dictionary without BaseEncoding still has a base name, StandardEncoding, so with
  // bit 32 clear it reaches the last branch, where the symbolic flag decides.
  if (enc && (enc->is_name("MacRomanEncoding") || enc->is_name("WinAnsiEncoding"))) use_encoding = true;
  else if (flags & 32) use_encoding = true;
  else if (!base_name) use_encoding = false;
  else use_encoding = !symbolic;
  std::optional<BaseAccessors> acc;
  if (base_name) acc = base_accessors(*base_name);
  Differences diffs = differences(source, font);
  // Without a cmap the codes are glyph indices (as producers that strip the
  // cmap intend); a post name is tried only for a code that names no glyph,
  // since subsetting tools often leave the post table of the full font.
  bool code_first = !face.char_map || (symbolic && face.char_map->symbol_table);

  std::array<std::uint16_t, 256> table{};
  for (unsigned code = 0; code < 256; ++code) {
    auto c = static_cast<std::uint8_t>(code);
    std::optional<std::string_view> name;
    std::optional<char32_t> u;
    if (diffs[c]) {
      name = *diffs[c];
      u = encoding::glyph_to_unicode(*name);
    } else if (use_encoding) {
      if (acc) {
        u = acc->unicode(c);
        if (acc->name) name = acc->name(c);
      }
      // StandardEncoding replaces both name and character, also when the base encoding has no
      // character for this code.
      if (!acc || !u) {
        name = encoding::standard_encoding_name(c);
        u = encoding::standard(c);
      }
    }
    std::uint16_t g;
    // Either order can reach both lookups; code_first settles which one wins when each would find
    // a glyph.
    if (code_first) {
      g = truetype_code_lookup(face, c);
      if (g == 0) g = truetype_unicode_or_name(face, u, name, use_encoding);
    } else {
      g = truetype_unicode_or_name(face, u, name, use_encoding);
      if (g == 0) g = truetype_code_lookup(face, c);
    }
    // A glyph id past the font's glyphs (a stale post name, a damaged cmap)
    // names no glyph; 0 lets the fallback and the report see the code.
    table[code] = g < face.glyph_count() ? g : 0;
  }
  return table;
}

std::optional<GlyphFont> cff_simple(core::ObjectSource& source, const core::Dict& font, const core::Bytes& data) {
  auto program = cff::CffFont::parse(to_vec(data));
  if (!program) return std::nullopt;
  Differences diffs = differences(source, font);
  const cff::CffFont& p = *program;
  // The table must be complete before the program is moved out below, since p and the three
  // callbacks refer into it.
  GlyphMap::Simple table = named_glyph_table(
      source, font, diffs, p.charstrings.count(), [&](std::uint16_t gid) { return p.name_for_gid(gid); },
      [&](const std::string& n) { return p.gid_for_name(n).value_or(0); },
      [&](std::uint8_t c) { return p.encoding[c]; });
  return cff_simple_font(source, font, diffs, table, std::move(*program));
}

GlyphFont cff_simple_font(core::ObjectSource& source, const core::Dict& font, const Differences& diffs,
                          const GlyphMap::Simple& table, cff::CffFont program) {
  GlyphFont out;
  out.glyphs.map = table;
  out.outlines.program = Outlines::Cff{std::move(program)};
  out.widths = simple_widths(source, font);
  // Refers to the program at its final place inside out, because the parameter has been moved from
  // by now.
  const cff::CffFont& cff = std::get<Outlines::Cff>(out.outlines.program).program;
  fill_fallback_widths(source, font, diffs, out, [&](std::uint16_t gid) { return cff::glyph_width(cff, gid); });
  return out;
}

std::optional<GlyphFont> cff_cid(core::ObjectSource& source, const core::Dict& cid_font, const core::Bytes& data,
                                 GlyphMap map) {
  auto program = cff::CffFont::parse(to_vec(data));
  if (!program) return std::nullopt;
  if (program->is_cid) {
    GlyphMap::Table table;
    // The charset holds the CID of each glyph, and this inverts it into a table from CID to glyph.
    // A charset of 0, 5, 9 makes ten entries: 5 gives 1, 9 gives 2 and the rest stay 0.
    std::uint16_t top = 0;
    for (std::uint16_t cid : program->charset) top = std::max(top, cid);
    table.gids.assign(std::size_t{top} + 1, 0);
    // The bound keeps the cast to 16 bits exact. If two glyphs share a CID, the later glyph wins.
    for (std::size_t gid = 0; gid < program->charset.size() && gid <= 0xFFFF; ++gid) {
      table.gids[program->charset[gid]] = static_cast<std::uint16_t>(gid);
    }
    // Replaces whatever map the caller passed; that one survives only for a program that is not
    // CID-keyed.
    map.map = std::move(table);
  }
  GlyphFont out;
  out.glyphs = std::move(map);
  out.outlines.program = Outlines::Cff{std::move(*program)};
  out.widths = cid_widths(source, cid_font);
  return out;
}

}  // namespace quorvel::render::glyph
