// Type 0 render fonts: the descendant CIDFont's program, the encoding CMap
// and the vertical metrics of /W2 and /DW2 (ISO 32000-1 9.7).

#include <algorithm>
#include <limits>

#include "core/cmap/type0_encoding.h"
#include "core/numeric.h"
#include "render/font/font_load.h"

namespace quorvel::render::glyph {
namespace {

constexpr std::uint64_t kMaxCid = std::numeric_limits<std::uint32_t>::max();

// Only the first element of DescendantFonts is used; a missing, unresolvable or empty array gives
// none.
std::optional<core::Dict> descendant(core::ObjectSource& source, const core::Dict& font) {
  const core::Object* d = font.get("DescendantFonts");
  if (!d) return std::nullopt;
  auto list = source.resolve(*d);
  if (!list || !list->as_array() || list->as_array()->empty()) return std::nullopt;
  return resolve_dict(source, list->as_array()->front());
}

std::optional<GlyphFont> load_type0_truetype(core::ObjectSource& source, const core::Dict& cid_font,
                                             FontsMode mode) {
  auto descriptor = entry_dict(source, cid_font, "FontDescriptor");
  if (!descriptor) return std::nullopt;
  auto data = entry_stream(source, *descriptor, "FontFile2");
  if (!data) return std::nullopt;
  // FontFile2 can also hold OpenType with CFF outlines, which takes the CFF path unless the mode
  // is EmbeddedOnly. There cff_cid keeps the CIDToGIDMap table only if the program is not
  // CID-keyed.
  if (starts_otto(*data)) {
    if (mode == FontsMode::EmbeddedOnly) return std::nullopt;
    GlyphMap map;
    if (auto table = cid_to_gid_map(source, cid_font)) map.map = GlyphMap::Table{std::move(*table)};
    return cff_cid(source, cid_font, *data, std::move(map));
  }
  auto program = truetype::TrueType::parse({data->data(), data->data() + data->size()});
  if (!program) return std::nullopt;
  GlyphFont out;
  // A map stream that cannot be decoded still installs a table, an empty one, which is not the
  // same as having no table.
  if (auto table = cid_to_gid_map(source, cid_font)) out.glyphs.map = GlyphMap::Table{std::move(*table)};
  out.widths = cid_widths(source, cid_font);
  out.outlines.program = Outlines::TrueType{std::move(*program)};
  return out;
}

std::optional<GlyphFont> load_cff_cid(core::ObjectSource& source, const core::Dict& cid_font) {
  auto descriptor = entry_dict(source, cid_font, "FontDescriptor");
  if (!descriptor) return std::nullopt;
  auto data = entry_stream(source, *descriptor, "FontFile3");
  if (!data) return std::nullopt;
  return cff_cid(source, cid_font, *data, GlyphMap{});
}

// Accepts two forms: a CID followed by an array of triples, or a first CID, a last CID and one
// triple for the whole range. Malformed items are stepped over, later entries overwrite earlier
// ones for the same CID, and reading stops once the map holds kMaxCidEntries.
void read_w2(core::ObjectSource& source, const core::Dict& cid_font, Composite& out) {
  auto w2 = rv(source, cid_font, "W2");
  if (!w2 || !w2->as_array()) return;
  const std::vector<core::Object> list = resolved_members(source, *w2->as_array());
  auto& map = out.w2;
  auto full = [&] { return map.size() >= kMaxCidEntries; };
  std::size_t e = 0;
  while (e < list.size() && !full()) {
    auto first = list[e].as_int();
    if (!first) {
      ++e;
      continue;
    }
    std::uint32_t c = cid_of(*first);
    if (e + 1 >= list.size()) {
      ++e;
      continue;
    }
    const core::Object& next = list[e + 1];
    if (const core::Array* inner = next.as_array()) {
      std::vector<std::optional<float>> values;
      values.reserve(inner->size());
      for (const core::Object& m : *inner) {
        auto r = resolved(source, m);
        values.push_back(r ? number_f32(*r) : std::nullopt);
      }
      // With c = 120, values 0 to 2 belong to CID 120 and values 3 to 5 to CID 121. A triple with
      // an unreadable value is skipped without shifting those after it, and an incomplete one at
      // the end is ignored.
      for (std::size_t k = 0; k + 2 < values.size() && !full(); k += 3) {
        std::uint64_t cid = std::uint64_t{c} + k / 3;
        if (cid > kMaxCid) break;
        if (values[k] && values[k + 1] && values[k + 2]) {
          map.insert_or_assign(static_cast<std::uint32_t>(cid), VMetric{*values[k], *values[k + 1], *values[k + 2]});
        }
      }
      e += 2;
    } else if (next.as_number()) {
      // A number that does not read as an integer cannot be a last CID, so the range shrinks to c
      // alone.
      std::uint32_t last = next.as_int() ? cid_of(*next.as_int()) : c;
      std::optional<float> w1y, vx, vy;
      if (e + 4 < list.size()) {
        w1y = number_f32(list[e + 2]);
        vx = number_f32(list[e + 3]);
        vy = number_f32(list[e + 4]);
      }
      if (w1y && vx && vy) {
        std::uint32_t end = range_end(c, last);
        // The counter is 64 bits wide because end may be the largest 32-bit value, which a 32-bit
        // counter could never exceed. With c = 7 and end = 9, CIDs 7, 8 and 9 get the same metric.
        for (std::uint64_t cid = c; cid <= end && !full(); ++cid) {
          map.insert_or_assign(static_cast<std::uint32_t>(cid), VMetric{*w1y, *vx, *vy});
        }
      }
      // All five items are consumed even when the metrics were unusable, so they are not reread as
      // the start of another entry.
      e += 5;
    } else {
      ++e;
    }
  }
}

}  // namespace

Composite composite(core::ObjectSource& source, const core::Dict& font, const core::Dict& cid_font) {
  Composite out;
  core::cmap::Type0Encoding enc = core::cmap::type0_encoding(source, font);
  out.cmap = enc.cmap;
  out.vertical = enc.vertical;
  // DW2 lists vy first and w1y second, while a W2 triple starts with w1y. The default pair stays
  // unless both are numbers.
  if (auto dw2 = rv(source, cid_font, "DW2"); dw2 && dw2->as_array() && dw2->as_array()->size() >= 2) {
    const core::Array& a = *dw2->as_array();
    auto vy = number_f32(a[0]);
    auto w1y = number_f32(a[1]);
    if (vy && w1y) out.dw2 = {*vy, *w1y};
  }
  read_w2(source, cid_font, out);
  return out;
}

// The descendant's Subtype picks the loader; an unknown one, or CIDFontType0 under EmbeddedOnly,
// gives none. The composite part is read only once a program has loaded.
std::optional<GlyphFont> load_type0(core::ObjectSource& source, const core::Dict& font, FontsMode mode) {
  auto cid_font = descendant(source, font);
  if (!cid_font) return std::nullopt;
  const core::Object* subtype = cid_font->get("Subtype");
  if (!subtype || !subtype->as_name()) return std::nullopt;
  std::optional<GlyphFont> out;
  if (subtype->is_name("CIDFontType2")) {
    out = load_type0_truetype(source, *cid_font, mode);
  } else if (subtype->is_name("CIDFontType0")) {
    if (mode != FontsMode::EmbeddedOnly) out = load_cff_cid(source, *cid_font);
  }
  if (out) out->composite = composite(source, font, *cid_font);
  return out;
}

// Works from the dictionaries alone: no font program is opened and Subtype is not checked, so the
// result has widths and composite data but no outlines.
std::optional<GlyphFont> type0_metrics_only(core::ObjectSource& source, const core::Dict& font) {
  auto cid_font = descendant(source, font);
  if (!cid_font) return std::nullopt;
  GlyphFont out;
  out.composite = composite(source, font, *cid_font);
  out.widths = cid_widths(source, *cid_font);
  return out;
}

}  // namespace quorvel::render::glyph
