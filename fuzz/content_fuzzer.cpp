// Content-stream operations and inline images over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "core/content.h"

using namespace quorvel::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteSpan bytes(data, size);
  auto ops = parse_content_spanned(bytes);
  if (ops) {
    for (const auto& [op, span] : *ops) {
      if (span.start > span.end || span.end > size) __builtin_trap();
      (void)debug_text(op);
    }
  }
  return 0;
}
