// GlyphFont::load_with: the /Subtype dispatch, the simple-font loaders and
// the metrics-only fallback (ISO 32000-1 9.6, 9.9).

#include <unordered_map>

#include "encoding/glyph_names.h"
#include "render/font/font_load.h"
#include "render/font/substitute.h"

namespace quorvel::render::glyph {
namespace {

// None at any step sends load_with on to a substitute face and then to the metrics-only font.
std::optional<GlyphFont> load_simple(core::ObjectSource& source, const core::Dict& font, FontsMode mode) {
  auto descriptor = entry_dict(source, font, "FontDescriptor");
  if (!descriptor) return std::nullopt;
  auto data = entry_stream(source, *descriptor, "FontFile2");
  if (!data) return std::nullopt;
  if (starts_otto(*data)) {
    if (mode == FontsMode::EmbeddedOnly) return std::nullopt;
    return cff_simple(source, font, *data);
  }
  auto program = truetype::TrueType::parse({data->data(), data->data() + data->size()});
  if (!program) return std::nullopt;
  GlyphFont out;
  // The code table has to be built before the next line moves the program away.
  out.glyphs.map = GlyphMap::Simple{truetype_simple_table(source, font, *descriptor, *program)};
  out.outlines.program = Outlines::TrueType{std::move(*program)};
  out.widths = simple_widths(source, font);
  return out;
}

std::optional<GlyphFont> load_type1_simple(core::ObjectSource& source, const core::Dict& font) {
  auto descriptor = entry_dict(source, font, "FontDescriptor");
  if (!descriptor) return std::nullopt;
  auto data = entry_stream(source, *descriptor, "FontFile");
  if (!data) return std::nullopt;
  auto program = type1::Type1Font::parse({data->data(), data->data() + data->size()});
  if (!program) return std::nullopt;

  Differences diffs = differences(source, font);
  // The three lookups below read the program through this reference, so the table must be complete
  // before the program is moved into the font.
  const type1::Type1Font& p = *program;
  GlyphMap::Simple table = named_glyph_table(
      source, font, diffs, p.glyph_names.size(),
      [&](std::uint16_t gid) { return std::optional<std::string_view>(p.glyph_names[gid]); },
      [&](const std::string& n) { return p.gid_for_name(n).value_or(0); },
      [&](std::uint8_t c) -> std::uint16_t { return p.encoding[c] ? p.gid_for_name(*p.encoding[c]).value_or(0) : 0; });
  GlyphFont out;
  out.glyphs.map = table;
  out.outlines.program = Outlines::Type1{std::move(*program)};
  // These come before fill_fallback_widths, which returns at once when /Widths was explicit and
  // would otherwise add widths that are not wanted.
  out.widths = simple_widths(source, font);
  // Bound afresh because the program now lives inside the font; the reference is used only until
  // the fallback widths are filled.
  const type1::Type1Font& t1 = std::get<Outlines::Type1>(out.outlines.program).program;
  fill_fallback_widths(source, font, diffs, out, [&](std::uint16_t gid) { return type1::glyph_width(t1, gid); });
  return out;
}

// The presence of the key decides, not whether its stream can be read: a descriptor with both
// FontFile3 and FontFile goes the FontFile3 way, and a failure there does not fall back to
// FontFile.
std::optional<GlyphFont> load_simple_type1_or_cff(core::ObjectSource& source, const core::Dict& font) {
  auto descriptor = entry_dict(source, font, "FontDescriptor");
  if (!descriptor) return std::nullopt;
  if (descriptor->contains("FontFile3")) {
    auto again = entry_dict(source, font, "FontDescriptor");
    if (!again) return std::nullopt;
    auto data = entry_stream(source, *again, "FontFile3");
    if (!data) return std::nullopt;
    return cff_simple(source, font, *data);
  }
  if (descriptor->contains("FontFile")) return load_type1_simple(source, font);
  return std::nullopt;
}

// The outlines stay Missing and the codes all map to glyph 0, so such a font can advance text but
// has no shapes to draw. The simple map still matters, since it makes code_at read one byte per
// code. Without /Widths and without standard-14 widths there is nothing to measure with, and the
// result is none.
std::optional<GlyphFont> metrics_only(core::ObjectSource& source, const core::Dict& font) {
  std::string base = base_font_name(font);
  Differences diffs = differences(source, font);
  GlyphFont out;
  out.glyphs.map = GlyphMap::Simple{};
  out.widths = simple_widths(source, font);
  out.standard_widths = afm_14_widths(source, font, base, diffs);
  if (!out.widths.is_explicit && out.standard_widths.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<GlyphFont> GlyphFont::load_with(core::ObjectSource& source, const core::Dict& font,
                                              const substitute::SubstituteProvider* provider, FontsMode mode) {
  const core::Object* subtype = font.get("Subtype");
  if (!subtype || !subtype->as_name()) return std::nullopt;
  std::string_view kind = subtype->as_name()->view();
  if (kind == "Type0") {
    if (auto f = load_type0(source, font, mode)) return f;
    return type0_metrics_only(source, font);
  }
  std::optional<GlyphFont> f;
  if (kind == "Type1" || kind == "MMType1") {
    // In this mode Type 1 fonts go straight to metrics, trying neither the embedded program nor a
    // substitute; TrueType fonts still try their FontFile2.
    if (mode == FontsMode::EmbeddedOnly) return metrics_only(source, font);
    f = load_simple_type1_or_cff(source, font);
  } else if (kind == "TrueType") {
    f = load_simple(source, font, mode);
  } else {
    return std::nullopt;
  }
  // The order is a preference: the embedded program first, then a substitute face, and bare widths
  // only when neither gave a font.
  if (!f) f = substitute_at_full(source, font, provider, mode);
  if (!f) f = metrics_only(source, font);
  return f;
}

}  // namespace quorvel::render::glyph
