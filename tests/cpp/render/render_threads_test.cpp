// One document's pages rendered on eight threads that share one render
// cache, as Document.render_pages does: every page comes out as it does
// alone, and each font is loaded once for all of them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "text_fixture.h"

using namespace quorvel;

namespace {

// Pages 0..n-1: page 0 is object 3 with content 4, the text objects are 5 to
// 15, and page k > 0 is object 14 + 2k with its content after it.
std::string text_pages_pdf(int n) {
  auto content = [](int k) {
    const std::string s = std::to_string(k % 7 + 1);
    return "BT /F1 " + s + " Tf 2 90 Td (AAAA) Tj /F2 " + s + " Tf 0 -20 Td <000100010001> Tj /T3 " + s +
           " Tf 0 -20 Td (AAA) Tj /Direct 9 Tf 0 -20 Td " + std::to_string(k % 3) + " Tr (AB) Tj ET " +
           "0.5 g 60 10 30 30 re f BT /F3 12 Tf 80 80 Td <00010001> Tj ET";
  };
  std::string kids = "3 0 R";
  for (int k = 1; k < n; ++k) kids += " " + std::to_string(14 + 2 * k) + " 0 R";
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources 15 0 R /Contents ";
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>",
                                     page + "4 0 R >>", test::stream_body("", content(0))};
  for (const std::string& o : test::text_objects()) bodies.push_back(o);
  for (int k = 1; k < n; ++k) {
    bodies.push_back(page + std::to_string(15 + 2 * k) + " 0 R >>");
    bodies.push_back(test::stream_body("", content(k)));
  }
  return test::build_pdf(bodies);
}

}  // namespace

TEST(RenderThreads, EightThreadsShareOneCache) {
  constexpr int kPages = 48;
  constexpr int kThreads = 8;
  const std::string pdf = text_pages_pdf(kPages);
  core::Document doc = test::load(pdf);
  ASSERT_EQ(doc.page_count(), static_cast<size_t>(kPages));

  std::vector<render::Pixmap> alone;
  for (int k = 0; k < kPages; ++k) {
    alone.push_back(render::render_page_reporting(doc, *doc.page(k), render::RenderOptions{}, 2.0f).canvas);
  }

  render::RenderOptions shared;
  shared.render_cache = std::make_shared<render::RenderCache>();
  const core::DocumentSeed seed = doc.seed();
  std::vector<std::optional<render::Pixmap>> together(kPages);
  std::atomic<int> next{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        core::Document own = core::Document::from_seed(seed.clone());
        for (int k; (k = next.fetch_add(1, std::memory_order_relaxed)) < kPages;) {
          together[k] = render::render_page_reporting(own, *own.page(k), shared, 2.0f).canvas;
        }
      });
    }
  }
  for (int k = 0; k < kPages; ++k) {
    ASSERT_TRUE(together[k]) << k;
    EXPECT_TRUE(together[k]->data == alone[k].data) << "page " << k;
  }
  EXPECT_FALSE(test::all_white(alone[0]));
  // F1, F2, F3, and T3 as no drawing font; the direct font never enters it.
  EXPECT_EQ(shared.render_cache->font_count(), 4u);
}
