// TrueType programs over arbitrary bytes: parse, every lookup kind, and the
// outline of every glyph.
#include <cstddef>
#include <cstdint>

#include "render/font/truetype.h"

using namespace quorvel::render;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto tt = truetype::TrueType::parse(std::vector<std::uint8_t>(data, data + size));
  if (!tt) return 0;
  for (std::uint32_t c = 0; c < 300; ++c) {
    (void)tt->gid_for_unicode(c);
    (void)tt->gid_for_symbol(0xF000 + c);
    (void)tt->gid_for_mac(static_cast<std::uint8_t>(c));
  }
  (void)tt->gid_for_name("A");
  Segs segs;
  for (std::uint32_t g = 0; g < tt->glyph_count() && g < 4096; ++g) {
    segs.clear();
    tt->glyph_outline(g, segs);
  }
  return 0;
}
