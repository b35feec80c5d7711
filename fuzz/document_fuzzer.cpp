// Document loading from arbitrary bytes: cross-reference reading or
// recovery, the security handler, every object fetched, the page tree.
#include <cstddef>
#include <cstdint>

#include "core/document.h"
#include "core/linearization.h"

using namespace quorvel::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = Document::load_with_password(ByteVec(data, data + size), "");
  (void)linearization_dictionary(ByteSpan(data, size));
  if (!doc) return 0;
  (void)doc->page_count();
  size_t n = 0;
  for (const auto& [num, e] : doc->xref().entries) {
    if (++n > 5000) break;
    if (auto o = doc->get(num, 0)) (void)doc->resolve(*o);
  }
  const auto& pages = doc->pages();
  if (pages.size() > 0) (void)doc->page(pages.size() - 1);
  Document copy = Document::from_seed(doc->seed());
  (void)copy.page_count();
  return 0;
}
