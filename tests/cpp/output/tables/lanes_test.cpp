/*
 * Feeds lines of spaced cells to the lane code and compares the blocks that come out, written as a
 * short text: t4x3 is a table of four rows and three columns, p:2 a paragraph of two lines. The
 * tests cover what becomes a table, what falls back to a list or paragraphs, and where a stretch
 * is cut into several blocks. No rules are drawn on these sheets, so tables must be found from the
 * gaps between the cells.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/block_shape.h"
#include "output/blocks/blocks.h"
#include "output/sheet_fixture.h"
#include "output/tables/lanes.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
// With these sizes the 14-point title line further down comes out as h1.
const SizeStats kLaneStats{{14.0f}, 10.0f};

std::string lanes(const Sheet& s, const SizeStats& stats = kLaneStats) {
  std::vector<Block> out;
  push_lane_blocks(s.groups, stats, {}, out);
  return block_shape(out);
}

// One line per key, 12 apart from 200 downwards, with the same value on each. Only the keys and
// the value's position tell the cases apart.
Sheet pairs(std::vector<std::string> keys, float value_x = 120, std::string value = "some value text") {
  Sheet s;
  float y = 200;
  for (const auto& k : keys) {
    s.line(y, {{k, 10}, {value, value_x}});
    y -= 12;
  }
  return s;
}
}  // namespace

TEST(LaneBlocks, PlainStretchGoesToBlocks) {
  Sheet s;
  s.line(200, {{"A line of running text with no lanes in it at all.", 10}});
  s.line(188, {{"Another line of running text, just as long as that.", 10}});
  EXPECT_EQ(lanes(s), "p:2");
  std::vector<Block> direct;
  std::vector<Assembled> a;
  for (const auto& g : s.groups) a.push_back(assembled(g));
  push_blocks(a, kLaneStats, {}, direct);
  // The same lines sent straight to push_blocks must give the same shape, so the search for lanes
  // leaves plain text as it was.
  EXPECT_EQ(block_shape(direct), "p:2");
}

TEST(LaneBlocks, PairTables) {
  struct Case {
    const char* what;
    Sheet sheet;
    std::string want;
  } cases[] = {
      {"labels and values", pairs({"Name", "Date", "Place", "Owner"}), "t4x2"},
      {"numbered keys", pairs({"1.", "2.", "3.", "4."}), "l4:4"},
      {"half the keys marker-like", pairs({"1.", "a)", "Place", "Owner"}), "t4x2"},
      {"three of four marker-like", pairs({"(1)", "[2]", "\xe2\x80\xa2", "Owner"}), "p:4"},
      {"keys ending in colons", pairs({"Name:", "Date:", "Place:", "Owner"}), "p:4"},
      {"two wide columns", pairs({"a long left column text", "a long left column text", "a long left column text",
                                  "a long left column text"}, 140, "a long right column text"), "p:4"},
  };
  // The share of marker-like keys decides: two of four still give a table, three of four do not.
  // In the wide case the left text has 23 characters of 5 units and ends at 125, 15 before the
  // right column.
  for (const auto& c : cases) EXPECT_EQ(lanes(c.sheet), c.want) << c.what;
}

TEST(LaneBlocks, ThreeLinesWithTwoLanesAreOffered) {
  Sheet three;
  for (float y : {200.0f, 188.0f, 176.0f}) three.line(y, {{"key", 10}, {"12", 150}, {"3.4", 250}});
  EXPECT_EQ(lanes(three), "t3x3");
  Sheet two;
  for (float y : {200.0f, 188.0f}) two.line(y, {{"key", 10}, {"12", 150}, {"3.4", 250}});
  // The columns are the same as above, so the missing third line alone turns the table into a
  // paragraph.
  EXPECT_EQ(lanes(two), "p:2");
}

TEST(LaneBlocks, TextAroundATable) {
  Sheet s;
  s.line(260, {{"Before the table comes some text.", 10}});
  s.line(248, {{"Its second line.", 10}});
  // The table is set off by steps of 18 above and 24 below, against 12 between its own lines.
  s.line(230, {{"Name", 10}, {"Q1", 150}, {"Q2", 250}});
  for (float y : {218.0f, 206.0f, 194.0f}) s.line(y, {{"key", 10}, {"12", 150}, {"3.4", 250}});
  s.line(170, {{"After the table, more running text follows.", 10}});
  EXPECT_EQ(lanes(s), "p:2 t4x3 p:1");
}

TEST(LaneBlocks, TitleRowsArePeeled) {
  Sheet s;
  // The title's two cells start at the same x as the first two columns, so position alone would
  // let it pass as a table row.
  s.line(240, {{"Annual", 10}, {"figures", 150}}, 14);
  s.line(222, {{"Name", 10}, {"Q1", 150}, {"Q2", 250}, {"Q3", 350}});
  for (float y : {210.0f, 198.0f, 186.0f}) s.line(y, {{"key", 10}, {"12", 150}, {"3.4", 250}, {"56", 350}});
  EXPECT_EQ(lanes(s), "h1:1 t4x4");
}

TEST(LaneBlocks, RepeatedHeadStartsANewTable) {
  Sheet s;
  float y = 300;
  for (int t = 0; t < 2; ++t) {
    // The second header follows at the normal step of 12. No gap marks the new table; the repeated
    // texts have to.
    s.line(y, {{"Name", 10}, {"Size", 150}, {"Price", 250}});
    y -= 12;
    for (int r = 0; r < 3; ++r, y -= 12) s.line(y, {{"key" + std::to_string(r), 10}, {"12", 150}, {"3.4", 250}});
  }
  EXPECT_EQ(lanes(s), "t4x3 t4x3");
}

TEST(LaneBlocks, RepeatedHeadOnTheFirstLineLeavesTheTableWhole) {
  // Out of order baselines (as structure-tree order can give): the line the
  // repeated head points at is the table's own first line. Cutting there
  // would hand the whole input on again.
  Sheet s;
  s.line(100, {{"Name", 10}, {"Size", 150}, {"Price", 250}});
  for (float y : {200.0f, 188.0f, 176.0f}) s.line(y, {{"key", 10}, {"12", 150}, {"3.4", 250}});
  s.line(164, {{"Name", 10}, {"Size", 150}, {"Price", 250}});
  s.line(152, {{"key", 10}, {"12", 150}, {"3.4", 250}});
  // All six lines must come out once, in one table, although a second header is among them.
  EXPECT_EQ(lanes(s), "t6x3");
}

TEST(LaneBlocks, StretchRegroupsInContentOrder) {
  // Two spans of one line given as separate groups are joined again unless
  // the order is the structure tree's.
  Sheet s;
  // Nine characters of 5 units end at 55, which leaves a gap of 5 before the right part, half the
  // text size.
  s.line(200, {{"left part", 10}}).line(200, {{"right part", 60}});
  std::vector<Block> content, tree;
  push_stretch(s.groups, kLaneStats, text::ReadingOrder::Content, {}, content);
  push_stretch(s.groups, kLaneStats, text::ReadingOrder::StructureTree, {}, tree);
  EXPECT_EQ(block_shape(content), "p:1");
  EXPECT_EQ(block_shape(tree), "p:2");
}
