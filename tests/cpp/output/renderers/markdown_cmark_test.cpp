// Markdown written from layout models, read back with cmark-gfm: the tree
// must hold exactly the blocks the model meant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/cmark_tree.h"
#include "output/renderers/markdown.h"
#include "output/span_fixture.h"

using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
// All pages are parsed as one document, so expected block lists run across page boundaries.
cmark::Tree read_back(std::vector<PageLayout> pages) { return cmark::parse(Markdown::render(pages)); }
using Strings = std::vector<std::string>;
}  // namespace

// Heading lines come back joined by a space, while body and quote lines keep their break. Page
// headers and footers must leave no block at all.
TEST(MarkdownReadBack, HeadingsParagraphsAndRunningLines) {
  std::vector<PageLayout> pages{
      {{para({line("Annual Report 2023")}, Role::PageHeader), Heading{1, {}, {line("Big"), line("Title")}},
        Heading{2, {}, {line("Second")}}, Heading{3, {}, {line("Third level"), line("heading")}},
        Heading{4, {}, {line("Four")}}, Heading{5, {}, {line("Five")}}, Heading{6, {}, {line("Six")}},
        para({line("Body line one"), line("#1 seller line two")}), para({line("Quoted words"), line("go on")}, Role::Quote),
        para({line("- 3 -")}, Role::PageFooter)}},
      {{para({line("Annual Report 2023")}, Role::PageHeader), para({line("#1 at the start")}),
        para({line({bold("#1"), plain(" bold")})}), para({line("17")}, Role::PageFooter)}},
  };
  auto t = read_back(pages);
  EXPECT_EQ(t.blocks, (Strings{"heading", "heading", "heading", "heading", "heading", "heading", "paragraph",
                               "block_quote", "paragraph", "paragraph"}));
  EXPECT_EQ(t.headings, (std::vector<cmark::HeadingNode>{{1, "Big Title"}, {2, "Second"}, {3, "Third level heading"},
                                                         {4, "Four"}, {5, "Five"}, {6, "Six"}}));
  EXPECT_EQ(t.paragraphs, (Strings{"Body line one\n#1 seller line two", "#1 at the start", "#1 bold"}));
  EXPECT_EQ(t.quotes, (Strings{"Quoted words\ngo on"}));
  EXPECT_EQ(t.strong, (Strings{"#1"}));
  std::string md = Markdown::render(pages);
  // These searches work because no other text on the pages holds the three strings; adding a body
  // line with "17" in it would fail the last one.
  EXPECT_EQ(md.find("Annual Report"), std::string::npos);
  EXPECT_EQ(md.find("- 3 -"), std::string::npos);
  EXPECT_EQ(md.find("17"), std::string::npos);
}

// The number after each Marker is how many characters of the item's text the marker takes up, and
// these are dropped before the new marker is written: "vii. " is 5, and the small square with two
// spaces is 3. Where it covers the whole first line, as with "i." and 2, the second line moves up
// beside the new marker.
TEST(MarkdownReadBack, Lists) {
  std::vector<PageLayout> pages{{{
      List{{},
           {item({line("vii. Seventh"), line("continued here")}, Marker::ordered(7), 5),
            item({line("viii) Eighth")}, Marker::ordered(8), 6), item({line("i."), line("Ninth on its own line")}, Marker::ordered(9), 2)}},
      para({line("Between the lists.")}),
      List{{},
           {item({line("\xe2\x80\xa2 bullet one")}, Marker::unordered(), 2),
            item({line({plain("\xe2\x96\xaa  "), bold("bold"), plain(" item")})}, Marker::unordered(), 3),
            item({line("\xe2\x80\x93"), line("dash item")}, Marker::unordered(), 1)}},
  }}};
  auto t = read_back(pages);
  EXPECT_EQ(t.blocks, (Strings{"list", "paragraph", "list"}));
  ASSERT_EQ(t.lists.size(), 2u);
  // The start of 7 comes from the first item's Marker. CommonMark ignores the numbers of later
  // items, so a wrong 8 or 9 would not show here.
  EXPECT_EQ(t.lists[0], (cmark::ListNode{true, 7, true, {"Seventh\ncontinued here", "Eighth", "Ninth on its own line"}}));
  EXPECT_EQ(t.lists[1], (cmark::ListNode{false, 0, true, {"bullet one", "bold item", "dash item"}}));
  EXPECT_EQ(t.strong, (Strings{"bold"}));
}

// Code that holds backticks needs a fence longer than its longest inner run, and padding where a
// backtick touches the fence. The parser strips that padding, so the code strings must come back
// exactly as given. Text both bold and italic is listed under strong and emph alike.
TEST(MarkdownReadBack, InlineStyles) {
  std::vector<PageLayout> pages{{{para({line({plain("Plain "), bold("strong words"), plain(", "), italic("slanted"),
                                               plain(", "), Inline{"both", true, true}, plain(" and "),
                                               code("a `tick` b"), plain(" and "), code("``"), plain(" and "),
                                               code("`edge`"), plain(" end")})})}}};
  auto t = read_back(pages);
  EXPECT_EQ(t.strong, (Strings{"strong words", "both"}));
  EXPECT_EQ(t.emph, (Strings{"slanted", "both"}));
  EXPECT_EQ(t.code, (Strings{"a `tick` b", "``", "`edge`"}));
  EXPECT_EQ(t.paragraphs, (Strings{"Plain strong words, slanted, both and a `tick` b and `` and `edge` end"}));
}

// A literal star touching a delimiter would lengthen the run and change how cmark pairs it. The
// renderer escapes such stars, and the parser turns them back into plain text.
TEST(MarkdownReadBack, LiteralStarsBesideEmphasis) {
  std::vector<PageLayout> pages{{{para({line({plain("better than *"), Inline{"right", true, true}, plain("* now, "),
                                               plain("**"), italic("slanted"), plain("**")})})}}};
  auto t = read_back(pages);
  EXPECT_EQ(t.strong, (Strings{"right"}));
  EXPECT_EQ(t.emph, (Strings{"right", "slanted"}));
  EXPECT_EQ(t.paragraphs, (Strings{"better than *right* now, **slanted**"}));
}

// In the last row the dollar leaves "Total $" for the next cell and the percent sign joins from
// the right, giving "$1,234%". Spaces inside "$ 4" and "(7 )" close up, and the escaped bar in
// "a|b" reads back as text.
TEST(MarkdownReadBack, PipeTables) {
  std::vector<PageLayout> pages{{{
      Table{{},
            {{cell("Item"), cell("Share"), cell(""), cell("Cost")},
             {cell("a|b"), cell("12.5"), cell("%"), cell("$ 4")},
             {cell("Total $"), cell("1,234"), cell(" %"), cell("(7 )")}}},
  }}};
  auto t = read_back(pages);
  EXPECT_EQ(t.blocks, (Strings{"table"}));
  ASSERT_EQ(t.tables.size(), 1u);
  // The percent signs join their amounts; no row then fills the third
  // column but the head's empty cell, so that column goes.
  EXPECT_EQ(t.tables[0],
            (std::vector<Strings>{{"Item", "Share", "Cost"}, {"a|b", "12.5%", "$4"}, {"Total", "$1,234%", "(7)"}}));
}

// One spanning cell turns the whole table into HTML, since pipe tables have no spans. There "&"
// and "<" are escaped but "|" is not. In CommonMark such a block runs to the next blank line, so
// "After." is a paragraph of its own only because a blank line precedes it.
TEST(MarkdownReadBack, HtmlTables) {
  std::vector<PageLayout> pages{{{
      para({line("Before.")}),
      Table{{}, {{cell("Head & <more>", 2), empty_cell()}, {cell("a", 1, 2), cell("b"), cell("c|d")}, {cell("e"), cell("f")}}},
      para({line("After.")}),
  }}};
  auto t = read_back(pages);
  EXPECT_EQ(t.blocks, (Strings{"paragraph", "html_block", "paragraph"}));
  ASSERT_EQ(t.html_blocks.size(), 1u);
  EXPECT_EQ(t.html_blocks[0],
            "<table>\n<tr><td colspan=\"2\">Head &amp; &lt;more&gt;</td><td></td></tr>\n"
            "<tr><td rowspan=\"2\">a</td><td>b</td><td>c|d</td></tr>\n<tr><td>e</td><td>f</td></tr>\n</table>\n");
}

// Only "|" and a leading "#" are escaped: a body line that opens with a
// list, quote or rule marker reads as that block in CommonMark.
TEST(MarkdownReadBack, UnescapedLineStartsReadAsBlocks) {
  struct Case {
    const char* line;
    Strings blocks;
  } cases[] = {
      {"- dash first", {"paragraph", "list"}},
      {"1. numbered first", {"paragraph", "list"}},
      {"> angle first", {"paragraph", "block_quote"}},
      {"+ plus first", {"paragraph", "list"}},
      {"#1 hash first", {"paragraph"}},
  };
  for (const auto& c : cases) {
    // The same line is tried directly below a lead line and as a paragraph alone. The number has
    // to be 1: in CommonMark an ordered list starting elsewhere cannot interrupt a paragraph.
    std::vector<PageLayout> pages{{{para({line("Lead"), line(c.line)}), para({line(c.line)})}}};
    auto t = read_back(pages);
    // After a lead line only a bullet or "1." interrupts the paragraph; alone
    // the line opens its block.
    Strings want = c.blocks;
    std::string l = c.line;
    // This sets how many leading blocks are compared: two where the line opens a block of its own,
    // one for "#1". Blocks after those are not checked.
    bool interrupts = l.starts_with("- ") || l.starts_with("1. ") || l.starts_with("> ") || l.starts_with("+ ");
    Strings got_first(t.blocks.begin(), t.blocks.begin() + (interrupts ? 2 : 1));
    EXPECT_EQ(got_first, want) << c.line;
  }
  // A line of dashes under a body line turns it into a setext heading.
  for (const char* rule : {"---", "==="}) {
    // Both lines belong to one paragraph so that no blank line parts them; after a blank line
    // "---" would be a thematic break instead.
    std::vector<PageLayout> pages{{{para({line("Looks like a title"), line(rule)})}}};
    auto t = read_back(pages);
    EXPECT_EQ(t.blocks, (Strings{"heading"})) << rule;
  }
}
