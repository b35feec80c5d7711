/*
 * Compares rendered Markdown with exact strings, first for whole blocks and pages, then for the
 * inline writer alone. Exact text matters because a parser would hide differences in escapes,
 * blank lines and fence lengths. The block cases cover what is dropped, joined or renumbered, and
 * the inline cases cover where delimiters and backslashes go.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/renderers/markdown.h"
#include "output/span_fixture.h"

using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
std::string md(std::vector<Block> blocks) {
  std::vector<PageLayout> pages{{std::move(blocks)}};
  return Markdown::render(pages);
}
// Runs the inline writer without a block around it, so white space at either end stays visible in
// the result.
std::string emphasized(std::vector<Inline> inlines) {
  std::string out;
  push_emphasized(out, inlines);
  return out;
}
}  // namespace

// Dropped blocks must not leave a second separator: with a header between them, "One" and "Two"
// stay one blank line apart. List markers are cut by character count before styles are written. In
// "marker across inlines" the 3 characters use up "1" and the bold ". ", so no empty pair of stars
// remains. An item without lines still takes its place, which yields the blank line between "- a"
// and "- b".
TEST(Markdown, Blocks) {
  struct Case {
    const char* what;
    std::vector<Block> blocks;
    std::string want;
  } cases[] = {
      {"header between body paragraphs",
       {para({line("One")}), para({line("Head")}, Role::PageHeader), para({line("Two")})},
       "One\n\nTwo"},
      {"blank heading leaves no trace", {para({line("A")}), Heading{1, {}, {line("  "), line("\t")}}, para({line("B")})},
       "A\n\nB"},
      {"heading lines joined", {Heading{2, {}, {line("Annual"), line("Report")}}}, "## Annual Report"},
      {"heading trimmed, styles ignored", {Heading{3, {}, {line({bold(" Big "), plain("| #x ")})}}}, "### Big | #x"},
      {"body keeps line breaks", {para({line("first"), line("second")})}, "first\nsecond"},
      {"quote of two lines", {para({line("said"), line("so")}, Role::Quote)}, "> said\n> so"},
      {"quote piece ending in CR", {para({line("a\r"), line("b")}, Role::Quote)}, "> a\n> b"},
      {"only header and footer",
       {para({line("H")}, Role::PageHeader), para({line("F")}, Role::PageFooter)},
       ""},
      {"ordered marker renumbers",
       {List{{}, {item({line("vii. Seven")}, Marker::ordered(7), 5), item({line("g) Next")}, Marker::ordered(8), 3)}}},
       "7. Seven\n8. Next"},
      {"unordered marker", {List{{}, {item({line("\xe2\x80\xa2 dot")}, Marker::unordered(), 2)}}}, "- dot"},
      {"marker-only first line takes the second",
       {List{{}, {item({line("3."), line("Third item"), line("more")}, Marker::ordered(3), 2)}}},
       "3. Third item\nmore"},
      {"marker across inlines",
       {List{{}, {item({line({plain("1"), bold(". "), bold("Bold")})}, Marker::ordered(1), 3)}}},
       "1. **Bold**"},
      {"item without lines",
       {List{{}, {item({line("- a")}, Marker::unordered(), 2), item({}, Marker::unordered(), 0),
                  item({line("- b")}, Marker::unordered(), 2)}}},
       "- a\n\n- b"},
  };
  for (const auto& c : cases) EXPECT_EQ(md(c.blocks), c.want) << c.what;
}

// The empty middle page adds no separator, so the result is the same as for two adjacent
// paragraphs.
TEST(Markdown, PagesLeaveNoMark) {
  std::vector<PageLayout> pages{{{para({line("end of one")})}}, {}, {{para({line("start of two")})}}};
  EXPECT_EQ(Markdown::render(pages), "end of one\n\nstart of two");
  EXPECT_EQ(Markdown::render({}), "");
}

// Spaces at the ends of a styled run move outside the stars, since CommonMark opens no emphasis
// before white space. Runs without a letter or digit, such as a dash, get no stars. A hash is
// escaped where it is the first visible character; in "**#1**" the stars come first, so it needs
// none.
TEST(Markdown, Emphasis) {
  struct Case {
    const char* what;
    std::vector<Inline> inlines;
    // Backslashes are doubled here by C++: "\\*" is one escaped star in the output. In "than
    // \\****right***\\* now" the escaped star is followed by the three that open bold italic.
    std::string want;
  } cases[] = {
      {"bold word between spaces", {plain("a"), bold(" Total "), plain("b")}, "a **Total** b"},
      {"bold ellipsis", {bold("\xe2\x80\xa6")}, "\xe2\x80\xa6"},
      {"bold dash", {bold(" - ")}, " - "},
      {"italic", {italic("word")}, "*word*"},
      {"bold italic", {Inline{"both", true, true}}, "***both***"},
      {"pipe escaped", {plain("a|b")}, "a\\|b"},
      {"pipe kept in code", {code("a|b")}, "`a|b`"},
      {"one backtick", {code("a`b")}, "``a`b``"},
      {"two backticks", {code(" x``y ")}, " ```x``y``` "},
      {"backtick at an end is padded", {code("`a")}, "`` `a ``"},
      {"only backticks", {code("``")}, "``` `` ```"},
      {"blank code", {code("  ")}, "  "},
      {"leading hash", {plain("#1 in sales")}, "\\#1 in sales"},
      {"hash after white space", {plain("  "), plain("#1")}, "  \\#1"},
      {"bold hash needs no escape", {bold("#1")}, "**#1**"},
      {"inner hash", {plain("a #1")}, "a #1"},
      {"others pass through", {plain("*_[<- + 1.")}, "*_[<- + 1."},
      {"digits are alphanumeric", {bold("42")}, "**42**"},
      {"greek letters are alphanumeric", {italic("\xce\xb1")}, "*\xce\xb1*"},
      {"stars against delimiters escaped", {plain("than *"), Inline{"right", true, true}, plain("* now")},
       "than \\****right***\\* now"},
      {"star runs against delimiters", {plain("**"), italic("x"), plain("**")}, "\\*\\**x*\\*\\*"},
      {"stars at a styled run's ends", {italic("*x*")}, "*\\*x\\**"},
      {"stars apart from delimiters pass", {plain("* "), italic("x"), plain(" *")}, "* *x* *"},
      {"an escaped star is not escaped twice", {italic("a"), plain("*"), bold("b")}, "*a*\\***b**"},
      {"stars beside code pass", {plain("*"), code("x"), plain("*")}, "*`x`*"},
  };
  // Code fences are one backtick longer than the longest run inside: "x``y" holds two and gets
  // three.
  for (const auto& c : cases) EXPECT_EQ(emphasized(c.inlines), c.want) << c.what;
}
