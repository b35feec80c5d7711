// Hebrew and Arabic lines typeset by xelatex: each line assembled from the
// page's real spans reads, after NFKC, as the source's logical text.
#include <gtest/gtest.h>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "output/latex_fixture.h"
#include "output/lines/assemble.h"
#include "output/renderers/plain_text.h"
#include "text/lib.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {

std::string nfkc(const std::string& s) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(err);
  if (U_FAILURE(err)) return s;
  icu::UnicodeString out = n->normalize(icu::UnicodeString::fromUTF8(s), err);
  std::string r;
  out.toUTF8String(r);
  return collapse_white(r);
}

std::map<char32_t, int> letters(const std::string& s) {
  std::map<char32_t, int> m;
  for (size_t i = 0; i < s.size();) {
    char32_t c = next_char(s, i);
    if (!is_white_space(c)) ++m[c];
  }
  return m;
}

// Mirrors paired brackets, the one difference the layout keeps (no L4).
std::string swap_brackets(std::string s) {
  for (char& c : s) c = c == '(' ? ')' : c == ')' ? '(' : c;
  return s;
}

struct Result {
  size_t exact = 0, swapped = 0, uncounted = 0;
};

// Typesets one paragraph per line and compares line by line.
void check_lines(const char* language, const char* font, const char* script, const std::vector<std::string>& lines,
                 Result& result) {
  std::string body;
  for (const auto& l : lines) body += l + "\n\n";
  std::string source = std::string("\\documentclass{article}\n\\usepackage{polyglossia}\n\\setmainlanguage{") +
                       language + "}\n\\setotherlanguage{english}\n\\newfontfamily\\" + language + "font[Script=" +
                       script + "]{" + font + "}\n\\pagestyle{empty}\\setlength{\\parskip}{12pt}\n\\begin{document}\n" +
                       body + "\\end{document}\n";
  if (!have_tool("xelatex")) GTEST_SKIP() << "xelatex is not installed";
  auto pdf = compile_latex(source, "xelatex");
  ASSERT_TRUE(pdf);
  auto doc = load_pdf(std::move(*pdf));
  ASSERT_TRUE(doc);
  auto page = doc->page(0);
  ASSERT_TRUE(page);
  text::extract::FontCache cache;
  auto spans = text::extract_spans_reporting_cached(*doc, *page, 0, cache, text::ReadingOrder::Content);
  ASSERT_TRUE(spans);
  auto refs = span_refs(spans->first);
  auto groups = line_groups(refs, 0.5f);
  ASSERT_EQ(groups.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string plain = lines[i];
    for (size_t at; (at = plain.find("\\textenglish{")) != std::string::npos;) {
      size_t close = plain.find('}', at);
      plain = plain.substr(0, at) + plain.substr(at + 13, close - at - 13) + plain.substr(close + 1);
    }
    std::string want = nfkc(plain);
    // Only spans that carry the source's characters say anything about the order.
    std::string drawn;
    for (auto s : groups[i].spans) drawn += s->text;
    if (letters(nfkc(drawn)) != letters(want)) {
      ++result.uncounted;  // the font maps some glyphs to no character
      continue;
    }
    std::string got = nfkc(line_text(assembled(groups[i]).inlines));
    if (got == want) {
      ++result.exact;
    } else {
      EXPECT_EQ(swap_brackets(got), want) << "line " << i;
      ++result.swapped;
    }
  }
}

}  // namespace

TEST(BidiXelatex, HebrewLines) {
  Result r;
  check_lines("hebrew", "David CLM", "Hebrew",
              {"שלום עולם זה טקסט בעברית", "זו שורה עם מילה \\textenglish{Latin} באמצע.",
               "שתי מילים \\textenglish{in English} ועוד מילה.", "המספר 1234 מופיע כאן, וגם 56.",
               "שאלה: מה זה? תשובה כאן!", "תשובה (בסוגריים) כאן."},
              r);
  EXPECT_EQ(r.exact, 5u);
  EXPECT_EQ(r.swapped, 1u);  // the bracket line: brackets come out swapped
  EXPECT_EQ(r.uncounted, 0u);
}

TEST(BidiXelatex, ArabicLines) {
  Result r;
  check_lines("arabic", "Noto Naskh Arabic", "Arabic",
              {"مرحبا بالعالم هذا نص عربي", "هذه جملة فيها كلمة \\textenglish{Latin} في الوسط.",
               "الرقم 1234 يظهر هنا، وأيضا 56.", "سؤال: ما هذا؟ الجواب هنا!", "الجواب (بين قوسين) هنا."},
              r);
  // Noto Naskh Arabic's mirrored brackets map to U+FFFF in the file, so the
  // bracket line is not counted.
  EXPECT_EQ(r.exact, 4u);
  EXPECT_EQ(r.uncounted, 1u);
}
