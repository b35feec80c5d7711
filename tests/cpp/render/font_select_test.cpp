// Font selection for rendering: what each fonts mode draws, the per-frame
// map and the document-wide cache (shared by reference and key, failures
// remembered), local faces for fonts written into the resources, and the
// resource walk.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "glyph_test_util.h"
#include "text_fixture.h"

using namespace quorvel;
using render::FaceId;
using render::FontKey;
using render::FontSource;
using render::executor::Frame;
using render::glyph::FontsMode;
using test::TextHarness;

namespace {

std::string file_text(const char* path) {
  auto bytes = test::read_file(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

class FontSelect : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("quorvel-font-select-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    if (std::filesystem::exists(test::kArimo)) {
      std::filesystem::copy_file(test::kArimo, dir_ / "Arimo[wght].ttf",
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

}  // namespace

TEST_F(FontSelect, WhatEachFontsModeDraws) {
  const std::string otf = file_text(test::kC059Otf);
  const std::string t1 = file_text(test::kC059Type1);
  if (otf.empty() || t1.empty() || !std::filesystem::exists(test::kArimo)) {
    GTEST_SKIP() << "fonts-urw-base35 or fonts-croscore is not installed";
  }
  // Objects 16 (OT) and 19 (T1) with their descriptors and programs. With
  // /Widths, a program the mode excludes still measures the text.
  const std::vector<std::string> more = {
      "<< /Type /Font /Subtype /TrueType /BaseFont /C059-Roman /FirstChar 65 /Widths [700] /FontDescriptor 17 0 R >>",
      "<< /Type /FontDescriptor /FontName /C059-Roman /Flags 34 /FontFile2 18 0 R >>",
      test::stream_body("", otf),
      "<< /Type /Font /Subtype /Type1 /BaseFont /C059-Roman /FirstChar 65 /Widths [700] /FontDescriptor 20 0 R >>",
      "<< /Type /FontDescriptor /FontName /C059-Roman /Flags 34 /FontFile 21 0 R >>",
      test::stream_body("", t1),
  };
  enum Drawn { None, Metrics, Program, Substitute, Type3 };
  struct Case {
    const char* name;
    Drawn drawn[3];  // embedded-only, all-embedded, full
    bool fallback_in_full;
  };
  const Case cases[] = {
      {"F1", {Program, Program, Program}, true},        // embedded TrueType
      {"F2", {Program, Program, Program}, false},       // Type 0 over it: no fallback
      {"OT", {Metrics, Program, Program}, true},        // OpenType CFF given as TrueType
      {"T1", {Metrics, Program, Program}, true},        // embedded Type 1
      {"HV", {Metrics, Metrics, Substitute}, false},    // not embedded
      {"T3", {None, Type3, Type3}, false},
      {"Bad", {None, None, None}, false},
  };
  const FontsMode modes[] = {FontsMode::EmbeddedOnly, FontsMode::AllEmbedded, FontsMode::Full};
  for (int m = 0; m < 3; ++m) {
    TextHarness h({.mode = modes[m], .substitute_dir = dir_.string(), .more_fonts = "/OT 16 0 R /T1 19 0 R",
                   .more = more});
    for (const Case& c : cases) {
      Frame f = h.frame();
      h.steps(f, std::string("/") + c.name + " 10 Tf");
      const auto& font = f.gstate.text.font;
      Drawn got = None;
      if (f.gstate.text.type3) got = Type3;
      if (font) {
        got = font->font->outlines.is_missing() ? Metrics
              : font->font->outlines.is_substitute() ? Substitute
                                                     : Program;
      }
      EXPECT_EQ(got, c.drawn[m]) << c.name << " in mode " << m;
      if (font) {
        EXPECT_EQ(font->fallback != nullptr, m == 2 && c.fallback_in_full) << c.name << " in mode " << m;
      }
      EXPECT_FALSE(font && f.gstate.text.type3) << c.name;
    }
  }
}

TEST_F(FontSelect, OneLoadPerDocumentModeAndDirectory) {
  auto cache = std::make_shared<render::RenderCache>();
  auto font_of = [&](FontsMode mode, const std::string& dir) {
    TextHarness h({.mode = mode, .cache = cache, .substitute_dir = dir});
    Frame f = h.frame();
    return h.ex->glyph_font(f, "F1");
  };
  const auto first = font_of(FontsMode::AllEmbedded, "");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->face, (FaceId{core::ObjRef{5, 0}}));
  EXPECT_EQ(*first->name, "Box");
  // Another render of the document (another page, another thread) shares it.
  EXPECT_EQ(font_of(FontsMode::AllEmbedded, "")->font, first->font);
  EXPECT_EQ(cache->font_count(), 1u);
  EXPECT_NE(font_of(FontsMode::Full, "")->font, first->font);
  EXPECT_EQ(cache->font_count(), 2u);
  const std::string d = dir_.string();
  const auto in_dir = font_of(FontsMode::AllEmbedded, d);
  EXPECT_NE(in_dir->font, first->font);
  EXPECT_EQ(font_of(FontsMode::AllEmbedded, d + "/")->font, in_dir->font);
  EXPECT_EQ(font_of(FontsMode::AllEmbedded, d + "//.")->font, in_dir->font);
  EXPECT_EQ(cache->font_count(), 3u);
}

// The render that loads a font and a later one that finds it in the cache
// hold the cache's font, name and substitute fallback; what a render holds
// stays readable after the render and the cache are gone.
TEST_F(FontSelect, RendersHoldTheCachedEntryWhole) {
  if (!std::filesystem::exists(test::kArimo)) GTEST_SKIP() << "fonts-croscore is not installed";
  const std::string d = dir_.string();
  auto cache = std::make_shared<render::RenderCache>();
  const FontKey key{FontSource{FontSource::Directory{d}}, 5, 0, static_cast<std::uint8_t>(FontsMode::Full)};
  render::OptionalFont held;
  for (const char* render : {"loads it", "finds it"}) {
    TextHarness h({.mode = FontsMode::Full, .cache = cache, .substitute_dir = d});
    Frame f = h.frame();
    h.steps(f, "q /F1 10 Tf q Q Q /F1 12 Tf");
    const auto& font = f.gstate.text.font;
    const auto stored = cache->font(key);
    ASSERT_TRUE(font && stored && *stored) << render;
    EXPECT_EQ(font->font, (*stored)->font) << render;
    EXPECT_EQ(font->name, (*stored)->name) << render;
    ASSERT_TRUE(font->fallback) << render;
    EXPECT_EQ(font->fallback, (*stored)->fallback) << render;
    EXPECT_EQ(font->face, (*stored)->face) << render;
    held = font;
  }
  EXPECT_EQ(cache->font_count(), 1u);
  cache.reset();
  ASSERT_TRUE(held);
  EXPECT_EQ(*held->name, "Box");
  EXPECT_FALSE(held->font->outlines.is_missing());
  EXPECT_NE(held->font->glyphs.gid(65), 0);
}

TEST_F(FontSelect, FailuresAreRememberedAsNone) {
  auto cache = std::make_shared<render::RenderCache>();
  TextHarness h({.cache = cache});
  Frame f = h.frame();
  EXPECT_FALSE(h.ex->glyph_font(f, "Bad"));
  const auto stored = cache->font(FontKey{FontSource{}, 14, 0, 1});
  ASSERT_TRUE(stored);
  EXPECT_FALSE(*stored);
  // A name no resource defines is not a cache entry.
  EXPECT_FALSE(h.ex->glyph_font(f, "Nowhere"));
  EXPECT_EQ(cache->font_count(), 1u);
}

TEST_F(FontSelect, FontsWrittenIntoTheResourcesGetTheirOwnFaces) {
  auto cache = std::make_shared<render::RenderCache>();
  TextHarness h({.cache = cache});
  Frame a = h.frame(), b = h.frame();
  const auto fa = h.ex->glyph_font(a, "Direct");
  const auto fb = h.ex->glyph_font(b, "Direct");
  ASSERT_TRUE(fa && fb);
  ASSERT_TRUE(std::holds_alternative<std::uint64_t>(fa->face.v));
  ASSERT_TRUE(std::holds_alternative<std::uint64_t>(fb->face.v));
  EXPECT_NE(fa->face, fb->face);
  EXPECT_NE(fa->font, fb->font);
  // The frame's map serves the same name again.
  EXPECT_EQ(h.ex->glyph_font(a, "Direct")->face, fa->face);
  EXPECT_EQ(cache->font_count(), 0u);
}

TEST_F(FontSelect, NamesAndTheResourceWalk) {
  TextHarness h({.more_fonts = "/NoName 16 0 R",
                 .more = {"<< /Type /Font /Subtype /TrueType /FirstChar 65 /Widths [1000] /FontDescriptor 6 0 R >>"}});
  Frame f = h.frame();
  EXPECT_EQ(*h.ex->glyph_font(f, "NoName")->name, "NoName");

  // An inner dictionary whose entry resolves to null hands over to the next;
  // one whose entry is no dictionary ends the search.
  auto with_inner = [&](bool reference) {
    Frame g = h.frame();
    core::Dict inner;
    inner.insert(core::Name("Font"),
                 core::Object(test::dict({{"F1", reference ? test::ref(99) : core::Object(std::int64_t{42})}})));
    g.resources.insert(g.resources.begin(), std::make_shared<const core::Dict>(std::move(inner)));
    return h.ex->glyph_font(g, "F1");
  };
  const auto fallen = with_inner(true);
  ASSERT_TRUE(fallen);
  EXPECT_EQ(fallen->face, (FaceId{core::ObjRef{5, 0}}));
  EXPECT_FALSE(with_inner(false));
}

TEST_F(FontSelect, Type3FontsAreReadAgainAtEachTf) {
  TextHarness h;
  Frame f = h.frame();
  h.steps(f, "/T3 10 Tf");
  const auto first = f.gstate.text.type3;
  ASSERT_TRUE(first);
  h.steps(f, "/T3 12 Tf");
  ASSERT_TRUE(f.gstate.text.type3);
  EXPECT_NE(f.gstate.text.type3, first);
  h.steps(f, "/F1 12 Tf");
  EXPECT_TRUE(f.gstate.text.font);
  EXPECT_FALSE(f.gstate.text.type3);
}
