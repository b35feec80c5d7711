// One cross-reference section parsed from a window, which may or may not
// reach the end of the document.
#include <cstddef>
#include <cstdint>

#include "aio/document/sections.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool at_end = data[0] & 1;
  quorvel::core::ByteSpan window(data + 1, size - 1);
  uint64_t doc_len = at_end ? window.size() : window.size() * 4 + 100;
  auto out = quorvel::aio::parse_section_window(window, 0, doc_len, at_end);
  if (at_end && std::holds_alternative<quorvel::aio::Incomplete>(out)) __builtin_trap();
  return 0;
}
