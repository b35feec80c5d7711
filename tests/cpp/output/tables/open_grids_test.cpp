/*
 * Looks for tables framed by horizontal rules alone, with no verticals to give the columns. A
 * stack of rules supplies the rows, and the gaps in the text between them supply the column lines.
 * Rules that belong to a ruled grid are left out first, which is why the search takes those grids
 * as input. Most cases vary one shared sheet of four two-column lines.
 */
#include <gtest/gtest.h>

#include <vector>

#include "output/sheet_fixture.h"
#include "output/tables/open_grids.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
// Two columns of text, four lines, between rules at the given heights.
Sheet two_columns(std::vector<float> rules, float x0 = 0, float x1 = 300) {
  Sheet s;
  for (float y : rules) s.hrule(y, x0, x1);
  s.line(130, {{"Name", 10}, {"Value", 150}}).line(115, {{"apple", 10}, {"12", 150}});
  s.line(100, {{"pear", 10}, {"7", 150}}).line(85, {{"plum", 10}, {"30", 150}});
  return s;
}
std::vector<RuledGrid> open_of(const Sheet& s, std::vector<RuledGrid> ruled = {}) {
  return open_ruled_grids(s.rulings, ruled, s.span_list());
}
}  // namespace

TEST(OpenGrids, ThreeRulesTwoColumns) {
  auto grids = open_of(two_columns({140, 125, 80}));
  ASSERT_EQ(grids.size(), 1u);
  const auto& g = grids[0];
  EXPECT_TRUE(g.open);
  EXPECT_FALSE(g.closed);
  EXPECT_EQ(g.row_lines, (std::vector<float>{80, 125, 140}));
  ASSERT_EQ(g.column_lines.size(), 3u);
  EXPECT_EQ(g.column_lines.front(), -1.0f);
  EXPECT_EQ(g.column_lines.back(), 301.0f);
  // The divider must fall in the gap of the text: "apple", the longest left cell, ends at 10 + 5 *
  // 5 = 35, and the right column starts at 150.
  EXPECT_GT(g.column_lines[1], 35.0f);
  EXPECT_LT(g.column_lines[1], 150.0f);
  // The outer column lines lie 1 beyond the ends of the rules, and each of the three rows takes
  // that full width.
  EXPECT_EQ(g.row_extents, std::vector<Range>(3, Range{-1, 301}));
}

TEST(OpenGrids, Stacks) {
  struct Case {
    const char* what;
    Sheet sheet;
    size_t grids;
  } cases[] = {
      {"six evenly spaced rules", two_columns({145, 130, 115, 100, 85, 70}), 0},
      {"four evenly spaced rules are tried", two_columns({140, 120, 100, 80}), 1},
      {"left ends differ", Sheet(two_columns({140, 125})).hrule(80, 7, 300), 0},
      {"one rule", two_columns({140}), 0},
      {"a caption between two rules", Sheet{}.hrule(140, 0, 300).hrule(120, 0, 300).line(128, {{"Figure", 10}, {"one", 150}}), 0},
  };
  // Even spacing alone does not rule a stack out: six rules 15 apart are refused, four rules 20
  // apart are accepted.
  for (const auto& c : cases) EXPECT_EQ(open_of(c.sheet).size(), c.grids) << c.what;
}

TEST(OpenGrids, RulesNearARuledGridAreNotOpen) {
  Sheet s = two_columns({140, 125, 80});
  // Its lowest line at 134 is exactly 6 below the rule at 140, so the limit itself still counts as
  // near.
  RuledGrid ruled{{0, 300}, {134, 200, 260}, {{0, 300}, {0, 300}, {0, 300}}, true, false};
  // The top rule lies within 6 of the ruled grid and is no open rule; the
  // two rules below it still frame the data rows.
  auto grids = open_of(s, {ruled});
  ASSERT_EQ(grids.size(), 1u);
  EXPECT_EQ(grids[0].row_lines, (std::vector<float>{80, 125}));
  RuledGrid far{{0, 300}, {300, 320, 340}, {{0, 300}, {0, 300}, {0, 300}}, true, false};
  EXPECT_EQ(open_of(s, {far}).size(), 1u);
}

TEST(OpenGrids, TextStartingLowSplitsTheStack) {
  Sheet s;
  s.hrule(150, 0, 300).hrule(110, 0, 300).hrule(80, 0, 300);
  s.line(128, {{"stray", 10}});  // two sizes below the top rule
  s.line(100, {{"a", 10}, {"1", 150}}).line(85, {{"b", 10}, {"2", 150}});
  auto grids = open_of(s);
  ASSERT_EQ(grids.size(), 1u);
  // The rule at 150 is lost with the stray line; the two lower rules still form a grid of their
  // own.
  EXPECT_EQ(grids[0].row_lines, (std::vector<float>{80, 110}));
}

TEST(OpenGrids, CrossedSeparatorsAreDropped) {
  Sheet s;
  s.hrule(140, 0, 300).hrule(80, 0, 300);
  s.line(130, {{"Name", 10}, {"Value", 150}});
  s.line(115, {{"a sentence running right across", 10}});
  s.line(100, {{"another one running across it", 10}});
  s.line(85, {{"x", 10}, {"y", 150}});
  // The two sentences end at 165 and 155, beyond the start of the right column at 150. With two of
  // four lines across the gap no divider is left, and so no grid.
  EXPECT_TRUE(open_of(s).empty());
}

TEST(OpenGrids, JoinedRules) {
  // Pieces within 1.0 of each other join; a piece shorter than 6 never does.
  std::vector<OpenRule> rules{{20, 4.5f, 40}, {10.5f, 50.8f, 100}, {10, 0, 50}, {10.8f, 101.5f, 105}, {20, 0, 4}};
  // The pieces at 10 and 10.5 are 0.8 apart and join at the height of the first. The next gap is
  // 1.5, too wide. At 20 the gap is only 0.5, but one piece is just 4 long. The result is ordered
  // by height, then by start.
  auto joined = joined_rules(rules);
  EXPECT_EQ(joined, (std::vector<OpenRule>{{10, 0, 100}, {10.8f, 101.5f, 105}, {20, 0, 4}, {20, 4.5f, 40}}));
}
