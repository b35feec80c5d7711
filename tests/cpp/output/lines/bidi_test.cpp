// Right-to-left reordering against expectations worked out by hand from the
// rules of UAX #9 (not from ICU): drawing-order text in, reading order out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/lines/assemble.h"
#include "output/lines/bidi.h"
#include "output/span_fixture.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
// Hebrew alef to he, Arabic alef, beh, teh, the dagesh point and a kasra.
const std::string A = "\u05d0", B = "\u05d1", G = "\u05d2", D = "\u05d3", H = "\u05d4";
const std::string AA = "\u0627", AB = "\u0628", AT = "\u062a", DAGESH = "\u05bc", KASRA = "\u0650";

std::string joined(const std::vector<Inline>& in) {
  std::string out;
  for (const auto& i : in) out += i.text;
  return out;
}
}  // namespace

TEST(Bidi, PlainLines) {
  struct Case {
    const char* what;
    std::string drawn, reading;
  } cases[] = {
      {"hebrew word", G + B + A, A + B + G},
      {"latin then hebrew: level 0", "hello " + G + B + A, "hello " + A + B + G},
      {"equal counts give level 0", "ab " + G + B, "ab " + B + G},
      {"digits before hebrew", "123 " + G + B + A, A + B + G + " 123"},
      {"latin word inside hebrew", G + B + A + " abc " + H + D, D + H + " abc " + A + B + G},
      {"brackets stay unmirrored", "(" + G + B + A + ")", ")" + A + B + G + "("},
      {"unpaired bracket", G + B + "(" + A, A + "(" + B + G},
      {"arabic word", AT + AB + AA, AA + AB + AT},
      {"arabic digits after letters", AT + AB + AA + " 123", "123 " + AA + AB + AT},
      {"point stays behind its letter", G + B + DAGESH + A, A + B + DAGESH + G},
      {"arabic vowel", AB + KASRA + AA, AA + AB + KASRA},
      {"paragraph separator stays inside", G + B + "\u2029" + A, A + "\u2029" + B + G},
      {"override", "\u202e" "abc" "\u202c " + G, G + " " "\u202c" "cba" "\u202e"},
  };
  for (const auto& c : cases) {
    auto out = reorder_inlines({plain(c.drawn)}, {});
    EXPECT_EQ(joined(out), c.reading) << c.what;
  }
}

TEST(Bidi, LogicalStretchesMoveWhole) {
  // The middle span came from ActualText: already in reading order.
  std::string text = G + D + H + A;
  std::vector<LogicalText> logical{{G.size(), G.size() + D.size() + H.size(), 0}};
  EXPECT_EQ(joined(reorder_inlines({plain(text)}, logical)), A + D + H + G);
  // A logical stretch of Latin letters is one L unit; its letters still
  // count for the paragraph level (three R against two L: level 1).
  std::string mixed = G + B + "xy" + A;
  std::vector<LogicalText> latin{{G.size() + B.size(), G.size() + B.size() + 2, 0}};
  EXPECT_EQ(joined(reorder_inlines({plain(mixed)}, latin)), A + "xy" + B + G);
  // Three L against three R: level 0, the Hebrew runs turn on their own.
  std::string tie = G + B + "xyz" + A;
  std::vector<LogicalText> tied{{G.size() + B.size(), G.size() + B.size() + 3, 0}};
  EXPECT_EQ(joined(reorder_inlines({plain(tie)}, tied)), B + G + "xyz" + A);
}

TEST(Bidi, StyleRunsRebuilt) {
  struct Case {
    const char* what;
    std::vector<Inline> in, want;
  } cases[] = {
      {"alternating styles", {plain(G), bold(B), plain(A)}, {plain(A), bold(B), plain(G)}},
      {"equal styles merge across sources", {plain(G), plain(B)}, {plain(B + G)}},
      {"point opening an inline is a unit of its own",
       {plain(G + B), bold(DAGESH + A)},
       {bold(A + DAGESH), plain(B + G)}},
  };
  for (const auto& c : cases) EXPECT_EQ(reorder_inlines(c.in, {}), c.want) << c.what;
}

TEST(Bidi, AssemblyHandsOnlyRightToLeftLines) {
  // A line of drawn spans: Hebrew comes out in reading order; a logical span
  // inside keeps its order; Greek and Cyrillic lines are left alone.
  std::vector<text::TextSpan> spans{span(G + B, 10, 0), span(A, 22, 0)};
  spans[0].glyph_x.clear();
  spans[1].glyph_x.clear();
  auto refs = span_refs(spans);
  EXPECT_EQ(joined(assemble_line(refs, 0, 10).inlines), A + " " + B + G);
  text::TextSpan actual = span(D + H, 10, 0);
  actual.logical = true;
  std::vector<text::TextSpan> with_logical{actual, span(A, 20, 0)};
  auto refs2 = span_refs(with_logical);
  EXPECT_EQ(joined(assemble_line(refs2, 0, 10).inlines), A + D + H);
  std::vector<text::TextSpan> greek{span("\u03b3\u03b2\u03b1 \u0436", 10, 0)};
  auto refs3 = span_refs(greek);
  EXPECT_EQ(joined(assemble_line(refs3, 0, 10).inlines), "\u03b3\u03b2\u03b1 \u0436");
}
