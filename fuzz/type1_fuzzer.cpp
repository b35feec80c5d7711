// Type 1 programs over arbitrary bytes: parse, and the outline of every
// glyph through the charstring interpreter.
#include <cstddef>
#include <cstdint>

#include "render/font/type1.h"

using namespace quorvel::render;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto font = type1::Type1Font::parse(std::vector<std::uint8_t>(data, data + size));
  if (!font) return 0;
  Segs segs;
  for (std::uint32_t g = 0; g < font->charstrings.size() && g < 4096; ++g) {
    segs.clear();
    type1::glyph_outline(*font, g, segs);
  }
  return 0;
}
