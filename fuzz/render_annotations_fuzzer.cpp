// Whole-page renders of random /Annots arrays: the input's first two bytes
// choose /Rotate and the scale, the rest is parsed as the array (references
// reach the fixture's annotations, appearance streams and optional content).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/parser.h"
#include "page_input.h"

using namespace quorvel;
using fuzz::stream;

namespace {

// Appearances with states, groups, matrices and a self-drawing form;
// annotations of every generated subtype, flags, NoRotate and an
// optional-content group that is off.
core::Document& fixture() {
  // The place in this list sets the object number: the first body is object 1, the fourth is
  // object 4. A body put in the middle would shift all later numbers and break references such as
  // 5 0 R, so new ones belong at the end. Object 7 draws itself twice, which doubles the work at
  // each level unless the renderer stops the recursion.
  const std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [9 0 R] /D << /OFF [9 0 R] >> >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /ExtGState << /H << /ca 0.5 >> >> >> >>",
      "<< /Type /Annot /Subtype /Widget /Rect [10 10 60 40] /AP << /N << /Yes 5 0 R /Off 6 0 R >> >> /AS /Yes >>",
      stream("/Type /XObject /Subtype /Form /BBox [0 0 50 30]", "/H gs 1 0 0 rg 0 0 50 30 re f"),
      stream("/Type /XObject /Subtype /Form /BBox [0 0 50 30] /Matrix [0 1 -1 0 0 0] /Group << /S /Transparency >>"
             " /Resources << /XObject << /S 7 0 R >> >>",
             "0 0 1 rg 0 0 25 15 re f /S Do"),
      stream("/Type /XObject /Subtype /Form /BBox [0 0 50 30] /Resources << /XObject << /S 7 0 R >> >>",
             "0 g 0 0 2 2 re f /S Do /S Do"),
      "<< /Type /Annot /Subtype /Square /Rect [20 20 120 80] /C [0 0 1] /IC [1 1 0] /RD [5 5 5 5] /BS << /W 3 /S /D >>"
      " /CA 0.5 >>",
      "<< /Type /OCG /Name (off) >>",
      "<< /Type /Annot /Subtype /Line /L [10 10 190 150] /LE [/ClosedArrow /Circle] /LL 10 /LLE 3 /C [1 0 0] /IC [0 1 0] >>",
      "<< /Type /Annot /Subtype /Ink /InkList [[10 10 50 80 90 20] [100 100]] /C [0 0.5 0] /BS << /W 4 >> >>",
      "<< /Type /Annot /Subtype /Highlight /QuadPoints [10 120 150 120 10 100 150 100] /C [1 1 0] /CA 0.5 >>",
      "<< /Type /Annot /Subtype /Squiggly /QuadPoints [10 60 190 60 10 40 190 40] /C [1 0 1] >>",
      "<< /Type /Annot /Subtype /Link /Rect [30 30 170 70] /Border [8 4 2 [3 1]] /C [0 0 1] >>",
      "<< /Type /Annot /Subtype /Stamp /F 16 /Rect [50 50 150 80] /AP << /N 5 0 R >> >>",
      "<< /Type /Annot /Subtype /Circle /Rect [0 0 200 200] /OC 9 0 R /C [0] >>",
      "<< /Type /Annot /Subtype /PolyLine /Vertices [10 10 100 190 190 10] /LE [/Slash /RClosedArrow] /C [0 0 0] >>",
      "<< /Type /Annot /Subtype /Polygon /Vertices [10 10 100 190 190 10] /IC [0 1 1] >>",
  };
  // Loaded on the first call and reused by later inputs, so parsing the fixture costs nothing per
  // run.
  static core::Document doc = fuzz::load_fixture(bodies);
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  core::Document& doc = fixture();
  // The rotation and annotations below are set on this local record, which is then passed to the
  // renderer in place of the document's own.
  core::PageRec page = doc.pages().at(0);
  // Gives -180 to 450 in steps of 90, so negative angles and full turns are covered too: a byte of
  // 7 becomes (7 - 2) * 90 = 450.
  page.rotation = (static_cast<int>(data[0] % 8) - 2) * 90;
  // Runs from 0.05 to 0.51875 and so is never zero; the 200-unit page comes out about 10 to 104
  // pixels wide.
  const float scale = 0.05f + static_cast<float>(data[1] % 16) / 32.0f;
  core::Parser p(core::ByteSpan(data + 2, size - 2));
  // Only the first object is read, and any bytes after it are ignored.
  auto annots = p.parse_object(doc);
  if (!annots) return 0;
  // A lone object, such as a single annotation dictionary, is wrapped as an array of one instead
  // of being thrown away.
  if (!annots->as_array()) annots = core::Object(core::Array{std::move(*annots)});
  // The fixture page has no /Annots of its own, so its annotations come into play only through
  // references in the input.
  page.dict.insert(core::Name("Annots"), std::move(*annots));
  render::RenderResult r = render::render_page_reporting(doc, page, render::RenderOptions{}, scale);
  (void)r.report.warnings();
  return 0;
}
