/*
 * Follows drawn rules on their way to table grids: a tolerance is taken from rules and text,
 * pieces of rule are clustered into grid lines, crossing lines form grids, and grids stacked
 * closely are merged. Each stage is tested alone with small numbers, mostly on either side of a
 * limit. Heights grow upwards, so row lines run from the bottom of a grid to its top, while the
 * grids themselves are listed from the top of the page down.
 */
#include <gtest/gtest.h>

#include <vector>

#include "output/sheet_fixture.h"
#include "output/tables/grids.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

TEST(RuledGrids, Tolerance) {
  Sheet none;
  // With neither rules nor text to measure, the tolerance falls back to its upper limit.
  EXPECT_EQ(rule_tolerance(none.rulings, none.span_list()), 6.0f);
  // Double rules 1.5 apart at top and bottom, 8-point text between.
  Sheet doubled;
  doubled.hrule(100, 0, 200).hrule(101.5f, 0, 200).hrule(160, 0, 200).hrule(161.5f, 0, 200);
  doubled.line(130, {{"cell", 10}}, 8).line(145, {{"cell", 10}}, 8);
  // The expected value is 0.6 of the text size: 0.6 * 8 = 4.8.
  EXPECT_FLOAT_EQ(rule_tolerance(doubled.rulings, doubled.span_list()), 4.8f);
  Sheet large = doubled;
  large.spans.clear();
  large.line(130, {{"cell", 10}}, 12);
  // 0.6 * 12 would be 7.2, so this one shows the cap at 6.
  EXPECT_EQ(rule_tolerance(large.rulings, large.span_list()), 6.0f);
  // No text between close rules: the page's body size decides.
  Sheet body;
  body.hrule(100, 0, 200).hrule(103, 0, 200).line(400, {{"body", 10}}, 5);
  // The text at 400 lies outside the two rules, and its size still counts: 0.6 * 5 = 3.
  EXPECT_FLOAT_EQ(rule_tolerance(body.rulings, body.span_list()), 3.0f);
}

TEST(RuledGrids, LinesFromPieces) {
  std::vector<Piece> pieces{{10, 0, 50}, {10.5f, 56, 100}, {10.2f, 107, 150}, {40, 0, 10}};
  auto lines = grid_lines(pieces, 6.0f);
  // A piece is a position with a start and an end. The step from 50 to 56 is just within the
  // tolerance and joins; the step from 100 to 107 is 7 and splits the line. Both halves keep the
  // mean position of the whole cluster.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (GridLine{{0, 100}, (10 + 10.5f + 10.2f) / 3}));
  EXPECT_EQ(lines[1].extent, (Range{107, 150}));
  EXPECT_EQ(lines[1].position, lines[0].position);
  EXPECT_EQ(lines[2], (GridLine{{0, 10}, 40}));
  // A slow drift of positions stays one cluster.
  std::vector<Piece> drift{{0, 0, 10}, {5, 0, 10}, {10, 0, 10}, {15, 0, 10}};
  // Each position is compared with its neighbour: the steps are 5, though first and last lie 15
  // apart.
  EXPECT_EQ(grid_lines(drift, 6.0f).size(), 1u);
}

TEST(RuledGrids, Covers) {
  GridLine a{{0, 40}, 10}, b{{45, 100}, 11}, far{{0, 100}, 30};
  std::vector<const GridLine*> lines{&a, &b, &far};
  // The line at 11 is near enough to 10 to count, and the gap from 40 to 45 is bridged.
  EXPECT_TRUE(covers(lines, 10, 0, 100));
  // Cover stops at 100, which leaves 10 of the range bare.
  EXPECT_FALSE(covers(lines, 10, 0, 110));
  EXPECT_TRUE(covers(lines, 50, 0, 6));   // nothing there, but the range is short
  // The line at 30 is no help at 50, so 7 bare units are one too many.
  EXPECT_FALSE(covers(lines, 50, 0, 7));
  GridLine gap{{52, 100}, 10};
  std::vector<const GridLine*> apart{&a, &gap};
  // From 40 to 52 is a gap of 12, too wide to bridge.
  EXPECT_FALSE(covers(apart, 10, 0, 100));
}

TEST(RuledGrids, Grids) {
  struct Case {
    const char* what;
    Sheet sheet;
    size_t grids;
    // Expected lines of the first grid, lowest value first. They stay empty where no grid is
    // expected.
    std::vector<float> columns, rows;
    bool closed;
  } cases[] = {
      {"single box", Sheet{}.frame({0, 100}, {0, 50}), 0, {}, {}, false},
      {"box with an inner rule", Sheet{}.frame({0, 100}, {0, 25, 50}), 1, {0, 100}, {0, 25, 50}, true},
      // Rules that run on past the outermost crossing rule add a boundary.
      {"missing left edge",
       Sheet{}.hrule(0, 0, 200).hrule(25, 0, 200).hrule(50, 0, 200).vrule(100, 0, 50).vrule(200, 0, 50), 1,
       {0, 100, 200}, {0, 25, 50}, true},
      {"left edge ruled part way",
       Sheet{}.hrule(0, 0, 200).hrule(25, 0, 200).hrule(50, 0, 200).vrule(0, 0, 25).vrule(200, 0, 50), 1,
       {0, 200}, {0, 25, 50}, false},
      {"verticals run on below",
       Sheet{}.hrule(20, 0, 200).hrule(50, 0, 200).vrule(0, 0, 50).vrule(100, 0, 50).vrule(200, 0, 50), 1,
       {0, 100, 200}, {0, 20, 50}, true},
  };
  for (const auto& c : cases) {
    auto grids = ruled_grids(c.sheet.rulings, 6.0f);
    ASSERT_EQ(grids.size(), c.grids) << c.what;
    // The checks below read grids[0], which does not exist for the single box.
    if (!c.grids) continue;
    EXPECT_EQ(grids[0].column_lines, c.columns) << c.what;
    EXPECT_EQ(grids[0].row_lines, c.rows) << c.what;
    EXPECT_EQ(grids[0].closed, c.closed) << c.what;
    EXPECT_EQ(grids[0].row_extents.size(), grids[0].row_lines.size());
  }
  // The added bottom boundary has no rule of its own: full width.
  auto g = ruled_grids(cases[4].sheet.rulings, 6.0f);
  // cases[4] is the case whose verticals run on below, so this check depends on the order of the
  // table above. Its bottom boundary at 0 comes from the ends of the verticals.
  EXPECT_EQ(g[0].row_extents[0], (Range{0, 200}));
}

TEST(RuledGrids, GridOrderAndSeparateSets) {
  Sheet s;
  s.frame({0, 100}, {0, 20, 40}).frame({0, 100}, {300, 320, 340}).frame({200, 300}, {100, 120, 140});
  auto grids = ruled_grids(s.rulings, 6.0f);
  // The frames are added bottom, top, middle, so the order of the tops below comes from sorting
  // and not from the input.
  ASSERT_EQ(grids.size(), 3u);
  EXPECT_EQ(grids[0].top(), 340.0f);
  EXPECT_EQ(grids[1].top(), 140.0f);
  EXPECT_EQ(grids[2].top(), 40.0f);
}

TEST(RuledGrids, StackedGridsMerge) {
  // The upper grid always ends at 200, so the gap between the two is 200 - lower_top: 190 gives 10
  // and 169 gives 31.
  auto two = [](float lower_top, Sheet s) {
    s.frame({0, 100, 200}, {200, 220, 240});
    s.frame({0, 100, 200}, {lower_top - 40, lower_top - 20, lower_top});
    return s;
  };
  struct Case {
    const char* what;
    Sheet sheet;
    size_t grids;
  } cases[] = {
      {"10 apart, no text", two(190, {}), 1},
      {"13 apart, no text", two(187, {}), 2},
      {"text on three baselines", two(170, Sheet{}.line(195, {{"a", 10}}).line(185, {{"b", 10}}).line(175, {{"c", 10}})), 2},
      {"one line of text, gap 30", two(170, Sheet{}.line(185, {{"between", 10}})), 1},
      {"one line of text, gap 31", two(169, Sheet{}.line(185, {{"between", 10}})), 2},
  };
  for (const auto& c : cases) {
    auto grids = ruled_grids(c.sheet.rulings, 6.0f);
    auto merged = merge_stacked_grids(grids, c.sheet.span_list(), 6.0f);
    EXPECT_EQ(merged.size(), c.grids) << c.what;
  }
  auto grids = ruled_grids(two(190, {}).rulings, 6.0f);
  // The second grid is the lower one. A single part that is not closed is enough to make the
  // merged grid not closed.
  grids[1].closed = false;
  auto merged = merge_stacked_grids(grids, {}, 6.0f);
  ASSERT_EQ(merged.size(), 1u);
  // The gap from 190 to 200 stays as a row of its own between the two sets.
  EXPECT_EQ(merged[0].row_lines, (std::vector<float>{150, 170, 190, 200, 220, 240}));
  EXPECT_FALSE(merged[0].closed);
  EXPECT_EQ(grids.size(), 2u);  // the input stays as it was
  // Within the tolerance the two rules are one: the upper one is kept.
  RuledGrid upper{{0, 100}, {200, 220}, {{0, 100}, {0, 100}}, true, false};
  // Its top at 197 is 3 below the upper grid's lowest rule, so 197 gives way to 200 and 2 + 3
  // rules become 4. The columns are off by 2 and 1, which still counts as the same, and the upper
  // grid's are kept.
  RuledGrid lower{{2, 101}, {150, 170, 197}, {{0, 100}, {0, 100}, {1, 99}}, true, false};
  auto joined = merge_stacked_grids(std::vector<RuledGrid>{upper, lower}, {}, 6.0f);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].row_lines, (std::vector<float>{150, 170, 200, 220}));
  EXPECT_EQ(joined[0].row_extents.size(), 4u);
  EXPECT_EQ(joined[0].column_lines, upper.column_lines);
  // Overlapping by more than the tolerance: kept apart.
  RuledGrid deep{{0, 100}, {150, 170, 207}, {{0, 100}, {0, 100}, {0, 100}}, true, false};
  // The lower grid reaches 207, which is 7 above the upper one's lowest rule at 200.
  EXPECT_EQ(merge_stacked_grids(std::vector<RuledGrid>{upper, deep}, {}, 6.0f).size(), 2u);
  // Columns that differ never merge.
  Sheet other;
  other.frame({0, 100, 200}, {200, 220, 240}).frame({0, 120, 200}, {150, 170, 190});
  // The gap of 10 would allow a merge; the inner columns at 100 and 120 prevent it.
  EXPECT_EQ(merge_stacked_grids(ruled_grids(other.rulings, 6.0f), {}, 6.0f).size(), 2u);
}
