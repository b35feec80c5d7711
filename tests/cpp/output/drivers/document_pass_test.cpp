// Whole-document calls on workers: what the calls of one document share
// (fonts loaded once, kept documents for the workers) and how a worker's
// fault ends the call.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/document_shelf.h"
#include "core/pace_clock.h"
#include "core/parallel.h"
#include "core/pdf_fixture.h"
#include "output/lib.h"
#include "output/span_fixture.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {

// Pages of numbered lines in one font the pages' resources name by
// reference, enough of them that the pool's threads join the call.
core::Document lined_doc(size_t pages, size_t lines) {
  std::vector<std::string> bodies{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (size_t p = 0; p < pages; ++p) {
    const size_t page_obj = bodies.size() + 1;
    kids += std::to_string(page_obj) + " 0 R ";
    bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                     "/Contents " +
                     std::to_string(page_obj + 1) + " 0 R >>");
    std::string content = "BT /F1 9 Tf 11 TL 72 760 Td\n";
    for (size_t l = 0; l < lines; ++l) {
      content += "(Line " + std::to_string(l) + " of page " + std::to_string(p) + " says a few words more) '\n";
    }
    content += "ET";
    bodies.push_back(test::stream_body("", content));
  }
  bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  auto doc = core::Document::load_with_password(test::bytes_of(test::build_pdf(bodies)), "");
  EXPECT_TRUE(doc);
  return std::move(*doc);
}

}  // namespace

// A second call finds the fonts the first loaded and the documents its
// workers used: it loads no font and rebuilds no document, and its result
// is the one worker's.
TEST(WholeDocumentCalls, LaterCallsReuseFontsAndKeptDocuments) {
  if (core::online_processors() < 2) GTEST_SKIP() << "one processor: no worker threads";
  core::Document doc = lined_doc(24, 60);
  auto alone = extract_markdown_opts(doc, text::ReadingOrder::Content, false, 1);
  ASSERT_TRUE(alone);
  ASSERT_NE(alone->find("Line 30 of page 23"), std::string::npos);

  FontCache fonts;
  core::DocumentShelf shelf;
  const Kept kept{&fonts, &shelf};
  // Two workers: the caller on its own document and one from the shelf.
  auto first = extract_markdown_opts(doc, text::ReadingOrder::Content, false, 2, kept);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, *alone);
  // On a loaded machine the caller may finish every page before the pool's
  // thread wakes, and that thread then takes no document: call again until
  // it has taken pages once.
  for (int call = 0; call < 100 && shelf.built() == 0; ++call) {
    auto again = extract_markdown_opts(doc, text::ReadingOrder::Content, false, 2, kept);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *alone);
  }
  EXPECT_EQ(shelf.built(), 1u);
  EXPECT_EQ(fonts.size(), 1u);
  const size_t loaded = fonts.inserted();
  EXPECT_GE(loaded, 1u);
  EXPECT_EQ(shelf.kept(), shelf.built());

  auto second = extract_layout_opts(doc, text::ReadingOrder::Content, false, LayoutOptions{}, 2, kept);
  ASSERT_TRUE(second);
  auto third = extract_markdown_opts(doc, text::ReadingOrder::Content, false, 2, kept);
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, *alone);
  EXPECT_EQ(fonts.inserted(), loaded);
  // Three calls of one worker each: one document, taken and handed back.
  EXPECT_EQ(shelf.built(), 1u);
  EXPECT_EQ(shelf.kept(), 1u);
}

// A walk that throws on one page fails the call as an internal fault once
// the other workers are done, rather than leaving them waiting for that
// page at the end of the walks.
TEST(WholeDocumentCalls, AFaultingWalkEndsTheCall) {
  core::Document doc = lined_doc(16, 1);
  auto walk = [](core::NoState&, core::Document&, const core::Page& p) -> core::Result<WalkedPage> {
    // Long enough for the pool's threads to join.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (p.index == 9) throw std::runtime_error("walk fault");
    WalkedPage w;
    w.spans.push_back(span("Body text of page " + std::to_string(p.index), 20, 120));
    return w;
  };
  for (size_t workers : {0u, 1u}) {
    SCOPED_TRACE(workers);
    EXPECT_THROW((void)extract_layout_reporting(doc, core::NoState{}, walk, false, LayoutOptions{}, workers),
                 core::InternalFault);
    EXPECT_THROW((void)extract_markdown_with(doc, core::NoState{}, walk, false, workers), core::InternalFault);
  }
}

// Slow walks of a few pages: the call hands work to the pool's threads only
// while a walk is left for them besides the caller's next one. The walk that ends the
// step does not price the layouts at the walks' pace, nor do the layouts
// after it, which are quick.
TEST(WholeDocumentCalls, WorkGoesToThePoolOnlyForWalksLeftToShare) {
  if (core::online_processors() < 4) GTEST_SKIP() << "fewer than four processors";
  // Each walk takes 3 ms on the pace clock, and everything else none,
  // however a loaded machine runs them.
  auto walk = [](core::NoState&, core::Document&, const core::Page& p) -> core::Result<WalkedPage> {
    core::advance_pace_clock(std::chrono::milliseconds(3));
    WalkedPage w;
    w.spans.push_back(span("Body text of page " + std::to_string(p.index), 20, 120));
    return w;
  };
  struct Case {
    size_t pages;
    bool joined;
  };
  for (const Case c : {Case{3, false}, Case{4, true}}) {
    SCOPED_TRACE(c.pages);
    core::Document doc = lined_doc(c.pages, 1);
    const size_t before = core::pool_calls_handed_over();
    core::pace_clock_by_hand(true);
    auto out = extract_markdown_with(doc, core::NoState{}, walk, false);
    core::pace_clock_by_hand(false);
    ASSERT_TRUE(out);
    EXPECT_EQ(core::pool_calls_handed_over() - before, c.joined ? 1u : 0u);
  }
}

// Three long pages: a call on documents no earlier call shared out prices
// the pages on two of them, when only one is left for the pool; once the
// document's fonts are loaded and a worker's document is kept, the first
// page's pace alone hands the other two over.
TEST(WholeDocumentCalls, WarmDocumentsArePacedFromTheFirstPage) {
  if (core::online_processors() < 3) GTEST_SKIP() << "fewer than three processors";
  // Thousands of lines a page: the walk of one takes well over 1 ms.
  core::Document doc = lined_doc(3, 6000);
  FontCache fonts;
  core::DocumentShelf shelf;
  const Kept kept{&fonts, &shelf};
  const auto handed_over = [&](const Kept& k) {
    const size_t before = core::pool_calls_handed_over();
    EXPECT_TRUE(extract_markdown_opts(doc, text::ReadingOrder::Content, false, 0, k));
    return core::pool_calls_handed_over() - before;
  };
  EXPECT_EQ(spread_of(kept), core::Spread::kWhenWorthIt);
  EXPECT_EQ(handed_over(kept), 0u);  // loads the fonts; hands nothing over
  EXPECT_EQ(spread_of(kept), core::Spread::kWhenWorthIt);
  { core::ShelvedDocument used(&shelf, doc.seed()); }  // as a worker of an earlier call leaves it
  EXPECT_EQ(spread_of(kept), core::Spread::kWarm);
  EXPECT_EQ(handed_over(kept), 1u);
  FontCache other;
  EXPECT_EQ(spread_of(Kept{&other, &shelf}), core::Spread::kWhenWorthIt);
  EXPECT_EQ(spread_of(Kept{&fonts, nullptr}), core::Spread::kWhenWorthIt);
}

// A call on a document of many pages wakes the pool's threads at the
// start, however quick its pages and whether or not an earlier call left
// fonts and documents: their first pages share out the fonts instead of
// starting after the caller's first pages.
TEST(WholeDocumentCalls, CallsOnManyPagesWakeThePoolAtOnce) {
  if (core::online_processors() < 2) GTEST_SKIP() << "one processor: no worker threads";
  EXPECT_EQ(spread_of(Kept{}, kAtOncePages - 1), core::Spread::kWhenWorthIt);
  core::Document doc = lined_doc(kAtOncePages, 1);
  (void)doc.pages();
  auto alone = extract_markdown_opts(doc, text::ReadingOrder::Content, false, 1);
  ASSERT_TRUE(alone);
  FontCache fonts;
  core::DocumentShelf shelf;
  const Kept kept{&fonts, &shelf};
  EXPECT_EQ(spread_of(kept, doc.page_count()), core::Spread::kAtOnce);
  const size_t before = core::pool_calls_handed_over();
  auto first = extract_markdown_opts(doc, text::ReadingOrder::Content, false, 0, kept);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, *alone);
  EXPECT_EQ(core::pool_calls_handed_over() - before, 1u);
  EXPECT_EQ(fonts.inserted(), 1u);
  EXPECT_EQ(spread_of(kept, doc.page_count()), core::Spread::kAtOnce);
  const size_t warm = core::pool_calls_handed_over();
  auto second = extract_markdown_opts(doc, text::ReadingOrder::Content, false, 0, kept);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *alone);
  EXPECT_EQ(core::pool_calls_handed_over() - warm, 1u);
}
