/*
 * Feeds hand-made spans to the layout steps from the smallest up: finding redrawn text, laying out
 * turned and upright pages, splitting a page into segments, dropping content off the page, then
 * whole documents on workers. The helpers build spans at known coordinates, and most layout
 * results are compared as a short string of block kinds with their line counts, so "p:3" is one
 * paragraph of three lines. Tests that depend on heading sizes first count the spans into weights
 * and take the statistics from those, the order the document calls also need.
 */
#include <gtest/gtest.h>

#include <thread>

#include <cmath>
#include <string>
#include <vector>

#include "output/block_shape.h"
#include "output/drivers/document_driver.h"
#include "output/drivers/page_box.h"
#include "output/drivers/page_driver.h"
#include "output/drivers/upright.h"
#include "output/renderers/markdown.h"
#include "output/span_fixture.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;
using text::ReadingOrder;

namespace {
// A body of n lines at size 10 from the top, 12 apart.
void body(std::vector<text::TextSpan>& out, float top, int n, float x = 72) {
  for (int i = 0; i < n; ++i) out.push_back(span("Body text line number " + std::to_string(i), x, top - 12.0f * i));
}
// The subtype is "Header" even for spans placed at the foot of a page, so a footer in the results
// comes from the position and not from this label.
text::TextSpan artifact(text::TextSpan s) {
  s.artifact = text::Artifact{text::ArtifactKind::Pagination, "Header"};
  return s;
}
// Builds the span as a turned page would hold it, so that a layout has to turn it back. With
// rotation 90 the point (720, -560) becomes (560, 720).
text::TextSpan rotated(text::TextSpan s, int rotation) {
  // Turn the span's points the way a page turned by the rotation draws them.
  auto turn = [&](float x, float y) -> core::Point {
    switch (rotation) {
      case 90: return {-y, x};
      case 180: return {-x, -y};
      case 270: return {y, -x};
      default: return {x, y};
    }
  };
  // Both ends are turned before either is written back, since each new x depends on the old y.
  core::Point p = turn(s.x, s.y), e = turn(s.end_x, s.end_y);
  s.x = p.x, s.y = p.y, s.end_x = e.x, s.end_y = e.y;
  s.rotation = rotation;
  // After a turn the end may lie left of or below the start, so the corners are sorted here. The
  // margin of 8 gives the box some extent across the line of text.
  s.bbox = {std::fmin(p.x, e.x) - 8, std::fmin(p.y, e.y) - 8, std::fmax(p.x, e.x) + 8, std::fmax(p.y, e.y) + 8};
  return s;
}
std::string layout_blocks(const std::vector<text::TextSpan>& spans, ReadingOrder order = ReadingOrder::Content,
                   std::vector<text::Ruling> rulings = {}) {
  return block_shape(page_layout_opts(spans, rulings, order, {}).blocks);
}
}  // namespace

// Each case gives one flag per span, in the spans' order: true for a span that repeats an earlier
// one. The first drawing is never flagged, so three copies give false, true, true. A copy is
// matched against every span kept so far, not just the one before it, as the last case shows. A
// tolerance of zero or below turns the search off, even for identical spans.
TEST(PageDriver, Redrawn) {
  text::TextSpan total = span("Total", 100, 500);  // 25 wide
  struct Case {
    const char* what;
    std::vector<text::TextSpan> spans;
    float tolerance;
    std::vector<bool> want;
  } cases[] = {
      {"0.5 to the right", {total, span("Total", 100.5f, 500)}, 0.1f, {false, true}},
      {"1.5 to the right", {total, span("Total", 101.5f, 500)}, 0.1f, {false, false}},
      {"one advance apart", {span("x", 100, 500), span("x", 105, 500)}, 1.0f, {false, false}},
      {"zero advance", {span("", 100, 500), span("", 100, 500)}, 0.1f, {false, false}},
      {"other size", {span("Total", 100, 500, 10), span("Total", 100, 500, 10.5f)}, 0.1f, {false, false}},
      {"tolerance 0", {total, total}, 0.0f, {false, false}},
      {"negative tolerance", {total, total}, -1.0f, {false, false}},
      {"three copies", {total, total, total}, 0.1f, {false, true, true}},
      {"a copy of the first of two kept", {total, span("Total", 300, 500), span("Total", 100.5f, 500)}, 0.1f,
       {false, false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(redrawn(c.spans, c.tolerance), c.want) << c.what;
  // Many texts drawn at one place, then each again: only the second drawing
  // of each text is a redraw, whichever texts' keys fall together.
  std::vector<text::TextSpan> stacked;
  std::vector<bool> want;
  // The second pass shifts each text by 0.2, small enough to count as a redraw. The 40 different
  // texts at one spot must not be taken for copies of each other.
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k < 40; ++k) {
      stacked.push_back(span("w" + std::to_string(k), 100 + 0.2f * pass, 500));
      want.push_back(pass == 1);
    }
  }
  EXPECT_EQ(redrawn(stacked, 0.1f), want);
  std::vector<text::TextSpan> clean{total, span("Other", 300, 500)};
  // An empty result means there was nothing to drop, so a caller can go on with the spans it has.
  EXPECT_FALSE(without_redraws(clean, 0.1f));
  // Two equal spans and one other leave two.
  auto kept = without_redraws(std::vector<text::TextSpan>{total, total, span("x", 0, 0)}, 0.1f);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 2u);
}

TEST(PageDriver, RotationGroups) {
  EXPECT_EQ(layout_blocks({}), "");
  std::vector<text::TextSpan> spans;
  body(spans, 700, 3);
  // A sidebar turned a quarter, its region reaching above the body's.
  for (int i = 0; i < 2; ++i) spans.push_back(rotated(span("Sidebar text " + std::to_string(i), 720, -560.0f - 12 * i), 90));
  // The sidebar's points now lie at x 560 and 572 with y 720, right of the body and above its
  // first line at 700. Its two lines form a group of their own, which comes first.
  auto page = page_layout_opts(spans, {}, ReadingOrder::Content, {});
  ASSERT_EQ(block_shape(page.blocks), "p:2 p:3");
  const Box& side = bbox_of(page.blocks[0]);
  // Turning a box back can swap its corners, so their order is checked as well as the position.
  EXPECT_LE(side.x0, side.x1);
  EXPECT_GT(side.x0, 500.0f);  // back in page space, right of the body
  EXPECT_GT(side.y1, 700.0f);

  std::vector<text::TextSpan> upside;
  // Turned by 180, the lines start at x -72 and run to the left, with y from -700 up to -676.
  for (int i = 0; i < 3; ++i) upside.push_back(rotated(span("Upside down " + std::to_string(i), 72, 700.0f - 12 * i), 180));
  auto flipped = page_layout_opts(upside, {}, ReadingOrder::Content, {});
  ASSERT_EQ(block_shape(flipped.blocks), "p:3");
  const Box& b = bbox_of(flipped.blocks[0]);
  EXPECT_LE(b.x0, b.x1);
  EXPECT_LE(b.y0, b.y1);
  // The spans' own padded boxes end at -64, so a bound of -71 holds only if the block's box is not
  // simply the union of those.
  EXPECT_LT(b.x1, -72.0f + 1);
}

TEST(UprightLayout, PaginationAndHeadingRuns) {
  std::vector<text::TextSpan> spans;
  spans.push_back(artifact(span("Running head", 72, 760)));
  body(spans, 700, 3);
  spans.push_back(artifact(span("12", 300, 40)));
  // Both artifacts leave the body: the one at 760 becomes the page header, the one at 40 the page
  // footer.
  EXPECT_EQ(block_shape(upright_page_layout(spans, {}, {{}, 10}, ReadingOrder::Content, {})), "ph:1 p:3 pf:1");
  // Only artifacts: still a header and a footer; one exactly at the middle goes to the footer.
  std::vector<text::TextSpan> only{artifact(span("top", 72, 700)), artifact(span("mid", 72, 400)), artifact(span("low", 72, 100))};
  // The baselines 700 and 100 have their middle at 400, where the second span lies.
  EXPECT_EQ(block_shape(upright_page_layout(only, {}, {{}, 10}, ReadingOrder::Content, {})), "ph:1 pf:2");
  // Other artifact kinds are laid out with the body.
  std::vector<text::TextSpan> layout_kind;
  body(layout_kind, 700, 3);
  // Marked on the middle line, so taking this kind out of the body would leave two lines instead
  // of three.
  layout_kind[1].artifact = text::Artifact{text::ArtifactKind::Layout, std::nullopt};
  EXPECT_EQ(block_shape(upright_page_layout(layout_kind, {}, {{}, 10}, ReadingOrder::Content, {})), "p:3");

  // Lays out one entry for each size, 40 apart, above twenty body lines, and returns the block
  // shape. The checks below compare only the front of that string, where the entries stand.
  auto headings = [](std::vector<float> sizes, bool paragraph_between) {
    std::vector<text::TextSpan> s;
    float y = 700;
    for (size_t i = 0; i < sizes.size(); ++i, y -= 40) {
      s.push_back(span("Entry " + std::to_string(i), 72, y, sizes[i]));
      // The step down happens inside the call, and the loop then steps again: entries at 700 and
      // 660, the body line at 620, the next entry at 580.
      if (paragraph_between && i == 1) s.push_back(span("a body line between the entries", 72, y -= 40));
    }
    for (int i = 0; i < 20; ++i, y -= 12) s.push_back(span("plenty of body text so body is ten", 72, y));
    SizeWeights w;
    // The weights must be counted before the statistics are taken, and the twenty lines make size
    // 10 outweigh the entries.
    w.count(s);
    return block_shape(upright_page_layout(s, {}, w.stats(1.0f), ReadingOrder::Content, {}));
  };
  // Four entries in a row at one heading size read as a list of entries and fall back to
  // paragraphs; three in a row stay headings.
  EXPECT_EQ(headings({14, 14, 14, 14}, false).substr(0, 15), "p:1 p:1 p:1 p:1");
  EXPECT_EQ(headings({14, 14, 14}, false).substr(0, 14), "h1:1 h1:1 h1:1");
  // Sizes 12.0 and 12.2 still form one run, while 12.2 and 12.3 do not, although they lie closer
  // together. The difference between the sizes is therefore not what decides.
  EXPECT_EQ(headings({12.0f, 12.2f, 12.0f, 12.2f}, false).substr(0, 15), "p:1 p:1 p:1 p:1");
  EXPECT_EQ(headings({12.2f, 12.3f, 12.2f, 12.3f}, false).substr(0, 4), "h2:1");
  // The body line splits the four entries into two pairs, each too short to be demoted.
  EXPECT_EQ(headings({14, 14, 14, 14}, true).substr(0, 9), "h1:1 h1:1");
}

TEST(UprightLayout, ContentsPage) {
  auto page = [](std::string first) {
    std::vector<text::TextSpan> s{span(first, 72, 760, 18), span("Chapter one", 72, 700, 14)};
    for (int i = 0; i < 10; ++i) s.push_back(span("body text of the page", 72, 650.0f - 12 * i));
    SizeWeights w;
    w.count(s);
    return block_shape(upright_page_layout(s, {}, w.stats(1.0f), ReadingOrder::Content, {}));
  };
  // Under a contents title the size 14 line is an entry and becomes a paragraph. Letter case and
  // surrounding spaces do not matter when the title is matched.
  EXPECT_EQ(page("  TABLE OF CONTENTS "), "h1:1 p:1 p:10");
  // The colon makes this an ordinary title, so the chapter line keeps its heading level.
  EXPECT_EQ(page("Contents:"), "h1:1 h2:1 p:10");
}

TEST(UprightLayout, OrdersOfSegments) {
  std::vector<text::TextSpan> spans{span("late", 72, 700), span("early", 72, 600), span("first", 200, 700)};
  auto tree = segments(spans, ReadingOrder::StructureTree, {});
  ASSERT_EQ(tree.size(), 1u);
  ASSERT_TRUE(tree[0].lines);
  // Two of the spans share the baseline 700 but are parted by the one at 600. Sorting by position
  // could join them and leave two lines.
  EXPECT_EQ(tree[0].lines->size(), 3u);  // lines follow the given order
  EXPECT_TRUE(segments({}, ReadingOrder::StructureTree, {}).empty());
  EXPECT_TRUE(segments({}, ReadingOrder::Geometric, {}).empty());
  EXPECT_EQ(segments(spans, ReadingOrder::Geometric, {}).size(), 1u);
}

TEST(PageBox, DropsOffPageContent) {
  core::PageRec page;
  page.crop_box = {612, 792, 0, 0};  // normalised before use
  std::vector<text::TextSpan> spans{span("in", 100, 100), span("two left", -50, 100), span("half left", -40, 100)};
  // This pair puts the allowed overhang somewhere between 0.5 and 3 units.
  spans[1].bbox = {-50, 100, -3, 110};    // ends 3 left of the box: dropped
  spans[2].bbox = {-40, 100, -0.5f, 110};  // ends 0.5 left: kept
  retain_spans_on_page(spans, page);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[1].text, "half left");
  std::vector<text::Ruling> rulings{{0, 10, 100, 10, 1}, {700, 10, 800, 10, 1}, {613, 0, 613, 100, 0}};
  retain_rulings_on_page(rulings, page);
  // The ruling starting at x 700 goes. The one at 613, a single unit past the right edge, stays.
  EXPECT_EQ(rulings.size(), 2u);
  std::vector<text::TextSpan> nan{span("nan", 0, 0)};
  // Comparisons with NaN are false, so a test for lying outside would keep this span; keeping has
  // to depend on a comparison that holds.
  nan[0].bbox = {NAN, NAN, NAN, NAN};
  retain_spans_on_page(nan, page);
  EXPECT_TRUE(nan.empty());
}

TEST(DocumentDriver, StatisticsAndWorkers) {
  // A size used once on page 1 is a heading size for the whole document.
  std::vector<std::vector<text::TextSpan>> pages(3);
  pages[0].push_back(span("Rare size", 72, 760, 16));
  for (auto& p : pages) body(p, 700, 12);
  pages[2].push_back(span("Also sixteen", 72, 300, 16));
  std::vector<PageInput> in;
  for (const auto& p : pages) in.push_back({p, {}, ReadingOrder::Content});
  auto all = document_layout_opts(in, {});
  ASSERT_EQ(all.size(), 3u);
  // The size 16 line is a heading although body lines at size 10 far outnumber it.
  EXPECT_EQ(block_shape(all[0].blocks).substr(0, 4), "h1:1");
  // The default worker count and a single worker must render to the same Markdown.
  EXPECT_EQ(Markdown::render(all), Markdown::render(document_layout_opts(in, {}, 1)));
  EXPECT_TRUE(document_layout_with_rulings({}).empty());

  std::vector<ExtractedPage> extracted;
  for (const auto& p : pages) {
    ExtractedPage e;
    for (const auto& s : p) e.spans.push_back(s.clone());
    // Each extracted page brings its own weights, counted before the hand-over, and the result
    // must equal the layout made from the plain spans.
    e.weights.count(e.spans);
    extracted.push_back(std::move(e));
  }
  auto from_extracted = document_layout_extracted(std::move(extracted), {});
  EXPECT_EQ(from_extracted, all);
}

TEST(DocumentDriver, OnWorkers) {
  auto squares = on_workers<size_t>(1000, [](size_t i) { return i * i; });
  ASSERT_EQ(squares.size(), 1000u);
  // Results sit at their item's index, whichever thread computed them.
  for (size_t i = 0; i < squares.size(); ++i) EXPECT_EQ(squares[i], i * i);
  EXPECT_TRUE(on_workers<int>(0, [](size_t) { return 1; }).empty());
  // One or two items are not worth a hand-over: they run on the calling thread.
  const auto caller = std::this_thread::get_id();
  for (size_t n : {1u, 2u}) {
    auto where = on_workers<std::thread::id>(n, [](size_t) { return std::this_thread::get_id(); });
    EXPECT_EQ(where, std::vector<std::thread::id>(n, caller));
  }
  // A fault fails the call: on the pool's threads as the internal fault
  // reported once they have all finished, on the calling thread alone (one
  // processor) as itself.
  const auto faulty = [] {
    return on_workers<int>(64, [](size_t i) -> int {
      if (i == 17) throw std::runtime_error("boom");
      return 0;
    });
  };
  // Asks for the worker count of the same 64 items, so the expected exception matches the way this
  // machine runs the call.
  if (worker_count(64, 0) > 1) {
    EXPECT_THROW(faulty(), core::InternalFault);
  } else {
    EXPECT_THROW(faulty(), std::runtime_error);
  }
}
