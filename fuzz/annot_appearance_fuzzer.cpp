// Generated annotation appearances from annotation dictionaries parsed out
// of the input (references resolve in a small fixture document): every
// stream made must parse as content and hold no text for a non-finite number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/content.h"
#include "core/immediate.h"
#include "core/parser.h"
#include "page_input.h"
#include "render/annot/synthesized.h"

using namespace quorvel;

namespace {

// Objects the input may refer to: colours, ink lists, endings, numbers.
core::Document& fixture() {
  const std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
      "[1 0 0]",
      "[[0 0 10 10 20 0] [5 5]]",
      "[/OpenArrow /Circle]",
      "3.5",
      "<< /W 2 /S /D /D [4 4 0] >>",
      "[10 10 110 60]",
      "[0 20 100 20 0 0 100 0]",
      "9 0 R",
  };
  static core::Document doc = fuzz::load_fixture(bodies);
  return doc;
}

void check(core::ObjectSource& src, const core::Dict& annot) {
  auto s = render::annot::synthesized(src, annot);
  if (!s) return;
  const std::string_view text = s->data.as_chars();
  if (text.find("nan") != std::string_view::npos || text.find("inf") != std::string_view::npos) __builtin_trap();
  if (!core::parse_content(s->data.span())) __builtin_trap();
  const core::Object* bbox = s->dict.get("BBox");
  if (!bbox || !bbox->as_array() || bbox->as_array()->size() != 4) __builtin_trap();
  for (const core::Object& v : *bbox->as_array()) {
    if (!v.as_real() || !std::isfinite(*v.as_real())) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  core::Document& doc = fixture();
  core::Immediate src(doc);
  core::Parser p(core::ByteSpan(data, size));
  for (int i = 0; i < 64 && !p.lexer().at_end(); ++i) {
    const size_t before = p.pos();
    auto o = p.parse_object(doc);
    if (o && o->as_dict()) check(src, *o->as_dict());
    if (p.pos() <= before) p.set_pos(before + 1);
  }
  return 0;
}
