/*
 * Checks how the assembled lines of a column become headings, paragraphs and lists. heading_level
 * judges a line by itself; push_blocks groups a sequence of lines by level, spacing and list
 * markers. The layout helper runs push_blocks and reduces the blocks to a short string, so most
 * tests are tables of lines and expected shapes. The last test starts from spans, derives the size
 * statistics from them, and reads the rendered Markdown back with a separate parser.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/blocks/blocks.h"
#include "output/cmark_tree.h"
#include "output/renderers/markdown.h"
#include "output/span_fixture.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
// Heading sizes run from the largest down, followed by the body size. The position gives the
// level: 18 is level 1 and 14 is level 2. A bold line at body size comes one below the listed
// sizes, so level 3 here and level 1 with kNoHeadings.
const SizeStats kTwoSizes{{18.0f, 14.0f}, 10.0f};
const SizeStats kNoHeadings{{}, 10.0f};

// Each block as kind, level or item count, and line count: "h3:1", "p:2", "l2:3".
std::string shape(const std::vector<Block>& blocks) {
  // A paragraph is written as p whatever its role, so this string cannot tell a quote or a page
  // header from body text.
  std::string out;
  for (const auto& b : blocks) {
    if (!out.empty()) out += ' ';
    if (const auto* h = std::get_if<Heading>(&b)) out += "h" + std::to_string(h->level) + ":" + std::to_string(h->lines.size());
    if (const auto* p = std::get_if<Paragraph>(&b)) out += "p:" + std::to_string(p->lines.size());
    if (const auto* l = std::get_if<List>(&b)) {
      size_t lines = 0;
      for (const auto& i : l->items) lines += i.lines.size();
      out += "l" + std::to_string(l->items.size()) + ":" + std::to_string(lines);
    }
  }
  return out;
}

// Takes the lines by value because push_blocks consumes them; the case tables keep their own copy.
std::string layout(std::vector<Assembled> lines, const SizeStats& stats = kTwoSizes, LayoutOptions o = {}) {
  std::vector<Block> out;
  push_blocks(std::move(lines), stats, o, out);
  return shape(out);
}
}  // namespace

TEST(Blocks, HeadingLevel) {
  // One size more than there are heading levels: the sixth and the seventh both have to give level
  // 6.
  std::vector<float> seven{30, 28, 26, 24, 22, 20, 18};
  const SizeStats kSeven{seven, 10.0f};
  // A caption needs the capitalised word and a number: "Figure 3", "Fig. 12" and "Table 2" are
  // refused, while "Figure: overview", "figure 3" and "Tables 3" remain headings. A heading also
  // needs a letter or digit, so "(3)" passes and "* * *" does not. Sizes match with some
  // tolerance: 14.2 counts as 14, but 12 matches neither size.
  struct Case {
    const char* what;
    Assembled line;
    const SizeStats* stats;
    std::optional<uint8_t> want;
  } cases[] = {
      {"bold body line, two heading sizes", aline({bold("Introduction")}, 0), &kTwoSizes, 3},
      {"bold body line, no heading sizes", aline({bold("Introduction")}, 0), &kNoHeadings, 1},
      {"ends with a full stop", aline({bold("Introduction.")}, 0), &kTwoSizes, std::nullopt},
      {"ends with a comma", aline({bold("Introduction,")}, 0), &kTwoSizes, std::nullopt},
      {"73 characters", aline({bold(std::string(73, 'x'))}, 0), &kTwoSizes, std::nullopt},
      {"72 characters", aline({bold(std::string(72, 'x'))}, 0), &kTwoSizes, 3},
      {"one word not bold", aline({bold("Main "), plain("results")}, 0), &kTwoSizes, std::nullopt},
      {"white-space inline not bold", aline({bold("Main"), plain(" "), bold("results")}, 0), &kTwoSizes, 3},
      {"only white space", aline({bold("  ")}, 0), &kTwoSizes, std::nullopt},
      {"largest size", aline("Title", 0, 18), &kTwoSizes, 1},
      {"second size", aline("Part", 0, 14.2f), &kTwoSizes, 2},
      {"caption", aline("Figure 3: Results", 0, 18), &kTwoSizes, std::nullopt},
      {"table caption", aline("Table 2", 0, 14), &kTwoSizes, std::nullopt},
      {"caption after white space", aline("  Fig. 12", 0, 14), &kTwoSizes, std::nullopt},
      {"figure without number", aline("Figure: overview", 0, 18), &kTwoSizes, 1},
      {"lower-case figure", aline("figure 3", 0, 18), &kTwoSizes, 1},
      {"Tables 3", aline("Tables 3", 0, 18), &kTwoSizes, 1},
      {"sixth of seven sizes", aline("x", 0, 20), &kSeven, 6},
      {"seventh of seven sizes", aline("x", 0, 18), &kSeven, 6},
      {"other size", aline("x", 0, 12), &kTwoSizes, std::nullopt},
      {"dingbat rule at a heading size", aline("\u275a\u2758\u2759\u275a\u2758\u2759", 0, 18), &kTwoSizes,
       std::nullopt},
      {"bold brace at body size", aline({bold("}")}, 0), &kTwoSizes, std::nullopt},
      {"replacement character", aline("\ufffd", 0, 14), &kTwoSizes, std::nullopt},
      {"punctuation and spaces", aline("* * *", 0, 18), &kTwoSizes, std::nullopt},
      {"a digit is enough", aline("(3)", 0, 14), &kTwoSizes, 2},
      {"a letter of another script", aline("\u0416", 0, 14), &kTwoSizes, 2},
  };
  // The 72 is the greatest length in characters: 72 of them still make a heading, 73 do not.
  for (const auto& c : cases) EXPECT_EQ(heading_level(c.line, *c.stats, 72), c.want) << c.what;
}

TEST(Blocks, HeadingRuns) {
  // The limit for merging at size 14 is 1.8 * 14 = 25.2. Baselines 100 and 80 are 20 apart and
  // merge; 100 and 74 are 26 apart and do not. An upward step is negative and so stays below the
  // limit.
  struct Case {
    const char* what;
    std::vector<Assembled> lines;
    std::string want;
  } cases[] = {
      {"merge within 1.8 sizes", {aline("Big", 100, 14), aline("Title", 80, 14), aline("body", 60)}, "h2:2 p:1"},
      {"apart beyond 1.8 sizes", {aline("Big", 100, 14), aline("Title", 74, 14), aline("body", 60)}, "h2:1 h2:1 p:1"},
      {"upward step still merges", {aline("Big", 100, 14), aline("Title", 110, 14)}, "h2:2"},
      {"different levels", {aline("A", 100, 18), aline("B", 80, 14)}, "h1:1 h2:1"},
      {"121 characters join the body",
       {aline("x", 120), aline(std::string(60, 'a'), 100, 14), aline(std::string(60, 'b'), 80, 14), aline("y", 60)},
       "p:4"},
      {"120 characters make a heading",
       {aline(std::string(60, 'a'), 100, 14), aline(std::string(59, 'b'), 80, 14)}, "h2:2"},
  };
  // The length of a merged heading includes the space between its lines: 60 + 1 + 60 = 121 sends
  // both lines back to the body, where they join their neighbours, while 60 + 1 + 59 = 120 is
  // still a heading.
  for (const auto& c : cases) EXPECT_EQ(layout(c.lines), c.want) << c.what;
}

// Decoration around a title neither becomes a heading nor drags the title
// into the body; a short piece of a larger line is no heading of its own.
TEST(Blocks, HeadingsFromDecoration) {
  std::string dingbats;
  for (int i = 0; i < 60; ++i) dingbats += "\u275a";
  // A rule has no letter or digit, so it is body text even at size 18: the first stands alone
  // before the title and the second joins the body line. "Le" shares baseline 100 with a line of
  // body size and stays in the paragraph; on a baseline of its own it is a heading. Pieces that
  // share a row and are both of heading size remain headings.
  struct Case {
    const char* what;
    std::vector<Assembled> lines;
    std::string want;
  } cases[] = {
      {"title between dingbat rules",
       {aline(dingbats, 130, 18), aline("CHAPTER ONE: Creators", 110, 18), aline(dingbats, 90, 18),
        aline("body", 60)},
       "p:1 h1:1 p:2"},
      {"rule alone", {aline(dingbats, 130, 18), aline("body", 60)}, "p:2"},
      {"initial beside its line", {aline("Le", 100, 14, 0), aline("nom du demandeur", 100, 10, 20)}, "p:2"},
      {"initial on a row of its own", {aline("Le", 100, 14), aline("nom du demandeur", 80)}, "h2:1 p:1"},
      {"two short pieces of one row", {aline("A1", 100, 14, 0), aline("B2", 100, 14, 100)}, "h2:2"},
      {"number beside its heading", {aline("2", 100, 14, 0), aline("Methods", 100, 14, 30)}, "h2:2"},
  };
  for (const auto& c : cases) EXPECT_EQ(layout(c.lines), c.want) << c.what;
}

TEST(Blocks, Paragraphs) {
  LayoutOptions lower;
  lower.paragraph_pitch = ParagraphPitch::LowerHalfMedian;
  // In the third row the median step is 12, and the step of 30 stands out. With the lower half,
  // the steps 10, 10, 12 and 24 give a pitch of 10, so 12 stays within 18 and 24 breaks. In the
  // last row the pitch is -10: each step of -10 lies above 1.8 * -10 = -18, yet the lines must not
  // be split.
  struct Case {
    const char* what;
    std::vector<float> baselines;
    LayoutOptions options;
    std::string want;
  } cases[] = {
      {"one line", {100}, {}, "p:1"},
      {"two lines 14 apart", {100, 86}, {}, "p:2"},
      {"steps 12 12 30 12", {100, 88, 76, 46, 34}, {}, "p:3 p:2"},
      // Three positive steps: the pitch is the median size, 10; 25 > 18 breaks.
      {"lower half, few steps", {100, 88, 76, 51}, lower, "p:3 p:1"},
      {"lower half of four steps", {100, 90, 80, 68, 44}, lower, "p:4 p:1"},
      {"upward steps: negative median pitch", {100, 110, 120}, {}, "p:3"},
  };
  for (const auto& c : cases) {
    std::vector<Assembled> lines;
    // Text and size are the same for each line, so the baselines alone decide the breaks.
    for (float b : c.baselines) lines.push_back(aline("text", b));
    EXPECT_EQ(layout(lines, kTwoSizes, c.options), c.want) << c.what;
  }
}

TEST(Blocks, Lists) {
  LayoutOptions none;
  // Lines without any marker would satisfy a minimum of zero; they must still become a paragraph,
  // not a list without items.
  none.list_min_lines = 0;
  // The minimum counts lines, not items: a lone dash line is a paragraph, but with a continuation
  // it is a list of one item. A continuation has to start more than 5 to the right of the marker
  // line, so 5.1 belongs to the item and 5.0 ends it.
  struct Case {
    const char* what;
    std::vector<Assembled> lines;
    LayoutOptions options;
    std::string want;
  } cases[] = {
      {"two numbered lines", {aline("1. Alpha", 100), aline("2. Beta", 88)}, {}, "l2:2"},
      {"one dash line", {aline("- word", 100)}, {}, "p:1"},
      {"dash line with continuation", {aline("- word", 100), aline("more", 88, 10, 5.1f)}, {}, "l1:2"},
      {"continuation at exactly the indent", {aline("- word", 100), aline("more", 88, 10, 5.0f)}, {}, "p:2"},
      {"plain, list, plain",
       {aline("Intro", 100), aline("- a", 88), aline("- b", 76), aline("After", 64)}, {}, "p:1 l2:2 p:1"},
      {"no markers with zero minimum", {aline("a", 100), aline("b", 88)}, none, "p:2"},
      {"heading between list lines",
       {aline("- a", 100), aline("- b", 88), aline("Part", 76, 14), aline("- c", 64), aline("- d", 52)}, {},
       "l2:2 h2:1 l2:2"},
  };
  for (const auto& c : cases) EXPECT_EQ(layout(c.lines, kTwoSizes, c.options), c.want) << c.what;
}

TEST(Blocks, ListItemsKeepTheirMarkers) {
  std::vector<Block> out;
  push_blocks({aline("  12)\tTwelve", 100), aline("\xe2\x80\xa2 dot", 88)}, kTwoSizes, {}, out);
  // Stops the test here if the count is wrong, since the next line reads the first block.
  ASSERT_EQ(out.size(), 1u);
  const auto& list = std::get<List>(out[0]);
  EXPECT_EQ(list.items[0].marker, Marker::ordered(12));
  // Counted from the start of the line: two spaces, the three characters of "12)" and the tab make
  // 6. The text itself still contains them, as the check below shows.
  EXPECT_EQ(list.items[0].marker_chars, 6u);
  EXPECT_EQ(list.items[1].marker, Marker::unordered());
  EXPECT_EQ(list.items[0].lines[0].inlines[0].text, "  12)\tTwelve");
  // A box reaches from the lowest baseline to the highest baseline plus the size: 88 to 100 + 10 =
  // 110. The second item alone spans 88 to 98.
  EXPECT_EQ(list.bbox, (Box{0, 88, 200, 110}));
  EXPECT_EQ(list.items[1].bbox, (Box{0, 88, 200, 98}));
}

TEST(Blocks, ColumnReadBackWithCmark) {
  // A column of spans: a heading of two lines, a paragraph, a bold body-size
  // heading, a list with a continuation line, and two paragraphs.
  std::vector<text::TextSpan> spans{
      span("Annual", 72, 760, 18), span("Report", 72, 740, 18),
      span("This year the company grew.", 72, 710), span("It hired more staff.", 72, 698),
      span("Outlook", 72, 670, 10, kBold),
      span("1. Expand", 72, 650), span("abroad", 90, 638), span("2. Hire", 72, 626),
      span("Closing words.", 72, 600), span("More of them.", 72, 588), span("And more.", 72, 576),
      span("Thanks.", 72, 540),
  };
  auto refs = span_refs(spans);
  SizeWeights w;
  // The spans must be counted before the statistics are taken, for these decide which sizes are
  // headings.
  w.count(spans);
  auto stats = w.stats(1.0f);
  std::vector<Block> blocks;
  push_blocks(assembled(line_groups(refs, 0.5f)), stats, {}, blocks);
  std::vector<PageLayout> pages{{blocks}};
  auto t = cmark::parse(Markdown::render(pages));
  EXPECT_EQ(t.blocks, (std::vector<std::string>{"heading", "paragraph", "heading", "list", "paragraph", "paragraph"}));
  // The first two lines are 20 apart, within 1.8 * 18 = 32.4, and merge into one heading. 18 is
  // the one heading size in the column, so the bold line at body size gets level 2.
  EXPECT_EQ(t.headings, (std::vector<cmark::HeadingNode>{{1, "Annual Report"}, {2, "Outlook"}}));
  ASSERT_EQ(t.lists.size(), 1u);
  // "abroad" starts at 90, which is 18 to the right of the marker at 72, and so continues the
  // first item.
  EXPECT_EQ(t.lists[0], (cmark::ListNode{true, 1, true, {"Expand\nabroad", "Hire"}}));
  // The step from 576 to 540 is 36 against a usual 12, which sets "Thanks." apart. Lines within a
  // paragraph stay separated by line feeds.
  EXPECT_EQ(t.paragraphs,
            (std::vector<std::string>{"This year the company grew.\nIt hired more staff.", "Closing words.\nMore of them.\nAnd more.",
                                      "Thanks."}));
}
