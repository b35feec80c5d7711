// Two-column pages typeset by pdflatex read title, left column, right
// column, band by band, in geometric and in content order; a three-column
// page is not split at one of its gutters; pages drawn out of order come
// back in reading order.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/pdf_fixture.h"
#include "output/drivers/upright.h"
#include "output/latex_fixture.h"
#include "output/lib.h"
#include "text/lib.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
using Words = std::vector<std::string>;

// Plain words that hyphenation and ligatures leave alone.
std::string prose(unsigned seed, size_t n) {
  static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "table", "column", "page", "heading",
                                       "paragraph", "list", "marker", "span", "line", "text", "reading", "order",
                                       "structure", "tree", "content", "value", "result", "method", "data", "model"};
  std::mt19937 rng(seed);
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kWords[rng() % std::size(kWords)];
  }
  return out + ".";
}

Words page_words(const PageLayout& page) { return words_of(Text::render(std::vector<PageLayout>{page})); }

double distance_share(const Words& ours, const Words& source) {
  return static_cast<double>(word_distance(ours, source)) / static_cast<double>(source.size());
}

// Each page's words against the part of the source it prints: pages take
// consecutive runs of the source, and each run ends where the page's words
// align best (the end of the run is free).
std::vector<double> page_shares(const std::vector<Words>& pages, const Words& source) {
  std::vector<double> out;
  size_t k = 0;
  for (const auto& p : pages) {
    size_t window = std::min(source.size() - k, p.size() * 2 + 20);
    std::vector<size_t> prev(window + 1), cur(window + 1);
    for (size_t j = 0; j <= window; ++j) prev[j] = j;
    for (size_t i = 1; i <= p.size(); ++i) {
      cur[0] = i;
      for (size_t j = 1; j <= window; ++j) {
        cur[j] = std::min({prev[j - 1] + (p[i - 1] == source[k + j - 1] ? 0 : 1), prev[j] + 1, cur[j - 1] + 1});
      }
      std::swap(prev, cur);
    }
    size_t best = 0;
    for (size_t j = 1; j <= window; ++j) {
      if (prev[j] < prev[best]) best = j;
    }
    out.push_back(static_cast<double>(prev[best]) / static_cast<double>(std::max<size_t>(best, 1)));
    k += best;
  }
  return out;
}

// The first `pages` pages in both orders against the source words; the
// caption (a float) prints at the top of page `caption_page`.
void expect_pages(core::Document& doc, const std::string& source, size_t pages, const std::string& caption = "",
                  size_t caption_page = 0) {
  Words src = words_of(source), cap = words_of(caption);
  for (auto order : {text::ReadingOrder::Geometric, text::ReadingOrder::Content}) {
    auto layouts = extract_layout_opts(doc, order, false, LayoutOptions{});
    ASSERT_TRUE(layouts);
    ASSERT_GE(layouts->size(), pages);
    std::vector<Words> ours;
    for (size_t i = 0; i < pages; ++i) ours.push_back(page_words((*layouts)[i]));
    if (!cap.empty()) {
      Words& p = ours[caption_page];
      Words head(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(std::min(cap.size(), p.size())));
      EXPECT_LE(distance_share(head, cap), 0.02) << "caption, order " << static_cast<int>(order);
      p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(head.size()));
    }
    auto shares = page_shares(ours, src);
    for (size_t i = 0; i < pages; ++i) {
      EXPECT_LE(shares[i], 0.02) << "page " << i << " order " << static_cast<int>(order) << ": "
                                 << Text::render(std::vector<PageLayout>{(*layouts)[i]});
    }
  }
}
}  // namespace

TEST(LatexColumns, TwoColumnArticle) {
  // Full pages: the title and abstract above two columns on the first, a
  // caption across both columns above them on the second.
  std::string text = prose(1, 1900), abstract = prose(5, 40), caption = prose(6, 30);
  std::string body = "\\pagestyle{empty}\\title{Reading Order}\\author{A. Writer}\\date{}\\maketitle\n"
                     "\\begin{abstract}" + abstract + "\\end{abstract}\n"
                     "\\begin{figure*}[t]\\centering\\caption*{" + caption + "}\\end{figure*}\n" + text;
  // On A4 the columns under the title block stand taller than the text is
  // wide; on US letter they do not, and a 10-point gutter then falls short
  // of the 5% a short, wide set needs (geometric order reads lines across).
  if (!have_tool("pdflatex")) GTEST_SKIP() << "pdflatex is not installed";
  auto pdf = compile_latex(latex_document(body, "twocolumn,a4paper", "\\usepackage{caption}\n"));
  ASSERT_TRUE(pdf);
  auto doc = load_pdf(std::move(*pdf));
  ASSERT_TRUE(doc);
  expect_pages(*doc, "Reading Order A. Writer Abstract " + abstract + " " + text, 2, caption, 1);
}

TEST(LatexColumns, MulticolTwoAndThree) {
  std::string p1 = prose(7, 200), p2 = prose(8, 200);
  // multicol's 10-point gutter spans 3.7 bins of the 345-point text width:
  // depending on where it falls, two or three bins stay empty, and two
  // (5.4 units) miss the 6-unit minimum. 20 points always leave enough.
  std::string body = "\\pagestyle{empty}\\setlength{\\columnsep}{20pt}\\section{Two columns}\\begin{multicols}{2}" + p1 + "\\columnbreak " + p2 +
                     "\\end{multicols}";
  if (!have_tool("pdflatex")) GTEST_SKIP() << "pdflatex is not installed";
  auto pdf = compile_latex(latex_document(body, "", "\\usepackage{multicol}\n"));
  ASSERT_TRUE(pdf);
  auto doc = load_pdf(std::move(*pdf));
  ASSERT_TRUE(doc);
  expect_pages(*doc, "1 Two columns " + p1 + " " + p2, 1);

  std::string q1 = prose(9, 120), q2 = prose(10, 120), q3 = prose(11, 120);
  std::string three = "\\pagestyle{empty}\\begin{multicols}{3}" + q1 + "\\columnbreak " + q2 + "\\columnbreak " + q3 +
                      "\\end{multicols}";
  auto pdf3 = compile_latex(latex_document(three, "", "\\usepackage{multicol}\n"));
  ASSERT_TRUE(pdf3);
  auto doc3 = load_pdf(std::move(*pdf3));
  ASSERT_TRUE(doc3);
  auto page = doc3->page(0);
  ASSERT_TRUE(page);
  auto spans = text::extract_spans_and_rulings_reporting(*doc3, *page, 0, text::ReadingOrder::Content);
  ASSERT_TRUE(spans);
  EXPECT_GE(spans->spans.size(), 40u);
  EXPECT_EQ(segments(spans->spans, text::ReadingOrder::Geometric, {}).size(), 1u);
}

namespace {
// One page of Helvetica lines drawn in the order given.
core::Document drawn_page(const std::vector<std::tuple<std::string, float, float>>& lines) {
  std::string content = "BT /F1 10 Tf\n";
  for (const auto& [t, x, y] : lines) {
    content += "1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm (" + t + ") Tj\n";
  }
  content += "ET";
  auto pdf = test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                              "/Resources << /Font << /F1 5 0 R >> >> >>",
                              test::stream_body("", content),
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  return std::move(*core::Document::load_with_password(test::bytes_of(pdf), ""));
}

std::vector<std::tuple<std::string, float, float>> column(const std::string& tag, float x, float top, int from, int n) {
  std::vector<std::tuple<std::string, float, float>> out;
  for (int i = 0; i < n; ++i) {
    out.push_back({tag + std::to_string(from + i) + " words of the column line", x, top - 12.0f * static_cast<float>(i)});
  }
  return out;
}

std::string first_words(core::Document& doc) {
  auto md = extract_markdown_opts(doc, text::ReadingOrder::Content, false);
  EXPECT_TRUE(md);
  std::string out;
  for (const auto& w : words_of(md ? *md : "")) {
    if (w.size() >= 2 && (w[0] == 'L' || w[0] == 'R' || w[0] == 'H') && isdigit(static_cast<unsigned char>(w[1]))) {
      out += w + " ";
    }
  }
  return out;
}
}  // namespace

TEST(DrawnOrder, LowerBlockDrawnFirst) {
  auto lines = column("L", 72, 400, 1, 5);
  auto higher = column("H", 72, 700, 1, 5);
  lines.insert(lines.end(), higher.begin(), higher.end());
  auto doc = drawn_page(lines);
  EXPECT_EQ(first_words(doc), "H1 H2 H3 H4 H5 L1 L2 L3 L4 L5 ");
}

TEST(DrawnOrder, AlternatingColumns) {
  // Drawn: the left column's lower half, the whole right column, the left
  // column's upper half.
  auto lines = column("L", 50, 460, 21, 20);
  auto right = column("R", 320, 700, 1, 40);
  auto upper = column("L", 50, 700, 1, 20);
  lines.insert(lines.end(), right.begin(), right.end());
  lines.insert(lines.end(), upper.begin(), upper.end());
  auto doc = drawn_page(lines);
  std::string want;
  for (int i = 1; i <= 40; ++i) want += "L" + std::to_string(i) + " ";
  for (int i = 1; i <= 40; ++i) want += "R" + std::to_string(i) + " ";
  EXPECT_EQ(first_words(doc), want);
}
