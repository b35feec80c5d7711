// Every page of arbitrary PDF bytes rendered at a small scale.
#include <cstddef>
#include <cstdint>

#include "core/document.h"
#include "render/render.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = core::Document::load_with_password(core::ByteVec(data, data + size), "");
  if (!doc) return 0;
  const size_t n = doc->pages().size();
  // Page trees can repeat one small page many times over; a few dozen pages
  // already reach every renderer path such a file can.
  for (size_t i = 0; i < n && i < 48; ++i) {
    auto page = doc->page(i);
    if (!page) continue;
    render::RenderResult r = render::render_page_reporting(*doc, *page, render::RenderOptions{}, 0.05f);
    (void)r.report.warnings();
  }
  return 0;
}
