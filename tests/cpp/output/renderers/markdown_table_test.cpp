/*
 * Checks the text push_table appends for given rows: amounts split over cells are put together,
 * columns left empty by that are removed, and the table is written as pipes or as HTML. Whole
 * strings are compared, so the rule under the first row, the padding and the missing final newline
 * all count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/renderers/markdown.h"
#include "output/span_fixture.h"

using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
std::string table(std::vector<Row> rows) {
  std::string out;
  push_table(out, rows);
  return out;
}
// Puts several inlines in one cell, for repairs that must see across an inline boundary.
Cell cells(std::vector<Inline> inlines) { return {line(std::move(inlines))}; }
}  // namespace

// A percent sign or closing parenthesis moves left onto an amount, and a currency sign moves right
// onto one. Letters on the amount's side, or directly before the dollar as in "US$", block the
// move. An opening parenthesis, a minus or a lone dash counts as the start of an amount, so eight
// cells shrink to four in "negative amounts". A column goes only when no row fills it any more:
// "b" keeps the second column, and the first row shows an empty cell there.
TEST(MarkdownTable, AmountRepair) {
  struct Case {
    const char* what;
    std::vector<Row> rows;
    std::string want;
  } cases[] = {
      {"percent joins, column goes", {{cell("Rate"), cell("12.5"), cell("%")}}, "| Rate | 12.5% |\n| --- | --- |"},
      {"percent column kept when filled elsewhere",
       {{cell("12.5"), cell("%")}, {cell("a"), cell("b")}},
       "| 12.5% |  |\n| --- | --- |\n| a | b |"},
      {"dollar alone", {{cell("$"), cell("1,234")}}, "| $1,234 |\n| --- |"},
      {"dollar after a word", {{cell("Total $"), cell("1,234")}}, "| Total | $1,234 |\n| --- | --- |"},
      {"percent after a letter stays", {{cell("abc"), cell("%")}}, "| abc | % |\n| --- | --- |"},
      {"dollar before a letter stays", {{cell("$"), cell("abc")}}, "| $ | abc |\n| --- | --- |"},
      {"US$ stays", {{cell("US$"), cell("12")}}, "| US$ | 12 |\n| --- | --- |"},
      {"double percent stays", {{cell("12"), cell("%%")}}, "| 12 | %% |\n| --- | --- |"},
      {"percent then words", {{cell("12"), cell("% of total")}}, "| 12% | of total |\n| --- | --- |"},
      {"closing parenthesis", {{cell("(12"), cell(")")}}, "| (12) |\n| --- |"},
      {"negative amounts",
       {{cell("$"), cell("(5)"), cell("$"), cell("-5"), cell("\xc2\xa3"), cell("\xe2\x80\x93"), cell("\xc2\xa5"),
         cell("\xe2\x80\x94")}},
       "| $(5) | $-5 | \xc2\xa3\xe2\x80\x93 | \xc2\xa5\xe2\x80\x94 |\n| --- | --- | --- | --- |"},
      {"space before percent in one inline", {{cell("12 %"), cell("(12 )")}}, "| 12% | (12) |\n| --- | --- |"},
      {"space after dollar in one inline", {{cell("$ 12")}}, "| $12 |\n| --- |"},
      {"dollar inline then amount inline", {{cells({plain("$"), plain(" "), plain("12")})}}, "| $12 |\n| --- |"},
      {"dollar inline then word inline", {{cells({plain("$"), plain("abc")})}}, "| $abc |\n| --- |"},
  };
  for (const auto& c : cases) EXPECT_EQ(table(c.rows), c.want) << c.what;
}

// The first row becomes the head even when it has no cells, and short rows are not padded to its
// width. Any span selects HTML, where a bar stays as it is; in pipe form it must be escaped or it
// would split the cell.
TEST(MarkdownTable, Forms) {
  struct Case {
    const char* what;
    std::vector<Row> rows;
    std::string want;
  } cases[] = {
      {"no rows", {}, ""},
      {"empty cell", {{cell("A"), empty_cell()}}, "| A |  |\n| --- | --- |"},
      {"ragged rows", {{cell("a"), cell("b"), cell("c")}, {cell("d"), cell("e")}}, "| a | b | c |\n| --- | --- | --- |\n| d | e |"},
      {"first row without cells", {{}, {cell("x")}}, "|  |\n|  |\n| x |"},
      {"pipe in pipe cell", {{cell(" a|b ")}}, "| a\\|b |\n| --- |"},
      {"colspan makes html",
       {{cell("wide & <b>", 2)}, {cell("a|b"), empty_cell()}},
       "<table>\n<tr><td colspan=\"2\">wide &amp; &lt;b&gt;</td></tr>\n<tr><td>a|b</td><td></td></tr>\n</table>"},
      {"rowspan after colspan", {{cell("x", 3, 2)}}, "<table>\n<tr><td colspan=\"3\" rowspan=\"2\">x</td></tr>\n</table>"},
  };
  for (const auto& c : cases) EXPECT_EQ(table(c.rows), c.want) << c.what;
}

TEST(MarkdownTable, RemovedColumnUnderASpan) {
  // The emptied column 1 sits under the first row's two-column cell, which
  // shrinks by one; the table then has no spans left and becomes a pipe table.
  std::vector<Row> rows{{cell("wide", 2)}, {cell("12.5"), cell("%")}};
  // The pipe form shows that the choice between pipes and HTML falls after the column is removed
  // and the span shrunk.
  EXPECT_EQ(table(rows), "| wide |\n| --- |\n| 12.5% |");
}

// The buffer starts with old text to prove that nothing left from an earlier use reaches the row.
TEST(MarkdownTable, PipeRowReusesScratch) {
  std::string out, scratch = "old";
  push_pipe_row(out, {cell("A"), empty_cell()}, scratch);
  EXPECT_EQ(out, "| A |  |");
}
