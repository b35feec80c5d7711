// Image extraction and the thumbnail reader on every page of arbitrary PDF
// bytes.
#include <cstddef>
#include <cstdint>

#include "core/catalog/thumbnail.h"
#include "core/document.h"
#include "render/extract/extract.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = core::Document::load_with_password(core::ByteVec(data, data + size), "");
  if (!doc) return 0;
  const size_t n = doc->pages().size();
  for (size_t i = 0; i < n && i < 48; ++i) {
    auto page = doc->page(i);
    if (!page) continue;
    (void)render::extract::extract_page_images(*doc, *page);
    (void)core::thumbnail(*doc, *page);
    (void)render::extract::page_thumbnail(*doc, *page);
  }
  return 0;
}
