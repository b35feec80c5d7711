// CFF programs over arbitrary bytes: parse, name lookups and the Type 2
// outline of every glyph.
#include <cstddef>
#include <cstdint>

#include "render/font/cff.h"
#include "render/font/type2.h"

using namespace quorvel::render;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto font = cff::CffFont::parse(std::vector<std::uint8_t>(data, data + size));
  if (!font) return 0;
  (void)font->gid_for_name("A");
  Segs segs;
  for (std::uint32_t g = 0; g < font->charstrings.count() && g < 4096; ++g) {
    (void)font->name_for_gid(static_cast<std::uint16_t>(g));
    segs.clear();
    cff::glyph_outline(*font, g, segs);
  }
  return 0;
}
