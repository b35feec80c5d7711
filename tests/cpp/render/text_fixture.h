// A one-page document with one font of each kind the renderer draws, all
// built around a TrueType "box" program whose glyph 1 fills its whole em, so
// every painted glyph is a square whose pixels a test can predict; and an
// executor over that page for tests that watch the text state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/immediate.h"
#include "executor_test_util.h"
#include "render/executor/executor.h"
#include "render_fixture.h"
#include "ttf_builder.h"

namespace quorvel::test {

// Glyph 0 empty, glyph 1 the square (0, 0)-(1000, 1000); only code 'A' maps
// to a glyph (through a Macintosh format-0 cmap).
inline std::string box_font_program() {
  using namespace render::test::ttf;
  const render::test::Bytes square = simple({{{0, 0, true}, {1000, 0, true}, {1000, 1000, true}, {0, 1000, true}}});
  const render::test::Bytes font = font_with({{}, square}, {{"cmap", cmap_table({{{1, 0}, format0(1)}})}});
  return std::string(font.begin(), font.end());
}

// Objects 5 on; the page's /Resources name them:
//   /F1 TrueType box (A is the square, B has no glyph), /Widths 1000 for A and B, 250 for space
//   /F2 Type 0 Identity-H over the box program (CID 1 the square), /F3 the same with Identity-V
//   /T3 Type 3 whose A fills its em; /HV Helvetica, not embedded; /Bad a font of no known subtype
//   /Direct the TrueType box font written into the resources, not by reference
// `more_fonts` are further /Font entries, naming objects 16 on.
inline std::vector<std::string> text_objects(const std::string& more_fonts = "") {
  std::string widths;
  for (int c = 33; c <= 64; ++c) widths += "0 ";
  const std::string simple = "<< /Type /Font /Subtype /TrueType /BaseFont /Box /FirstChar 32 /Widths [250 " + widths +
                             "1000 1000] /FontDescriptor 6 0 R >>";
  return {
      simple,                                                                           // 5
      "<< /Type /FontDescriptor /FontName /Box /Flags 4 /FontFile2 7 0 R >>",           // 6
      stream_body("", box_font_program()),                                              // 7
      "<< /Type /Font /Subtype /Type0 /BaseFont /BoxH /Encoding /Identity-H /DescendantFonts [9 0 R] >>",  // 8
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /BoxH /CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(Identity) /Supplement 0 >> /FontDescriptor 6 0 R /CIDToGIDMap /Identity /DW 1000 /W [32 [300]] >>",  // 9
      "<< /Type /Font /Subtype /Type0 /BaseFont /BoxV /Encoding /Identity-V /DescendantFonts [9 0 R] >>",  // 10
      "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] "
      "/CharProcs << /a 12 0 R >> /Encoding << /Type /Encoding /Differences [65 /a] >> /FirstChar 65 "
      "/Widths [1000] >>",                                                              // 11
      stream_body("", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"),                   // 12
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",                          // 13
      "<< /Type /Font /Subtype /Bogus /BaseFont /Bad >>",                                // 14
      "<< /Font << /F1 5 0 R /F2 8 0 R /F3 10 0 R /T3 11 0 R /HV 13 0 R /Bad 14 0 R /Direct " + simple + " " +
          more_fonts + " >> >>",  // 15
  };
}

inline std::string text_pdf(const std::string& content, const std::string& page_extra = "",
                            const std::string& more_fonts = "", const std::vector<std::string>& more = {}) {
  std::vector<std::string> objects = text_objects(more_fonts);
  objects.insert(objects.end(), more.begin(), more.end());
  return one_page_pdf(content, "/MediaBox [0 0 100 100] /Resources 15 0 R " + page_extra, objects);
}

// An executor over the text document's page, with the options a test sets.
struct TextHarness {
  core::Document doc;
  std::unique_ptr<core::Immediate> source;
  std::unique_ptr<render::executor::Executor> ex;
  std::vector<render::executor::SharedDict> resources;

  struct Options {
    render::glyph::FontsMode mode = render::glyph::FontsMode::AllEmbedded;
    std::shared_ptr<render::RenderCache> cache;
    std::string substitute_dir;  // empty: no substitute provider
    std::string more_fonts;
    std::vector<std::string> more;
    std::string pi_dir;  // empty: the system's Symbol and ZapfDingbats faces
    bool exact = false;
  };

  TextHarness() : TextHarness(Options{}) {}
  explicit TextHarness(render::glyph::FontsMode mode) : TextHarness(Options{mode}) {}
  explicit TextHarness(const Options& o) : doc(load(text_pdf("", "", o.more_fonts, o.more))) {
    source = std::make_unique<core::Immediate>(doc);
    render::executor::ExecutorInit init;
    init.source = source.get();
    init.canvas = render::Pixmap(100, 100, 0xFF);
    init.fonts_mode = o.mode;
    init.render_cache = o.cache;
    init.exact = o.exact;
    if (!o.substitute_dir.empty()) {
      init.substitutes = std::make_unique<render::substitute::DirProvider>(
          o.substitute_dir, o.pi_dir.empty() ? std::filesystem::path(render::substitute::kPiFaceDir)
                                                          : std::filesystem::path(o.pi_dir));
      init.font_source.v = render::FontSource::Directory{o.substitute_dir};
    }
    ex = std::make_unique<render::executor::Executor>(std::move(init));
    resources.push_back(std::make_shared<const core::Dict>(doc.page(0)->resources));
  }

  render::executor::Frame frame(std::uint32_t depth = 0) {
    return render::executor::Executor::fresh_frame(ops_of(""), resources,
                                                   render::executor::GState::initial(Harness::kFlip), {}, depth);
  }
  void steps(render::executor::Frame& f, const std::string& content) {
    const render::executor::SharedOps ops = ops_of(content);
    for (const core::Op& op : *ops) ex->step(op, f);
  }
  const render::Pixmap& canvas() const { return ex->canvas(); }
};

}  // namespace quorvel::test
