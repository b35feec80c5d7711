/*
 * Tests how lines that repeat at the top or bottom of pages are found and set apart. edge_line
 * turns the outermost line of a page into a key and a baseline, header_footer_pages compares these
 * across pages, and split_edge cuts the line out into a paragraph with its own role. The last test
 * checks the combined outcome of finished on whole documents.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/block_shape.h"
#include "output/blocks/running.h"
#include "output/drivers/document_driver.h"
#include "output/span_fixture.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
using Edges = std::vector<std::optional<std::pair<std::string, float>>>;
Edges edges(std::vector<std::pair<std::string, float>> v) {
  Edges e;
  for (auto& p : v) e.push_back(p);
  return e;
}
std::vector<bool> flags(std::vector<bool> v) { return v; }
}  // namespace

TEST(RunningLines, Keys) {
  std::vector<Block> page{para({line("  Page 12 of\t30 "), line("body")})};
  auto e = edge_line(page, Edge::First);
  ASSERT_TRUE(e);
  // The key is trimmed, in lower case, with the tab as a plain space and # signs in place of
  // digits, so 12 and 30 each come out as ##.
  EXPECT_EQ(e->first, "page ## of ##");
  EXPECT_EQ(edge_line(page, Edge::Last)->first, "body");
  // A heading at the edge, a line of white space and a page without blocks each give no edge line.
  EXPECT_FALSE(edge_line({Heading{1, {}, {line("x")}}}, Edge::First));
  EXPECT_FALSE(edge_line({para({line("  ")})}, Edge::First));
  EXPECT_FALSE(edge_line({}, Edge::First));
  // Equal keys are what lets a line with a changing number count as the same line on different
  // pages.
  EXPECT_EQ(edge_line({para({line("Chapter 3")})}, Edge::First)->first, edge_line({para({line("Chapter 4")})}, Edge::First)->first);
  // The form has to be complete: "## of" lacks its total, and "chapter ##" has a number but is not
  // a page number.
  struct Case {
    const char* key;
    bool page;
  } cases[] = {{"##", true}, {"page ##", true}, {"## of ##", true}, {"page ## of ##", true}, {"- ## -", true},
               {"-##-", true}, {"## of", false}, {"page", false}, {"- x -", false}, {"chapter ##", false},
               {"page ## of", false}};
  for (const auto& c : cases) EXPECT_EQ(page_number_key(c.key), c.page) << c.key;
}

TEST(RunningLines, Pages) {
  // Four equal lines reach the minimum of 3 but are fewer than half of ten pages; five are enough.
  // Baselines 750 and 752 still match, whereas 747 is 3 away, which leaves two pages and misses
  // the minimum. In the last case three page-number keys are flagged although no two are alike.
  struct Case {
    const char* what;
    Edges edges;
    uint64_t min_pages;
    std::vector<bool> want;
  } cases[] = {
      {"four of ten", edges({{"head", 750}, {"head", 750}, {"head", 750}, {"head", 750}, {"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}, {"f", 1}}), 3,
       flags({false, false, false, false, false, false, false, false, false, false})},
      {"five of ten within 2", edges({{"head", 750}, {"head", 751}, {"head", 752}, {"head", 750}, {"head", 750.5f}, {"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}}), 3,
       flags({true, true, true, true, true, false, false, false, false, false})},
      {"one page lower by 3", edges({{"head", 750}, {"head", 750}, {"head", 747}}), 3, flags({false, false, false})},
      {"page numbers stand alone", edges({{"page # of ##", 30}, {"#", 30}, {"- # -", 30}, {"text", 30}}), 3,
       flags({true, true, true, false})},
  };
  for (const auto& c : cases) EXPECT_EQ(header_footer_pages(c.edges, c.min_pages), c.want) << c.what;
}

TEST(RunningLines, SplitEdge) {
  std::vector<Block> one{para({line("head", 750)})};
  // The sole line of a paragraph takes the new role with it, and no empty paragraph is left
  // behind.
  split_edge(one, Edge::First, Role::PageHeader);
  EXPECT_EQ(block_shape(one), "ph:1");
  std::vector<Block> two{para({line("head", 750), line("body", 700), line("more", 688)})};
  split_edge(two, Edge::First, Role::PageHeader);
  EXPECT_EQ(block_shape(two), "ph:1 p:2");
  // The box of the rest is computed anew: its top is 700 + 10, no longer that of the header line
  // at 750.
  EXPECT_EQ(bbox_of(two[1]).y1, 710.0f);
  std::vector<Block> last{para({line("body", 700), line("7", 40)})};
  split_edge(last, Edge::Last, Role::PageFooter);
  EXPECT_EQ(block_shape(last), "p:1 pf:1");
  std::vector<Block> table{Table{}};
  // A table has no edge line to cut off, so the block stays as it is.
  split_edge(table, Edge::First, Role::PageHeader);
  EXPECT_EQ(block_shape(table), "t0x0");
}

TEST(RunningLines, FinishingPass) {
  auto doc = [](size_t pages, std::string top, std::string bottom) {
    std::vector<PageLayout> out;
    // The body text differs from page to page, so just the line at 750 and the one at 40 can
    // repeat. The latter ends in the page's number, which its key hides.
    for (size_t i = 0; i < pages; ++i) {
      out.push_back({{para({line(top, 750), line("text of page " + std::to_string(i) + " here", 700)}),
                      para({line("more text", 400), line(bottom + std::to_string(i + 1), 40)})}});
    }
    return out;
  };
  LayoutOptions o;
  // Two pages stay below the default minimum, so nothing is split; three pages reach it.
  auto two = finished(doc(2, "Report", "Page "), 0, o, 10);
  EXPECT_EQ(block_shape(two[0].blocks), "p:2 p:2");
  auto three = finished(doc(3, "Report", "Page "), 0, o, 10);
  for (const auto& p : three) EXPECT_EQ(block_shape(p.blocks), "ph:1 p:1 p:1 pf:1");
  // With one as the minimum a one-page document is finished too.
  o.header_footer_min_pages = 1;
  // This line is both the first and the last of its page, so the order of the two splits decides
  // its role.
  auto single = finished({{{para({line("only line", 700)})}}}, 0, o, 10);
  EXPECT_EQ(block_shape(single[0].blocks), "pf:1");  // the footer is split first
}
