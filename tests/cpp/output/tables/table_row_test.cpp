/*
 * Checks how one line of positioned spans is cut into table cells, together with the measurements
 * behind the cut: ink ranges, the gaps between them, columns and the least gutter width. The
 * helpers turn spans into a Group, cut it against given columns and print the row as text, so an
 * expected row is a readable string. Later tests cover head lines that span columns and questions
 * asked of finished rows. A Group holds pointers to spans, so the span vector has to outlive the
 * groups made from it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "output/span_fixture.h"
#include "output/renderers/plain_text.h"
#include "output/tables/table_row.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
// A row as its cells: text (or "-" for no line) with "*n" for a colspan n.
std::string shape(const std::optional<Row>& row) {
  // A refusal must not look like a row without cells, which prints as an empty string.
  if (!row) return "refused";
  std::string out;
  for (const auto& c : *row) {
    if (!out.empty()) out += " | ";
    // A cell holding a blank line prints its blanks while a cell without a line prints a dash, so
    // "a |   | -" tells the two apart.
    out += c.line ? line_text(c.line->inlines) : "-";
    if (c.colspan != 1) out += "*" + std::to_string(c.colspan);
  }
  return out;
}

Group group_of(const std::vector<text::TextSpan>& spans) {
  Group g;
  for (const auto& s : spans) {
    g.spans.push_back(&s);
    // The largest size stands for the whole group: spans of 40 and 10 give 40.
    g.size = std::max(g.size, s.size);
  }
  return g;
}

std::string cut(const std::vector<text::TextSpan>& spans, const Columns& cols) {
  return shape(table_row(group_of(spans), cols));
}

// The cells with text of the row, as the count that builds no row must give.
std::optional<size_t> text_cells(const std::vector<text::TextSpan>& spans, const Columns& cols) {
  auto row = table_row(group_of(spans), cols);
  if (!row) return std::nullopt;
  // Counts cells that hold a line, blank or not, so "a |   | -" counts as 2. A refusal stays
  // nullopt instead of becoming 0.
  return static_cast<size_t>(std::count_if(row->begin(), row->end(), [](const Cell& c) { return c.line.has_value(); }));
}

// Moves the end of a span in both places that record it; changing one alone would leave end_x and
// the box in disagreement.
text::TextSpan ending(text::TextSpan s, float end_x) {
  s.end_x = end_x;
  s.bbox.x1 = end_x;
  return s;
}
}  // namespace

TEST(TableRow, Cells) {
  // Lanes of 50 separate these columns. Text at 120 starts inside the first lane and is refused,
  // whereas a blank there is dropped.
  const Columns three{{0, 100}, {150, 250}, {300, 400}};
  struct Case {
    const char* what;
    std::vector<text::TextSpan> spans;
    Columns cols;
    std::string want;
  } cases[] = {
      {"6.0 left of the first column", {span("abc", -6, 0)}, three, "abc | - | -"},
      {"6.01 left of the first column", {span("abc", -6.01f, 0)}, three, "refused"},
      {"text starting between columns", {span("a", 0, 0), span("x", 120, 0)}, three, "refused"},
      {"blank between columns", {span("a", 0, 0), span(" ", 120, 0)}, three, "a | - | -"},
      {"blank left of every column", {span("  ", -50, 0), span("a", 0, 0)}, three, "a | - | -"},
      {"label and a far number", {span("Total", 0, 0), span("12", 320, 0)}, three, "Total | - | 12"},
      {"right of the last column", {span("a", 0, 0), span("b", 450, 0)}, three, "refused"},
      {"overhang into the last column fits", {span("abc", 320, 0), span("long tail text", 350, 0)}, three, "- | - | abc long tail text"},
      {"small span after a large one",
       {span("AA", 0, 0, 40), span("b", 44, 0, 10)}, Columns{{0, 42}, {42, 100}}, "refused"},
      {"starts in a column's last points after a wide gap",
       {span("ab", 0, 0), span("xyz", 96, 0)}, Columns{{0, 100}, {100, 200}}, "ab | xyz"},
      {"a word continuing after one space",
       {ending(span("Hello ", 0, 0), 24), span("world", 25, 0)}, Columns{{0, 22}, {22, 100}}, "Hello world*2"},
      {"spanning two columns", {span("a cell text that runs on and on", 0, 0), span("z", 320, 0)}, three,
       "a cell text that runs on and on*2 | z"},
      {"no spans", {}, three, "- | - | -"},
      {"a blank span alone in a column", {span("a", 0, 0), span(" ", 160, 0)}, three, "a |   | -"},
  };
  // At 5 units a character, the 31-character text runs from 0 to 155 and so passes 150, where the
  // second column starts: colspan 2. "xyz" at 96 goes to the column from 100 because it follows
  // "ab" after a gap of 86, whereas "world" at 25 comes 1 after "Hello " and joins it across the
  // column border.
  for (const auto& c : cases) {
    EXPECT_EQ(cut(c.spans, c.cols), c.want) << c.what;
    // Both sides are optionals, so the count has to agree on refusals as well as on numbers.
    EXPECT_EQ(table_row_cells(group_of(c.spans), c.cols), text_cells(c.spans, c.cols)) << c.what;
  }
}

TEST(TableRow, InkedExtent) {
  struct Case {
    std::string text;
    float x, end_x;
    Range want;
  } cases[] = {
      {"  ab", 0, 40, {20, 40}},
      {"    ", 0, 40, {0, 40}},
      {"ab  ", 40, 0, {0, 20}},
      {"ab", 0, 40, {0, 40}},
      {"", 5, 1, {1, 5}},
  };
  // Blanks at the ends take an equal share per character: "  ab" over 0 to 40 loses 2 of 4 shares
  // and starts at 20. The ends are put in order first, so "ab  " from 40 to 0 gives 0 to 20. A
  // text of blanks keeps its full extent.
  for (const auto& c : cases) {
    auto s = span(c.text, c.x, 0);
    s.end_x = c.end_x;
    EXPECT_EQ(inked_extent(s), c.want) << c.text;
  }
}

TEST(TableRow, InkAndLanes) {
  Ink ink{{0, 5}, {7, 9}};
  // Ranges that touch are merged: 5 to 7 meets both neighbours and leaves one range.
  add_ink(ink, 5, 7);
  EXPECT_EQ(ink, (Ink{{0, 9}}));
  Ink apart;
  // The ranges arrive unsorted. 25 to 41 overlaps 20 to 30 and 40 to 50 and fuses them into 20 to
  // 50, while 11 to 12 starts 1 after 10 and stays separate.
  for (auto [a, b] : {std::pair{20.0f, 30.0f}, {0.0f, 10.0f}, {40.0f, 50.0f}, {25.0f, 41.0f}, {11.0f, 12.0f}}) add_ink(apart, a, b);
  EXPECT_EQ(apart, (Ink{{0, 10}, {11, 12}, {20, 50}}));
  // Of the two gaps, 10 to 11 is narrower than 5 and drops out. A NaN minimum yields no gaps.
  EXPECT_EQ(ink_gaps(apart, 5), (Gaps{{12, 20}}));
  EXPECT_EQ(ink_gaps(apart, std::numeric_limits<float>::quiet_NaN()), Gaps{});

  std::vector<text::TextSpan> spans{span("aaaa", 0, 100), span("bbbb", 100, 100), span("cc", 0, 88), span("dd", 100, 88),
                                    span("   ", 40, 88)};
  // The blank span at 40 on the lower line lies within the lane from 20 to 100 and must not split
  // it.
  Group top{{&spans[0], &spans[1]}, 100, 10}, bottom{{&spans[2], &spans[3], &spans[4]}, 88, 10};
  std::vector<Group> groups{top, bottom};
  EXPECT_EQ(lanes_of(groups, 6.0f), (Gaps{{20, 100}}));
  auto refs = span_refs(spans);
  // The columns hug the ink of both lines, so the first ends at 20 with "aaaa", not at 10 with
  // "cc". Without gaps the spans form one column.
  EXPECT_EQ(cell_columns(refs, Gaps{{20, 100}}), (Columns{{0, 20}, {100, 120}}));
  EXPECT_EQ(cell_columns(refs, {}), (Columns{{0, 120}}));
}

TEST(TableRow, GutterMin) {
  auto groups_of = [](std::vector<float> sizes) {
    std::vector<Group> g;
    for (float s : sizes) g.push_back({{}, 0, s});
    return g;
  };
  // The values agree with 0.7 times the middle size, capped at 6: 12 would give 8.4 and so yields
  // 6, while of 4 and 6 the larger counts and gives 4.2. No sizes, or a NaN size, fall back to 6.
  EXPECT_EQ(gutter_min(groups_of({10, 12, 20})), 6.0f);
  EXPECT_FLOAT_EQ(gutter_min(groups_of({4, 6})), 4.2f);
  EXPECT_EQ(gutter_min(groups_of({})), 6.0f);
  EXPECT_EQ(gutter_min(groups_of({std::numeric_limits<float>::quiet_NaN()})), 6.0f);
}

TEST(TableRow, RowQuestions) {
  // A label row has text in its first cell and empty or blank cells after it. A second filled
  // cell, a lone cell of colspan 2 and a blank first cell are turned down.
  Row label{cell("Group A"), empty_cell(), cell(" ")};
  Row data{cell("x"), cell("1")};
  Row wide{cell("Group", 2)};
  EXPECT_TRUE(label_row(label));
  EXPECT_FALSE(label_row(data));
  EXPECT_FALSE(label_row(wide));
  EXPECT_FALSE(label_row(Row{}));
  EXPECT_FALSE(label_row(Row{cell(" "), empty_cell()}));

  // A cell with ink is preferred to a blank one before it. A blank cell's position counts when
  // there is no ink, and a row without lines gives minus infinity.
  Row blank_first{{line(" ", 50)}, {line("v", 40)}};
  EXPECT_EQ(row_y(blank_first), 40.0f);
  EXPECT_EQ(row_y(Row{{line(" ", 50)}}), 50.0f);
  EXPECT_EQ(row_y(Row{empty_cell()}), -std::numeric_limits<float>::infinity());

  // The colspan of "b" fills columns 1 and 2, and no other cell reaches column 2, so the count of
  // 3 depends on it. The second argument caps the result.
  std::vector<Row> rows{{cell("a"), empty_cell(), empty_cell()}, {empty_cell(), cell("b", 2)}, {cell("c", 0), cell("d")}};
  EXPECT_EQ(populated_columns(rows, 3), 3u);
  EXPECT_EQ(populated_columns(rows, 2), 2u);
  EXPECT_EQ(populated_columns(rows, 0), 0u);
  std::vector<Row> one{{cell("a"), empty_cell()}};
  EXPECT_EQ(populated_columns(one, 2), 1u);
}

// A head line cut leniently: runs of words take the columns their ink
// overlaps; the refusals keep prose and stray text out of a table's head.
TEST(TableRow, SpanningHeads) {
  // Five columns: a stub and four value columns 40 wide, 20 apart.
  const Columns five{{0, 60}, {80, 120}, {140, 180}, {200, 240}, {260, 300}};
  auto lenient = [&](const std::vector<text::TextSpan>& spans) {
    Group g;
    for (const auto& s : spans) {
      g.spans.push_back(&s);
      g.size = std::max(g.size, s.size);
    }
    return shape(spanning_row(g, five));
  };
  // Words 5 a character wide, a word space (3) apart.
  struct Case {
    const char* what;
    std::vector<text::TextSpan> spans;
    std::string want;
  } cases[] = {
      {"head starting in a lane",
       {span("Field", 0, 0), span("Amount", 125, 0), span("borrowed", 158, 0), span("in", 201, 0)},
       "Field | - | Amount borrowed in*2 | -"},
      {"head inside one column only", {span("Field", 0, 0), span("Amt", 85, 0)}, "refused"},
      {"run beyond the last column",
       {span("Field", 0, 0), span("Amount", 225, 0), span("borrowed", 258, 0), span("in", 301, 0)}, "refused"},
      {"run left of the first column",
       {span("Amount", -20, 0), span("borrowed", 13, 0), span("in", 56, 0), span("cases", 69, 0)}, "refused"},
      {"two runs in one column", {span("Amount", 125, 0), span("borrowed", 170, 0), span("x", 178, 0)}, "refused"},
  };
  // In the first case the run covers 125 to 211: it begins in a lane, overlaps the columns at 140
  // and 200 and takes both. In the last, "borrowed" follows a gap of 15 and opens a second run,
  // and both runs overlap the column from 140 to 180.
  for (const auto& c : cases) EXPECT_EQ(lenient(c.spans), c.want) << c.what;
}

TEST(TableRow, WidenSpanningHeads) {
  // Hides the fixture function of the same name; a null text makes a cell without a line.
  auto cell = [](const char* text, uint8_t colspan = 1) {
    Cell c;
    if (text) c.line = Line{{plain(text)}, 0, 0, 0, 10};
    c.colspan = colspan;
    return c;
  };
  auto shapes = [](const std::vector<Row>& rows) {
    std::string out;
    for (const auto& r : rows) out += shape(r) + "\n";
    return out;
  };
  Row sub{cell("Field"), cell("5k"), cell("10k"), cell("20k"), cell("40k"), cell("80k")};
  struct Case {
    const char* what;
    std::vector<Row> rows;
    std::string want;
  } cases[] = {
      {"centred head widens over its sub-columns",
       {{cell(nullptr), cell(nullptr), cell("Amount", 3), cell(nullptr)}, sub},
       "- | Amount*5\nField | 5k | 10k | 20k | 40k | 80k\n"},
      {"a filled neighbour stops it", {{cell("Field"), cell("Amount", 3), cell(nullptr), cell(nullptr)}, sub},
       "Field | Amount*3 | - | -\nField | 5k | 10k | 20k | 40k | 80k\n"},
      {"sub-columns filled, the sides not",
       {{cell(nullptr), cell("Amount", 2), cell(nullptr)}, {cell(nullptr), cell("a"), cell("b"), cell(nullptr)}},
       "- | Amount*2 | -\n- | a | b | -\n"},
      {"nothing below to head", {{cell(nullptr), cell("Amount", 2), cell(nullptr)}, {cell("a"), cell(nullptr, 3)}},
       "- | Amount*2 | -\na | -*3\n"},
  };
  // Rows are changed in place, hence the non-const loop. In the first case the head covers columns
  // 2 to 4 and takes the empty 1 and 5, which have filled cells below, while column 0 above
  // "Field" stays free. In the second, the filled cell on its left also keeps it from growing to
  // the right.
  for (auto& c : cases) {
    widen_spanning_heads(c.rows);
    EXPECT_EQ(shapes(c.rows), c.want) << c.what;
  }
}
