/*
 * Checks how one segment's spans are turned into blocks, by running push_segment_blocks on small
 * hand-made sheets and comparing a short shape string. In those strings p:3 is a paragraph of
 * three lines and t3x2 a table of three rows and two columns. The cases vary the reading order,
 * the tags on the spans and the ruled grids that may claim lines as tables. Sheet positions and
 * grid edges have to fit together for a grid to claim a line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/block_shape.h"
#include "output/segments/segment_blocks.h"
#include "output/sheet_fixture.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
const SizeStats kStats{{}, 10.0f};
using text::ReadingOrder;

std::string blocks_of(const Sheet& s, ReadingOrder order, const std::vector<RuledGrid>& grids = {}) {
  Segment seg{s.refs(), std::nullopt};
  std::vector<Block> out;
  push_segment_blocks(std::move(seg), grids, grids, kStats, order, {}, 6.0f, out);
  return block_shape(out);
}

// The column edges 0, 100 and 300 make two columns, so cells written at x 10 and x 110 land one in
// each.
RuledGrid grid(std::vector<float> rows, bool open = false) {
  RuledGrid g{{0, 100, 300}, rows, std::vector<Range>(rows.size(), Range{0, 300}), !open, open};
  return g;
}

// Two-cell rows at the given baselines; the first row's first cell reads head.
void rows(Sheet& s, std::vector<float> ys, std::string head) {
  for (size_t i = 0; i < ys.size(); ++i) s.line(ys[i], {{i == 0 ? head : "cell" + std::to_string(i), 10}, {"val", 110}});
}
}  // namespace

TEST(SegmentBlocks, TaggedPathChoice) {
  Sheet s;
  s.line(700, {{"tagged line", 72}}).line(688, {{"loose one", 72}}).line(676, {{"loose two", 72}});
  s.spans[0] = tagged(s.spans[0], {{"Document", 1}, {"P", 2}});
  // A P tag on one span is enough to part it from the loose lines; in content order the same tags
  // make no difference.
  EXPECT_EQ(blocks_of(s, ReadingOrder::StructureTree), "p:1 p:2");
  EXPECT_EQ(blocks_of(s, ReadingOrder::Content), "p:3");
  Sheet grouping;
  grouping.line(700, {{"one", 72}}).line(688, {{"two", 72}}).line(676, {{"three", 72}});
  // Sect, Div, Span and Link open no block of their own, so the three lines stay one paragraph.
  grouping.spans[0] = tagged(grouping.spans[0], {{"Sect", 1}, {"Div", 2}});
  grouping.spans[1] = tagged(grouping.spans[1], {{"Sect", 1}, {"Span", 3}, {"Link", 4}});
  EXPECT_EQ(blocks_of(grouping, ReadingOrder::StructureTree), "p:3");
}

TEST(SegmentBlocks, FigureSpansBypassTheGrids) {
  Sheet s;
  s.line(75, {{"a", 10}, {"b", 110}}).line(55, {{"c", 10}, {"d", 110}});
  std::vector<RuledGrid> grids{grid({50, 70, 90})};
  EXPECT_EQ(blocks_of(s, ReadingOrder::Content, grids), "t2x2");
  s.spans[0] = tagged(s.spans[0], {{"Figure", 1}});
  // The figure run and the plain run after it are laid out apart.
  EXPECT_EQ(blocks_of(s, ReadingOrder::StructureTree, grids), "p:1 p:2");
  EXPECT_EQ(blocks_of(s, ReadingOrder::Content, {}), "p:2");
}

TEST(SegmentBlocks, StackedClaims) {
  struct Case {
    const char* what;
    float lower_top;
    std::string lower_head;
    std::vector<float> between;
    bool open;
    std::string want;
  } cases[] = {
      {"4 apart, different heads", 196, "other", {}, false, "t6x2"},
      {"4 apart, the same head", 196, "head", {}, false, "t3x2 t3x2"},
      {"a label line between", 186, "other", {193}, false, "t7x2"},
      {"three lines between", 150, "other", {190, 178, 166}, false, "t3x2 p:3 t3x2"},
      // An open upper grid runs on through the lines of an open grid below
      // it, so the lower grid finds its lines taken.
      {"open grids", 196, "other", {}, true, "t6x2"},
  };
  for (const auto& c : cases) {
    Sheet s;
    rows(s, {245, 225, 205}, "head");
    for (float y : c.between) s.line(y, {{"label " + std::to_string(static_cast<int>(y)), 10}});
    float t = c.lower_top;
    rows(s, {t - 15, t - 35, t - 55}, c.lower_head);
    // Each row is 20 tall with its baseline 5 above the lower edge. With t at 196 the lower grid
    // spans 136 to 196, which leaves 4 units to the upper grid's bottom edge at 200.
    std::vector<RuledGrid> grids{grid({200, 220, 240, 260}, c.open), grid({t - 60, t - 40, t - 20, t}, c.open)};
    EXPECT_EQ(blocks_of(s, ReadingOrder::Content, grids), c.want) << c.what;
  }
}

TEST(SegmentBlocks, ClaimCoveringEverything) {
  Sheet s;
  rows(s, {245, 225, 205}, "head");
  EXPECT_EQ(blocks_of(s, ReadingOrder::Content, {grid({200, 220, 240, 260})}), "t3x2");
  // A grid from 500 to 540 holds none of the baselines, so no table is made.
  EXPECT_EQ(blocks_of(s, ReadingOrder::Content, {grid({500, 520, 540})}), "p:3");
}
