/*
 * Checks how spans of drawn text become one line of styled inlines, with word spaces, combining
 * marks, a dominant size and right-to-left letters in reading order. Most tests build spans with
 * the shared fixture, bend single fields through the small helpers, and send them through assemble
 * to assemble_line; tagged_lines and marks_only are called directly. The expected numbers rest on
 * the fixture's advance of half the font size per character, so five letters of size 10 starting
 * at 15 end at 40.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/structure.h"
#include "output/lines/assemble.h"
#include "output/renderers/plain_text.h"
#include "output/span_fixture.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {

// The size argument plays the part of the group's size, which the result falls back on when no
// span has text to measure.
Assembled assemble(const std::vector<text::TextSpan>& spans, float size = 10.0f) {
  auto refs = span_refs(spans);
  return assemble_line(refs, 0.0f, size);
}

// A span whose structure has a Code element must come out as a code inline, even where it touches
// plain text without a gap.
text::TextSpan in_code(text::TextSpan s) {
  s.structure = text::Structure{{{core::ObjRef{5, 0}, 0, core::structure::StandardType::from_name("Code")}}, {}, {}};
  return s;
}

// Sets one position per character, leaving x and end_x as they were. A list of the wrong length or
// with a NaN is accepted on purpose, since some cases need exactly that.
text::TextSpan at(text::TextSpan s, std::vector<float> glyph_x) {
  s.glyph_x = std::move(glyph_x);
  return s;
}

// Moves only the right edge; with end_x equal to the glyph positions the span has no width at all.
text::TextSpan ends_at(text::TextSpan s, float end_x) {
  s.end_x = end_x;
  return s;
}
}  // namespace

// A space is added only when the gap is strictly wider than 0.15 of the larger neighbouring size,
// and it joins the earlier run, as in bold "Hello ". With sizes 40 and 10 the limit is 6: "a" ends
// at 20, "b" starts at 25, and the gap of 5 adds nothing, though size 10 alone would set the limit
// at 1.5. A space already in either text is not doubled.
TEST(LineAssembly, WordSpacesAndStyleRuns) {
  text::TextSpan hello = span("Hello", 15, 0);  // ends at 40
  struct Case {
    const char* what;
    std::vector<text::TextSpan> spans;
    std::vector<Inline> want;
  } cases[] = {
      {"gap above 0.15 size", {hello, span("world", 43, 0)}, {plain("Hello world")}},
      {"gap of exactly 1.5", {hello, span("world", 41.5f, 0)}, {plain("Helloworld")}},
      {"leading space", {hello, span(" world", 43, 0)}, {plain("Hello world")}},
      {"trailing space", {span("Hello ", 10, 0), span("world", 43, 0)}, {plain("Hello world")}},
      {"bold then regular", {span("Hello", 15, 0, 10, kBold), span("world", 43, 0)}, {bold("Hello "), plain("world")}},
      {"code apart from plain", {hello, in_code(span("x()", 40, 0))}, {plain("Hello"), code("x()")}},
      {"empty text takes the space", {span("", 0, 0), span("x", 20, 0)}, {plain(" x")}},
      {"larger size sets the gap", {span("a", 0, 0, 40), span("b", 25, 0, 10)}, {plain("ab")}},
  };
  for (const auto& c : cases) EXPECT_EQ(assemble(c.spans).inlines, c.want) << c.what;
}

// Without spans the extent is zero and the given size comes back. Otherwise it runs from the first
// start to the last end: "cd" starts at 30 and ends at 40.
TEST(LineAssembly, Extent) {
  auto empty = assemble({}, 12.5f);
  EXPECT_TRUE(empty.inlines.empty());
  EXPECT_EQ(empty.x0, 0.0f);
  EXPECT_EQ(empty.x1, 0.0f);
  EXPECT_EQ(empty.dominant_size, 12.5f);
  auto a = assemble({span("ab", 10, 0), span("cd", 30, 0)});
  EXPECT_EQ(a.x0, 10.0f);
  EXPECT_EQ(a.x1, 40.0f);
}

// A mark drawn as a span of its own goes behind the character whose advance holds its x: beta
// spans 15 to 20, so a mark at 16 follows beta, even when gamma comes later in the text. A mark
// without a base stays in its place and is spaced like other text, which is why the one at 60 gets
// a space before it.
TEST(LineAssembly, MarksMoveOntoTheirBase) {
  const std::string alpha = "\xce\xb1", beta = "\xce\xb2", gamma = "\xce\xb3", acute = "\xcc\x81";
  text::TextSpan ab = span(alpha + beta, 10, 0);                  // glyphs at 10 and 15, ends at 20
  text::TextSpan abc = span(alpha + beta + gamma, 10, 0);         // glyphs at 10, 15, 20, ends at 25
  struct Case {
    const char* what;
    std::vector<text::TextSpan> spans;
    std::string want;
  } cases[] = {
      {"inside the second character", {ab, span(acute, 16, 0)}, alpha + beta + acute},
      {"at a base's start, base first", {ab, at(span(acute, 15, 0), {15})}, alpha + beta + acute},
      // The marks span comes first, so a mark at the very start of beta finds no base.
      {"at a base's start, marks first", {at(span(acute, 15, 0), {15}), ab}, acute + alpha + beta},
      {"outside every base", {ab, at(span(acute, 60, 0), {60})}, alpha + beta + " " + acute},
      {"NaN cluster stays", {abc, at(span(acute + acute, 16, 0), {kNaN, 16})}, alpha + beta + acute + gamma + acute},
      {"after earlier marks", {at(span(alpha + acute + beta, 10, 0), {10, 10, 15}), at(span(acute, 12, 0), {12})},
       alpha + acute + acute + beta},
      // 16 lies in the space's advance and before b's: no base, the mark stays.
      {"white space is no base", {at(span("a b", 10, 0), {10, 15, 20}), at(span(acute, 16, 0), {16})}, "a b" + acute},
      {"wrong glyph count is no base", {at(span(alpha + beta, 10, 0), {10}), span(acute, 16, 0)}, alpha + beta + acute},
  };
  for (const auto& c : cases) {
    auto a = assemble(c.spans);
    std::string got;
    for (const auto& i : a.inlines) got += i.text;
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(LineAssembly, RightmostBaseWins) {
  // Two overlapping candidates both hold the mark; the one whose base
  // character starts further right takes it.
  const std::string acute = "\xcc\x81";
  // Alpha covers 10 to 15 and beta 12 to 17, so the mark at 13 lies in both; beta starts further
  // right.
  auto a = assemble({at(span("\xce\xb1", 10, 0), {10}), at(span("\xce\xb2", 12, 0), {12}), at(span(acute, 13, 0), {13})});
  std::string got;
  for (const auto& i : a.inlines) got += i.text;
  EXPECT_EQ(got, "\xce\xb1\xce\xb2" + acute);
}

// Sizes are weighed by characters, not by spans: eight at 12 beat five at 10, and three at 8 beat
// two at 10 and one at 12. Near sizes such as 10.1 and 10.2 are counted together, yet the answer
// is a size that a span really has.
TEST(LineAssembly, DominantSize) {
  struct Case {
    const char* what;
    std::vector<text::TextSpan> spans;
    // The group size passed in, then the expected result; they differ in several cases to show
    // that text outweighs the fallback.
    float size, want;
  } cases[] = {
      {"small capitals", {span("EIGHTCAP", 0, 0, 12), span("ABC", 60, 0, 9.6f)}, 12, 12},
      {"most characters", {span("Mixedcas", 0, 0, 12), span("Words", 60, 0, 10)}, 12, 12},
      {"tie goes to the smaller", {span("abc", 0, 0, 12), span("def", 60, 0, 10)}, 12, 10},
      {"one key keeps the exact size", {span("abc", 0, 0, 10.1f), span("d", 60, 0, 10.2f)}, 10.2f, 10.1f},
      {"blank spans do not count", {span("   ", 0, 0, 30), span("word", 60, 0, 9)}, 30, 9},
      {"no text gives the group size", {span(" ", 0, 0, 30)}, 30, 30},
      {"three keys, capitals", {span("AAA", 0, 0, 8), span("BB", 30, 0, 10), span("C", 60, 0, 12)}, 12, 8},
  };
  for (const auto& c : cases) EXPECT_EQ(assemble(c.spans, c.size).dominant_size, c.want) << c.what;
}

// Empty text is not marks, and one base letter is enough to refuse a string. Among the Arabic
// presentation forms U+FE70 is a mark standing alone, while U+FE71 carries it on a tatweel and so
// has a base.
TEST(LineAssembly, MarksOnly) {
  EXPECT_TRUE(marks_only("\xcc\x81\xd9\x8e"));
  EXPECT_TRUE(marks_only("\xef\xb9\xb0"));    // U+FE70 (even)
  EXPECT_FALSE(marks_only("\xef\xb9\xb1"));   // U+FE71 (odd)
  EXPECT_TRUE(marks_only("\xef\xb1\x9e"));    // U+FC5E
  EXPECT_FALSE(marks_only(""));
  EXPECT_FALSE(marks_only("a\xcc\x81"));
}

// "late" shares the baseline of "first", but "second" has come between them, so it opens a third
// line instead of going back to the first. Tagged order thus outranks geometry.
TEST(LineAssembly, TaggedLinesFollowTheGivenOrder) {
  std::vector<text::TextSpan> spans{span("first", 0, 700), span("second", 0, 688), span("late", 100, 700)};
  auto refs = span_refs(spans);
  auto lines = tagged_lines(refs, 0.5f);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].inlines, (std::vector<Inline>{plain("late")}));
  EXPECT_EQ(lines[0].baseline, 700.0f);
  EXPECT_EQ(lines[0].x1, 25.0f);
}

// Letters that one code decodes to share one glyph position and come in
// reading order; only letters with positions of their own are in drawing
// order and turned around.
TEST(LineAssembly, LettersOfOneGlyphKeepTheirOrder) {
  const std::string alef = "\xd7\x90", bet = "\xd7\x91", gimel = "\xd7\x92", dalet = "\xd7\x93";
  const std::string point = "\xd6\xb8";  // qamats, a mark
  struct Case {
    const char* what;
    text::TextSpan s;
    std::string want;
  };
  // Reversal works on glyph positions, not on letters: dalet at 10 and a pair sharing 15 swap
  // places, while the pair keeps its inner order. Equal positions count as one glyph only if the
  // span has width; when it also ends at 10 the positions tell nothing, and the letters are turned
  // around as drawn.
  const std::vector<Case> cases{
      {"own positions: drawing order", at(span(gimel + bet + alef, 10, 0), {10, 15, 20}), alef + bet + gimel},
      {"one position: reading order", at(span(alef + bet + gimel, 10, 0), {10, 10, 10}), alef + bet + gimel},
      {"a mark inside stays", at(span(alef + point + bet, 10, 0), {10, 10, 10}), alef + point + bet},
      {"two words of one glyph", at(span(alef + bet + " " + gimel + dalet, 10, 0), {10, 10, 10, 10, 10}),
       alef + bet + " " + gimel + dalet},
      {"one glyph among drawn ones", at(span(dalet + alef + bet, 10, 0), {10, 15, 15}), alef + bet + dalet},
      {"no advance: drawing order", ends_at(at(span(gimel + bet + alef, 10, 0), {10, 10, 10}), 10),
       alef + bet + gimel},
      {"a single letter of one glyph", at(span(bet + alef + point, 10, 0), {10, 15, 15}), alef + point + bet},
  };
  for (const auto& c : cases) {
    auto a = assemble({c.s});
    EXPECT_EQ(a.inlines, (std::vector<Inline>{plain(c.want)})) << c.what;
  }
  // The Latin letter the same code maps to stays with its own text.
  std::vector<text::TextSpan> line{at(span(alef + bet + " h", 10, 0), {10, 10, 10, 10}), span("abibi", 12, 0)};
  // Closes the gap: the first span's four characters run from 10 to 30, so the second must start
  // at 30 for "h" and "abibi" to join without a word space.
  line[1].x = line[0].end_x;
  auto a = assemble(line);
  EXPECT_EQ(line_text(a.inlines), alef + bet + " habibi");
}
