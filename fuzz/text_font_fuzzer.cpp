// Text fonts over arbitrary PDF files: every font of the first pages and of
// their forms loaded, then every one- and two-byte code decoded and measured.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/cmap/type0_encoding.h"
#include "core/document.h"
#include "core/immediate.h"
#include "text/font.h"

using namespace quorvel;

namespace {

void exercise(const text::Font& f) {
  std::string out;
  // The output is not cleared here, so decode_into also runs on a string that already holds text.
  for (uint32_t code = 0; code < 256; ++code) {
    f.decode_into(code, 1, out);
    (void)f.width(code);
  }
  // Composite fonts go through all 65536 codes. Simple ones take 16 samples, 0, 4099 and on to
  // 61485, with differing low bytes.
  for (uint32_t code = 0; code < 65536; code += f.simple ? 4099 : 1) {
    out.clear();
    f.decode_into(code, 2, out);
    // A simple font with neither to_unicode nor decoded must yield some text for each sampled
    // code. The clear() above makes this test concern the current code alone.
    if (out.empty() && !f.to_unicode && f.simple && !f.decoded) __builtin_trap();
    (void)f.width(code);
    (void)f.vertical_advance(code);
  }
}

// Loads fonts at depths 0 to 2, the page and two levels of nested forms; the limit also ends the
// recursion when forms refer to each other in a cycle.
void fonts_of(core::ObjectSource& src, const core::Dict& resources, int depth) {
  if (auto fonts = core::cmap::rv(src, resources, "Font"); fonts && fonts->as_dict()) {
    for (const core::DictEntry& e : *fonts->as_dict()) {
      auto font = src.resolve(e.value);
      if (font && font->dict_of()) exercise(text::Font::load(src, *font->dict_of()));
    }
  }
  if (depth >= 2) return;
  if (auto xobjects = core::cmap::rv(src, resources, "XObject"); xobjects && xobjects->as_dict()) {
    for (const core::DictEntry& e : *xobjects->as_dict()) {
      auto x = src.resolve(e.value);
      if (!x || !x->as_stream()) continue;
      if (auto r = core::cmap::rv(src, x->as_stream()->dict, "Resources"); r && r->as_dict()) {
        fonts_of(src, *r->as_dict(), depth + 1);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = core::Document::load_with_password(core::ByteVec(data, data + size), "");
  if (!doc) return 0;
  core::Immediate src(*doc);
  size_t pages = 0;
  for (const core::PageRec& page : doc->pages()) {
    // Only the first eight pages are visited.
    if (++pages > 8) break;
    fonts_of(src, page.resources, 0);
  }
  return 0;
}
