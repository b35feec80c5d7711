// Serialisation round trip: each object the parser accepts is written,
// parsed again and must come back equal, and writing that gives the same
// bytes; content streams likewise through the content writer.
#include <cstddef>
#include <cstdint>

#include "core/content.h"
#include "core/parser.h"
#include "write/content.h"
#include "write/ser.h"
#include "object_equiv.h"

using namespace quorvel;


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  core::ByteSpan bytes(data, size);
  core::Parser p(bytes);
  for (int i = 0; i < 1000 && !p.lexer().at_end(); ++i) {
    size_t before = p.pos();
    auto o = p.parse_object(core::NoResolve::instance());
    if (p.pos() <= before) p.set_pos(before + 1);
    if (!o) continue;
    write::ser::Buffer out;
    if (!write::ser::serialize_object(*o, out)) continue;  // a stream or a NUL name
    core::Parser q(out);
    auto back = q.parse_object(core::NoResolve::instance());
    if (!back || !fuzz::same(*o, *back)) __builtin_trap();
    write::ser::Buffer again;
    if (!write::ser::serialize_object(*back, again) || again != out) __builtin_trap();
  }
  auto ops = core::parse_content(bytes);
  if (ops) {
    auto written = write::serialize_ops(*ops);
    auto back = core::parse_content(written);
    if (!back || back->size() != ops->size()) __builtin_trap();
    if (write::serialize_ops(*back) != written) __builtin_trap();
  }
  return 0;
}
