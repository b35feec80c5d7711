/*
 * Tests when the first line of a page that has the size of body text is promoted to a heading. The
 * helpers build lines with chosen extents and a page whose title stands above three body lines,
 * and promoted returns the resulting blocks as a short string. The cases vary one property of the
 * title at a time: wording, length, width, the gap below it and what surrounds it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/block_shape.h"
#include "output/blocks/title.h"
#include "output/model/boxes.h"
#include "output/span_fixture.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
// The extents are set afterwards because the width of a candidate is compared with that of the
// text below it.
Line at(std::string text, float baseline, float x0 = 72, float x1 = 150, float size = 10) {
  Line l = line(std::move(text), baseline, size);
  l.x0 = x0;
  l.x1 = x1;
  return l;
}
Paragraph body(std::vector<Line> lines) {
  // Has to be computed before the lines are moved into the paragraph.
  Box b = lines_box(lines, 0.0f);
  return {Role::Body, b, std::move(lines)};
}
// A title line 24 above a body of lines 12 apart, 72 to 540 wide.
std::vector<Block> page(std::string title, float gap = 24, float width = 78) {
  // The body is 540 - 72 = 468 wide, and 70 percent of that is 327.6. The default title width of
  // 78 is well below it; the 330 of one case is just above.
  return {body({at(title, 700, 72, 72 + width), at("First body line of the page", 700 - gap, 72, 540),
                at("Second body line", 688 - gap, 72, 540), at("Third", 676 - gap, 72, 540)})};
}
// Works on its own copy of the blocks. The second argument shifts the level: 0 gives h1, 2 gives
// h3 and 5 gives h6.
std::string promoted(std::vector<Block> blocks, size_t headings = 0) {
  promote_page_title(blocks, headings, 72, 10.0f, 1.5f);
  return block_shape(blocks);
}
}  // namespace

TEST(PageTitle, Tests) {
  // The body lines are 12 apart and 1.5 * 12 = 18, so a gap of 18 is enough and 17.9 is not. At
  // least two lines have to follow the title: with a single line after it, the candidate stays a
  // paragraph. A full stop at the end is allowed here, a colon is not.
  struct Case {
    const char* what;
    std::vector<Block> blocks;
    std::string want;
  } cases[] = {
      {"a title", page("Annual Report"), "h1:1 p:3"},
      {"lower case", page("annual report"), "p:4"},
      {"a digit first", page("2023 Report"), "p:4"},
      {"a quotation mark first", page("\"Report\""), "p:4"},
      {"accented capital", page("\xc3\x89t\xc3\xa9 report"), "h1:1 p:3"},
      {"a year inside", page("Report of 2023"), "p:4"},
      {"a colon at the end", page("Results:"), "p:4"},
      {"a full stop at the end", page("Results."), "h1:1 p:3"},
      {"eleven words", page("One two three four five six seven eight nine ten eleven"), "p:4"},
      {"ten words", page("One two three four five six seven eight nine ten"), "h1:1 p:3"},
      {"73 characters", page("A" + std::string(72, 'b')), "p:4"},
      {"18 above the next line", page("Title", 18), "h1:1 p:3"},
      {"17.9 above", page("Title", 17.9f), "p:4"},
      {"wider than 70 percent", page("Title", 24, 330), "p:4"},
      {"already a heading", {Heading{1, {}, {at("Top", 750)}}, page("Title")[0]}, "h1:1 p:4"},
      {"two-line candidate", {body({at("Title", 700), at("Next", 676)}), body({at("a", 600), at("b", 588)})}, "p:2 p:2"},
      {"one-line candidate, one-line paragraph after",
       {body({at("Title", 700)}), body({at("only line", 676, 72, 540)})}, "p:1 p:1"},
      {"one-line candidate, two lines after",
       {body({at("Title", 700)}), body({at("first", 676, 72, 540), at("second", 664, 72, 540)})}, "h1:1 p:2"},
  };
  for (auto& c : cases) EXPECT_EQ(promoted(c.blocks), c.want) << c.what;
}

TEST(PageTitle, HeaderAboveAndLevels) {
  std::vector<Block> with_header = page("Title");
  // The page header lies above the title but does not count as the first block of the page, so the
  // title is still promoted.
  with_header.insert(with_header.begin(), Paragraph{Role::PageHeader, {72, 760, 540, 770}, {at("Running head", 760)}});
  EXPECT_EQ(promoted(with_header), "ph:1 h1:1 p:3");
  EXPECT_EQ(promoted(page("Title"), 2), "h3:1 p:3");
  EXPECT_EQ(promoted(page("Title"), 5), "h6:1 p:3");
  // A block beginning higher than the candidate (a sidebar) prevents it.
  std::vector<Block> sidebar = page("Title");
  // Its baseline of 720 is above the title's 700, although the block comes later in the list.
  sidebar.push_back(body({at("Sidebar", 720, 400, 500)}));
  EXPECT_EQ(promoted(sidebar), "p:4 p:1");
}

TEST(PageTitle, BoxesAfterPromotion) {
  std::vector<Block> blocks = page("Title");
  promote_page_title(blocks, 0, 72, 10.0f, 1.5f);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(bbox_of(blocks[0]), (Box{72, 700, 150, 710}));
  // The title is cut from the paragraph and both boxes are computed anew. The remaining baselines
  // are 676, 664 and 652, so the box runs from 652 to 676 + 10 = 686.
  EXPECT_EQ(bbox_of(blocks[1]), (Box{72, 652, 540, 686}));
}
