#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/segments/flows.h"
#include "output/span_fixture.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
// Segments as their first span's text and span count: "A3 B2".
std::string shape(const std::vector<Segment>& segs) {
  std::string out;
  for (const auto& s : segs) {
    if (!out.empty()) out += " ";
    out += s.spans.front()->text.substr(0, 1) + std::to_string(s.spans.size());
  }
  return out;
}

// A block of lines of one span each, 12 apart, starting at (x, top).
void block(std::vector<text::TextSpan>& out, char tag, float x, float top, int lines, size_t chars = 20) {
  for (int i = 0; i < lines; ++i) {
    out.push_back(span(std::string(1, tag) + std::string(chars - 1, 'x'), x, top - 12.0f * static_cast<float>(i)));
  }
}

std::string flows(const std::vector<text::TextSpan>& spans, const std::vector<RuledGrid>& grids = {}) {
  return shape(segments_with_grids(spans, grids, {}));
}
}  // namespace

TEST(ContentFlows, CuttingAtUpwardJumps) {
  EXPECT_EQ(flows({}), "");
  EXPECT_EQ(flows({span("A", 0, 700)}), "A1");
  struct Case {
    const char* what;
    float rise, x_after_end;
    std::string want;
  } cases[] = {
      {"15 up, 30 right of the end", 15, 30, "A3 P2"},
      {"15 up, 20 right of the end", 15, 20, "A5"},
      {"25 up", 25, 0, "A3 P2"},
      {"10 up", 10, 100, "A5"},
  };
  for (const auto& c : cases) {
    std::vector<text::TextSpan> spans;
    block(spans, 'A', 0, 700, 3, 4);  // each line ends at x 20
    spans.push_back(span("Probe", 20 + c.x_after_end, 676 + c.rise));
    spans.push_back(span("Pnext", 20 + c.x_after_end, 676 + c.rise - 12));
    EXPECT_EQ(flows(spans), c.want) << c.what;
  }
  // However far down, a span stays in its flow.
  std::vector<text::TextSpan> down;
  block(down, 'A', 0, 700, 3);
  down.push_back(span("far below", 300, 100));
  EXPECT_EQ(flows(down), "A4");
}

TEST(ContentFlows, FragmentedPagesAndMerging) {
  // One-line labels jumping about: more than half the characters in
  // single-line flows, so the page is one flow in drawing order.
  std::vector<text::TextSpan> labels;
  for (int i = 0; i < 6; ++i) labels.push_back(span("Label" + std::to_string(i), 100.0f * static_cast<float>(i % 3), 100.0f + 50.0f * static_cast<float>(i)));
  EXPECT_EQ(flows(labels), "L6");
  // Two small three-line boxes side by side drawn one after the other merge.
  std::vector<text::TextSpan> boxes;
  block(boxes, 'A', 0, 700, 3);
  block(boxes, 'B', 300, 700, 3);
  EXPECT_EQ(flows(boxes), "A6");
  // Two big blocks do not.
  std::vector<text::TextSpan> big;
  block(big, 'A', 0, 700, 10);
  block(big, 'B', 300, 700, 10);
  EXPECT_EQ(flows(big), "A10 B10");
}

TEST(ContentFlows, PrecedenceInAColumn) {
  // A lower block drawn before a higher one in the same column moves after it.
  std::vector<text::TextSpan> spans;
  block(spans, 'L', 0, 400, 4);
  block(spans, 'H', 0, 700, 4);
  EXPECT_EQ(flows(spans), "H4 L4");
  // A right column drawn before the left keeps its drawing order.
  std::vector<text::TextSpan> sides;
  block(sides, 'R', 300, 700, 10);
  block(sides, 'L', 0, 700, 10);
  EXPECT_EQ(flows(sides), "R10 L10");
}

TEST(ContentFlows, GridsTakeTheirFlows) {
  RuledGrid upper{{0, 200}, {600, 650, 710}, {{0, 200}, {0, 200}, {0, 200}}, true, false};
  RuledGrid lower{{0, 200}, {300, 350, 400}, {{0, 200}, {0, 200}, {0, 200}}, true, false};
  // Drawn: the lower grid's text, then up into the upper grid twice. The
  // higher flows move before the lower one, and the upper grid's two flows
  // come out as one segment where the first of them stands.
  std::vector<text::TextSpan> spans;
  block(spans, 'L', 10, 390, 3);
  block(spans, 'T', 10, 700, 3);
  block(spans, 'U', 10, 705, 2);
  auto segs = segments_with_grids(spans, std::vector<RuledGrid>{upper, lower}, {});
  EXPECT_EQ(shape(segs), "T5 L3");
  EXPECT_FALSE(segs[0].lines);
}

TEST(ContentFlows, AlternatingColumnsReadAsTwoColumns) {
  // Left, right, left (each jumping up): with 40 spans or more and a
  // gutter, two columns.
  std::vector<text::TextSpan> spans;
  block(spans, 'a', 50, 500, 15, 40);
  block(spans, 'b', 300, 700, 20, 40);
  block(spans, 'c', 50, 690, 15, 40);
  EXPECT_EQ(flows(spans), "c30 b20");
  // Left then right only: each flow on its own.
  std::vector<text::TextSpan> once;
  block(once, 'a', 50, 700, 24, 40);
  block(once, 'b', 300, 700, 24, 40);
  EXPECT_EQ(flows(once), "a24 b24");
}
