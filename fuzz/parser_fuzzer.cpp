// Lexer and object parser over arbitrary bytes: whole-input tokenising, then
// objects and indirect objects parsed one after another.
#include <cstddef>
#include <cstdint>

#include "core/parser.h"

using namespace quorvel::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteSpan bytes(data, size);
  Lexer lex(bytes);
  for (;;) {
    auto [start, tok] = lex.next_raw_token_spanned();
    if (start > size) __builtin_trap();
    if (tok.kind == TokenKind::Eof) break;
    tok.make_owned();
  }
  Parser p(bytes);
  for (int i = 0; i < 10000 && !p.lexer().at_end(); ++i) {
    size_t before = p.pos();
    auto o = p.parse_object(NoResolve::instance());
    if (o) (void)debug_text(*o);
    // A failed parse stops wherever it stopped; step past at least one byte.
    if (p.pos() <= before) p.set_pos(before + 1);
  }
  Parser q(bytes);
  for (int i = 0; i < 1000 && !q.lexer().at_end(); ++i) {
    size_t before = q.pos();
    auto o = q.parse_indirect(NoResolve::instance());
    if (q.pos() <= before) q.set_pos(before + 1);
  }
  return 0;
}
