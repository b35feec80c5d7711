// Every corpus page rendered at 150 dpi stays within a bound of its exact
// render (RenderOptions::exact: glyphs filled at their own positions, DCT
// images decoded at full size): a mean difference of at most 2 levels a
// channel and at most 5% of pixels with a channel off by more than 24.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/document.h"
#include "glyph_test_util.h"
#include "render/render.h"

namespace quorvel::render {
namespace {

namespace fs = std::filesystem;

struct Difference {
  double mean = 0.0;   // levels a channel
  double share = 0.0;  // pixels with a channel off by more than 24
};

Difference difference(const Pixmap& a, const Pixmap& b) {
  std::uint64_t sum = 0, far = 0;
  const std::size_t pixels = std::size_t{a.width} * a.height;
  for (std::size_t p = 0; p < pixels; ++p) {
    bool off = false;
    for (int c = 0; c < 3; ++c) {
      const int d = std::abs(int(a.data[p * 4 + c]) - int(b.data[p * 4 + c]));
      sum += std::uint64_t(d);
      off |= d > 24;
    }
    far += off;
  }
  return {double(sum) / double(3 * pixels), double(far) / double(pixels)};
}

TEST(ExactBound, CorpusPagesStayNearTheirExactRender) {
  const fs::path corpus = QUORVEL_CORPUS_DIR;
  std::vector<fs::path> pdfs;
  for (const char* sub : {"sample-files", "qpdf-qtest", "jbig2"}) {
    if (!fs::exists(corpus / sub)) continue;
    for (const auto& e : fs::recursive_directory_iterator(corpus / sub)) {
      if (e.path().extension() == ".pdf") pdfs.push_back(e.path());
    }
  }
  if (pdfs.empty()) GTEST_SKIP() << "corpus not found at " << corpus;
  std::sort(pdfs.begin(), pdfs.end());
  RenderOptions fast;
  fast.fonts_mode = glyph::FontsMode::Full;
  fast.font_source.v = FontSource::Directory{quorvel::test::kCroscoreDir};
  RenderOptions exact = fast;
  exact.exact = true;
  const float scale = 150.0f / 72.0f;
  std::size_t unopened = 0, pages = 0, differing = 0;
  for (const fs::path& p : pdfs) {
    auto bytes = quorvel::test::read_file(p.string());
    std::optional<core::Document> doc;
    if (bytes) {
      if (auto d = core::Document::load_with_password(std::move(*bytes), "")) doc = std::move(*d);
    }
    if (!doc) {
      ++unopened;
      continue;
    }
    const std::size_t n = std::min<std::size_t>(doc->page_count(), 2);
    for (std::size_t i = 0; i < n; ++i) {
      auto page = doc->page(i);
      if (!page) continue;
      const RenderResult a = render_page_reporting(*doc, *page, fast, scale);
      const RenderResult b = render_page_reporting(*doc, *page, exact, scale);
      ++pages;
      ASSERT_EQ(a.canvas.width, b.canvas.width);
      ASSERT_EQ(a.canvas.height, b.canvas.height);
      const Difference d = difference(a.canvas, b.canvas);
      if (d.mean == 0.0) continue;
      ++differing;
      std::printf("  %.3f levels, %.3f%% past 24: %s page %zu\n", d.mean, 100.0 * d.share,
                  fs::relative(p, corpus).c_str(), i + 1);
      EXPECT_LE(d.mean, 2.0) << p << " page " << i + 1;
      EXPECT_LE(d.share, 0.05) << p << " page " << i + 1;
    }
  }
  std::printf("%zu files, %zu pages (the first two of each), %zu differ; %zu files left out (no document)\n",
              pdfs.size(), pages, differing, unopened);
}

}  // namespace
}  // namespace quorvel::render
