/*
 * Lays out small markdown texts and compares the drawn items with positions the tests work out
 * again themselves. The lay helper turns markdown and css into an Engine, and all<T> picks one
 * kind of item from a page. y grows upwards, so an expected cursor c starts at kTop and falls by
 * 1.4 times the font size per line, with the baseline 0.8 of the size below the line's top. Many
 * floats are compared exactly, so the expected sums must round as the engine's do.
 */
#include "markdown/layout.h"

#include <gtest/gtest.h>

#include <cmath>

#include "markdown/commonmark.h"
#include "markdown/to_pdf.h"
#include "laid_items.h"

using namespace quorvel::markdown;
using quorvel::write::font::Standard14;
namespace wf = quorvel::write::font;

namespace {

// Stops the whole test program if the layout fails, so it suits only themes and texts that lay_out
// accepts; a refusal has to be tested by calling lay_out directly.
Engine lay(const std::string& md, const std::string& css = "") {
  Options o;
  auto theme = quorvel::style::Theme::parse(css);
  EXPECT_TRUE(theme) << css;
  // EXPECT only records a failure and goes on, and ASSERT cannot be used in a function that
  // returns a value, so a css error falls back to the built-in theme here instead of dereferencing
  // an empty result.
  o.theme = theme ? *theme : quorvel::style::Theme::default_theme();
  o.page_size = *quorvel::write::pdf::PageSize::parse("a4");
  o.base_dir = ".";
  Report report;
  auto e = lay_out(md, std::move(o), report);
  EXPECT_TRUE(e) << (e ? "" : e.error().display());
  if (!e) std::abort();
  return std::move(*e);
}

// Dereferences the width unchecked, so s may hold only characters that f can measure.
float tw(std::string_view s, Standard14 f, float size) { return *wf::text_width(f, s, size); }

}  // namespace

// Adjacent margins collapse to the larger one: H1's 9 below and H2's 14 above give a gap of 14,
// not 23.
TEST(MarkdownLayout, HeadingsTakeTheirSizesAndCollapsedMargins) {
  Engine e = lay("# H1\n## H2\n### H3\n#### H4\n##### H5\n###### H6\nbody");
  ASSERT_EQ(e.pages.size(), 1u);
  auto texts = all<layout::Text>(e.pages[0]);
  ASSERT_EQ(texts.size(), 7u);
  struct H {
    float em, top, bottom;
  };
  // Size in em of the 11 pt body, then the margins above and below in points: H2 is 1.6 * 11 =
  // 17.6 pt.
  const H hs[] = {{2, 18, 9}, {1.6f, 14, 7}, {1.3f, 12, 6}, {1.15f, 11, 6}, {1, 11, 6}, {0.9f, 11, 6}};
  float c = kTop, pending = 0;
  for (int i = 0; i < 6; ++i) {
    float s = 11.0f * hs[i].em;
    // The first heading starts at kTop itself: its top margin is dropped at the top of the page.
    if (i > 0) c -= std::fmax(pending, hs[i].top);
    EXPECT_EQ(texts[i].text, "H" + std::to_string(i + 1));
    EXPECT_EQ(texts[i].size, s);
    EXPECT_EQ(texts[i].font, Standard14::HelveticaBold);
    EXPECT_EQ(texts[i].x, kLeft);
    EXPECT_EQ(texts[i].y, c - 0.8f * s) << i;
    c -= 1.4f * s;
    pending = hs[i].bottom;
  }
  c -= std::fmax(pending, 0.0f);
  EXPECT_EQ(texts[6].font, Standard14::Helvetica);
  EXPECT_EQ(texts[6].y, c - 0.8f * 11.0f);
  EXPECT_EQ(e.cursor, c - 1.4f * 11.0f);
}

TEST(MarkdownLayout, ParagraphsBreakBetweenLines) {
  std::string md;
  // A backslash before the line feed is a hard break, so this is one paragraph of exactly 100
  // short lines.
  for (int i = 0; i < 100; ++i) md += "w" + std::to_string(i) + (i < 99 ? "\\\n" : "\n");
  Engine e = lay(md);
  ASSERT_EQ(e.pages.size(), 3u);
  // The composer's own rule, line by line.
  float c = kTop;
  bool fresh = true;
  size_t page = 0;
  std::vector<std::pair<size_t, float>> want;
  for (int i = 0; i < 100; ++i) {
    // 15.4 is 1.4 * 11, one line; the 8.8 below is 0.8 * 11, the depth of the baseline. The page
    // turns only when the line would end below kBottom, and never while the page is fresh.
    if (!fresh && c - 15.4f < kBottom) {
      ++page;
      c = kTop;
    }
    want.emplace_back(page, c - 8.8f);
    c -= 15.4f;
    fresh = false;
  }
  std::vector<std::pair<size_t, float>> got;
  for (size_t p = 0; p < e.pages.size(); ++p) {
    for (const auto& t : all<layout::Text>(e.pages[p])) got.emplace_back(p, t.y);
  }
  EXPECT_EQ(got, want);
  // A line that exactly reaches bottom stays.
  Engine exact = lay("x");
  // A fresh page never turns, so the flag has to be cleared for need to test the room at all.
  exact.fresh = false;
  exact.cursor = kBottom + 15.4f;
  exact.need(15.4f);
  EXPECT_EQ(exact.pages.size(), 1u);
  // need did not move the cursor, so 15.4 pt are still left and 15.5 is just too much.
  exact.need(15.5f);
  EXPECT_EQ(exact.pages.size(), 2u);
  // A fresh page takes anything: never two pages in a row.
  exact.need(1e9f);
  EXPECT_EQ(exact.pages.size(), 2u);
  EXPECT_EQ(exact.pending_margin, 0.0f);
}

TEST(MarkdownLayout, HeadingsKeepWithTheirNextLine) {
  auto lines = [](int n) {
    std::string md;
    for (int i = 0; i < n; ++i) md += "l" + std::to_string(i) + (i + 1 < n ? "\\\n" : "\n");
    return md + "\n## Next\n\nafter\n";
  };
  // 42 lines leave room for the heading's line but not with its margin and
  // one line of text: it moves.
  Engine moved = lay(lines(42));
  // The heading asks for its 14 pt margin, its own line of 1.4 * 17.6 = 24.64 pt and a text line
  // of 15.4 pt, 54.04 pt together. After 42 lines that no longer fits; with one line fewer there
  // are 15.4 pt more and it does.
  ASSERT_EQ(moved.pages.size(), 2u);
  auto second = all<layout::Text>(moved.pages[1]);
  ASSERT_GE(second.size(), 1u);
  EXPECT_EQ(second[0].text, "Next");
  EXPECT_EQ(second[0].y, kTop - 0.8f * 17.6f);
  Engine stays = lay(lines(41));
  auto first = all<layout::Text>(stays.pages[0]);
  EXPECT_EQ(first[41].text, "Next");
  // Taller than the content box: placed without the test, on this page.
  Engine tall = lay("# a\n", "h1 { font-size: 1000pt }");
  EXPECT_EQ(tall.pages.size(), 1u);
  EXPECT_EQ(all<layout::Text>(tall.pages[0]).size(), 1u);
}

// Each level indents its text by 18 pt and ends its marker 14 pt in, leaving a 4 pt gap; the third
// level's text therefore starts at 3 * 18 = 54.
TEST(MarkdownLayout, NestedBulletsNumbersAndTasks) {
  Engine e = lay("- a\n  - b\n    - c\n\n7. s\n8. t\n9. u\n\n- [ ] open\n- [x] done\n");
  auto texts = all<layout::Text>(e.pages[0]);
  // Returns the first text equal to t. When there is none it records a failure and hands back a
  // default item, so the remaining checks still run.
  auto find = [&](const std::string& t) {
    for (const auto& x : texts) {
      if (x.text == t) return x;
    }
    ADD_FAILURE() << "no " << t;
    return layout::Text{};
  };
  // UTF-8 bytes of U+2022 and U+2013: the outermost level uses the bullet, the deeper ones the
  // dash.
  const std::string bullet = "\xe2\x80\xa2", dash = "\xe2\x80\x93";
  std::vector<layout::Text> markers;
  for (const auto& t : texts) {
    if (t.text == bullet || t.text == dash) markers.push_back(t);
  }
  ASSERT_EQ(markers.size(), 3u);
  EXPECT_EQ(markers[0].text, bullet);
  EXPECT_EQ(markers[0].x, kLeft + 14.0f - tw(bullet, Standard14::Helvetica, 11));
  EXPECT_EQ(markers[0].y, find("a").y);
  EXPECT_EQ(find("a").x, kLeft + 18.0f);
  EXPECT_EQ(markers[1].text, dash);
  EXPECT_EQ(markers[1].x, kLeft + 18.0f + 14.0f - tw(dash, Standard14::Helvetica, 11));
  EXPECT_EQ(markers[1].y, find("b").y);
  EXPECT_EQ(markers[2].text, dash);
  EXPECT_EQ(find("c").x, kLeft + 54.0f);
  // Numbers are right-aligned: their right edge is fixed, not their x. The list counts from 7, as
  // written.
  for (const char* n : {"7.", "8.", "9."}) {
    auto m = find(n);
    EXPECT_EQ(m.x + tw(n, Standard14::Helvetica, 11), kLeft + 14.0f) << n;
  }
  EXPECT_EQ(find("7.").y, find("s").y);
  // Task items draw a box ending at x0 + 14, ticked when checked, and no marker.
  auto frames = all<layout::Frame>(e.pages[0]);
  ASSERT_EQ(frames.size(), 2u);
  const float d = 0.66f * 11.0f;
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(frames[i].x, kLeft + 14.0f - d);
    EXPECT_EQ(frames[i].width, d);
    EXPECT_EQ(frames[i].height, d);
    EXPECT_EQ(frames[i].line_width, 0.9f);
  }
  EXPECT_EQ(frames[0].y, find("open").y);
  auto ticks = all<layout::Line>(e.pages[0]);
  ASSERT_EQ(ticks.size(), 2u);
  const float bx = frames[1].x, by = frames[1].y;
  EXPECT_EQ(ticks[0].x0, bx + 0.2f * d);
  EXPECT_EQ(ticks[0].y0, by + 0.45f * d);
  EXPECT_EQ(ticks[0].x1, bx + 0.42f * d);
  EXPECT_EQ(ticks[0].y1, by + 0.2f * d);
  EXPECT_EQ(ticks[1].x1, bx + 0.85f * d);
  EXPECT_EQ(ticks[1].y1, by + 0.8f * d);
}

TEST(MarkdownLayout, CodeBlocksCutLongLinesAndExpandTabs) {
  std::string longline(200, 'x');
  Engine e = lay("```\n\tx\n" + longline + "\n\n```\n");
  const auto& items = e.pages[0].items;
  // The background comes first, beneath the text, from x0 to x1.
  ASSERT_TRUE(std::holds_alternative<layout::Fill>(items[0]));
  auto bg = std::get<layout::Fill>(items[0]);
  EXPECT_EQ(bg.x, kLeft);
  EXPECT_EQ(bg.width, kRight - kLeft);
  EXPECT_EQ(bg.color.c, (std::array<float, 4>{240 / 255.0f, 240 / 255.0f, 240 / 255.0f, 0}));
  auto texts = all<layout::Text>(e.pages[0]);
  const float s = 11.0f * 0.9f, lh = 1.4f * s;
  // Courier: every character 0.6 em; 435.28 pt of room takes 73 of them.
  const float avail = (kRight - kLeft) - 8.0f - 8.0f;
  const float cw = tw("x", Standard14::Courier, s);
  size_t per = 0;
  // Takes characters while they fit, but at least one, so even a very narrow block advances.
  // Adding cw step by step keeps the rounding of a running sum: at 5.94 pt each, 73 take 433.62 pt
  // and a 74th would need 439.56.
  for (float w = 0; !(per > 0 && w + cw > avail); w += cw) ++per;
  EXPECT_EQ(per, 73u);
  // Division rounded up: (200 + 72) / 73 gives 3 pieces, of 73, 73 and 54 characters, and the
  // tabbed line makes 4 texts.
  ASSERT_EQ(texts.size(), 1u + (200 + per - 1) / per);
  EXPECT_EQ(texts[0].text, "    x");
  EXPECT_EQ(texts[0].font, Standard14::Courier);
  EXPECT_EQ(texts[0].x, kLeft + 8.0f);
  EXPECT_EQ(texts[0].y, kTop - 8.0f - 0.8f * s);
  EXPECT_EQ(texts[1].text, std::string(per, 'x'));
  float c = kTop - 8.0f;
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i].y, c - 0.8f * s) << i;
    c -= lh;
  }
  // The trailing empty line was dropped with the trailing line feeds.
  EXPECT_EQ(bg.y, c - 8.0f);
  EXPECT_EQ(bg.height, kTop - (c - 8.0f));
  // An empty code block still takes one line and its padding.
  Engine empty = lay("```\n```\n");
  auto f = all<layout::Fill>(empty.pages[0]);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].height, kTop - ((kTop - 8.0f - lh) - 8.0f));
  EXPECT_TRUE(all<layout::Text>(empty.pages[0]).empty());
}

TEST(MarkdownLayout, NestedQuotesGetBarsOnEveryPage) {
  std::string md = "> outer\n>\n> > ";
  for (int i = 0; i < 80; ++i) md += "q" + std::to_string(i) + (i < 79 ? "\\\n> > " : "\n");
  Engine e = lay(md);
  ASSERT_EQ(e.pages.size(), 2u);
  // Each quote indents its text by 24 pt, and its bar stands 8 pt to the left of that text.
  const float outer = kLeft + 24.0f - 8.0f, inner = kLeft + 48.0f - 8.0f;
  for (size_t p = 0; p < 2; ++p) {
    auto fills = all<layout::Fill>(e.pages[p]);
    ASSERT_EQ(fills.size(), 2u) << p;
    // The outer bar lies beneath the inner one.
    EXPECT_EQ(fills[0].x, outer);
    EXPECT_EQ(fills[1].x, inner);
    for (const auto& f : fills) {
      EXPECT_EQ(f.width, 2.0f);
      EXPECT_EQ(f.color.c[0], 85 / 255.0f);
    }
    if (p == 0) {
      // A quote that goes on overleaf draws its bar down to kBottom, not just to the end of the
      // last line.
      EXPECT_EQ(fills[0].y, kBottom);
      EXPECT_EQ(fills[0].y + fills[0].height, kTop);
    } else {
      EXPECT_EQ(fills[1].y + fills[1].height, kTop);
      EXPECT_EQ(fills[1].y, e.cursor);
    }
  }
  auto texts = all<layout::Text>(e.pages[0]);
  EXPECT_EQ(texts[0].x, kLeft + 24.0f);
  EXPECT_EQ(texts[1].x, kLeft + 48.0f);
  EXPECT_TRUE(texts[1].font == Standard14::HelveticaOblique);
}

TEST(MarkdownLayout, TablesKeepOrScaleTheirWidthsAndFrameMissingCells) {
  Engine e = lay("| a | b |\n|---|---|\n| 1 |\n");
  auto frames = all<layout::Frame>(e.pages[0]);
  // The body row gives one cell for two columns, and the absent one is framed too. Frames run row
  // by row: 0 and 1 are the head, 2 and 3 the body.
  ASSERT_EQ(frames.size(), 4u);
  // A column takes its widest cell plus 4 pt of padding on both sides; head cells are set in bold,
  // so they are measured in bold.
  const float wa = 4.0f + (4.0f + tw("a", Standard14::HelveticaBold, 11));
  const float wb = 4.0f + (4.0f + tw("b", Standard14::HelveticaBold, 11));
  EXPECT_EQ(frames[0].x, kLeft);
  EXPECT_EQ(frames[0].width, wa);
  EXPECT_EQ(frames[1].x, kLeft + wa);
  EXPECT_EQ(frames[1].width, wb);
  EXPECT_EQ(frames[3].x, kLeft + wa);
  const float row = 4.0f + 11.0f * 1.4f + 4.0f;
  for (const auto& f : frames) {
    EXPECT_EQ(f.height, row);
    EXPECT_EQ(f.color.kind, Color::Kind::Gray);
    EXPECT_EQ(f.color.c[0], 0.6f);
    EXPECT_EQ(f.line_width, 0.5f);
  }
  EXPECT_EQ(frames[0].y, kTop - row);
  EXPECT_EQ(frames[2].y, kTop - row - row);
  // Head cells have their background; body cells, none in the built-in theme.
  auto fills = all<layout::Fill>(e.pages[0]);
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0].color.c[0], 232 / 255.0f);
  auto texts = all<layout::Text>(e.pages[0]);
  EXPECT_EQ(texts[0].y, (kTop - 4.0f) + 11.0f * -0.8f);
  EXPECT_EQ(texts[2].text, "1");
  EXPECT_EQ(texts[2].x, kLeft + 4.0f);
  EXPECT_EQ(texts[2].y, ((kTop - row) - 4.0f) + 11.0f * -0.8f);

  // Wider than the line: every column shrinks in proportion.
  std::string words;
  for (int i = 0; i < 60; ++i) words += "word ";
  Engine wide = lay("| x | y |\n|---|--:|\n| " + words + " | " + words + words + " |\n| z |\n");
  // This wf is a list of frames and hides the namespace alias for the rest of the test; tw,
  // defined outside, still uses the alias.
  auto wf = all<layout::Frame>(wide.pages[0]);
  ASSERT_EQ(wf.size(), 6u);
  EXPECT_NEAR(wf[0].width + wf[1].width, kRight - kLeft, 1e-3);
  // Twice the words, about twice the width.
  EXPECT_NEAR(wf[1].width / wf[0].width, 2.0, 0.05);
  // An empty column is as wide as its paddings.
  Engine empty = lay("| a |  |\n|---|---|\n| 1 |  |\n");
  EXPECT_EQ(all<layout::Frame>(empty.pages[0])[1].width, 8.0f);
}

TEST(MarkdownLayout, RulesAndTextDecorations) {
  Engine e = lay("a\n\n---\n\n`code` [link](http://u) ~~gone~~ **[`c`](v)**\n");
  auto lines = all<layout::Line>(e.pages[0]);
  ASSERT_GE(lines.size(), 1u);
  const auto& rule = lines[0];
  EXPECT_EQ(rule.x0, kLeft);
  EXPECT_EQ(rule.x1, kRight);
  EXPECT_EQ(rule.width, 0.75f);
  EXPECT_EQ(rule.color.c[0], 153 / 255.0f);
  float c = kTop - 15.4f;
  c -= 12.0f;  // max(p's 8, hr's 12)
  EXPECT_EQ(rule.y0, c - 0.5f);
  auto texts = all<layout::Text>(e.pages[0]);
  auto fills = all<layout::Fill>(e.pages[0]);
  // Inline code: its background from 0.25 size below the baseline, 1.1 size high.
  const layout::Text* code = nullptr;
  for (const auto& t : texts) {
    if (t.text == "code") code = &t;
  }
  ASSERT_TRUE(code);
  EXPECT_EQ(code->font, Standard14::Courier);
  ASSERT_GE(fills.size(), 1u);
  EXPECT_EQ(fills[0].y, code->y - 0.25f * 11.0f);
  EXPECT_EQ(fills[0].height, 1.1f * 11.0f);
  EXPECT_EQ(fills[0].x, code->x);
  // The link underlined 0.1 size below, "gone" struck 0.25 above, 0.05 size
  // thick; all on the line of "code".
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].y0, code->y - 0.1f * 11.0f);
  EXPECT_EQ(lines[1].width, 0.05f * 11.0f);
  EXPECT_EQ(lines[2].y0, code->y + 0.25f * 11.0f);
  // Code in a link in bold: Courier Bold, link coloured, underlined.
  const layout::Text* c2 = nullptr;
  for (const auto& t : texts) {
    if (t.text == "c") c2 = &t;
  }
  ASSERT_TRUE(c2);
  EXPECT_EQ(c2->font, Standard14::CourierBold);
  EXPECT_EQ(c2->color.c[2], 173 / 255.0f);
  Engine struck = lay("~~[`c`](u)~~");
  auto st = all<layout::Line>(struck.pages[0]);
  // Striking out takes the place of the link's underline: a single line is drawn, at the struck
  // height.
  ASSERT_EQ(st.size(), 1u);
  auto t = all<layout::Text>(struck.pages[0])[0];
  EXPECT_EQ(st[0].y0, t.y + 0.25f * 11.0f);
  EXPECT_EQ(t.font, Standard14::Courier);
  EXPECT_EQ(t.color.c[2], 173 / 255.0f);
}

TEST(MarkdownLayout, LinkBoxes) {
  auto links = [](const Engine& e) { return all<layout::Link>(e.pages[0]); };
  // One destination over several fragments of one line: one box.
  Engine one = lay("a [plain **bold** plain](http://u) b");
  auto l1 = links(one);
  ASSERT_EQ(l1.size(), 1u);
  auto t1 = all<layout::Text>(one.pages[0]);
  EXPECT_EQ(l1[0].uri, "http://u");
  // Text 0 is the "a" before the link; 1 to 3 are its plain, bold and plain parts, so the box runs
  // from the left of 1 to the right of 3.
  EXPECT_EQ(l1[0].x, t1[1].x);
  EXPECT_NEAR(l1[0].x + l1[0].width, t1[3].x + tw(t1[3].text, Standard14::Helvetica, 11), 1e-3);
  EXPECT_EQ(l1[0].y, t1[1].y - 0.25f * 11.0f);
  EXPECT_NEAR(l1[0].height, 1.1f * 11.0f, 1e-4);
  // Two adjacent destinations: two boxes; wrapped onto two lines: two boxes.
  EXPECT_EQ(links(lay("[a](x)[b](y)")).size(), 2u);
  std::string long_text;
  for (int i = 0; i < 20; ++i) long_text += "word ";
  // Each word with its space is about 27 pt wide, so twenty need some 538 pt against a line of 451
  // and wrap once.
  auto wrapped = links(lay("[" + long_text + "](z)"));
  ASSERT_EQ(wrapped.size(), 2u);
  EXPECT_EQ(wrapped[0].uri, "z");
  EXPECT_GT(wrapped[0].y, wrapped[1].y);
  // The box follows the items of the fragment after it.
  Engine order = lay("[a](x) b");
  const auto& items = order.pages[0].items;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<layout::Link>(items[3]));
}

TEST(MarkdownLayout, EmptyTextGivesOneEmptyPage) {
  Engine e = lay("");
  ASSERT_EQ(e.pages.size(), 1u);
  EXPECT_TRUE(e.pages[0].items.empty());
  auto page = emit(LaidPage{}, quorvel::write::pdf::PageSize::custom(100, 200));
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->canvas.ops.empty());
  EXPECT_EQ(page->size.points(), (std::pair<float, float>{100, 200}));
}

TEST(MarkdownLayout, EmitWritesEachItemsOperators) {
  using quorvel::core::OpKind;
  LaidPage p;
  p.items.push_back(layout::Fill{Color::rgb(1, 0, 0), 1, 2, 3, 4});
  p.items.push_back(layout::Text{"hi", Color::gray(0.5f), 5, 6, 7, Standard14::TimesBold});
  p.items.push_back(layout::Line{Color::cmyk(0, 0, 0, 1), 1, 2, 3, 4, 0.5f});
  p.items.push_back(layout::Frame{Color::gray(0.6f), 1, 2, 3, 4, 0.5f});
  p.items.push_back(layout::Link{"http://x", 1, 2, 3, 4});
  auto page = emit(std::move(p), quorvel::write::pdf::PageSize::custom(100, 100));
  ASSERT_TRUE(page);
  std::vector<OpKind> kinds;
  for (const auto& op : page->canvas.ops) kinds.push_back(op.kind);
  // The colour operator follows both the colour's kind and the item: Fill and Text set the fill
  // colour, Line and Frame the stroke colour and then the line width.
  std::vector<OpKind> want = {OpKind::SetFillRGB,   OpKind::Rect,      OpKind::Fill,       OpKind::SetFillGray,
                              OpKind::BeginText,    OpKind::SetFont,   OpKind::TextMove,   OpKind::ShowText,
                              OpKind::EndText,      OpKind::SetStrokeCMYK, OpKind::SetLineWidth, OpKind::MoveTo,
                              OpKind::LineTo,       OpKind::Stroke,    OpKind::SetStrokeGray, OpKind::SetLineWidth,
                              OpKind::Rect,         OpKind::Stroke};
  EXPECT_EQ(kinds, want);
  ASSERT_EQ(page->links.size(), 1u);
  // A link paints nothing; it becomes a rectangle given by two corners, so x 1 and width 3 end at
  // 4, y 2 and height 4 at 6.
  EXPECT_EQ(page->links[0].rect, (std::array<float, 4>{1, 2, 4, 6}));
  // A text its font cannot encode ends emit with the write error.
  LaidPage bad;
  bad.items.push_back(layout::Text{"\xe2\x86\x92", Color::gray(0), 0, 0, 10, Standard14::Helvetica});
  auto r = emit(std::move(bad), quorvel::write::pdf::PageSize::custom(100, 100));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "character '\xe2\x86\x92' is not encodable in Helvetica");
}

TEST(MarkdownLayout, HostileThemesGiveOddPagesNeverAHang) {
  const std::string md = "# Head\n\npara *x* `c`\n\n- a\n  - b\n\n> q\n\n```\ncode\n```\n\n| a | b |\n|-|-|\n| 1 | 2 |\n\n---\n";
  // 3e38 lies near the largest float, about 3.4e38, so adding it twice overflows to infinity, and
  // 1e999 is beyond even a double. At the other end, 0.001 pt and 0.0001 em bring line heights and
  // character widths close to zero.
  const std::vector<std::string> themes = {
      "body { margin: 0; font-size: 5pt }",
      "body { margin: 200pt }",
      "p, li { margin: 1e30pt } pre { padding: 3e38pt }",
      "td, th { padding: 100pt } table { margin: -1e38pt }",
      "body { font-size: 0.001pt } h1 { font-size: 1e30em } li { line-height: 1e30 }",
      "body { font-size: 1e38pt } blockquote { margin-left: 1e999pt; margin-right: -1e999pt }",
      "pre { padding: -50pt } code { font-size: 0.0001em }",
  };
  for (const auto& css : themes) {
    Engine e = lay(md, css);
    // The text is short, so a high page count would mean page breaks that make no progress.
    EXPECT_LE(e.pages.size(), 20u) << css;
  }
  // A negative page margin would set text off the page: refused, as a
  // margin leaving no room is.
  Options o;
  o.theme = *quorvel::style::Theme::parse("body { margin: -100pt; font-size: 5pt }");
  o.page_size = *quorvel::write::pdf::PageSize::parse("a4");
  Report report;
  auto refused = lay_out(md, std::move(o), report);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "body margin-top of -100 pt is negative: the page margins must be 0 or more");
}

TEST(MarkdownLayout, TheLargestTableTheBudgetAdmitsFinishes) {
  // cmark-gfm pads every row to the head's width: the largest square table
  // the parse budget lets through, found by doubling then bisecting.
  auto table = [](int n) {
    // Head and delimiter row have n columns, but each body row writes one cell. For n = 100 that
    // is 704 bytes of text against 101 * 100 = 10100 cells once the rows are padded.
    std::string md;
    for (int i = 0; i < n; ++i) md += "|h";
    md += "|\n";
    for (int i = 0; i < n; ++i) md += "|-";
    md += "|\n";
    for (int i = 0; i < n; ++i) md += "|x\n";
    return md;
  };
  auto admitted = [&](int n) { return static_cast<bool>(read_blocks(table(n))); };
  // 16 is taken as admitted without a test. The doubling stops with lo admitted and hi refused,
  // and the bisection keeps that true until they are neighbours, so lo ends as the largest size
  // admitted.
  int lo = 16, hi = 32;
  while (admitted(hi)) lo = hi, hi *= 2;
  while (hi - lo > 1) {
    int mid = (lo + hi) / 2;
    (admitted(mid) ? lo : hi) = mid;
  }
  std::printf("largest table admitted: %d x %d\n", lo, lo);
  EXPECT_GT(lo, 100);
  Options o;
  o.theme = quorvel::style::Theme::default_theme();
  o.page_size = *quorvel::write::pdf::PageSize::parse("a4");
  o.base_dir = ".";
  // Far wider than A4 holds: refused before any cell is measured.
  auto refused = to_pdf(table(lo), o);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().starts_with("table of " + std::to_string(lo) + " columns is wider than"));
  // On a page wide enough for its columns it is laid out.
  o.theme = *quorvel::style::Theme::parse("td, th { padding: 0 }");
  // With 72 pt taken off for each side margin, 1 pt per column is left. The padding has to be 0
  // for that: 4 pt on each side would alone need 8 pt per column.
  o.page_size = quorvel::write::pdf::PageSize::custom(static_cast<float>(lo) + 144.0f, 842.0f);
  auto r = to_pdf(table(lo), std::move(o));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_GE(r->pdf.pages.size(), 1u);
}
