// Catalogue readers from arbitrary bytes: named destinations, the outline,
// page labels and the label of each page (at most 50).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/destination.h"
#include "core/document.h"
#include "core/outline.h"
#include "core/page_label.h"

using namespace quorvel::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = Document::load_with_password(ByteVec(data, data + size), "");
  if (!doc) return 0;
  (void)named_destinations(*doc);
  (void)outline::outline(*doc);
  (void)page_labels(*doc);
  const size_t pages = std::min<size_t>(doc->page_count(), 50);
  for (size_t i = 0; i < pages; ++i) (void)page_label(*doc, i);
  return 0;
}
