// Loads a document from arbitrary bytes and walks every element, content
// operations included, converting each to its Debug text. Prepared items are
// taken first, as the Python iterator does.
#include <cstddef>
#include <cstdint>

#include "core/elements.h"

using namespace quorvel::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = Document::load_with_password(ByteVec(data, data + size), "");
  if (!doc) return 0;
  Elements it(*doc, ElementOptions{true, true, std::nullopt, true});
  for (int i = 0; i < 100000; ++i) {
    auto item = it.next_prepared();
    if (!item) item = it.next();
    if (!item) break;
    if (*item) {
      if (auto* op = std::get_if<element::ContentOp>(&**item)) (void)debug_text(op->op);
      if (auto* obj = std::get_if<element::IndirectObject>(&**item)) (void)debug_text(obj->object);
    }
  }
  return 0;
}
