// The extraction executor's graphics state, fill colours, text state and
// positioning, the dispatch of every operator, and the frame stack with its
// failure rollback.

#include <gtest/gtest.h>

#include <cmath>

#include "exec_test_util.h"

namespace quorvel::text::extract {
namespace {

using core::Matrix;
using core::Object;
using test::arr;
using test::dict;
using test::MemSource;
using test::nm;
using test::run_probe;
using test::Shown;

// The source here is local and empty, so resources passed in must hold direct objects; a reference
// in them would find nothing. Tests that need references call run_probe with a source of their
// own. The snapshots returned are copies and outlive the executor.
std::vector<Shown> probe(std::string_view content, core::Dict resources = {}) {
  MemSource src;
  return run_probe(src, content, std::move(resources));
}

// The state at the one string (x) the content shows.
Shown at_x(std::string_view content, core::Dict resources = {}) {
  // Other strings, such as the (a) some cases show on the way, are passed over, and the first (x)
  // wins.
  auto shown = probe(content, std::move(resources));
  for (auto& s : shown) {
    if (s.text == "x") return s;
  }
  // The failure is recorded without stopping the test: the caller goes on to compare a default
  // snapshot, and the later cases of its table still run.
  ADD_FAILURE() << "no (x) shown in " << content;
  return {};
}

TEST(ExecutorState, SaveRestore) {
  // Widths as the content runs: 2 is saved, 3 is set and saved, 4 is set. The first Q brings back
  // 3 for (b), the next brings back 2 for (c). The two further Q find an empty stack, so (d) still
  // has 2.
  auto s = probe("2 w (a) Tj q 3 w q 4 w Q (b) Tj Q (c) Tj Q Q (d) Tj");
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].gstate.line_width, 2.0f);
  EXPECT_EQ(s[1].gstate.line_width, 3.0f);  // the second q's state
  EXPECT_EQ(s[2].gstate.line_width, 2.0f);
  EXPECT_EQ(s[3].gstate.line_width, 2.0f);  // Q with nothing saved changes nothing
  // The font and its name are part of the saved state; text matrices are not.
  auto f = probe("/F1 10 Tf BT 5 6 Td q /F2 20 Tf 1 2 Td Q (x) Tj");
  ASSERT_EQ(f.size(), 1u);
  // The resources are empty, so both names select the fallback font. It is the recorded name and
  // the size that show Q went back to the first Tf.
  EXPECT_EQ(f[0].gstate.font_resource, "F1");
  EXPECT_EQ(f[0].gstate.font_size, 10.0f);
  // The second Td adds to the first, 5 + 1 and 6 + 2, and Q leaves the sum in place.
  EXPECT_EQ(f[0].text_matrix, (Matrix{1, 0, 0, 1, 6, 8}));
}

TEST(ExecutorState, ConcatAndLineWidth) {
  // The new matrix applies before the current one, so the order of cm operators matters: a shift
  // of 10 20 after a scale by 2 lands at 20 40, while the same shift before the scale stays 10 20.
  // A number too large for a float makes the whole cm a no-op, and even the valid 10 beside it is
  // dropped. A negative width is ignored and keeps the default 1, while 0, also written as -0, is
  // a valid width and replaces the 2.5.
  struct Case {
    const char* content;
    Matrix ctm;
    float width;
  } cases[] = {
      {"1 0 0 1 10 20 cm 2 0 0 2 0 0 cm (x) Tj", {2, 0, 0, 2, 10, 20}, 1},
      {"2 0 0 2 0 0 cm 1 0 0 1 10 20 cm (x) Tj", {2, 0, 0, 2, 20, 40}, 1},
      {"2 0 0 2 0 0 cm 1 0 0 1 10 1000000000000000000000000000000000000000 cm (x) Tj", {2, 0, 0, 2, 0, 0}, 1},
      {"-1 w (x) Tj", {}, 1},
      {"0 w (x) Tj", {}, 0},
      {"2.5 w -0 w (x) Tj", {}, 0},
  };
  for (const Case& c : cases) {
    Shown s = at_x(c.content);
    EXPECT_EQ(s.gstate.ctm, c.ctm) << c.content;
    EXPECT_EQ(s.gstate.line_width, c.width) << c.content;
  }
}

TEST(ExecutorState, ExtGStateLineWidth) {
  MemSource src;
  // A stream can stand in for the graphics state dictionary: its own dictionary is read, which
  // gives /S the width 6.
  src.put(7, test::stream_obj("", dict({{"LW", 6}})));
  src.put(8, Object(4.5));
  core::Dict resources = dict({{"ExtGState", Object(dict({{"A", Object(dict({{"LW", 3}}))},
                                                          {"Neg", Object(dict({{"LW", -1}}))},
                                                          {"Name", Object(dict({{"LW", nm("x")}}))},
                                                          {"None", Object(dict({}))},
                                                          {"S", test::ref(7)},
                                                          {"R", Object(dict({{"LW", test::ref(8)}}))},
                                                          {"Num", Object(5)}}))}});
  struct Case {
    const char* gs;
    float width;
  } cases[] = {{"/A", 3}, {"/Neg", 2}, {"/Name", 2}, {"/None", 2}, {"/Missing", 2}, {"/S", 6}, {"/R", 4.5f}, {"/Num", 2}};
  for (const Case& c : cases) {
    // The leading 2 w separates the outcomes: a result of 2 means gs left the width alone, whereas
    // the default of 1 would mean it had been reset.
    std::string content = std::string("2 w ") + c.gs + " gs (x) Tj";
    auto shown = run_probe(src, content, resources);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].gstate.line_width, c.width) << c.gs;
  }
}

TEST(ExecutorState, FillColours) {
  using Rgb = text::Rgb;
  // An empty fill means the colour is not known, which is different from black. Selecting
  // /Pattern, naming a pattern in scn or giving two components leads there. Selecting a device
  // space again sets black, so the red of 1 0 0 rg does not survive the cs after it.
  struct Case {
    const char* content;
    std::optional<Rgb> fill;
  } cases[] = {
      {"(x) Tj", Rgb{0, 0, 0}},
      {"1.5 g (x) Tj", Rgb{1, 1, 1}},
      {"-0.2 g (x) Tj", Rgb{0, 0, 0}},
      {"0.5 1000000000000000000000000000000000000000 2 rg (x) Tj", Rgb{0.5f, 0, 1}},
      {"0 0 0 1 k (x) Tj", Rgb{0, 0, 0}},
      {"0 0 0 0 k (x) Tj", Rgb{1, 1, 1}},
      {"1 0 0 0 k (x) Tj", Rgb{0, 1, 1}},
      {"0.5 0 0 0.5 k (x) Tj", Rgb{0.25f, 0.5f, 0.5f}},
      {"/Pattern cs (x) Tj", std::nullopt},
      {"/Pattern cs /P0 scn (x) Tj", std::nullopt},
      {"1 0 0 rg /DeviceRGB cs (x) Tj", Rgb{0, 0, 0}},
      {"/Pattern cs /DeviceGray cs (x) Tj", Rgb{0, 0, 0}},
      {"0.5 0.5 sc (x) Tj", std::nullopt},
      {"0.25 sc (x) Tj", Rgb{0.25f, 0.25f, 0.25f}},
      {"0.1 0.2 0.3 scn (x) Tj", Rgb{0.1f, 0.2f, 0.3f}},
      {"0.5 0.5 /P1 scn (x) Tj", std::nullopt},
      {"1 0 0 RG 0 0 1 1 K 1 G /DeviceRGB CS 1 SC 1 SCN (x) Tj", Rgb{0, 0, 0}},  // stroking colours are ignored
      {"/CS0 cs 1 sc (x) Tj", Rgb{1, 1, 1}},  // no colour spaces known: by the operand count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(at_x(c.content).gstate.fill, c.fill) << c.content;
  }
}

TEST(ExecutorState, ComponentsColor) {
  using Rgb = text::Rgb;
  // The number of components picks the model: one is grey, three RGB, four CMYK, and none, two or
  // five give no colour. Values are clamped to 0..1, but NaN and infinity become 0, so infinity
  // gives black where 1.5 gives white. For CMYK each channel is (1 - ink) x (1 - black): 0.5 0 0
  // 0.5 gives red 0.5 x 0.5 = 0.25 and 1 x 0.5 = 0.5 for the other two.
  struct Case {
    std::vector<float> in;
    std::optional<Rgb> out;
  } cases[] = {
      {{0.25f}, Rgb{0.25f, 0.25f, 0.25f}},
      {{1.5f}, Rgb{1, 1, 1}},
      {{-3}, Rgb{0, 0, 0}},
      {{2, -1, NAN}, Rgb{1, 0, 0}},
      {{0, 0, 0, 1}, Rgb{0, 0, 0}},
      {{1, 0, 0, 0}, Rgb{0, 1, 1}},
      {{0, 0, 0, NAN}, Rgb{1, 1, 1}},
      {{0.5f, 0, 0, 0.5f}, Rgb{0.25f, 0.5f, 0.5f}},
      {{INFINITY}, Rgb{0, 0, 0}},
      {{}, std::nullopt},
      {{1, 1}, std::nullopt},
      {{1, 1, 1, 1, 1}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(components_color(c.in), c.out) << c.in.size();
}

TEST(ExecutorState, TextPositioning) {
  // The probe's show never advances the text matrix, so only the positioning operators move it and
  // both matrices agree in each case. TD also stores its offset as leading: 0 -14 TD moves to -14
  // and T* goes on to -28. Leading is measured in the scaled space of Tm: with a scale of 2, 10 TL
  // moves 20, from 100 to 80. A Tm with a number too large for a float is ignored as a whole.
  struct Case {
    const char* content;
    Matrix tm;
    Matrix lm;
  } cases[] = {
      {"BT 10 20 Td 5 0 Td (x) Tj", {1, 0, 0, 1, 15, 20}, {1, 0, 0, 1, 15, 20}},
      {"BT 0 -14 TD T* (x) Tj", {1, 0, 0, 1, 0, -28}, {1, 0, 0, 1, 0, -28}},
      {"BT 2 0 0 2 100 100 Tm 10 TL T* (x) Tj", {2, 0, 0, 2, 100, 80}, {2, 0, 0, 2, 100, 80}},
      {"BT 1 0 0 1 5 5 Tm 2 0 0 2 1000000000000000000000000000000000000000 0 Tm (x) Tj", {1, 0, 0, 1, 5, 5}, {1, 0, 0, 1, 5, 5}},
      {"BT 3 0 0 3 0 0 Tm 10 TL T* (x) Tj", {3, 0, 0, 3, 0, -30}, {3, 0, 0, 3, 0, -30}},
      {"BT 5 5 Td ET (x) Tj", {1, 0, 0, 1, 5, 5}, {1, 0, 0, 1, 5, 5}},  // ET keeps the matrices
      {"BT 5 5 Td ET BT (x) Tj", {}, {}},
      {"12 TL BT (a) ' (x) Tj", {1, 0, 0, 1, 0, -12}, {1, 0, 0, 1, 0, -12}},
      {"BT 0 0 Td 1 0 0 1 -1000000000000000000000000000000000000000 0 Tm (x) Tj", {}, {}},
  };
  for (const Case& c : cases) {
    Shown s = at_x(c.content);
    EXPECT_EQ(s.text_matrix, c.tm) << c.content;
    EXPECT_EQ(s.line_matrix, c.lm) << c.content;
  }
  // The leading TD sets, and the spacing the double-quote operator sets, stay.
  Shown q = at_x("BT 0 -14 TD 12 TL 3 4 (a) \" (x) Tj");
  // TD set the leading to 14, and 12 TL replaced it before the double-quote operator used it. That
  // operator takes word spacing first, then character spacing, and moves to the next line before
  // it shows: -14 - 12 = -26.
  EXPECT_EQ(q.gstate.leading, 12.0f);
  EXPECT_EQ(q.gstate.word_spacing, 3.0f);
  EXPECT_EQ(q.gstate.char_spacing, 4.0f);
  EXPECT_EQ(q.text_matrix, (Matrix{1, 0, 0, 1, 0, -26}));
}

TEST(ExecutorState, TextStateStoredUnchanged) {
  // Unlike the matrix operators, these keep odd values as given: a negative size, a zero scaling,
  // even an infinite character spacing. Code that reads this state has to cope with them.
  Shown s = at_x("/F1 -5 Tf 0 Tz 1000000000000000000000000000000000000000 Tc 7 Tr 2 Ts (x) Tj");
  EXPECT_EQ(s.gstate.font_size, -5.0f);
  EXPECT_EQ(s.gstate.horizontal_scaling, 0.0f);
  EXPECT_TRUE(std::isinf(s.gstate.char_spacing));
  EXPECT_EQ(s.gstate.render_mode, 7);
  EXPECT_EQ(s.gstate.rise, 2.0f);
  // Tz is given in percent and stored as a factor, 50 / 100 = 0.5.
  EXPECT_EQ(at_x("50 Tz (x) Tj").gstate.horizontal_scaling, 0.5f);
}

TEST(ExecutorState, AdjustedNumbers) {
  // Horizontal: (n / -1000) x size x scaling along x; text matrix only.
  auto h = probe("/F1 12 Tf 50 Tz BT 10 TL [(A) -1000 (B) 0 (C)] TJ T* (D) Tj");
  ASSERT_EQ(h.size(), 4u);
  // (-1000 / -1000) x 12 x 0.5 = 6. The 0 before (C) then adds nothing.
  EXPECT_EQ(h[1].text_matrix, (Matrix{1, 0, 0, 1, 6, 0}));
  EXPECT_EQ(h[2].text_matrix, (Matrix{1, 0, 0, 1, 6, 0}));
  EXPECT_EQ(h[3].text_matrix, (Matrix{1, 0, 0, 1, 0, -10}));  // T* starts from the line start
  // A huge number moves nothing.
  auto inf = probe("/F1 100000000000000000000000000000000000000 Tf BT [(A) -100000000000000000000000000000000000000 (B)] TJ");
  // Offset times size overflows to infinity, and such a step is dropped, so (B) stays at the
  // origin.
  EXPECT_EQ(inf[1].text_matrix, Matrix{});
  // Vertical font: along y, unscaled.
  MemSource src;
  // Identity-V makes the font vertical. The font is a direct object in the resources, so the
  // source can stay empty.
  core::Dict font = dict({{"Subtype", nm("Type0")}, {"Encoding", nm("Identity-V")}});
  core::Dict res = dict({{"Font", Object(dict({{"V", Object(font)}}))}});
  auto v = run_probe(src, "/V 12 Tf 50 Tz BT [(A) -1000 (B)] TJ", res);
  ASSERT_EQ(v.size(), 2u);
  // The step is the full 12, not 6, because the 50 Tz scales horizontal movement only.
  EXPECT_EQ(v[1].text_matrix, (Matrix{1, 0, 0, 1, 0, 12}));
}

// Every operator through the dispatch: the ones extraction does not keep
// change nothing at all.
TEST(ExecutorState, EveryOperatorDispatched) {
  const char* all =
      "q Q 1 0 0 1 0 0 cm 1 w 1 J 1 j 4 M [2] 0 d /Perceptual ri 1 i /G0 gs 0 0 m 1 1 l 1 2 3 4 5 6 c "
      "1 2 3 4 v 1 2 3 4 y h 0 0 10 10 re S s f F f* B B* b b* n W W* /DeviceRGB CS /DeviceRGB cs 1 SC 1 SCN "
      "0 sc 0 scn 0 G 0 g 0 0 0 RG 0 0 0 rg 0 0 0 1 K 0 0 0 1 k BT ET 0 Tc 0 Tw 100 Tz 0 TL /F1 1 Tf 0 0 d0 "
      "0 0 0 0 1 1 d1 0 Tr 0 Ts 0 0 Td 0 0 TD 1 0 0 1 0 0 Tm T* (a) Tj [(b)] TJ (c) ' 0 0 (d) \" /X Do "
      "BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI /Sh sh /T MP /T /P DP /T BMC /T <<>> BDC EMC BX EX";
  MemSource src;
  text::extract::ExtractReport report;
  auto shown = run_probe(src, all, {}, {}, &report);
  // One string each from Tj, TJ and the two quote operators.
  ASSERT_EQ(shown.size(), 4u);
  // Only the Do of a name the resources lack leaves a trace.
  EXPECT_EQ(report.skipped, (std::vector<SkippedText>{{cause::MissingResource{}, SkippedKind::XObject}}));

  // Each operator gets a run of its own against this untouched state, so that no later operator
  // can hide or undo a change.
  Shown before = at_x("(x) Tj");
  for (const char* ignored : {"1 J", "1 j", "4 M", "[2] 1 d", "/Sat ri", "3 i", "W", "W*", "/DeviceRGB CS", "1 0 0 RG",
                              "1 G", "0 0 0 1 K", "1 SC", "1 SCN", "/Sh sh", "/T MP", "/T /P DP", "BX", "EX", "ET",
                              "0 0 d0", "0 0 0 0 1 1 d1"}) {
    Shown after = at_x(std::string(ignored) + " (x) Tj");
    EXPECT_EQ(after.gstate.line_width, before.gstate.line_width) << ignored;
    EXPECT_EQ(after.gstate.fill, before.gstate.fill) << ignored;
    EXPECT_EQ(after.gstate.ctm, before.gstate.ctm) << ignored;
    EXPECT_EQ(after.text_matrix, before.text_matrix) << ignored;
  }
}

// A frame entered as "Do" enters it: it runs on top, sees a copy of the
// state, and when it fails to read its outputs are withdrawn, the report
// says so and the page frame resumes with its own state.
TEST(ExecutorFrames, FormFailureRollsBack) {
  MemSource src;
  test::Probe p(src, {}, {});
  // These unclosed array openings make the content unreadable only after the strings ahead of them
  // are shown, so the rollback has spans to withdraw.
  const std::string deep(200, '[');
  p.on_show = [&](test::Probe& self, Frame& frame, const std::string& s) {
    // The form's own strings come through this callback too. Without the check each of them would
    // enter the form again, without end.
    if (s != "enter") return;
    GState gs = frame.gstate;
    gs.line_width = 9;
    // The probe adds the span of (enter) before it calls back, so the lengths taken here include
    // it. That is why the rollback removes f1 and f2 but keeps "enter".
    self.enter_form(Frame::make(core::Bytes::copy_of(core::as_bytes("(f1) Tj (f2) Tj " + deep)), frame.resources, gs,
                                frame.depth + 1, self.output_lengths(), std::nullopt));
  };
  p.run(test::frame_of("3 w (before) Tj (enter) Tj (after) Tj"));
  std::vector<std::string> texts;
  for (auto& s : p.spans) texts.push_back(s.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"before", "enter", "after"}));
  ASSERT_EQ(p.report.skipped.size(), 1u);
  EXPECT_EQ(p.report.skipped[0], (SkippedText{cause::SyntaxError{}, SkippedKind::FormContent}));
  // What the form showed it showed at depth 1 with its own state.
  ASSERT_EQ(p.shown.size(), 5u);
  // The probe's own list is not part of the rolled-back outputs, so f1 and f2 are still here at 2
  // and 3, although their spans are gone.
  EXPECT_EQ(p.shown[2].text, "f1");
  EXPECT_EQ(p.shown[2].depth, 1u);
  EXPECT_EQ(p.shown[2].gstate.line_width, 9.0f);
  EXPECT_EQ(p.shown[4].text, "after");
  EXPECT_EQ(p.shown[4].depth, 0u);
  EXPECT_EQ(p.shown[4].gstate.line_width, 3.0f);

  // The same failure in the page frame leaves nothing.
  test::Probe page(src, {}, {});
  page.run(test::frame_of("(a) Tj (b) Tj " + deep));
  // frame_of passes zero for every rollback length, so the failing page withdraws all it produced,
  // while the report entry about the failure remains.
  EXPECT_TRUE(page.spans.empty());
  ASSERT_EQ(page.report.skipped.size(), 1u);
  EXPECT_EQ(page.report.skipped[0], (SkippedText{cause::SyntaxError{}, SkippedKind::PageContent}));
}

TEST(ExecutorFrames, FormStateStaysInTheForm) {
  MemSource src;
  test::Probe p(src, {}, {});
  p.on_show = [&](test::Probe& self, Frame& frame, const std::string& s) {
    if (s != "enter") return;
    // The form starts from the page's state, with width 3. Its first Q has nothing of its own to
    // restore, and its three q are left open when it ends.
    self.enter_form(Frame::make(core::Bytes::copy_of(core::as_bytes("Q q q q 5 w 2 0 0 2 0 0 cm BT 9 9 Td (in) Tj")),
                                frame.resources, frame.gstate, frame.depth + 1, self.output_lengths(), std::nullopt));
  };
  p.run(test::frame_of("q 3 w BT 1 1 Td (enter) Tj (after) Tj Q (end) Tj"));
  ASSERT_EQ(p.shown.size(), 4u);
  EXPECT_EQ(p.shown[1].text, "in");
  EXPECT_EQ(p.shown[1].gstate.line_width, 5.0f);
  EXPECT_EQ(p.shown[1].text_matrix, (Matrix{1, 0, 0, 1, 9, 9}));  // the form's own text matrices
  EXPECT_EQ(p.shown[2].gstate.line_width, 3.0f);                   // its Q did not reach the page's q
  EXPECT_EQ(p.shown[2].gstate.ctm, Matrix{});
  EXPECT_EQ(p.shown[2].text_matrix, (Matrix{1, 0, 0, 1, 1, 1}));
  // The page's Q must pop the page's own q and bring back the default 1. Had the form's open q
  // stayed on a shared stack, it would pop one of those and give 3.
  EXPECT_EQ(p.shown[3].gstate.line_width, 1.0f);
}

}  // namespace
}  // namespace quorvel::text::extract
