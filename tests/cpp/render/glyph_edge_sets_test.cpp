// The glyph edge sets a document's renders share: a later render, at the
// same or another scale, paints what a render with a cache of its own
// paints, and the sets kept stay within their budget of edges.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "text_fixture.h"

using namespace quorvel;

namespace {

render::Pixmap render_with(core::Document& doc, std::shared_ptr<render::RenderCache> cache, float scale) {
  render::RenderOptions options;
  options.render_cache = std::move(cache);
  return render::render_page_reporting(doc, *doc.page(0), options, scale).canvas;
}

// A simple font's, a Type 0 font's and a direct font's squares at three
// sizes, one turned, at fractional positions.
const char* const kText =
    "BT /F1 7 Tf 2.3 90.6 Td (AAAA) Tj /F1 11.5 Tf 0 -20 Td (AA) Tj /F2 9 Tf 0 -20 Td <00010001> Tj ET "
    "BT 0.8 0.6 -0.6 0.8 40.25 10.7 Tm /Direct 13 Tf (AAA) Tj ET";

}  // namespace

TEST(GlyphEdgeSets, LaterRendersPaintAsAFreshCacheDoes) {
  core::Document doc = quorvel::test::load(quorvel::test::text_pdf(kText));
  auto shared = std::make_shared<render::RenderCache>();
  const render::Pixmap first = render_with(doc, shared, 2.0f);
  ASSERT_FALSE(quorvel::test::all_white(first));
  const std::size_t kept = shared->edge_sets().count();
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(first.data, render_with(doc, nullptr, 2.0f).data);
  // The same render again finds every set it needs.
  EXPECT_EQ(render_with(doc, shared, 2.0f).data, first.data);
  EXPECT_EQ(shared->edge_sets().count(), kept);
  // Another scale puts the same glyphs under other transforms: their own sets.
  for (const float scale : {1.0f, 3.3f}) {
    EXPECT_EQ(render_with(doc, shared, scale).data, render_with(doc, std::make_shared<render::RenderCache>(), scale).data)
        << "scale " << scale;
  }
  EXPECT_GT(shared->edge_sets().count(), kept);
}

TEST(GlyphEdgeSets, KeptWithinTheirBudget) {
  using render::EdgeSets;
  auto outline = [] { return std::make_shared<const render::glyph::Subpaths>(); };
  auto set_of = [](std::size_t edges) {
    auto set = std::make_shared<render::raster::EdgeSet>();
    set->edges.resize(edges);
    return std::shared_ptr<const render::raster::EdgeSet>(set);
  };
  EdgeSets sets;
  // Each entry is charged its edges and one more.
  const std::size_t big = EdgeSets::kMaxEdges / 2 - 10;
  const auto a = outline(), b = outline(), c = outline(), d = outline();
  sets.store(a, set_of(big));
  sets.store(a, set_of(5));  // a has its set: neither kept nor counted
  sets.store(b, set_of(big));
  EXPECT_EQ(sets.edges(), 2 * big + 2);
  sets.store(c, set_of(18));  // one past the budget
  EXPECT_EQ(sets.find(c), nullptr);
  sets.store(d, set_of(17));  // exactly the budget
  EXPECT_EQ(sets.edges(), EdgeSets::kMaxEdges);
  EXPECT_EQ(sets.count(), 3u);
  ASSERT_NE(sets.find(a), nullptr);
  EXPECT_EQ(sets.find(a)->edges.size(), big);
  ASSERT_NE(sets.find(d), nullptr);
  EXPECT_EQ(sets.find(d)->edges.size(), 17u);
  sets.store(c, set_of(0));
  EXPECT_EQ(sets.find(c), nullptr);
  EXPECT_EQ(sets.find(nullptr), nullptr);

  // Outlines without edges (a space's) are bounded too: each new outline of a
  // glyph is a new entry.
  EdgeSets empties;
  std::size_t stored = 0;
  for (std::size_t i = 0; i < EdgeSets::kMaxEdges + 100; ++i) {
    const auto o = outline();
    empties.store(o, set_of(0));
    stored += empties.find(o) != nullptr;
  }
  EXPECT_EQ(stored, EdgeSets::kMaxEdges);
  EXPECT_EQ(empties.count(), EdgeSets::kMaxEdges);
}
