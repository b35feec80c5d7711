// Span emission: the worked values of origin, advance, rotation, size, box
// and metrics, codes of composite fonts, glyph positions, render modes,
// and the marked-content facts applied to spans.

#include <gtest/gtest.h>

#include "exec_test_util.h"
#include "text/glyph_x.h"

namespace quorvel::text::extract {
namespace {

using core::Object;
using test::arr;
using test::dict;
using test::MemSource;
using test::nm;

// Runs content with the fallback font (no Tf) unless resources give fonts.
std::vector<TextSpan> run(std::string_view content, core::Dict resources = {}, Marker marker = Marker::Ignored,
                          std::optional<uint32_t> struct_parents = std::nullopt,
                          std::vector<std::optional<core::structure::MarkedContentId>>* ids = nullptr) {
  test::Executed out = test::execute(content, std::move(resources), marker, struct_parents);
  // Handed out on request; the entries line up with the spans, with nullopt for a span that has no
  // marked-content id.
  if (ids) *ids = std::move(out.ids);
  return std::move(out.spans);
}

// The fallback font at size 12 under the name F.
constexpr const char* kSize12 = "/F 12 Tf ";

TEST(Emit, WorkedValues) {
  auto s = run(std::string(kSize12) + "(AB) Tj");
  ASSERT_EQ(s.size(), 1u);
  const TextSpan& a = s[0];
  EXPECT_EQ(a.text, "AB");
  EXPECT_EQ(a.x, 0.0f);
  EXPECT_EQ(a.y, 0.0f);
  // The fallback font advances 500 thousandths per glyph: 2 * 0.5 * 12 = 12. Ascent and descent
  // are 0.8 and -0.2 of the size, which gives 9.6 and -2.4.
  EXPECT_EQ(a.end_x, 12.0f);
  EXPECT_EQ(a.end_y, 0.0f);
  EXPECT_EQ(a.rotation, 0);
  EXPECT_EQ(a.size, 12.0f);
  EXPECT_FLOAT_EQ(a.ascent, 9.6f);
  EXPECT_FLOAT_EQ(a.descent, -2.4f);
  EXPECT_FLOAT_EQ(a.bbox.y0, -2.4f);
  EXPECT_FLOAT_EQ(a.bbox.y1, 9.6f);
  EXPECT_EQ(a.bbox.x0, 0.0f);
  EXPECT_EQ(a.bbox.x1, 12.0f);
  EXPECT_TRUE(a.glyph_x.empty());
  EXPECT_EQ(a.font, "F");
  EXPECT_EQ(a.font_name, "");
  EXPECT_EQ(a.color, (Rgb{0, 0, 0}));
  EXPECT_EQ(a.bbox.y1 - a.y, a.ascent);

  // Expected origin, end and rotation for a change of text state or matrix. Word spacing adds 2 to
  // three glyphs of 6, giving 20, and 50 percent scaling halves 12 to 6. Rotation snaps to the
  // nearest quarter turn: the direction (0.8, 0.6) is about 37 degrees and gives 0, while (0.6,
  // 0.8) is about 53 and gives 90.
  struct Case {
    const char* content;
    float x, y, end_x, end_y;
    int32_t rotation;
  } cases[] = {
      {"2 Tw (A B) Tj", 0, 0, 20, 0, 0},
      {"50 Tz (AB) Tj", 0, 0, 6, 0, 0},
      {"3 Ts (AB) Tj", 0, 3, 12, 3, 0},
      {"BT -1 0 0 -1 100 100 Tm (AB) Tj", 100, 100, 88, 100, 180},
      {"0 1 -1 0 0 0 cm (AB) Tj", 0, 0, 0, 12, 90},
      {"0 -1 1 0 0 0 cm (AB) Tj", 0, 0, 0, -12, 270},
      {"BT 0.8 0.6 -0.6 0.8 0 0 Tm (AB) Tj", 0, 0, 9.6f, 7.2f, 0},
      {"BT 0.6 0.8 -0.8 0.6 0 0 Tm (AB) Tj", 0, 0, 7.2f, 9.6f, 90},
      {"BT 0.7071068 -0.7071068 0.7071068 0.7071068 0 0 Tm (AB) Tj", 0, 0, 8.485282f, -8.485282f, 0},  // a tie: 0
  };
  for (const Case& c : cases) {
    auto v = run(std::string(kSize12) + c.content);
    ASSERT_EQ(v.size(), 1u) << c.content;
    EXPECT_FLOAT_EQ(v[0].x, c.x) << c.content;
    EXPECT_FLOAT_EQ(v[0].y, c.y) << c.content;
    EXPECT_FLOAT_EQ(v[0].end_x, c.end_x) << c.content;
    EXPECT_FLOAT_EQ(v[0].end_y, c.end_y) << c.content;
    EXPECT_EQ(v[0].rotation, c.rotation) << c.content;
    // The size stays 12 because these matrices just rotate and horizontal scaling does not count
    // towards it. The tolerance allows for the rounded 0.7071068.
    EXPECT_NEAR(v[0].size, 12.0f, 1e-4) << c.content;
  }
  auto rise = run(std::string(kSize12) + "3 Ts (AB) Tj");
  // A rise of 3 lifts both edges of the box: -2.4 becomes 0.6 and 9.6 becomes 12.6.
  EXPECT_FLOAT_EQ(rise[0].bbox.y0, 0.6f);
  EXPECT_FLOAT_EQ(rise[0].bbox.y1, 12.6f);
  EXPECT_EQ(rise[0].rise, 3.0f);
  auto q = run(std::string(kSize12) + "0 1 -1 0 0 0 cm (AB) Tj");
  // After a quarter turn the glyphs' up direction points to negative x, so the ascent of 9.6 gives
  // the left edge and the descent the right one. The ascent and descent fields keep their
  // unrotated values.
  EXPECT_FLOAT_EQ(q[0].bbox.x0, -9.6f);
  EXPECT_FLOAT_EQ(q[0].bbox.x1, 2.4f);
  EXPECT_FLOAT_EQ(q[0].bbox.y0, 0.0f);
  EXPECT_FLOAT_EQ(q[0].bbox.y1, 12.0f);
  EXPECT_FLOAT_EQ(q[0].ascent, 9.6f);
  EXPECT_FLOAT_EQ(q[0].descent, -2.4f);
  auto climb = run(std::string(kSize12) + "BT 0.8 0.6 -0.6 0.8 0 0 Tm (AB) Tj");
  // With rotation snapped to 0, the box is built on the starting baseline: it is as wide as the
  // horizontal advance, 9.6, and the climb of 7.2 does not raise its top.
  EXPECT_FLOAT_EQ(climb[0].bbox.x1, 9.6f);
  EXPECT_FLOAT_EQ(climb[0].bbox.y0, -2.4f);
  EXPECT_FLOAT_EQ(climb[0].bbox.y1, 9.6f);
}

TEST(Emit, TextMatrixAdvances) {
  MemSource src;
  Executor ex(src, {}, {});
  ex.run(test::frame_of("/F 12 Tf (AB) Tj (C) Tj"));
  ASSERT_EQ(ex.spans.size(), 2u);
  // The second string starts where the first ended, 12, and adds one glyph of 6.
  EXPECT_EQ(ex.spans[1].x, 12.0f);
  EXPECT_EQ(ex.spans[1].end_x, 18.0f);
  // TJ strings are spans of their own.
  auto tj = run(std::string(kSize12) + "[(Hel) -20 (lo)] TJ");
  ASSERT_EQ(tj.size(), 2u);
  // Three glyphs give 18, and the adjustment of -20 thousandths is subtracted: 18 + 0.02 * 12 =
  // 18.24.
  EXPECT_FLOAT_EQ(tj[1].x, 18.24f);
  // An empty string: no span, no move.
  auto e = run(std::string(kSize12) + "() Tj (A) Tj");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].x, 0.0f);
  // A huge size advances nothing and gives size 0.
  auto big = run("/F 1000000000000000000000000000000000000000 Tf (AB) Tj (C) Tj");
  ASSERT_EQ(big.size(), 2u);
  // Both strings still produce spans, and the second starts at the same x as the first.
  EXPECT_EQ(big[0].size, 0.0f);
  EXPECT_EQ(big[1].x, 0.0f);
}

TEST(Emit, CompositeCodesAndVertical) {
  core::Dict nocmap = dict({{"Subtype", nm("Type0")}, {"Encoding", nm("Custom")},
                            {"ToUnicode", test::stream_obj("beginbfrange <0000> <FFFF> <0000> endbfrange")}});
  core::Dict vert = dict({{"Subtype", nm("Type0")}, {"Encoding", nm("Identity-V")},
                          {"ToUnicode", test::stream_obj("beginbfchar <0001> <0041> <0002> <0042> endbfchar")}});
  core::Dict res = dict({{"Font", Object(dict({{"N", Object(nocmap)}, {"V", Object(vert)}}))}});
  auto n = run("/N 10 Tf <004100427F> Tj", res);
  ASSERT_EQ(n.size(), 1u);
  // The codes are two bytes long, and the odd byte left at the end becomes a code of its own:
  // 0041, 0042, 7F. The range maps each code to the character of the same number.
  EXPECT_EQ(n[0].text, "AB\x7F");
  EXPECT_FLOAT_EQ(n[0].end_x, 30.0f);  // three codes at the default width 1000
  auto v = run("/V 10 Tf <00010002> Tj", res);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_TRUE(v[0].vertical);
  // Each code moves down by the full size, 2 * -10 = -20. The box is centred on the writing line,
  // 5 to either side, and the descent covers the whole run.
  EXPECT_FLOAT_EQ(v[0].end_y, -20.0f);
  EXPECT_FLOAT_EQ(v[0].bbox.x0, -5.0f);
  EXPECT_FLOAT_EQ(v[0].bbox.x1, 5.0f);
  EXPECT_FLOAT_EQ(v[0].bbox.y0, -20.0f);
  EXPECT_FLOAT_EQ(v[0].bbox.y1, 0.0f);
  EXPECT_FLOAT_EQ(v[0].ascent, 0.0f);
  EXPECT_FLOAT_EQ(v[0].descent, -20.0f);
  // Word spacing only for a one-byte code 32.
  auto ws = run("/N 10 Tf 5 Tw <0020> Tj", res);
  // The code has the value 32 but is two bytes long, so the spacing of 5 is not added and the
  // advance stays at 10.
  EXPECT_FLOAT_EQ(ws[0].end_x, 10.0f);
}

TEST(Emit, GlyphPositions) {
  core::Dict lig = dict({{"Subtype", nm("Type1")},
                         {"ToUnicode", test::stream_obj("beginbfchar <01> <006600660069> <02> <0301> <03> <> endbfchar")}});
  core::Dict res = dict({{"Font", Object(dict({{"L", Object(lig)}}))}});
  auto s = run("/L 10 Tf <41010203> Tj", res);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].text, "Affi\u0301");
  // The bytes decode to A, the three letters ffi, a combining accent and nothing. There is one
  // entry per character, so the three letters share the 5 where their glyph starts, and the accent
  // gets 10.
  EXPECT_EQ(s[0].glyph_x, (std::vector<float>{0, 5, 5, 5, 10}));  // the empty code adds none
  EXPECT_FLOAT_EQ(s[0].end_x, 20.0f);  // but it still advances
  auto plain = run("/L 10 Tf <4141> Tj", res);
  // The same font with plain letters keeps no positions; the text decides, not the font.
  EXPECT_TRUE(plain[0].glyph_x.empty());
  // Codes that all decode to nothing: no span, the position moves.
  auto none = run("/L 10 Tf <0303> Tj (A) Tj", res);
  ASSERT_EQ(none.size(), 1u);
  // Two codes at 5 units each move the position by 10, although neither gives text.
  EXPECT_FLOAT_EQ(none[0].x, 10.0f);
}

TEST(Emit, RenderModesAndColour) {
  for (int mode = 0; mode <= 7; ++mode) {
    auto s = run(std::string(kSize12) + std::to_string(mode) + " Tr (A) Tj");
    ASSERT_EQ(s.size(), 1u);
    // Modes 3 and 7 neither fill nor stroke the glyphs, so nothing is visible on the page.
    EXPECT_EQ(s[0].invisible, mode == 3 || mode == 7) << mode;
  }
  auto pat = run(std::string(kSize12) + "/Pattern cs /P scn (A) Tj");
  // A pattern has no single RGB value, so the colour is left empty rather than set to black.
  EXPECT_FALSE(pat[0].color);
  auto red = run(std::string(kSize12) + "1 0 0 rg (A) Tj");
  EXPECT_EQ(red[0].color, (Rgb{1, 0, 0}));
}

TEST(Emit, KeepsGlyphX) {
  struct Case {
    const char* text;
    bool keeps;
  } cases[] = {{"", false},        {"plain ASCII", false}, {"\u00E9\u017E", false}, {"e\u0301", true},
               {"\u20AC", true},   {"\uFB01", true},       {"\u4E2D", true},       {"abc\u0627", true},
               {"\u02FF", false}};
  // The cases put the limit between U+02FF, which keeps no positions, and U+0301, which does. One
  // character beyond it is enough, as in "abc" followed by an Arabic letter.
  for (const Case& c : cases) EXPECT_EQ(keeps_glyph_x(c.text), c.keeps) << c.text;
}

TEST(Emit, ReversedChars) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{" cba ", " abc "}, {"cba", "abc"}, {"   ", "   "}, {"a", "a"}, {"", ""}, {"\u00E9b", "b\u00E9"}};
  for (const Case& c : cases) {
    TextSpan s;
    s.text = c.in;
    reversed_chars(s);
    EXPECT_EQ(s.text, c.out) << c.in;
  }
  TextSpan g;
  g.text = " \u0301ba ";
  g.glyph_x = {0, 1, 2, 3, 4};
  // The result matches the three characters between the outer spaces. Positions move with their
  // characters, so 1, 2, 3 become 3, 2, 1 while those of the spaces stay.
  EXPECT_EQ(reversed_chars(g), 3u);
  EXPECT_EQ(g.text, " ab\u0301 ");
  EXPECT_EQ(g.glyph_x, (std::vector<float>{0, 3, 2, 1, 4}));
}

// Marked-content facts on spans, with marks pushed as the marked-content
// operators will push them.
TEST(Emit, MarkedFacts) {
  MemSource src;
  Executor::Options o;
  o.marker = Marker::Recorded;
  // Marks are pushed through a form-entry probe: each "mark" string pushes
  // the next prepared mark onto the showing frame.
  std::vector<Mark> marks(5);
  marks[0].lang = "de";
  marks[0].mcid = 2;
  marks[1].alt = "x";
  marks[1].mcid = 9;
  marks[2].actual_text = Mark::ActualText{"fi", std::nullopt};
  marks[3].reversed_chars = true;
  marks[4].hidden = true;
  // Uses the shown strings as commands: "push" and "pop" change the frame's mark stack and never
  // reach the base class, so they leave no span. Other strings are shown as usual under the marks
  // in force.
  struct Pusher : Executor {
    using Executor::Executor;
    std::vector<Mark>* marks = nullptr;
    size_t next = 0;
    void show(Frame& f, const core::ByteVec& b) override {
      std::string s(b.begin(), b.end());
      if (s == "push") {
        // There is no bounds check, so the content may push at most as many times as marks has
        // entries; here both are five.
        f.marks.push_back((*marks)[next++]);
      } else if (s == "pop") {
        f.marks.pop_back();
      } else {
        Executor::show(f, b);
      }
    }
  };
  Pusher ex(src, {}, o);
  ex.marks = &marks;
  // The trailing 4 is the frame's struct-parents number, which comes back as the first member of
  // the ids checked below.
  ex.run(Frame::make(core::Bytes::copy_of(core::as_bytes(
                         "/F 10 Tf (push) Tj (a) Tj (push) Tj (b) Tj (pop) Tj (c) Tj (push) Tj (f) Tj (i) Tj (pop) Tj "
                         "(push) Tj ( cba ) Tj (pop) Tj (push) Tj (hidden) Tj (pop) Tj (pop) Tj (out) Tj")),
                     {test::shared_dict({})}, {}, 0, {}, 4));
  std::vector<std::string> texts;
  for (auto& s : ex.spans) texts.push_back(s.text);
  // "f" and "i" are replaced by one "fi", " cba " is reversed between its spaces, and the string
  // under the hidden mark leaves no span.
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c", "fi", " abc ", "out"}));
  ASSERT_EQ(ex.spans.size(), 6u);
  EXPECT_EQ(ex.spans[0].lang, "de");
  EXPECT_FALSE(ex.spans[0].alt);
  EXPECT_EQ(ex.spans[1].lang, "de");
  EXPECT_EQ(ex.spans[1].alt, "x");
  // The alt text ended with its mark, so "c" does not inherit it from "b".
  EXPECT_FALSE(ex.spans[2].alt);
  // ActualText: one span, widened over both glyphs.
  EXPECT_TRUE(ex.spans[3].logical);
  // The replaced sequence holds two glyphs of 5 units, so its span ends 10 after the end of "c".
  EXPECT_FLOAT_EQ(ex.spans[3].end_x, ex.spans[2].end_x + 10.0f);
  EXPECT_FLOAT_EQ(ex.spans[3].bbox.x1, ex.spans[3].end_x);
  EXPECT_TRUE(ex.spans[4].logical);
  EXPECT_FALSE(ex.spans[5].lang);
  using Id = core::structure::MarkedContentId;
  // The innermost mark that has an id wins: "b" gets 9. Marks without one fall back to the outer
  // 2, and "out" comes after the last pop, so it has none.
  std::vector<std::optional<Id>> want{Id{4, 2}, Id{4, 9}, Id{4, 2}, Id{4, 2}, Id{4, 2}, std::nullopt};
  EXPECT_EQ(ex.span_ids, want);
}

TEST(Emit, EmptyActualTextDropsTheSequence) {
  MemSource src;
  struct Pusher : Executor {
    using Executor::Executor;
    void show(Frame& f, const core::ByteVec& b) override {
      std::string s(b.begin(), b.end());
      if (s == "push") {
        Mark m;
        // An empty replacement differs from an absent one: it stands for the whole sequence, so
        // both strings shown under the mark vanish.
        m.actual_text = Mark::ActualText{"", std::nullopt};
        f.marks.push_back(m);
      } else {
        Executor::show(f, b);
      }
    }
  };
  Pusher ex(src, {}, {});
  ex.run(test::frame_of("/F 10 Tf (push) Tj (a) Tj (b) Tj"));
  EXPECT_TRUE(ex.spans.empty());
}

}  // namespace
}  // namespace quorvel::text::extract
