// Drawn and annotated decorations over spans, rulings, bands and rectangles
// made from the input's bytes, NaN and infinities included: no crash, no
// out-of-range read, no hang.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/decorations/drawn.h"
#include "text/decorations/markups.h"

using namespace quorvel;

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  float f() {
    float v = 0;
    if (n >= 4) {
      std::memcpy(&v, p, 4);
      p += 4;
      n -= 4;
    } else {
      n = 0;
    }
    return v;
  }
  uint8_t b() {
    if (!n) return 0;
    --n;
    return *p++;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  std::vector<text::TextSpan> spans(r.b() % 32);
  for (auto& s : spans) {
    s.text = "x";
    s.y = r.f();
    s.size = r.f();
    s.ascent = r.f();
    s.descent = r.f();
    s.bbox = {r.f(), r.f(), r.f(), r.f()};
    s.vertical = r.b() & 1;
    if (r.b() & 1) s.color = text::Rgb{r.f(), r.f(), r.f()};
  }
  std::vector<text::Ruling> rulings(r.b() % 32);
  for (auto& l : rulings) {
    l = {r.f(), r.f(), r.f(), r.f(), r.f()};
    if (r.b() & 1) l.y1 = l.y0;
  }
  std::vector<text::decorations::Band> bands(r.b() % 16);
  for (auto& b : bands) b = {r.f(), r.f(), r.f(), r.f(), r.b(), {r.f(), r.f(), r.f()}};
  std::vector<text::decorations::Markup> markups(r.b() % 8);
  for (auto& m : markups) {
    m.kind = static_cast<text::decorations::MarkupKind>(r.b() % 3);
    m.rects.resize(1 + r.b() % 3);
    for (auto& q : m.rects) q = {r.f(), r.f(), r.f(), r.f()};
  }
  text::decorations::mark_drawn(spans, rulings, bands);
  text::decorations::apply_markups(spans, markups);
  return 0;
}
