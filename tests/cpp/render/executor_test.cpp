/*
 * Feeds short content streams to the executor and checks what they leave behind, in a frame's
 * graphics and text state, in the executor's caches or in canvas pixels. State tests keep one
 * Frame and push more operators onto it with steps(), so a check there depends on the calls before
 * it. Pixel tests run whole content and read the canvas with px. The harness matrix flips y, so
 * content near y = 10 is found near canvas row 90.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "executor_test_util.h"
#include "render_fixture.h"

using namespace quorvel;
using render::executor::Frame;
using render::executor::GState;
using test::Harness;
using test::kBlack;
using test::kRed;
using test::kWhite;
using test::px;

TEST(Executor, SaveRestoreKeepsAtMostSixtyFourStates) {
  Harness h;
  Frame f = h.frame("");
  std::string content;
  // Each state is given its own line width before it is saved, so the width restored later tells
  // which save it came from.
  for (int i = 1; i <= 70; ++i) content += std::to_string(i) + " w q ";
  h.steps(f, content + "100 w");
  // The first 64 saves are the ones kept. The six q operators after them store nothing, which is
  // why the first Q brings back width 64 and not 70.
  EXPECT_EQ(f.saved.size(), 64u);
  for (int i = 64; i >= 1; --i) {
    h.steps(f, "Q");
    EXPECT_EQ(f.gstate.line_width, float(i));
  }
  // Q with nothing saved leaves the state as it is, so the width stays at 1.
  h.steps(f, "Q Q Q Q Q Q");
  EXPECT_EQ(f.gstate.line_width, 1.0f);
}

TEST(Executor, OperandsOutsideTheirRangeLeaveTheStateAlone) {
  Harness h;
  Frame f = h.frame("");
  h.steps(f, "3 w 2 M 1 J 2 j -1 w 0.5 M 5 J 7 j");
  EXPECT_EQ(f.gstate.line_width, 3.0f);
  EXPECT_EQ(f.gstate.miter_limit, 2.0f);
  // An out-of-range cap or join does not keep the earlier value: 1 and 2 had been set, and both
  // read 0 after 5 J and 7 j. The width and miter limit above do keep theirs.
  EXPECT_EQ(f.gstate.line_cap, 0);
  EXPECT_EQ(f.gstate.line_join, 0);
  // Minus zero is accepted as a width, unlike -1: it replaces the 3 and compares equal to 0.
  h.steps(f, "-0.0 w 1 J 2 j");
  EXPECT_EQ(f.gstate.line_width, 0.0f);
  EXPECT_EQ(f.gstate.line_cap, 1);
  EXPECT_EQ(f.gstate.line_join, 2);
  h.steps(f, "[3 2] 1 d");
  EXPECT_EQ(f.gstate.dash, (std::vector<float>{3, 2}));
  EXPECT_EQ(f.gstate.dash_phase, 1.0f);
}

TEST(Executor, NonFiniteOperandsAreIgnored) {
  Harness h;
  Frame f = h.frame("");
  const core::Matrix before = f.gstate.ctm;
  // PDF syntax has no way to write NaN, so these operations are built by hand and passed straight
  // to step.
  core::Op cm;
  cm.kind = core::OpKind::Concat;
  cm.payload = core::Matrix{1, 0, 0, 1, std::nanf(""), 0};
  h.ex->step(cm, f);
  // A single NaN in the translation rejects the whole matrix, not just that element.
  EXPECT_EQ(f.gstate.ctm, before);
  core::Op w;
  w.kind = core::OpKind::SetLineWidth;
  w.payload = INFINITY;
  h.ex->step(w, f);
  EXPECT_EQ(f.gstate.line_width, 1.0f);
  core::Op d;
  d.kind = core::OpKind::SetDash;
  d.payload = core::op::Dash{{1, NAN}, 0};
  h.ex->step(d, f);
  // The valid length 1 is dropped along with the NaN beside it.
  EXPECT_TRUE(f.gstate.dash.empty());
}

TEST(Executor, LaterConcatAppliesFirst) {
  Harness h;
  // Starts from the identity instead of the flipped page matrix, so that the result holds only the
  // two cm operators.
  Frame f = h.frame("", GState::initial(core::Matrix::identity()));
  h.steps(f, "1 0 0 1 100 0 cm 2 0 0 2 0 0 cm");
  // The point is scaled to (2, 2) first and then moved to (102, 2). The other order would give
  // (202, 2).
  EXPECT_EQ(f.gstate.ctm.apply({1, 1}), (core::Point{102, 2}));
}

TEST(Executor, TextPositioning) {
  Harness h;
  Frame f = h.frame("");
  // The adjustment accounts for the whole expected 5, so the two strings contribute no advance
  // here.
  h.steps(f, "BT /F1 10 Tf 50 Tz [(A) -1000 (B)] TJ");
  EXPECT_EQ(f.text_matrix.e, 5.0f);  // -(-1000) / 1000 x 10 x 0.5
  EXPECT_EQ(f.line_matrix.e, 0.0f);  // adjustments move only the text matrix
  // T* starts from the line matrix, 14 below it, and not from the shifted text matrix.
  h.steps(f, "14 TL T*");
  EXPECT_EQ(f.text_matrix.f, -14.0f);
  // TD sets the leading to minus its second operand and then moves the line: (0, -14) becomes (3,
  // -10).
  h.steps(f, "3 4 TD");
  EXPECT_EQ(f.gstate.text.leading, -4.0f);
  EXPECT_EQ(f.line_matrix.e, 3.0f);
  EXPECT_EQ(f.line_matrix.f, -10.0f);
  h.steps(f, "ET 7 8 Td");  // positioning works outside BT/ET too
  EXPECT_EQ(f.text_matrix.e, 10.0f);
  // Tm replaces both matrices, and Td then moves in the scaled text space: (1, 1) counts double,
  // so the origin goes from (1, 1) to (3, 3).
  h.steps(f, "2 0 0 2 1 1 Tm 1 1 Td");
  EXPECT_EQ(f.text_matrix, (core::Matrix{2, 0, 0, 2, 3, 3}));
  // The quote operator takes the word spacing first and the character spacing second.
  h.steps(f, "1 2 (x) \"");
  EXPECT_EQ(f.gstate.text.word_spacing, 1.0f);
  EXPECT_EQ(f.gstate.text.char_spacing, 2.0f);
}

TEST(Executor, TextClipTakesEffectAtEndText) {
  Harness h;
  Frame f = h.frame("");
  h.steps(f, "7 Tr BT ET");
  EXPECT_FALSE(f.gstate.clip);  // nothing collected: the clip is unchanged
  h.steps(f, "BT");
  ASSERT_TRUE(f.text_clip);
  // A square is added by hand in place of glyph outlines, so the test needs no font.
  f.text_clip->push_back(render::path::Subpath{{{10, 10}, {20, 10}, {20, 20}, {10, 20}}, true});
  h.steps(f, "ET");
  ASSERT_TRUE(f.gstate.clip);
  EXPECT_EQ(f.gstate.clip->x, 10u);
  EXPECT_EQ(f.gstate.clip->width, 10u);
  // ET hands the collected outlines to the clip and ends the collection.
  EXPECT_FALSE(f.text_clip);
  h.steps(f, "0 Tr BT 5 Tr");
  EXPECT_TRUE(f.text_clip);  // a clipping mode set inside BT starts collecting
}

TEST(Executor, ClippingPaths) {
  struct Case {
    const char* name;
    const char* content;
    // Pairs of a canvas position, counted from the top left, and the colour expected there.
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, uint32_t>> pixels;
  };
  const Case cases[] = {
      {"W n with an empty path clips everything until Q",
       "q W n 0 0 50 50 re f Q 60 60 10 10 re f", {{{10, 90}, kWhite}, {{65, 35}, kBlack}}},
      {"a fill outside the clip leaves the canvas unchanged", "10 10 20 20 re W n 50 50 10 10 re f",
       {{{55, 45}, kWhite}}},
      {"W f fills without the new clip, then clips", "10 10 20 20 re W f 0 0 100 100 re 1 0 0 rg f",
       {{{20, 80}, kRed}, {{5, 95}, kWhite}, {{50, 50}, kWhite}}},
      {"nested clips with q/Q", "q 0 0 50 100 re W n q 0 0 100 50 re W n 0 0 100 100 re f Q 0 1 0 rg 0 50 100 50 re f Q",
       {{{25, 75}, kBlack}, {{25, 25}, 0xFF00FF00}, {{75, 75}, kWhite}}},
      {"even-odd clip", "0 0 100 100 re 25 25 50 50 re W* n 0 0 100 100 re f",
       {{{10, 10}, kBlack}, {{50, 50}, kWhite}}},
  };
  for (const Case& c : cases) {
    auto r = test::render_content(c.content);
    for (const auto& [at, want] : c.pixels) {
      EXPECT_EQ(px(r.canvas, at.first, at.second), want) << c.name << " at " << at.first << "," << at.second;
    }
  }
}

TEST(Executor, CloseFillStrokeClosesAndFillStrokeDoesNot) {
  // An open triangle; the missing side runs from (50, 90) to (10, 10).
  const std::string path = "10 10 m 90 10 l 50 90 l ";
  const std::string style = "1 0 0 RG 6 w 0 0 1 rg ";
  auto closed = test::render_content(style + path + "b");
  auto open = test::render_content(style + path + "B");
  // A point just outside the closing side, inside the stroke's half width.
  const uint32_t x = 28, y = 100 - 52;
  EXPECT_EQ(px(closed.canvas, x, y), kRed);
  EXPECT_EQ(px(open.canvas, x, y), kWhite);
  // The fill colour is 0 0 1, so this value is opaque blue: px has red in the lowest byte and blue
  // above green.
  EXPECT_EQ(px(open.canvas, 50, 100 - 40), 0xFFFF0000);  // both fill the interior
  EXPECT_EQ(px(closed.canvas, 50, 100 - 40), 0xFFFF0000);
}

TEST(Executor, ClipMasksAreCachedByExactGeometry) {
  Harness h;
  std::string content;
  // Each round is wrapped in q and Q so that it starts unclipped and asks for the same mask again.
  for (int i = 0; i < 300; ++i) content += "q 10 10 20 20 re W n 0 0 100 100 re f Q ";
  h.run(content);
  EXPECT_EQ(h.ex->clip_rasterizations(), 1u);
  EXPECT_EQ(px(h.canvas(), 5, 5), kWhite);
  EXPECT_EQ(px(h.canvas(), 20, 80), kBlack);

  // A zero of the other sign is another key.
  Harness z;
  std::vector<render::path::Subpath> a{{{{0.0f, 0}, {10, 0}, {10, 10}}, true}};
  std::vector<render::path::Subpath> b{{{{-0.0f, 0}, {10, 0}, {10, 10}}, true}};
  z.ex->rasterize_clip(a, false);
  z.ex->rasterize_clip(a, false);
  z.ex->rasterize_clip(b, false);
  z.ex->rasterize_clip(a, true);
  // Three masks for four calls: the repeated a is found in the cache, while b and the changed
  // second argument each need their own. The two zeros compare equal as floats, so the key must
  // tell them apart by more than ==.
  EXPECT_EQ(z.ex->clip_rasterizations(), 3u);
}

TEST(Executor, FullClipCacheStillClips) {
  Harness h;
  std::string content;
  // The rectangles are a quarter unit apart, so the 256 clips are all different and fill the
  // cache.
  for (int i = 0; i < 256; ++i) content += "q " + std::to_string(i * 0.25) + " 0 1 1 re W n Q ";
  h.run(content);
  EXPECT_EQ(h.ex->clip_cache_size(), 256u);
  const uint64_t before = h.ex->clip_rasterizations();
  // Runs on the same executor, whose cache is still full from the run above. The two clips are
  // identical, so the second would be a hit if the first had been stored.
  h.run("q 40 40 20 20 re W n 0 0 100 100 re f Q q 40 40 20 20 re W n 0 0 100 100 re f Q");
  EXPECT_EQ(h.ex->clip_rasterizations(), before + 2);  // uncached, rasterised at each use
  EXPECT_EQ(h.ex->clip_cache_size(), 256u);
  EXPECT_EQ(px(h.canvas(), 50, 50), kBlack);
  EXPECT_EQ(px(h.canvas(), 10, 10), kWhite);
}

TEST(Executor, SeparationNoneLeavesNoMark) {
  Harness h;
  GState gs = GState::initial(Harness::kFlip);
  // The colour space is put into the state directly, so no resources are needed. The rectangle
  // covers the whole canvas, and any paint would show.
  gs.fill_space = render::ColorSpace{render::ColorSpace::SeparationNone{}};
  h.ex->run(h.frame("0 0 100 100 re f", gs));
  EXPECT_TRUE(test::all_white(h.canvas()));
}

TEST(Executor, Type3GlyphProceduresRunAsFramesParsedOnce) {
  Harness h;
  const std::string proc = "0 0 0 0 10 10 d1 1 0 0 rg 0 0 10 10 re f";
  h.source.put(10, core::Stream{test::dict({{"Length", core::Object(int64_t(proc.size()))}}),
                                core::Bytes::copy_of(core::as_bytes(proc))});
  GState gs = GState::initial(Harness::kFlip);
  gs.fill_rgb = {0, 1, 0};
  Frame page = h.frame("0 0 1 rg 90 90 10 10 re f", gs);
  for (int i = 0; i < 2000; ++i) {
    // The offsets run from 0 to 79 and a glyph is 10 wide, so the glyphs end at x = 89 and leave
    // the page's own rectangle at 90 uncovered.
    page.glyphs.push_back({test::ref(10), core::Matrix{1, 0, 0, -1, float(i % 80), 100}});
  }
  h.ex->run(std::move(page));
  // The 2000 glyphs share one procedure, which is read from the source only once.
  EXPECT_EQ(h.source.reads(), 1u);
  // The procedure's rg is locked out: the glyphs paint in the showing colour.
  EXPECT_EQ(px(h.canvas(), 5, 95), 0xFF00FF00);
  // After the glyphs the page's colour operators work again.
  EXPECT_EQ(px(h.canvas(), 95, 5), 0xFFFF0000);
}

TEST(Executor, UnreadableGlyphProceduresAreSkipped) {
  Harness h;
  // Object 11 is an integer instead of a stream and object 12 was never added. Both glyphs are
  // passed over without a warning, and the page's own fill still runs.
  h.source.put(11, core::Object(int64_t(5)));
  Frame page = h.frame("0 0 10 10 re f");
  page.glyphs.push_back({test::ref(11), core::Matrix{}});
  page.glyphs.push_back({test::ref(12), core::Matrix{}});
  h.ex->run(std::move(page));
  EXPECT_EQ(px(h.canvas(), 5, 95), kBlack);
  EXPECT_TRUE(h.ex->report().warnings().empty());
}

TEST(Executor, BlitScratchKeepsItsBuffers) {
  Harness h;
  std::vector<render::path::Subpath> glyph{{{{0, 0}, {1, 0}, {1, 1}}, true}, {{{2, 2}, {3, 3}}, false}};
  h.ex->translate_into_blit_scratch(glyph, 10, 20);
  // Remembered so that the second call can be shown to reuse the same storage instead of
  // allocating again.
  const auto* buffer = h.ex->blit_scratch()[0].points.data();
  h.ex->translate_into_blit_scratch(std::span(glyph).first(1), 1, 1);
  // Since old entries stay behind, the size does not tell how many subpaths the last call wrote.
  // Code that reads the scratch must use the count it passed in.
  ASSERT_EQ(h.ex->blit_scratch().size(), 2u);  // never shortened
  EXPECT_EQ(h.ex->blit_scratch()[0].points.data(), buffer);
  EXPECT_EQ(h.ex->blit_scratch()[0].points[2], (core::Point{2, 2}));
  EXPECT_EQ(h.ex->blit_scratch()[1].points[0], (core::Point{12, 22}));  // left as it was
}
