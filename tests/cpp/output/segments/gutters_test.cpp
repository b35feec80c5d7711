#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "output/segments/gutters.h"
#include "output/span_fixture.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
// Two columns of lines: the left from x 50, the right from x 300, each line
// one span 200 wide at size 10 (40 characters), twelve points apart.
struct SpanColumns {
  std::deque<text::TextSpan> spans;
  void column(float x, float top, int lines, float width = 200) {
    for (int i = 0; i < lines; ++i) add(x, top - 12.0f * static_cast<float>(i), width);
  }
  void add(float x, float y, float width) {
    text::TextSpan s = span(std::string(std::max<size_t>(1, static_cast<size_t>(width / 5)), 'x'), x, y);
    s.end_x = x + width;
    s.bbox.x1 = s.end_x;
    spans.push_back(std::move(s));
  }
  std::vector<SpanRef> refs() const {
    std::vector<SpanRef> out;
    for (const auto& s : spans) out.push_back(&s);
    return out;
  }
};

// Each segment's span count, "/" between segments.
std::string segment_counts(const std::vector<Segment>& segs) {
  std::string out;
  for (const auto& s : segs) {
    if (!out.empty()) out += "/";
    out += std::to_string(s.spans.size());
    if (s.lines) out += "L";
  }
  return out;
}
}  // namespace

TEST(ColumnGutters, SplitsTwoColumns) {
  SpanColumns c;
  c.column(50, 700, 20);
  c.column(300, 700, 20);
  EXPECT_EQ(segment_counts(gutter_split(c.refs(), 0.5f)), "20L/20L");
  SpanColumns few;
  few.column(50, 700, 20);
  few.column(300, 700, 19);
  EXPECT_EQ(segment_counts(gutter_split(few.refs(), 0.5f)), "39");
}

TEST(ColumnGutters, TitleAcrossBothColumns) {
  SpanColumns c;
  c.add(50, 760, 450);  // the title crosses the gutter
  c.column(50, 700, 20);
  c.column(300, 700, 20);
  auto segs = gutter_split(c.refs(), 0.5f);
  EXPECT_EQ(segment_counts(segs), "0L/0L/1/20L/20L");
  // Two crossing lines on one baseline form one segment.
  SpanColumns two;
  two.add(50, 760, 300);
  two.add(360, 760, 100);
  two.column(50, 700, 20);
  two.column(300, 700, 20);
  EXPECT_EQ(segment_counts(gutter_split(two.refs(), 0.5f)), "0L/0L/2/20L/20L");
}

TEST(ColumnGutters, ThreeColumnsAreNotSplit) {
  SpanColumns c;
  c.column(50, 700, 14, 120);
  c.column(220, 700, 14, 120);
  c.column(390, 700, 14, 120);
  auto segs = gutter_split(c.refs(), 0.5f);
  EXPECT_EQ(segment_counts(segs), "42L");  // the lines come along, grouped once
}

TEST(ColumnGutters, GutterWidthInPageUnits) {
  // 30 lines per side (taller than wide); the set is 256 units wide (2 units a bin) with
  // three empty bins (6 units), then two; and 640 wide (5 units a bin)
  // with one empty bin.
  auto build = [](float left_end, float right_start, float total) {
    SpanColumns c;
    c.column(0, 700, 30, left_end);
    c.column(right_start, 700, 30, total - right_start);
    return c;
  };
  auto wide6 = build(124, 130, 256), wide4 = build(124, 128, 256), wide5 = build(315, 320, 640);
  std::vector<Group> l6 = line_groups(wide6.refs(), 0.5f);
  EXPECT_TRUE(split_at_gutter(l6, 0, 256));
  std::vector<Group> l4 = line_groups(wide4.refs(), 0.5f);
  EXPECT_FALSE(split_at_gutter(l4, 0, 256));
  std::vector<Group> l5 = line_groups(wide5.refs(), 0.5f);
  EXPECT_FALSE(split_at_gutter(l5, 0, 640));
}

TEST(ColumnGutters, EmptyBinsAndCentre) {
  // With 25 lines a bin two lines cover still counts as empty.
  auto crossed = [](int crossing) {
    SpanColumns c;
    c.column(50, 700, 25 - crossing);
    c.column(300, 700, 25 - crossing);
    for (int i = 0; i < crossing; ++i) c.add(50, 400 - 12.0f * static_cast<float>(i), 450);
    return c;
  };
  auto two = crossed(2);
  auto l2 = line_groups(two.refs(), 0.5f);
  auto s2 = split_at_gutter(l2, 50, 450);
  ASSERT_TRUE(s2);
  SpanColumns nine;
  nine.column(50, 700, 8);
  nine.column(300, 700, 8);
  nine.add(50, 500, 450);
  auto l9 = line_groups(nine.refs(), 0.5f);
  EXPECT_FALSE(split_at_gutter(l9, 50, 450));  // t = 0: the one crossing line closes it

  // The gutter's centre at 24% of the width is refused. (At exactly 25%
  // the centre test passes, but a left column narrower than a quarter of
  // the width then fails the column test, so 30% stands in.)
  // 40 lines a side, so the set is taller than wide.
  auto at = [](float centre) {
    SpanColumns c;
    float gap = 12;
    float left = centre * 400 - gap / 2;
    c.column(0, 700, 40, left);
    c.column(left + gap, 700, 40, 400 - left - gap);
    return c;
  };
  auto c24 = at(0.24f), c25 = at(0.30f), c75 = at(0.70f);
  auto g24 = line_groups(c24.refs(), 0.5f), g25 = line_groups(c25.refs(), 0.5f), g75 = line_groups(c75.refs(), 0.5f);
  EXPECT_FALSE(split_at_gutter(g24, 0, 400));
  EXPECT_TRUE(split_at_gutter(g25, 0, 400));
  EXPECT_TRUE(split_at_gutter(g75, 0, 400));
}

TEST(ColumnGutters, ShortWideBands) {
  // Two columns of six lines, 60 units tall and 450 wide: each column is
  // wider than it is tall, so the wide-text tests refuse it.
  SpanColumns c;
  c.column(50, 700, 6);
  c.column(300, 700, 6);
  for (int i = 0; i < 28; ++i) c.spans.push_back(span("w", 50 + 5.0f * static_cast<float>(i % 14), 700 - 12.0f * static_cast<float>(i / 14)));
  auto lines = line_groups(c.refs(), 0.5f);
  EXPECT_FALSE(split_at_gutter(lines, 50, 450));
}
