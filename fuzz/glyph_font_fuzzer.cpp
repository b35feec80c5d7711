// Render fonts over arbitrary PDF files: every font of the first pages
// loaded under each fonts mode (Type 3 fonts read as such), then codes,
// advances, vertical metrics and outlines of the glyphs the codes reach.
#include <cstddef>
#include <cstdint>
#include <set>

#include "core/document.h"
#include "core/immediate.h"
#include "render/font/font_dict.h"
#include "render/font/glyph_font.h"
#include "render/font/type3.h"

using namespace quorvel;
using render::glyph::FontsMode;
using render::glyph::GlyphFont;

namespace {

void exercise(const GlyphFont& g) {
  const std::uint8_t text[] = {0x00, 0x41, 0x82, 0xA0, 0xFF, 0x20, 0x8E};
  for (std::size_t pos = 0; pos < sizeof text;) {
    auto [code, len] = g.code_at(text, pos);
    (void)g.advance(code);
    (void)g.vmetrics(code);
    pos += len == 0 ? 1 : len;
  }
  std::set<std::uint16_t> gids;
  for (std::uint32_t k = 0; k < 256; ++k) gids.insert(g.glyphs.gid(k));
  const core::Matrix m{0.02f, 0.0f, 0.003f, -0.02f, 0.0f, 0.0f};
  for (std::uint16_t gid : gids) (void)g.flattened(gid, m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = core::Document::load_with_password(core::ByteVec(data, data + size), "");
  if (!doc) return 0;
  core::Immediate src(*doc);
  std::size_t pages = 0;
  for (const core::PageRec& page : doc->pages()) {
    if (++pages > 8) break;
    auto fonts = render::glyph::entry_dict(src, page.resources, "Font");
    if (!fonts) continue;
    for (const core::DictEntry& e : *fonts) {
      auto font = render::glyph::resolve_dict(src, e.value);
      if (!font) continue;
      (void)render::type3::Type3Font::load_with(src, *font);
      for (FontsMode mode : {FontsMode::EmbeddedOnly, FontsMode::AllEmbedded, FontsMode::Full}) {
        if (auto g = GlyphFont::load_with(src, *font, nullptr, mode)) exercise(*g);
      }
    }
  }
  return 0;
}
