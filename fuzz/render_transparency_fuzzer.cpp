// Transparency and patterns under random content: a fixture document whose
// resources hold soft masks, groups, self-drawing forms and tiling and
// shading patterns; the input's first bytes choose the crop box, /Rotate and
// the scale, the rest is the page's content.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "page_input.h"

using namespace quorvel;
using fuzz::stream;

namespace {

// Extended graphics states with soft masks of both kinds (one with a
// transfer function), blend modes, alphas and dashes; forms with and without
// groups, one of them drawing itself; tiling patterns coloured, uncoloured
// and dense; a shading pattern and a shading.
core::Document& fixture() {
  const std::string axial =
      "/ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 600 0] /Extend [true false] /Function << /FunctionType 2 "
      "/Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
  const std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 4 0 R >>",
      "<< /ExtGState << /A << /SMask << /S /Alpha /G 5 0 R >> /ca 0.5 >>"
      " /L << /SMask << /S /Luminosity /G 6 0 R /BC [0.2 0.4 0.6] /TR << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0]"
      " /N 1 >> >> /BM /Multiply >> /N << /SMask /None /CA 0.3 /D [[4 2] 1] /LW 3 >>"
      " /B << /BM [/Screen /Multiply] /ca 0.7 >> /X << /SMask << /S /Luminosity /G 7 0 R >> >> >>"
      " /XObject << /G 6 0 R /F 7 0 R /S 8 0 R /K 9 0 R >>"
      " /Pattern << /C 10 0 R /U 11 0 R /D 12 0 R /Sh 13 0 R >> /Shading << /Ax 14 0 R >>"
      " /ColorSpace << /UP [/Pattern /DeviceRGB] >> >>",
      stream("/Subtype /Form /BBox [0 0 300 300]", "0 0 1 rg 50 50 200 200 re f"),
      stream("/Subtype /Form /BBox [0 0 400 400] /Group << /S /Transparency /CS /DeviceRGB >>",
             "0.7 g 0 0 300 300 re f /B gs 1 0 0 rg 100 100 200 200 re f"),
      stream("/Subtype /Form /BBox [0 0 612 792] /Matrix [0.5 0 0 0.5 10 10]", "0 1 0 rg 0 0 100 100 re f"),
      stream("/Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /S 8 0 R >> >>", "0 0 5 5 re f /S Do /S Do"),
      stream("/Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /I true /K true >>",
             "/Ax sh 0 0 1 RG 10 w 0 0 m 200 200 l S"),
      stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 25 /YStep 25",
             "1 0 0 rg 0 0 10 10 re f 0 0 1 rg 10 10 10 10 re f"),
      stream("/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Matrix [0 1 -1 0 0 0]",
             "0 0 5 5 re f"),
      stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 612 792] /XStep 4 /YStep 4",
             "0 0 1 rg 0 0 612 792 re f"),
      "<< /PatternType 2 /Shading 14 0 R /Matrix [1 0 0 1 5 5] >>",
      "<< " + axial + " >>",
  };
  static core::Document doc = fuzz::load_fixture(bodies);
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::render_input(fixture(), data, size);
  return 0;
}
