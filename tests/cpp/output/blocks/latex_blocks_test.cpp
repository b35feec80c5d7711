// Pages typeset by pdflatex, their real spans through the layout: the
// headings, lists and paragraphs of the source come back, read with cmark-gfm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/blocks/blocks.h"
#include "output/cmark_tree.h"
#include "output/latex_fixture.h"
#include "output/lib.h"
#include "text/lib.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
using Strings = std::vector<std::string>;

// The paragraph skip is a full line and the indent is zero, so the vertical step is what tells
// paragraphs apart. The bold line stands alone at body size to be found as a heading below the
// subsections, and the first item of each list is long enough to wrap, which exercises
// continuation lines.
const char* kBody = R"(
\setlength{\parskip}{\baselineskip}\setlength{\parindent}{0pt}
\section{Introduction}
The first paragraph of the introduction runs over several lines of the page, so that the
layout sees a paragraph of real length with the pitch of the body text between its lines,
and a fourth line closes it here.

The second paragraph follows after one blank line of paragraph skip, and it also runs
over more than one line of text so that the two paragraphs can be told apart by the
step between them.

\subsection{Method}
\textbf{Preparing the samples}

Every sample was taken in the same way and kept cold until the measurements began on the
next morning, when the first of them was warmed again.
\begin{itemize}
\item The first point of the list is long enough to run on over a second line of the page in the article width.
\item The second point.
\end{itemize}
\begin{enumerate}
\item The first numbered step, again long enough to wrap onto a second line of text in the page.
\item The second numbered step.
\item The third numbered step.
\end{enumerate}
\subsection{Results}
Closing words of the document, in one last paragraph that is long enough to take two
lines of the page.
)";

// None with the test failed when pdflatex or our loader fails.
std::optional<core::Document> typeset() {
  // The body is wrapped into a complete document first; kBody has no preamble of its own.
  auto pdf = compile_latex(latex_document(kBody));
  if (!pdf) return std::nullopt;
  return load_pdf(std::move(*pdf));
}
}  // namespace

TEST(LatexBlocks, OneColumnThroughPushBlocks) {
  if (!have_tool("pdflatex")) GTEST_SKIP() << "pdflatex is not installed";
  auto doc = typeset();
  ASSERT_TRUE(doc);
  auto page = doc->page(0);
  ASSERT_TRUE(page);
  text::extract::FontCache cache;
  auto spans = text::extract_spans_reporting_cached(*doc, *page, 0, cache, text::ReadingOrder::Content);
  ASSERT_TRUE(spans);
  // A reference, so the removal below changes the extracted spans in place, and the steps after it
  // work on the shortened list.
  auto& all = spans->first;
  // The page number is no part of the column.
  std::erase_if(all, [](const text::TextSpan& s) { return s.y < 100; });
  // Counted after the page number is gone, so that its size has no weight in the statistics.
  SizeWeights w;
  w.count(all);
  auto refs = span_refs(all);
  std::vector<Block> blocks;
  // Calls the block building directly, so the result shows what push_blocks makes of real spans.
  // The other test in this file goes through the page entry point.
  push_blocks(assembled(line_groups(refs, 0.5f)), w.stats(1.0f), {}, blocks);
  std::vector<PageLayout> pages{{blocks}};
  auto t = cmark::parse(Markdown::render(pages));
  // The section numbers are typeset by LaTeX and belong to the heading text. The bold line at body
  // size gets level 3, one below the two heading sizes.
  EXPECT_EQ(t.headings, (std::vector<cmark::HeadingNode>{
                            {1, "1 Introduction"}, {2, "1.1 Method"}, {3, "Preparing the samples"}, {2, "1.2 Results"}}));
  ASSERT_EQ(t.lists.size(), 2u);
  EXPECT_FALSE(t.lists[0].ordered);
  EXPECT_EQ(t.lists[0].items.size(), 2u);
  // The item wraps, so its text has a line feed where pdflatex broke the line. Collapsing white
  // space keeps the check independent of that place.
  EXPECT_EQ(collapse_white(t.lists[0].items[0]),
            "The first point of the list is long enough to run on over a second line of the page in the article width.");
  EXPECT_EQ(t.lists[0].items[1], "The second point.");
  EXPECT_TRUE(t.lists[1].ordered);
  EXPECT_EQ(t.lists[1].start, 1);
  EXPECT_EQ(t.lists[1].items.size(), 3u);
  EXPECT_EQ(t.lists[1].items[2], "The third numbered step.");
  // Two paragraphs of the introduction, one after the bold heading and the closing one. The test
  // stops on another count because indices 1 and 3 are read next.
  ASSERT_EQ(t.paragraphs.size(), 4u);
  EXPECT_TRUE(t.paragraphs[1].starts_with("The second paragraph follows"));
  EXPECT_TRUE(t.paragraphs[3].starts_with("Closing words"));
}

// Runs the same document through the functions that take a whole page. The page number is not
// removed beforehand here, and the checks cover the counts of headings and lists and the start of
// the plain text.
TEST(LatexBlocks, PageMarkdownEntryPoint) {
  if (!have_tool("pdflatex")) GTEST_SKIP() << "pdflatex is not installed";
  auto doc = typeset();
  ASSERT_TRUE(doc);
  auto page = doc->page(0);
  ASSERT_TRUE(page);
  auto md = extract_page_markdown_opts(*doc, *page, text::ReadingOrder::Content, false);
  ASSERT_TRUE(md);
  auto t = cmark::parse(*md);
  EXPECT_EQ(t.headings.size(), 4u);
  EXPECT_EQ(t.lists.size(), 2u);
  text::extract::FontCache cache;
  auto text = extract_text_reporting_cached_opts(*doc, *page, cache, text::ReadingOrder::Content, false);
  ASSERT_TRUE(text);
  // In plain text a heading carries no markup, and a single line feed separates it from the
  // paragraph.
  EXPECT_TRUE(text->first.starts_with("1 Introduction\nThe first paragraph"));
}
