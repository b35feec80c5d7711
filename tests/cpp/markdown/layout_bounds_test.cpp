// The typesetter keeps its text on the page: a page too small for its
// margins is refused, sizes are bounded by the content box, deep nesting
// stops indenting, tables too wide for the page are refused before they are
// measured, and quote bars appear only where their quote drew.
#include <gtest/gtest.h>

#include <cmath>

#include "markdown/commonmark.h"
#include "markdown/layout.h"

#include "laid_items.h"
#include "markdown/table.h"
#include "markdown/to_pdf.h"

using namespace quorvel::markdown;
using quorvel::write::font::Standard14;
namespace wf = quorvel::write::font;
namespace wp = quorvel::write::pdf;

namespace {

Result<Engine> try_lay(const std::string& md, const std::string& css = "", wp::PageSize size = wp::PageSize{},
                       Report* out = nullptr) {
  Options o;
  auto theme = quorvel::style::Theme::parse(css);
  EXPECT_TRUE(theme) << css;
  o.theme = theme ? *theme : quorvel::style::Theme::default_theme();
  o.page_size = size;
  o.base_dir = ".";
  Report report;
  auto e = lay_out(md, std::move(o), report);
  if (out) *out = report;
  return e;
}

Engine lay_bounds(const std::string& md, Report* report = nullptr, const std::string& css = "") {
  auto e = try_lay(md, css, wp::PageSize{}, report);
  EXPECT_TRUE(e) << (e ? "" : e.error().display());
  if (!e) std::abort();
  return std::move(*e);
}

float tw(const layout::Text& t) { return *wf::text_width(t.font, t.text, t.size); }

}  // namespace

TEST(MarkdownBounds, PagesTooSmallForTheirMarginsAreRefused) {
  struct Case {
    wp::PageSize size;
    std::string css;
    bool ok;
  };
  const Case cases[] = {
      {wp::PageSize::custom(150, 150), "", false},
      {wp::PageSize::custom(1, 1), "", false},
      // At least 22 x 15.4 pt inside the 72 pt margins: two ems and one line of 11 pt.
      {wp::PageSize::custom(166, 160), "", true},
      {wp::PageSize::custom(165.9f, 160), "", false},
      {wp::PageSize::custom(200, 850), "", true},
      {wp::PageSize::custom(166, 159.3f), "", false},
      {wp::PageSize::custom(150, 150), "body { margin: 10pt }", true},
      // Smaller body text needs less; larger text is bounded instead.
      {wp::PageSize::custom(100, 100), "body { margin: 40pt; font-size: 3pt }", true},
      {wp::PageSize{}, "body { font-size: 100000pt }", true},
      {wp::PageSize{}, "body { margin: 300pt }", false},
      {wp::PageSize{}, "body { margin-top: 1e38pt; margin-bottom: 1e38pt }", false},
  };
  for (const auto& c : cases) {
    auto e = try_lay("text", c.css, c.size);
    EXPECT_EQ(static_cast<bool>(e), c.ok) << c.css << " " << c.size.points().first;
    if (!e) {
      EXPECT_TRUE(std::holds_alternative<Error::Page>(e.error().variant()));
      EXPECT_TRUE(e.error().display().starts_with("page size ")) << e.error().display();
    }
  }
  auto e = try_lay("text", "", wp::PageSize::custom(150, 150));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().display(),
            "page size 150x150 pt leaves 6x6 pt inside the margins, too small for text: at least 22x15.4 pt are "
            "needed");
}

TEST(MarkdownBounds, SizesAreBoundedByTheContentBox) {
  const std::string md = "# Head\n\nbody text\n\n- item\n\n> quote\n\n```\ncode\n```\n\n`inline` [a](b)\n";
  for (const std::string css : {"body { font-size: 100000pt }", "h1 { font-size: 1000em }",
                                "li, blockquote { font-size: 90em }", "code, a { font-size: 500em }",
                                "p { line-height: 100 }"}) {
    Engine e = lay_bounds(md, nullptr, css);
    for (const LaidPage& page : e.pages) {
      for (const auto& t : all<layout::Text>(page)) {
        EXPECT_GT(t.size, 0.0f) << css;
        EXPECT_LE(t.size, (kRight - kLeft) / kFitEms) << css << " " << t.text;
        // One character of the text fits the page above its baseline.
        EXPECT_LE(t.y + 0.8f * t.size, 841.89f) << css << " " << t.text;
        EXPECT_GE(t.y, -0.0f) << css << " " << t.text;
      }
    }
  }
  // Nested em sizes compound to a bounded size, not to infinity.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += std::string(static_cast<size_t>(2 * i), ' ') + "- x\n";
  Engine e = lay_bounds(deep, nullptr, "li { font-size: 2em }");
  for (const LaidPage& page : e.pages) {
    for (const auto& t : all<layout::Text>(page)) EXPECT_TRUE(std::isfinite(t.size) && t.size <= (kRight - kLeft) / kFitEms);
  }
}

TEST(MarkdownBounds, DeepNestingStopsIndentingAndSaysSo) {
  struct Case {
    std::string md;
    uint32_t unindented;
  };
  auto quotes = [](int n) { return std::string(static_cast<size_t>(n), '>') + " deep words here"; };
  auto lists = [](int n) {
    std::string md;
    for (int i = 0; i < n; ++i) md += std::string(static_cast<size_t>(2 * i), ' ') + "- level\n";
    return md;
  };
  const Case cases[] = {
      {quotes(3), 0},
      {quotes(16), 0},
      {quotes(17), 1},
      {quotes(40), 24},
      {lists(3), 0},
      {lists(21), 0},
      {lists(22), 1},
      {lists(40), 19},
  };
  for (const auto& c : cases) {
    Report report;
    Engine e = lay_bounds(c.md, &report);
    EXPECT_EQ(report.unindented, c.unindented) << c.md;
    for (const LaidPage& page : e.pages) {
      for (const auto& t : all<layout::Text>(page)) {
        EXPECT_GE(t.x, kLeft - 14.0f) << t.text;
        EXPECT_LE(t.x + tw(t), kRight) << t.text << " at " << t.x;
        // Item text keeps at least a word's width.
        if (t.text == "level" || t.text == "deep") {
          EXPECT_LE(t.x, kRight - kWordEms * 11.0f);
        }
      }
    }
  }
  // Markers stay 4 pt before the item text where indenting stopped.
  Engine e = lay_bounds(lists(40));
  auto texts = all<layout::Text>(e.pages[0]);
  const layout::Text* last_marker = nullptr;
  for (size_t i = 0; i + 1 < texts.size(); ++i) {
    if (texts[i + 1].text == "level") last_marker = &texts[i];
  }
  ASSERT_NE(last_marker, nullptr);
  EXPECT_NEAR(last_marker->x + tw(*last_marker), texts.back().x - 4.0f, 1e-3f);
  Report report;
  report.unindented = 2;
  EXPECT_EQ(report.summary(), "did not indent 2 nested quotes or lists (too little width was left for a word)");
}

TEST(MarkdownBounds, QuoteBarsOnlyWhereTheQuoteDrew) {
  // However the filler puts the quotes near the bottom, every bar segment
  // stands beside text of its quote.
  size_t moved = 0;
  for (int filler = 20; filler < 60; ++filler) {
    std::string md;
    for (int i = 0; i < filler; ++i) md += "line " + std::to_string(i) + "\\\n";
    md += "end\n\n> outer\n>\n> > inner\n> >\n> > > innermost\n";
    Engine e = lay_bounds(md);
    if (e.pages.size() > 1) ++moved;
    for (size_t p = 0; p < e.pages.size(); ++p) {
      auto texts = all<layout::Text>(e.pages[p]);
      for (const auto& bar : all<layout::Fill>(e.pages[p])) {
        bool beside = false;
        for (const auto& t : texts) {
          beside |= t.x > bar.x && t.y >= bar.y && t.y <= bar.y + bar.height;
        }
        EXPECT_TRUE(beside) << "filler " << filler << " page " << p << " bar " << bar.y << "+" << bar.height;
      }
    }
  }
  EXPECT_GT(moved, 10u);
}

TEST(MarkdownBounds, TablesWiderThanThePageAreRefusedBeforeLayout) {
  auto table = [](int columns, int rows) {
    std::string md;
    for (int i = 0; i < columns; ++i) md += "|h";
    md += "|\n";
    for (int i = 0; i < columns; ++i) md += "|-";
    md += "|\n";
    for (int r = 0; r < rows; ++r) {
      for (int i = 0; i < columns; ++i) md += "|x";
      md += "|\n";
    }
    return md;
  };
  // 451.28 pt hold 56 columns of 4 + 4 pt padding.
  EXPECT_TRUE(try_lay(table(56, 2)));
  auto e = try_lay(table(57, 2));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().display(), "table of 57 columns is wider than the page: at most 56 columns of 8 pt fit in 451.28 pt");
  // Without padding each column still needs a point.
  EXPECT_TRUE(try_lay(table(451, 1), "td, th { padding: 0 }"));
  EXPECT_FALSE(try_lay(table(452, 1), "td, th { padding: 0 }"));
  EXPECT_FALSE(try_lay(table(2, 1), "td, th { padding: 1e38pt }"));
  // A table far too wide is refused before the parser, whose time grows with
  // the square of the width, ever sees it.
  ASSERT_TRUE(read_blocks("x"));
  const size_t small_peak = last_parse_peak();
  auto huge = try_lay("text\n\n" + table(5000, 1));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().display(),
            "table of 5000 columns is wider than the page: at most 56 columns of 8 pt fit in 451.28 pt");
  EXPECT_EQ(last_parse_peak(), small_peak);
  EXPECT_EQ(table::widest_delimiter_row("a\n|-|:-:|--|\n| - | - |x\n---\n"), 3u);
  auto wide = try_lay(table(40, 1), "th { padding: 0 12pt }");
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().display(), "table of 40 columns is wider than the page: at most 18 columns of 24 pt fit in 451.28 pt");
}
