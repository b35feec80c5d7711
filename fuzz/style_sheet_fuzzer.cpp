// Theme sheets: the parser, the theme over the built-in one, and the message
// text of every token the tokenizer cuts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "style/parse.h"
#include "style/theme.h"

using namespace quorvel::style;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view css(reinterpret_cast<const char*>(data), size);
  (void)parse_sheet(css);
  (void)Theme::parse(css);
  TokenList list = tokenize(css);
  for (const Token& t : list.tokens) {
    (void)render_token(t);
    (void)debug_token(t);
  }
  return 0;
}
