// Text rendering of random content streams over a fixture document with one
// font of each kind among its resources: embedded TrueType, CFF and Type 1
// programs, Type 0 Identity-H and Identity-V, a Type 3 font, a standard-14
// font without a program and a ZapfDingbats without widths. The input's first
// byte chooses the fonts mode (substitutes from the system's croscore faces in
// "full"), the second the scale; the rest is the page's content.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/document.h"
#include "page_input.h"
#include "render/render.h"

using namespace quorvel;
using fuzz::stream;

namespace {

// A system font file, or bytes that are no font (the font then loads without
// a program, which is a case of its own).
std::string font_file(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return "not a font";
  std::string data;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.append(buf, n);
  std::fclose(f);
  return data;
}

constexpr const char* kSubstituteDir = "/usr/share/fonts/truetype/croscore";

std::vector<std::string> fixture_bodies() {
  const std::string cid_info = "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>";
  return {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources 4 0 R >>",
      "<< /Font << /TT 5 0 R /CF 7 0 R /T1 9 0 R /H 11 0 R /V 12 0 R /T3 14 0 R /S14 16 0 R /ZD 21 0 R"
      " /D << /Type /Font /Subtype /TrueType /BaseFont /Tinos /FirstChar 32 /Widths [250 300 400]"
      " /FontDescriptor 6 0 R >> >> >>",
      "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Tinos /Encoding /WinAnsiEncoding /FirstChar 32"
      " /LastChar 126 /Widths [250 333 408 500 500 833 778 180 333 333] /FontDescriptor 6 0 R >>",
      "<< /Type /FontDescriptor /FontName /ABCDEF+Tinos /Flags 34 /FontFile2 17 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /C059-Roman /FontDescriptor 8 0 R >>",
      "<< /Type /FontDescriptor /FontName /C059-Roman /Flags 34 /FontFile3 18 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /C059-Bold /Encoding << /Differences [65 /B /A] >>"
      " /FontDescriptor 10 0 R >>",
      "<< /Type /FontDescriptor /FontName /C059-Bold /Flags 34 /FontFile 19 0 R >>",
      "<< /Type /Font /Subtype /Type0 /BaseFont /TinosH /Encoding /Identity-H /DescendantFonts [13 0 R] >>",
      "<< /Type /Font /Subtype /Type0 /BaseFont /TinosV /Encoding /Identity-V /DescendantFonts [13 0 R] >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Tinos " + cid_info +
          " /FontDescriptor 6 0 R /DW 600 /W [3 [500 600] 10 20 700] /W2 [3 [-900 250 800]] >>",
      "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000]"
      " /CharProcs << /a 15 0 R /b 20 0 R >> /Encoding << /Differences [65 /a /b] >> /FirstChar 65"
      " /Widths [1000 500] /Resources << /Font << /In 5 0 R >> >> >>",
      stream("", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>",
      stream("", font_file("/usr/share/fonts/truetype/croscore/Tinos-Regular.ttf")),
      stream("/Subtype /OpenType", font_file("/usr/share/fonts/opentype/urw-base35/C059-Roman.otf")),
      stream("", font_file("/usr/share/fonts/type1/urw-base35/C059-Bold.t1")),
      // A glyph that shows text in another font and draws itself.
      stream("", "600 0 d0 BT /In 12 Tf (b) Tj /T3 1 Tf (AB) Tj ET"),
      // Never substituted and without /Widths: no font loads at all.
      "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>",
  };
}

core::Document& fixture() {
  static core::Document doc = fuzz::load_fixture(fixture_bodies());
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  core::Document& doc = fixture();
  core::PageRec page = doc.pages().at(0);
  render::RenderOptions options;
  options.fonts_mode = static_cast<render::glyph::FontsMode>(data[0] % 3);
  if (options.fonts_mode == render::glyph::FontsMode::Full) {
    options.font_source.v = render::FontSource::Directory{kSubstituteDir};
  }
  // Every other input shares a cache with the ones before it, as a
  // document's pages do.
  static const auto shared = std::make_shared<render::RenderCache>();
  if (data[0] & 0x80) options.render_cache = shared;
  const float scale = 0.05f + static_cast<float>(data[1] % 32) / 16.0f;
  core::Dict stream_dict;
  stream_dict.insert(core::Name("Length"), core::Object(static_cast<int64_t>(size - 2)));
  page.dict.insert(core::Name("Contents"),
                   core::Object(core::Stream{stream_dict, core::Bytes::copy_of(core::ByteSpan(data + 2, size - 2))}));
  render::RenderResult r = render::render_page_reporting(doc, page, options, scale);
  (void)r.report.warnings();
  return 0;
}
