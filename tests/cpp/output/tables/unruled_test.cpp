/*
 * Runs table detection for text without ruling lines over small made-up sheets. The helper find
 * measures the gutter and the lanes on a window of lines, then lets grid look for a band, which
 * may reach beyond that window. The tests vary the number of lines and columns, the line spacing
 * and the lines next to the window.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/renderers/plain_text.h"
#include "output/sheet_fixture.h"
#include "output/tables/unruled.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
struct Found {
  bool table = false;
  size_t first = 0, end = 0, rows = 0;
};

// The window is half-open, and start and end must lie within the sheet's groups, a precondition of
// subspan.
Found find(const Sheet& s, size_t start, size_t end, size_t min_gaps) {
  auto window = std::span<const Group>(s.groups).subspan(start, end - start);
  float w = gutter_min(window);
  auto band = grid(s.groups, start, end, lanes_of(window, w), min_gaps, w);
  if (!band) return {};
  // The band has one row per line. EXPECT is used because ASSERT cannot stand in a function that
  // returns a value.
  EXPECT_EQ(band->rows.size(), band->end - band->first);
  return {true, band->first, band->end, band->rows.size()};
}

Sheet three_columns(std::vector<float> ys) {
  Sheet s;
  for (float y : ys) s.line(y, {{"key", 10}, {"12", 150}, {"3.4", 250}});
  return s;
}
}  // namespace

TEST(UnruledTables, Windows) {
  Sheet pairs;
  for (float y : {200.0f, 188.0f, 176.0f, 164.0f}) pairs.line(y, {{"key", 10}, {"value", 200}});
  Sheet list;
  for (float y : {200.0f, 188.0f, 176.0f, 164.0f}) list.line(y, {{"- item text", 10}});
  Sheet toc;
  for (auto [t, y] : {std::pair{"Introduction", 200.0f}, {"Methods", 188.0f}, {"Results", 176.0f}, {"Outlook", 164.0f}}) {
    // The numbers rise down the page, 100, 112, 124, 136. With two columns just like "pairs", this
    // sheet still has to be refused. The cast to int keeps decimals out of the text.
    toc.line(y, {{t, 10}, {std::to_string(static_cast<int>(300 - y)), 280}});
  }
  struct Case {
    const char* what;
    Sheet sheet;
    size_t start, end, min_gaps;
    bool table;
  } cases[] = {
      {"two lines", three_columns({200, 188}), 0, 2, 2, false},
      {"three lines", three_columns({200, 188, 176}), 0, 3, 2, true},
      {"two filled columns, two gaps wanted", pairs, 0, 4, 2, false},
      {"two filled columns, one gap wanted", pairs, 0, 4, 1, true},
      {"single cells", list, 0, 4, 1, false},
      {"contents", toc, 0, 4, 1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(find(c.sheet, c.start, c.end, c.min_gaps).table, c.table) << c.what;
}

TEST(UnruledTables, LabelRowsBridgeAWideStep) {
  auto sheet = [](float label_y) {
    Sheet s = three_columns({200, 188, 176});
    s.line(label_y, {{"Group B", 10}});
    Sheet rest = three_columns({140, 128, 116});
    // A Group holds pointers to spans, so the lines are added to s anew from their baselines. The
    // label was added before them, which gives it index 3 in top-to-bottom order.
    for (const auto& g : rest.groups) s.line(g.baseline, {{"key", 10}, {"12", 150}, {"3.4", 250}});
    return s;
  };
  // 1.8 median steps below the data row above, 1.2 above the next: bridged.
  auto bridged = find(sheet(176 - 1.8f * 12), 0, 7, 1);
  ASSERT_TRUE(bridged.table);
  EXPECT_EQ(bridged.first, 0u);
  EXPECT_EQ(bridged.end, 7u);
  // 1.8 steps above the next data row: the run breaks, the upper run wins.
  auto broken = find(sheet(176 - 1.2f * 12), 0, 7, 1);
  ASSERT_TRUE(broken.table);
  EXPECT_EQ(broken.first, 0u);
  // An end of 3 leaves out the label at index 3 as well.
  EXPECT_EQ(broken.end, 3u);
}

TEST(UnruledTables, WindowGrowsByFittingLines) {
  Sheet s;
  s.line(212, {{"Name", 10}, {"Q1", 150}, {"Q2", 250}});
  for (float y : {200.0f, 188.0f, 176.0f}) s.line(y, {{"key", 10}, {"12", 150}, {"3.4", 250}});
  auto grown = find(s, 1, 4, 2);
  ASSERT_TRUE(grown.table);
  EXPECT_EQ(grown.first, 0u);
  Sheet gutter;
  gutter.line(212, {{"Text reaching into the gutter", 10}});
  for (float y : {200.0f, 188.0f, 176.0f}) gutter.line(y, {{"key", 10}, {"12", 150}, {"3.4", 250}});
  auto kept = find(gutter, 1, 4, 2);
  ASSERT_TRUE(kept.table);
  EXPECT_EQ(kept.first, 1u);
}
