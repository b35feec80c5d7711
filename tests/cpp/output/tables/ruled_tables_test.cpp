/*
 * Runs the whole way from drawn rules and lines of text to finished table rows. Ruled grids are
 * found first, then open grids from the rules left over; the two lists are put into one order, and
 * each grid then claims the lines that belong to it. A claim records a range of line indices, its
 * columns and its rows. The tests look at which grids earn a claim, how lines are grouped into
 * rows, and how far a claim reaches beyond its rules.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/renderers/plain_text.h"
#include "output/sheet_fixture.h"
#include "output/tables/grids.h"
#include "output/tables/open_grids.h"
#include "output/tables/ruled_tables.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
// Rows as "a|b|c" with "-" for a cell without line and "*n" for a colspan.
std::vector<std::string> shape(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    std::string s;
    for (size_t i = 0; i < r.size(); ++i) {
      if (i) s += "|";
      s += r[i].line ? line_text(r[i].line->inlines) : "-";
      if (r[i].colspan != 1) s += "*" + std::to_string(r[i].colspan);
    }
    out.push_back(s);
  }
  return out;
}

// Grids are kept beside the claims so that a test can tell a grid that was found but refused from
// one that was never found.
struct Claimed {
  std::vector<RuledGrid> grids;
  std::vector<ClaimedGrid> claims;
};

Claimed claims_of(const Sheet& s) {
  Claimed c;
  c.grids = ruled_grids(s.rulings, 6.0f);
  // Needs the ruled grids from the step before: rules close to one of them are not taken as open
  // rules.
  auto open = open_ruled_grids(s.rulings, c.grids, s.span_list());
  c.grids.insert(c.grids.end(), open.begin(), open.end());
  // Appending puts the open grids last wherever they lie on the page, so the joined list is sorted
  // before lines are claimed. With overlapping grids this order matters, since the first one keeps
  // the lines.
  sort_grid_order(c.grids);
  c.claims = grid_claims(s.groups, c.grids, c.grids);
  return c;
}

using Strings = std::vector<std::string>;
}  // namespace

TEST(RuledTables, ClaimsOfClosedGrids) {
  struct Case {
    const char* what;
    Sheet sheet;
    // In the last two cases the bottom row is 60 high and holds several lines. Prose is folded
    // into one row, "one two three", while lines made up of figures become a row each, although no
    // rule parts them.
    Strings rows;  // empty: no claim
  } cases[] = {
      {"three rows", Sheet{}.frame({0, 100, 200, 300}, {50, 70, 90, 110}).line(95, {{"a", 10}, {"b", 110}, {"c", 210}})
                        .line(75, {{"d", 10}, {"e", 110}, {"f", 210}}).line(55, {{"g", 10}, {"h", 110}, {"i", 210}}),
       {"a|b|c", "d|e|f", "g|h|i"}},
      {"no text inside", Sheet{}.frame({0, 100, 200, 300}, {50, 70, 90, 110}).line(200, {{"above", 10}}), {}},
      {"two rows of a closed grid", Sheet{}.frame({0, 100, 300}, {50, 70, 90}).line(75, {{"a", 10}, {"b", 110}})
                                       .line(55, {{"c", 10}, {"d", 110}}),
       {"a|b", "c|d"}},
      {"rules that do not reach the text",
       Sheet{}.frame({0, 100, 300}, {50, 70, 90, 110}).line(95, {{"a", 10}}).line(75, {{"far out", 330}}).line(55, {{"c", 10}}),
       {}},
      {"prose in one ruled row", Sheet{}.frame({0, 100, 200, 300}, {10, 70, 90, 110}).line(95, {{"A", 10}, {"B", 110}, {"C", 210}})
                                    .line(75, {{"x", 10}, {"y", 110}, {"z", 210}}).line(60, {{"one", 10}, {"word", 110}})
                                    .line(48, {{"two", 10}}).line(36, {{"three", 10}}),
       {"A|B|C", "x|y|z", "one two three|word|-"}},
      {"figures in one ruled row", Sheet{}.frame({0, 100, 200, 300}, {10, 70, 90, 110}).line(95, {{"A", 10}, {"B", 110}, {"C", 210}})
                                      .line(75, {{"x", 10}, {"y", 110}, {"z", 210}}).line(60, {{"1.5", 10}, {"2", 110}, {"$3", 210}})
                                      .line(48, {{"4", 10}, {"(5)", 110}, {"-6", 210}}),
       {"A|B|C", "x|y|z", "1.5|2|$3", "4|(5)|-6"}},
  };
  for (const auto& c : cases) {
    auto got = claims_of(c.sheet);
    if (c.rows.empty()) {
      EXPECT_TRUE(got.claims.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(got.claims.size(), 1u) << c.what;
    EXPECT_EQ(shape(got.claims[0].claim.rows), c.rows) << c.what;
  }
}

TEST(RuledTables, TwoRowsNeedAClosedOrOpenGrid) {
  // The left edge is ruled only part way: not closed.
  Sheet s;
  // The left rule covers 15 of the 40 units of height. The other edges are complete, so this alone
  // keeps the grid from being closed.
  s.hrule(50, 0, 300).hrule(70, 0, 300).hrule(90, 0, 300).vrule(0, 50, 65).vrule(100, 50, 90).vrule(300, 50, 90);
  s.line(75, {{"a", 10}, {"b", 110}}).line(55, {{"c", 10}, {"d", 110}});
  auto two = claims_of(s);
  ASSERT_EQ(two.grids.size(), 1u);
  EXPECT_FALSE(two.grids[0].closed);
  // The grid is found but refused: two rows are enough for a closed grid, as in the cases above,
  // but not for this one.
  EXPECT_TRUE(two.claims.empty());
  // A third row makes up for the open edge. The left rule is not extended, so the row count is
  // what changes the result.
  s.hrule(110, 0, 300).vrule(100, 90, 110).vrule(300, 90, 110).line(95, {{"e", 10}, {"f", 110}});
  EXPECT_EQ(claims_of(s).claims.size(), 1u);
}

TEST(RuledTables, LanesSplitColumnsButNotBeforeAmounts) {
  auto sheet = [](std::string left) {
    Sheet s;
    // The frame has one ruled column, so a second one can come only from the gap in the text.
    s.frame({0, 300}, {30, 50, 70, 90});
    s.line(75, {{left, 10}, {"1,234", 200}}).line(55, {{left, 10}, {"5,678", 200}}).line(35, {{left, 10}, {"9", 200}});
    return s;
  };
  auto dollar = claims_of(sheet("$"));
  ASSERT_EQ(dollar.claims.size(), 1u);
  // A lone "$" belongs to the amount after it, however wide the gap, so the column stays whole.
  EXPECT_EQ(dollar.claims[0].claim.columns.size(), 1u);
  auto word = claims_of(sheet("Total $"));
  ASSERT_EQ(word.claims.size(), 1u);
  // With a word before it, the sign is part of a label, and the label and the amount are separate
  // columns.
  EXPECT_EQ(word.claims[0].claim.columns.size(), 2u);
  EXPECT_EQ(shape(word.claims[0].claim.rows), (Strings{"Total $|1,234", "Total $|5,678", "Total $|9"}));
}

TEST(RuledTables, HeaderLinesAboveTheGrid) {
  Sheet s;
  s.line(130, {{"Name", 10}, {"Size", 110}, {"Price", 210}});
  s.line(118, {{"Group", 10}});
  s.frame({0, 100, 200, 300}, {50, 70, 90, 110});
  s.line(95, {{"a", 10}, {"b", 110}, {"c", 210}}).line(75, {{"d", 10}, {"e", 110}, {"f", 210}});
  s.line(55, {{"g", 10}, {"h", 110}, {"i", 210}});
  auto got = claims_of(s);
  ASSERT_EQ(got.claims.size(), 1u);
  // The claim starts at the first header line, although the grid's top rule at 110 lies below both
  // header lines. Starting at 2 would leave them behind as loose text.
  EXPECT_EQ(got.claims[0].claim.start, 0u);
  EXPECT_EQ(shape(got.claims[0].claim.rows), (Strings{"Name|Size|Price", "Group|-|-", "a|b|c", "d|e|f", "g|h|i"}));
}

TEST(RuledTables, OpenGrids) {
  auto base = [] {
    Sheet s;
    s.hrule(140, 0, 300).hrule(125, 0, 300).hrule(80, 0, 300);
    s.line(130, {{"Name", 10}, {"Value", 150}}).line(115, {{"apple", 10}, {"12", 150}});
    return s;
  };
  Sheet plain = base();
  plain.line(100, {{"pear", 10}, {"7", 150}}).line(85, {{"plum", 10}, {"30", 150}});
  auto got = claims_of(plain);
  ASSERT_EQ(got.claims.size(), 1u);
  // The rule at 125 parts the header from the data, but no rules part the three data rows, so each
  // line of text has to become its own row.
  EXPECT_EQ(shape(got.claims[0].claim.rows), (Strings{"Name|Value", "apple|12", "pear|7", "plum|30"}));

  // Aligned lines below the last rule continue the table while they keep
  // its gap; a line that fills the gap ends it.
  Sheet continued = base();
  continued.line(100, {{"pear", 10}, {"7", 150}}).line(85, {{"plum", 10}, {"30", 150}});
  continued.line(70, {{"fig", 10}, {"4", 150}}).line(58, {{"kiwi", 10}, {"9", 150}});
  // 43 characters of 5 units from 10 end at 225, well past the value column at 150, so the gap
  // between the columns is filled.
  continued.line(46, {{"a note running across the whole width of it", 10}});
  auto more = claims_of(continued);
  ASSERT_EQ(more.claims.size(), 1u);
  EXPECT_EQ(more.claims[0].claim.end, 6u);
  EXPECT_EQ(shape(more.claims[0].claim.rows).back(), "kiwi|9");

  // A banner row between data rows: no table. At the top it stays.
  Sheet banner = base();
  // The banner ends at 205 and so runs across the column gap. The lines above and below it are
  // ordinary rows, which leaves it in the middle of the data.
  banner.line(100, {{"continued from the page before this one", 10}}).line(85, {{"plum", 10}, {"30", 150}});
  EXPECT_TRUE(claims_of(banner).claims.empty());

  // A table of contents framed by rules is no table.
  Sheet toc;
  toc.hrule(140, 0, 300).hrule(80, 0, 300);
  toc.line(130, {{"Introduction", 10}, {"1", 280}}).line(115, {{"Methods", 10}, {"7", 280}});
  toc.line(100, {{"Results", 10}, {"12", 280}}).line(85, {{"Outlook", 10}, {"19", 280}});
  auto t = claims_of(toc);
  // The grid itself is found, so the refusal comes at the claim. The page numbers 1, 7, 12, 19
  // rise from line to line, as in a table of contents.
  ASSERT_EQ(t.grids.size(), 1u);
  EXPECT_TRUE(t.claims.empty());
}

TEST(RuledTables, ClaimsInLineOrderAndFirstGridWins) {
  Sheet s;
  s.frame({0, 100, 300}, {200, 220, 240, 260}).frame({0, 100, 300}, {50, 70, 90, 110});
  s.line(245, {{"a", 10}, {"b", 110}}).line(225, {{"c", 10}, {"d", 110}}).line(205, {{"e", 10}, {"f", 110}});
  s.line(95, {{"g", 10}, {"h", 110}}).line(75, {{"i", 10}, {"j", 110}}).line(55, {{"k", 10}, {"l", 110}});
  auto got = claims_of(s);
  ASSERT_EQ(got.claims.size(), 2u);
  EXPECT_EQ(got.claims[0].claim.start, 0u);
  // Indices count through the whole list of lines, so the lower table starts after the three lines
  // of the upper one.
  EXPECT_EQ(got.claims[1].claim.start, 3u);
  // The same lines offered to two grids: only the first keeps them.
  std::vector<RuledGrid> twice{got.grids[1], got.grids[1]};
  // Both entries are the lower grid. The second finds its lines taken and makes no claim, so no
  // line can land in two tables.
  EXPECT_EQ(grid_claims(s.groups, twice, twice).size(), 1u);
}

TEST(RuledTables, LogicalRow) {
  std::vector<Row> rows{
      {cell("one"), empty_cell(), cell("x")},
      {{line({bold("two")})}, cell("y", 2)},
      {cell("three")},
  };
  // The rows differ in length and in their spans. "y" covers columns 1 and 2, so the "x" in column
  // 2 joins it in one cell of colspan 2, and column 3, which has no text, is filled with an empty
  // cell: 1 + 2 + 1 = 4.
  Row r = logical_row(rows, 4);
  EXPECT_EQ(shape({r}), (Strings{"one two three|x y*2|-"}));
  // Runs join on bold and italic alone; the space goes to the run before.
  EXPECT_EQ(r[0].line->inlines, (std::vector<Inline>{plain("one "), bold("two "), plain("three")}));
  // Without any rows the result still has one empty cell per column, so its width holds.
  EXPECT_EQ(shape({logical_row({}, 2)}), (Strings{"-|-"}));
}
