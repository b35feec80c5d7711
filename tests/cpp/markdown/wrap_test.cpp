/*
 * Feeds styled runs to wrap::wrap and checks the line boxes that come back: where lines break, how
 * fragments merge, and which width and size each line gets. The small helpers build a run, measure
 * text alone, and reduce lines to strings, so that most expectations compare short lists. The
 * hand-written cases fix the breaking rules, and the last test lays out pseudo-random paragraphs
 * and has a Python process measure the same lines with reportlab.
 */
#include "markdown/wrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "common/python_oracle.h"

using namespace quorvel::markdown;
using namespace quorvel::markdown::wrap;
using quorvel::write::font::Standard14;

namespace {

// The colour is the same for each run built here and no background is set, so two such runs differ
// only in font, size or link, the arguments a test passes.
StyledRun run(std::string text, Standard14 font = Standard14::Helvetica, float size = 10,
              std::optional<std::string> link = std::nullopt) {
  StyledRun r;
  r.text = std::move(text);
  r.font = font;
  r.size = size;
  r.link = std::move(link);
  r.color = Color::gray(0);
  return r;
}

// The result is dereferenced unchecked, so pass only text that the font can measure.
float width_of(std::string_view s, Standard14 f = Standard14::Helvetica, float size = 10) {
  return *quorvel::write::font::text_width(f, s, size);
}

// A failed wrap is recorded as a test failure and comes back as no lines. A test that expects the
// failure therefore has to call wrap::wrap itself, as UnmeasurableTextFails does.
std::vector<LineBox> wrapped(const std::vector<StyledRun>& runs, float width, float empty = 7) {
  auto r = wrap::wrap(runs, width, empty);
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return r ? *r : std::vector<LineBox>{};
}

// Each line as its fragments' texts joined by "|".
std::vector<std::string> texts(const std::vector<LineBox>& lines) {
  std::vector<std::string> out;
  for (const LineBox& l : lines) {
    std::string s;
    // The bar goes before each fragment but the first, so a line without fragments becomes an
    // empty string and still counts as a line.
    for (size_t i = 0; i < l.frags.size(); ++i) s += (i ? "|" : "") + l.frags[i].text;
    out.push_back(s);
  }
  return out;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(LineWrapping, EmptyTextsAndLineFeeds) {
  EXPECT_TRUE(wrapped({}, 100).empty());
  // The bytes c2 a0 are a no-break space in UTF-8; it counts as white space here, so the run
  // yields no line.
  EXPECT_TRUE(wrapped({run("   \xc2\xa0 ")}, 100).empty());
  // A single line feed gives one line, not two. With no fragment to take a size from, the line
  // gets the third argument, 9.
  auto one = wrapped({run("\n")}, 100, 9);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].frags.empty());
  EXPECT_EQ(one[0].size, 9.0f);
  EXPECT_EQ(one[0].width, 0.0f);
  EXPECT_EQ(texts(wrapped({run("a\nb")}, 100)), (Lines{"a", "b"}));
  EXPECT_EQ(texts(wrapped({run("a\n\nb")}, 100)), (Lines{"a", "", "b"}));
  // Whitespace before a line feed is never placed, nor after it.
  EXPECT_EQ(texts(wrapped({run("a  \n  b")}, 100)), (Lines{"a", "b"}));
}

TEST(LineWrapping, FittingTextIsOneFragment) {
  auto l = wrapped({run("  two words  ")}, 1000);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(texts(l), (Lines{"two words"}));
  // The exact comparison holds because the expected value adds word, space and word separately.
  // Measuring the whole string at once may round differently, hence the tolerance on the next
  // check.
  EXPECT_EQ(l[0].width, width_of("two") + width_of(" ") + width_of("words"));
  EXPECT_NEAR(l[0].width, width_of("two words"), 1e-4);
  EXPECT_EQ(l[0].size, 10.0f);
  // Three spaces stay three spaces and are measured as such.
  auto three = wrapped({run("a   b")}, 1000);
  EXPECT_EQ(texts(three), (Lines{"a   b"}));
  EXPECT_EQ(three[0].width, width_of("a") + width_of("   ") + width_of("b"));
}

TEST(LineWrapping, ExactWidthKeepsTheLine) {
  // The sum is built in the same order as the line's width. Another order could differ in the last
  // bit and upset the two checks at the boundary: w itself still fits, while the next smaller
  // float breaks the line.
  float w = (width_of("aa") + width_of(" ")) + width_of("bb");
  EXPECT_EQ(texts(wrapped({run("aa bb")}, w)), (Lines{"aa bb"}));
  auto two = wrapped({run("aa bb")}, std::nextafter(w, 0.0f));
  EXPECT_EQ(texts(two), (Lines{"aa", "bb"}));
  // The space at the break is dropped from the width too, not just from the text.
  EXPECT_EQ(two[0].width, width_of("aa"));
}

TEST(LineWrapping, LongWordsBreakBetweenCharacters) {
  // Courier: every character is as wide as the next.
  float w = width_of("abc", Standard14::Courier);
  auto mono = [](std::string t) { return run(std::move(t), Standard14::Courier); };
  // The line holds three characters. The long word gives abc, def and ghi, and its remainder j
  // leaves room for the space and k.
  EXPECT_EQ(texts(wrapped({mono("abcdefghij k")}, w)), (Lines{"abc", "def", "ghi", "j k"}));
  // A word too long for any line still starts on a fresh one: after "x " there is room for one
  // character, but abc is not split to fill it.
  EXPECT_EQ(texts(wrapped({mono("x abcdefg")}, w)), (Lines{"x", "abc", "def", "g"}));
  // Each character is wider than 1, yet a line takes at least one, so the text is used up.
  EXPECT_EQ(texts(wrapped({run("abc")}, 1)), (Lines{"a", "b", "c"}));
  // A hostile width still ends: one character a line, or one line.
  EXPECT_EQ(texts(wrapped({run("ab cd")}, -5)), (Lines{"a", "b", "c", "d"}));
  // Comparisons with NaN are false, so no word is ever found too wide and the text stays on one
  // line.
  EXPECT_EQ(texts(wrapped({run("ab cd")}, NAN)), (Lines{"ab cd"}));
}

TEST(LineWrapping, StylesAndLinks) {
  // A word written across a bold and a plain run moves as a whole.
  float w = 21;  // "xx " is 13.9 wide, the bold-and-plain word 20
  auto l = wrapped({run("xx "), run("bo", Standard14::HelveticaBold), run("ld")}, w);
  EXPECT_EQ(texts(l), (Lines{"xx", "bo|ld"}));
  ASSERT_EQ(l[1].frags.size(), 2u);
  // A fragment's x counts from the start of its line, so the second begins where the first ends.
  EXPECT_EQ(l[1].frags[1].x, l[1].frags[0].width);
  // The space typed inside the link belongs to it; the one after, to the plain text.
  auto links = wrapped({run("a b", Standard14::Helvetica, 10, "u"), run(" c")}, 1000);
  EXPECT_EQ(texts(links), (Lines{"a b| c"}));
  EXPECT_EQ(links[0].frags[0].link, std::optional<std::string>("u"));
  EXPECT_FALSE(links[0].frags[1].link);
  // Runs differing only by destination stay apart; equal ones merge.
  EXPECT_EQ(texts(wrapped({run("a", Standard14::Helvetica, 10, "u"), run("b", Standard14::Helvetica, 10, "v")}, 1000)),
            (Lines{"a|b"}));
  EXPECT_EQ(texts(wrapped({run("a "), run("b")}, 1000)), (Lines{"a b"}));
  // A bold space between a bold and a plain word is drawn bold.
  auto sp = wrapped({run("B ", Standard14::HelveticaBold), run("p")}, 1000);
  EXPECT_EQ(texts(sp), (Lines{"B |p"}));
  // The largest size sets the line's size.
  auto sizes = wrapped({run("s", Standard14::Helvetica, 8), run(" L", Standard14::Helvetica, 14)}, 1000);
  EXPECT_EQ(sizes[0].size, 14.0f);
  // The background is part of the style as well: equal font, size and link do not make these two
  // merge.
  StyledRun bg = run("bg");
  bg.background = Color::rgb(1, 0, 0);
  EXPECT_EQ(texts(wrapped({run("a"), bg}, 1000)), (Lines{"a|bg"}));
}

TEST(LineWrapping, UnmeasurableTextFails) {
  // The bytes are the euro sign in UTF-8. One character that cannot be measured fails the whole
  // call instead of being skipped.
  auto r = wrap::wrap(std::vector<StyledRun>{run("\xe2\x82\xac")}, 100, 10);
  ASSERT_FALSE(r);
}

namespace {

// Reads one row per line: triples of font name, size and hex text, each field followed by a tab.
// That last tab leaves an empty final part, so the range stops one short: two fragments give 7
// parts and the starts 0 and 3. A blank row prints 0.0, and repr keeps full precision.
const char* kStringWidth = R"(
import sys
from reportlab.pdfbase.pdfmetrics import stringWidth
for line in open(sys.argv[1], encoding='utf-8'):
    parts = line.rstrip('\n').split('\t')
    total = 0.0
    for i in range(0, len(parts) - 1, 3):
        total += stringWidth(bytes.fromhex(parts[i + 2]).decode('utf-8'), parts[i], float(parts[i + 1]))
    print(repr(total))
)";

}  // namespace

TEST(LineWrapping, LineWidthsAgreeWithReportlab) {
  if (!quorvel::test::python_has("reportlab")) {
    GTEST_SKIP() << "reportlab is not installed in " << QUORVEL_VENV_PYTHON << " (deps/requirements-dev.txt)";
  }
  const std::vector<std::string> words = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
                                          "caf\xc3\xa9", "na\xc3\xafve", "\xe2\x80\xa2", "\xe2\x80\x93", "x",
                                          "Supercalifragilistic", "W", "iii", "(1,2)", "\xc3\x9f" "e"};
  const Standard14 fonts[] = {Standard14::Helvetica, Standard14::HelveticaBold, Standard14::TimesRoman,
                              Standard14::TimesBoldItalic, Standard14::Courier, Standard14::HelveticaOblique};
  // The fixed seed repeats the same sequence on each run. Adding or removing a draw changes the
  // paragraphs that follow it.
  std::mt19937 rng(7);
  std::ostringstream rows;
  std::vector<float> ours;
  for (int para = 0; para < 200; ++para) {
    std::vector<StyledRun> runs;
    int n = std::uniform_int_distribution<int>(1, 6)(rng);
    for (int r = 0; r < n; ++r) {
      std::string text;
      int k = std::uniform_int_distribution<int>(1, 8)(rng);
      for (int i = 0; i < k; ++i) {
        text += words[std::uniform_int_distribution<size_t>(0, words.size() - 1)(rng)];
        text += (rng() % 7 == 0) ? "  " : " ";
      }
      // Without its last space a run can join the next one, which yields words written in two
      // styles.
      if (rng() % 3 == 0) text.pop_back();
      // Gives 3 to 12 in steps of a half, values a float holds exactly, so the size written to the
      // file is the size that was measured.
      float size = std::uniform_int_distribution<int>(6, 24)(rng) * 0.5f;
      runs.push_back(run(text, fonts[rng() % 6], size, rng() % 4 == 0 ? std::optional<std::string>("u") : std::nullopt));
    }
    float width = std::uniform_int_distribution<int>(20, 400)(rng) * 1.0f;
    for (const LineBox& l : wrapped(runs, width)) {
      float x = 0;
      for (size_t i = 0; i < l.frags.size(); ++i) {
        const Frag& f = l.frags[i];
        EXPECT_NEAR(f.x, x, 1e-3);
        x += f.width;
        if (i > 0) {
          const Frag& p = l.frags[i - 1];
          // Colour and background are equal throughout this test, so these three fields decide
          // whether neighbours should have been merged.
          EXPECT_FALSE(p.font == f.font && p.size == f.size && p.link == f.link) << "unmerged fragments";
        }
        static const char* d = "0123456789abcdef";
        std::string hex;
        // The unsigned type matters: bytes above 127 would otherwise give negative indices. Hex
        // also keeps the text from disturbing the tabs and line feeds of the file.
        for (unsigned char c : f.text) hex += {d[c >> 4], d[c & 15]};
        rows << quorvel::write::font::base_name(f.font) << "\t" << f.size << "\t" << hex << "\t";
      }
      EXPECT_NEAR(l.width, x, 1e-3);
      // The row is ended even for a line without fragments, which keeps the rows and the widths in
      // step, index by index.
      rows << "\n";
      ours.push_back(l.width);
    }
  }
  std::string path = quorvel::test::scratch_path("lines.tsv");
  quorvel::test::write_file(path, rows.str());
  auto out = quorvel::test::run_python(kStringWidth, {path});
  ASSERT_TRUE(out) << "the reportlab oracle failed";
  std::istringstream in(*out);
  for (size_t i = 0; i < ours.size(); ++i) {
    double theirs = 0;
    ASSERT_TRUE(in >> theirs);
    EXPECT_NEAR(ours[i], theirs, 1e-3) << "line " << i;
  }
  // Guards against a comparison of too few lines: more than two a paragraph on average are
  // required.
  EXPECT_GT(ours.size(), 400u);
}
