/*
 * Checks the plain text renderer, which keeps the words and line breaks of a page and drops
 * styles. Lines are joined by newlines, pages by form feeds, and the cells of a table row by a
 * space where none is present.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/renderers/plain_text.h"
#include "output/span_fixture.h"

using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
Table plain_table(std::vector<Row> rows) { return {{}, std::move(rows)}; }
Cell cell_of(std::vector<Inline> inlines) { return {line(std::move(inlines))}; }
}  // namespace

// The form feed stands between pages, so two empty pages give one and an empty middle page gives
// two in a row. List items print the marker found in their text, "1.", not the 7 in their Marker.
TEST(PlainText, PagesAndBlocks) {
  struct Case {
    const char* what;
    std::vector<PageLayout> pages;
    std::string want;
  } cases[] = {
      {"no pages", {}, ""},
      {"two empty pages", {{}, {}}, "\f"},
      {"empty page between", {{{para({line("a")})}}, {}, {{para({line("b")})}}}, "a\f\fb"},
      {"heading then paragraph",
       {{{Heading{2, {}, {line("Annual"), line("Report")}}, para({line("Body text.")})}}},
       "Annual\nReport\nBody text."},
      {"list keeps the page's marker",
       {{{List{{}, {ListItem{{line("1. Alpha"), line("more")}, Marker::ordered(7), 3, {}}, ListItem{{}, {}, 0, {}}}}}}},
       "1. Alpha\nmore"},
      {"header and footer print like body",
       {{{para({line("Running head")}, Role::PageHeader), para({line("text")}),
          para({line("7")}, Role::PageFooter)}}},
       "Running head\ntext\n7"},
      {"inline styles vanish", {{{para({line({bold("Total"), plain(" 12")})})}}}, "Total 12"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text::render(c.pages), c.want) << c.what;
}

// A space goes in only if neither side of the join has white space. For "A", "", "B" the empty
// cell adds the space and "B" then finds it there. At the start of a row nothing is added, so ""
// and "B" give "B".
TEST(PlainText, TableRows) {
  struct Case {
    const char* what;
    Row row;
    std::string want;
  } cases[] = {
      {"cell without line skipped", {cell("A"), empty_cell(), cell("B")}, "A B"},
      {"empty text adds the one space", {cell("A"), cell(""), cell("B")}, "A B"},
      {"trailing empty text", {cell("A"), cell("")}, "A "},
      {"leading empty text", {cell(""), cell("B")}, "B"},
      {"first ends in space", {cell("A "), cell("B")}, "A B"},
      {"second starts with space", {cell("A"), cell(" B")}, "A B"},
      {"no-break space counts", {cell("A\xc2\xa0"), cell("B")}, "A\xc2\xa0" "B"},
      {"no cells", {}, ""},
      {"only lineless cells", {empty_cell(), empty_cell()}, ""},
      {"inlines concatenated", {cell_of({plain("1"), bold("2")}), cell("3")}, "12 3"},
  };
  for (const auto& c : cases) {
    // The lines above and below frame the tested row, so a row without text shows as an empty
    // line.
    std::vector<PageLayout> pages{{{para({line("above")}), plain_table({c.row, {cell("x")}})}}};
    EXPECT_EQ(Text::render(pages), "above\n" + c.want + "\nx") << c.what;
  }
}

// The space comes from "Hello " itself; the function adds none.
TEST(PlainText, LineTextJoinsWithoutSeparator) {
  std::vector<Inline> in{plain("Hello "), bold("world"), plain("")};
  EXPECT_EQ(line_text(in), "Hello world");
  EXPECT_EQ(line_text({}), "");
}
