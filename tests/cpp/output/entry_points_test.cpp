/*
 * Checks the page and whole-document calls with page walks supplied by the test, so the results
 * depend on known spans and not on parsing page content. One helper builds a document of empty
 * pages that supplies only page objects and boxes, and another returns the spans a walk would have
 * found on a page. The tests then follow those spans through text, layout and Markdown, and check
 * which error a failing document reports.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/pdf_fixture.h"
#include "output/block_shape.h"
#include "output/lib.h"
#include "output/span_fixture.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
// A document of n empty pages, 200 x 200.
core::Document pages_doc(size_t n) {
  std::string kids;
  std::vector<std::string> bodies{"<< /Type /Catalog /Pages 2 0 R >>", ""};
  for (size_t i = 0; i < n; ++i) {
    // Objects 1 and 2 are the catalog and the page tree, so page i is object 3 + i.
    kids += std::to_string(3 + i) + " 0 R ";
    bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  }
  // Filled in last, because the list of kids is complete only after the loop.
  bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>";
  auto doc = core::Document::load_with_password(test::bytes_of(test::build_pdf(bodies)), "");
  EXPECT_TRUE(doc);
  return std::move(*doc);
}

// Every page: a running head, its number and a line of body text; one
// span lies off the page.
WalkedPage walk_of(size_t index) {
  WalkedPage w;
  w.spans.push_back(span("Annual Report", 20, 180));
  w.spans.push_back(span("Body text of page " + std::to_string(index), 20, 120));
  w.spans.push_back(span("More of the body", 20, 108));
  // Page indexes start at 0 and printed numbers at 1, so index 3 prints 4.
  w.spans.push_back(span(std::to_string(index + 1), 100, 20));
  // Starts at x 300 on a page 200 wide, so it shows whether a call drops content off the page.
  w.spans.push_back(span("pasteboard", 300, 120));
  return w;
}
}  // namespace

TEST(LayoutEntryPoints, PageCalls) {
  auto doc = pages_doc(1);
  auto page = doc.page(0);
  ASSERT_TRUE(page);
  EXPECT_EQ(page_text_of(walk_of(0), *page, false), "Annual Report\nBody text of page 0\nMore of the body\n1");
  // With the flag set, the span off the page is kept.
  EXPECT_NE(page_text_of(walk_of(0), *page, true).find("pasteboard"), std::string::npos);
  EXPECT_EQ(page_markdown_of(walk_of(0), *page, false).find("pasteboard"), std::string::npos);
}

TEST(LayoutEntryPoints, WholeDocument) {
  auto doc = pages_doc(4);
  // Atomic because walks may run on several threads at once.
  std::atomic<int> walks{0};
  auto walk = [&](core::NoState&, core::Document&, const core::Page& p) -> core::Result<WalkedPage> {
    ++walks;
    return walk_of(p.index);
  };
  auto all = extract_layout_reporting(doc, core::NoState{}, walk, false, LayoutOptions{});
  ASSERT_TRUE(all);
  // Each page is walked once, however the work was shared out.
  EXPECT_EQ(walks.load(), 4);
  ASSERT_EQ(all->first.size(), 4u);
  ASSERT_EQ(all->second.size(), 4u);
  // The running head and the page numbers come off every page.
  for (const auto& p : all->first) EXPECT_EQ(block_shape(p.blocks), "ph:1 p:2 pf:1");
  auto one = extract_layout_reporting(doc, core::NoState{}, walk, false, LayoutOptions{}, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->first, all->first);
  auto md = extract_markdown_with(doc, core::NoState{}, walk, false);
  ASSERT_TRUE(md);
  // The running head is in the layout as a page header but stays out of the Markdown.
  EXPECT_EQ(md->find("Annual"), std::string::npos);
  EXPECT_NE(md->find("Body text of page 3"), std::string::npos);
}

TEST(LayoutEntryPoints, FirstFailingPageDecides) {
  auto doc = pages_doc(5);
  auto walk = [](core::NoState&, core::Document&, const core::Page& p) -> core::Result<WalkedPage> {
    // Pages 3 and 4 both fail, and on several workers page 4 may finish first. The error reported
    // must still be that of the lower page.
    if (p.index == 3) return std::unexpected(core::Error::other("page three"));
    if (p.index == 4) return std::unexpected(core::Error::other("page four"));
    return walk_of(p.index);
  };
  auto r = extract_layout_reporting(doc, core::NoState{}, walk, false, LayoutOptions{});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("page three"), std::string::npos);
  // A document without pages succeeds with empty Markdown; it is not an error.
  auto none = pages_doc(0);
  auto empty = extract_markdown_with(none, core::NoState{}, walk, false);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}
