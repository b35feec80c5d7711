/*
 * Checks how spans are gathered into lines by baseline and size, before any text is assembled.
 * fits_line decides whether a span belongs to a line; line_groups and sequential_groups are run on
 * the same input to show where they part. The first may return to an earlier line and orders lines
 * from the top down, the second looks only at the line last opened and keeps the order of arrival.
 * Rounded baseline counts and the test for blank text are covered as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "output/lines/lines.h"
#include "output/span_fixture.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {

// Each group as its member texts joined by "|", groups by " / ".
std::string shape(const std::vector<Group>& groups) {
  std::string out;
  for (const auto& g : groups) {
    if (!out.empty()) out += " / ";
    for (size_t i = 0; i < g.spans.size(); ++i) out += (i ? "|" : "") + g.spans[i]->text;
  }
  return out;
}
}  // namespace

// The arguments are the line's baseline and size, the span's baseline and size, and the share of
// overlap required. Baselines within half the larger size are enough by themselves, so a NaN
// overlap does no harm at equal baselines. Failing that, the bands must overlap: 100 to 110 and
// 105.1 to 115.1 share 4.9, short of 5 but more than 4. A NaN baseline never fits.
TEST(LineGroups, LineTest) {
  struct Case {
    float b, g, y, h, overlap;
    bool fits;
  } cases[] = {
      {100, 10, 104.9f, 10, 0.5f, true},   // baselines within half the size
      {100, 10, 105.1f, 10, 0.5f, false},  // bands overlap by 4.9 < 5
      {100, 10, 105.1f, 10, 0.4f, true},   // 4.9 >= 4
      {100, 20, 108, 8, 0.5f, true},       // raised small span: 8 <= 10
      {100, 10, kNaN, 10, 0.5f, false},
      {kNaN, 10, 100, 10, 0.5f, false},
      {100, kNaN, 103, 10, 0.5f, true},  // a NaN size gives way to the other
      {100, 10, 100, 10, kNaN, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fits_line(c.b, c.g, c.y, c.h, c.overlap), c.fits) << c.b << " " << c.y << " " << c.overlap;
  }
}

// In "two bands", c is only 0.2 above b but 5.1 above a, and the line keeps a's baseline, so c
// stays apart. Members are sorted by x in both groupings, with ties left in visiting order. A NaN
// baseline ends the current line for the sequential grouping, while the geometric one still brings
// a and b together.
TEST(LineGroups, GeometricAndSequential) {
  struct Case {
    const char* what;
    std::vector<text::TextSpan> spans;
    std::string geometric, sequential;
  } cases[] = {
      {"empty", {}, "", ""},
      {"two bands", {span("a", 0, 100), span("b", 20, 104.9f), span("c", 0, 105.1f)}, "c / a|b", "a|b / c"},
      // Lines A, B, then a late span of A.
      {"late span", {span("A1", 0, 700), span("B", 0, 680), span("A2", 50, 700)}, "A1|A2 / B", "A1 / B / A2"},
      {"right to left visit", {span("3", 30, 10), span("2", 20, 10), span("1", 10, 10)}, "1|2|3", "1|2|3"},
      {"equal x keeps visit order", {span("p", 10, 10), span("q", 10, 10)}, "p|q", "p|q"},
      {"equal baselines keep opening order",
       {span("x", 0, 50, 40), span("y", 0, 60, 10), span("z", 0, 50, 10)},
       "x|y|z", "x|y|z"},
      {"lower line opened first", {span("low", 0, 10), span("high", 0, 50)}, "high / low", "low / high"},
      // A positive NaN sorts above every baseline.
      {"NaN baseline is a line of its own", {span("a", 0, 10), span("n", 5, kNaN), span("b", 10, 10)}, "n / a|b",
       "a / n / b"},
  };
  for (const auto& c : cases) {
    auto refs = span_refs(c.spans);
    EXPECT_EQ(shape(line_groups(refs, 0.5f)), c.geometric) << c.what;
    EXPECT_EQ(shape(sequential_groups(refs, 0.5f)), c.sequential) << c.what;
  }
}

// The distance of 8 is within half of 20, so the big span joins. The group's size grows to 20, but
// its baseline stays with the span that opened it.
TEST(LineGroups, GroupKeepsOpenerBaselineAndLargestSize) {
  std::vector<text::TextSpan> spans{span("small", 0, 108, 8), span("big", 40, 100, 20)};
  auto refs = span_refs(spans);
  auto groups = line_groups(refs, 0.5f);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].baseline, 108.0f);
  EXPECT_EQ(groups[0].size, 20.0f);
}

TEST(LineGroups, EveryInputSpanLandsOnce) {
  std::vector<text::TextSpan> spans;
  // Sixty rows of fifty spans, 12 apart at size 10, so neighbouring rows neither come within half
  // a size nor overlap.
  for (int i = 0; i < 3000; ++i) spans.push_back(span("w", static_cast<float>(i % 50) * 12, 700.0f - (i / 50) * 12));
  auto refs = span_refs(spans);
  auto groups = line_groups(refs, 0.5f);
  EXPECT_EQ(groups.size(), 60u);
  size_t total = 0;
  for (const auto& g : groups) total += g.spans.size();
  EXPECT_EQ(total, spans.size());
  // The rows arrive one after another, so no span returns to a closed line and both groupings
  // agree.
  EXPECT_EQ(sequential_groups(refs, 0.5f).size(), 60u);
}

TEST(LineGroups, BaselineCount) {
  struct Case {
    std::vector<float> ys;
    size_t count;
  } cases[] = {
      {{}, 0},
      {{10.4f, 10.5f, 11.49f}, 2},
      {{-0.5f, 0.4f}, 2},
      {{kNaN, 0.2f}, 1},  // NaN rounds to 0
      {{1e30f, 3e9f, -1e30f, -3e9f}, 2},  // saturated at the 32-bit limits
  };
  for (const auto& c : cases) {
    std::vector<text::TextSpan> spans;
    for (float y : c.ys) spans.push_back(span("x", 0, y));
    auto refs = span_refs(spans);
    EXPECT_EQ(baseline_count(refs), c.count);
  }
}

// Blank means that nothing but Unicode White_Space occurs, which also holds for empty text; a zero
// width space lacks that property and counts as content.
TEST(LineGroups, Blank) {
  struct Case {
    std::string text;
    bool blank;
  } cases[] = {
      {"", true},
      {"\xc2\xa0\xe3\x80\x80\t", true},  // U+00A0, U+3000, tab
      {"\xe2\x80\x8b", false},            // U+200B is not White_Space
      {" \xe1\x9a\x80\xe2\x80\xaf\xe2\x81\x9f\xc2\x85", true},
      {" a ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(blank(c.text), c.blank) << c.text;
}
