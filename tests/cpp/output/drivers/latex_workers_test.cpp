// A multi-page pdflatex document through the whole-document entry points:
// one worker and all workers give the same text, layouts and Markdown in
// every reading order, and the page calls agree with the document's text.
#include <gtest/gtest.h>

#include <string>

#include "output/latex_fixture.h"
#include "output/lib.h"
#include "output/renderers/markdown.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {

// Six sections, each closed by \clearpage, so the document has at least six pages. Each has
// paragraphs, a list and a ruled table, which gives the layouts more than plain text to agree on.
// The headings page style adds the running heads.
std::string body() {
  std::string out = "\\pagestyle{headings}\n";
  for (int s = 1; s <= 6; ++s) {
    out += "\\section{Section " + std::to_string(s) + "}\n";
    for (int p = 0; p < 4; ++p) {
      out += "Paragraph " + std::to_string(p) +
             " of the section holds enough words to run over several lines of the page, so that the pages fill "
             "and the running heads and page numbers repeat across them.\n\n";
    }
    out += "\\begin{itemize}\\item One point of the list.\\item Another point.\\end{itemize}\n";
    // Each pair of backslashes in the literal is one in the source, so four make the row end of
    // the table.
    out += "\\begin{tabular}{|l|r|}\\hline Name & Value\\\\ \\hline Alpha & 1\\\\ \\hline Beta & 2\\\\ \\hline"
           "\\end{tabular}\n\\clearpage\n";
  }
  return out;
}

}  // namespace

TEST(LatexWorkers, OneWorkerAndAllAgree) {
  if (!have_tool("pdflatex")) GTEST_SKIP() << "pdflatex is not installed";
  auto pdf = compile_latex(latex_document(body()));
  ASSERT_TRUE(pdf);
  auto doc = load_pdf(std::move(*pdf));
  ASSERT_TRUE(doc);
  ASSERT_GE(doc->page_count(), 6u);
  for (auto order : {text::ReadingOrder::Content, text::ReadingOrder::StructureTree, text::ReadingOrder::Geometric}) {
    SCOPED_TRACE(static_cast<int>(order));
    // Separate caches keep the second run from reusing fonts the first one loaded, so each run
    // does its own loading.
    FontCache one_cache, all_cache;
    auto one = extract_text_opts(*doc, one_cache, order, false, 1);
    auto all = extract_text_opts(*doc, all_cache, order, false, 0);
    ASSERT_TRUE(one && all);
    EXPECT_EQ(*one, *all);
    EXPECT_NE(one->find("Section 6"), std::string::npos);
    // A form feed stands between pages and not after the last: six pages have five.
    EXPECT_EQ(static_cast<size_t>(std::count(one->begin(), one->end(), '\f')), doc->page_count() - 1);

    auto layouts_one = extract_layout_opts(*doc, order, false, LayoutOptions{}, 1);
    auto layouts_all = extract_layout_opts(*doc, order, false, LayoutOptions{}, 0);
    ASSERT_TRUE(layouts_one && layouts_all);
    EXPECT_EQ(*layouts_one, *layouts_all);
    auto md_one = extract_markdown_opts(*doc, order, false, 1);
    auto md_all = extract_markdown_opts(*doc, order, false, 0);
    ASSERT_TRUE(md_one && md_all);
    EXPECT_EQ(*md_one, *md_all);
    // Markdown from the document call must equal rendering the layouts by hand, which ties the two
    // entry points together.
    EXPECT_EQ(*md_one, Markdown::render(*layouts_one));

    // The page calls lay each page out alone, as the document's text does.
    std::string pages;
    for (size_t i = 0; i < doc->page_count(); ++i) {
      auto page = doc->page(i);
      ASSERT_TRUE(page);
      // This cache already holds the fonts of the one-worker run, so the page calls also check
      // that a filled cache changes no text.
      auto t = extract_text_reporting_cached_opts(*doc, *page, one_cache, order, false);
      ASSERT_TRUE(t);
      // No separator goes before the first page, matching the document's text.
      if (i) pages += '\f';
      pages += t->first;
    }
    EXPECT_EQ(pages, *one);
  }
}
