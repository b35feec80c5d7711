// Markdown of any bytes through cmark-gfm's counted arena and the block
// builder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "markdown/commonmark.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view md(reinterpret_cast<const char*>(data), size);
  (void)quorvel::markdown::read_blocks(md);
  // A small budget makes the parser give up at every allocation site in turn.
  if (size > 0) (void)quorvel::markdown::read_blocks(md, size_t{data[0]} * 64);
  return 0;
}
