// TrueType program reading: directory, loca, hmtx, cmap choice and lookups,
// post names, simple and composite outlines, and the composite work bound.

#include <gtest/gtest.h>

#include <map>

#include "font_test_util.h"
#include "ttf_builder.h"
#include "render/font/truetype.h"

namespace quorvel::render::truetype {
namespace {

using test::Bytes;
using test::put;
using test::put16;
using test::put32;
using namespace test::ttf;

const Bytes kSquare = simple({{{0, 0, true}, {100, 0, true}, {100, 100, true}}});

std::string outline(const TrueType& tt, std::uint32_t gid) {
  Segs segs;
  tt.glyph_outline(gid, segs);
  return test::text(segs);
}

TEST(TtfFont, RejectsWhatItCannotRead) {
  EXPECT_FALSE(TrueType::parse({}));
  EXPECT_FALSE(TrueType::parse({'O', 'T', 'T', 'O', 0, 1, 0, 0}));
  Bytes font = font_with({kSquare});
  Bytes cut(font.begin(), font.begin() + 40);
  EXPECT_FALSE(TrueType::parse(cut));
  EXPECT_TRUE(TrueType::parse(font));
  // A loca table one entry short of numGlyphs + 1.
  Bytes loca;
  put32(loca, 0);
  EXPECT_FALSE(TrueType::parse(directory(
      {{"head", head(1000)}, {"maxp", maxp(1)}, {"loca", loca}, {"glyf", kSquare}})));
}

TEST(TtfFont, UnitsPerEmZeroBecomesOne) {
  auto tt = TrueType::parse(font_with({kSquare}, {}, 0));
  ASSERT_TRUE(tt);
  EXPECT_EQ(tt->units_per_em, 1);
}

TEST(TtfFont, LocaOffsetsClampToGlyfEnd) {
  Bytes glyf = kSquare;
  Bytes loca;
  put32(loca, 0);
  put32(loca, 100000);
  auto tt = TrueType::parse(
      directory({{"head", head(1000)}, {"maxp", maxp(1)}, {"loca", loca}, {"glyf", glyf}}));
  ASSERT_TRUE(tt);
  EXPECT_EQ(tt->glyph_offsets[1] - tt->glyph_offsets[0], glyf.size());
  EXPECT_EQ(outline(*tt, 0), "M 0 0 L 100 0 L 100 100 L 0 0 Z");
}

TEST(TtfFont, AdvanceWidthsRepeatTheLastMetric) {
  Bytes hhea(36, 0);
  hhea[35] = 2;
  Bytes hmtx;
  put(hmtx, {0, 10, 0, 0, 0, 20, 0, 0});
  std::vector<Bytes> five(5, kSquare);
  auto tt = TrueType::parse(font_with(five, {{"hhea", hhea}, {"hmtx", hmtx}}));
  ASSERT_TRUE(tt);
  EXPECT_EQ(tt->advance_widths, (std::vector<std::uint16_t>{10, 20, 20, 20, 20}));
  hhea[35] = 0;
  tt = TrueType::parse(font_with(five, {{"hhea", hhea}, {"hmtx", hmtx}}));
  EXPECT_EQ(tt->advance_widths, (std::vector<std::uint16_t>(5, 0)));
}

TEST(TtfFont, CmapChoosesTheHighestRankedUnicodeTable) {
  Bytes cmap = cmap_table({{{0, 3}, format0(1)},
                           {{3, 1}, format0(2)},
                           {{3, 10}, format0(3)},
                           {{3, 1}, format0(4)},
                           {{1, 0}, format0(5)},
                           {{3, 0}, format0(6)}});
  auto tt = TrueType::parse(font_with({kSquare}, {{"cmap", cmap}}));
  ASSERT_TRUE(tt && tt->char_map);
  EXPECT_EQ(tt->gid_for_unicode('A'), 3);
  EXPECT_EQ(tt->gid_for_mac('A'), 5);
  EXPECT_EQ(tt->gid_for_symbol('A'), 6);
  EXPECT_EQ(tt->gid_for_unicode(256), std::nullopt);

  Bytes two = cmap_table({{{3, 1}, format0(2)}, {{3, 1}, format0(4)}});
  tt = TrueType::parse(font_with({kSquare}, {{"cmap", two}}));
  EXPECT_EQ(tt->gid_for_unicode('A'), 2);
  // A format 2 subtable is skipped.
  Bytes f2;
  put16(f2, 2);
  put16(f2, 0);
  tt = TrueType::parse(font_with({kSquare}, {{"cmap", cmap_table({{{3, 1}, f2}})}}));
  ASSERT_TRUE(tt);
  EXPECT_FALSE(tt->char_map);
}

TEST(TtfFont, Format4Lookups) {
  // Segment 1: 0x41-0x43 delta 0xFFFF (wraps: 0x41 -> 0x40); segment 2:
  // 0x50-0x51 through the glyph array; final segment 0xFFFF.
  Bytes sub = format4({{0x41, 0x43, -1, 0}, {0x50, 0x51, 5, 4}, {0xFFFF, 0xFFFF, 1, 0}},
                      {7, 0});
  Bytes data = sub;
  struct Case {
    std::uint32_t code;
    std::optional<std::uint16_t> gid;
  } cases[] = {{0x41, 0x40}, {0x43, 0x42}, {0x45, 0}, {0x50, 12}, {0x51, 0}, {0x10000, {}}};
  for (const Case& c : cases) {
    EXPECT_EQ(Subtable::lookup(0, 4, data, c.code), c.gid) << c.code;
  }
  // Past every segment's end (no 0xFFFF terminator): glyph 0, found.
  Bytes short_sub = format4({{0x41, 0x43, 0, 0}});
  EXPECT_EQ(Subtable::lookup(0, 4, short_sub, 0x60), 0);
}

TEST(TtfFont, Format6And12Lookups) {
  Bytes f6;
  put16(f6, 6);
  put16(f6, 0);
  put16(f6, 0);
  put16(f6, 0x20);
  put16(f6, 2);
  put16(f6, 9);
  put16(f6, 10);
  EXPECT_EQ(Subtable::lookup(0, 6, f6, 0x21), 10);
  EXPECT_EQ(Subtable::lookup(0, 6, f6, 0x22), std::nullopt);
  Bytes f12;
  put16(f12, 12);
  put16(f12, 0);
  put32(f12, 0);
  put32(f12, 0);
  put32(f12, 1);
  put32(f12, 0x1F600);
  put32(f12, 0x1F610);
  put32(f12, 65530);
  EXPECT_EQ(Subtable::lookup(0, 12, f12, 0x1F601), 65531);
  EXPECT_EQ(Subtable::lookup(0, 12, f12, 0x1F60A), 4);  // wraps modulo 65536
  EXPECT_EQ(Subtable::lookup(0, 12, f12, 0x1F611), std::nullopt);
}

// Subtable::each against lookup: every code lookup maps to a glyph is
// visited once with that glyph, and nothing else is.
void expect_each_matches_lookup(const Bytes& data, std::uint16_t format, std::uint32_t top, const char* what) {
  std::map<std::uint32_t, std::uint16_t> seen;
  bool twice = false;
  Subtable::each(0, format, data, [&](std::uint32_t code, std::uint16_t gid) {
    twice |= !seen.emplace(code, gid).second;
  });
  EXPECT_FALSE(twice) << what;
  std::map<std::uint32_t, std::uint16_t> want;
  for (std::uint32_t c = 0; c <= top; ++c) {
    if (auto g = Subtable::lookup(0, format, data, c); g && *g != 0) want.emplace(c, *g);
  }
  EXPECT_EQ(seen, want) << what;
}

TEST(TtfFont, EachVisitsWhatLookupFinds) {
  // Unsorted and overlapping segments: a code belongs to the first segment
  // whose end reaches it, so 0x45 (under segment 0's end) maps to nothing.
  Bytes f4 = format4({{0x48, 0x4A, 1, 0}, {0x41, 0x43, -1, 0}, {0x40, 0x50, 0x100, 0}, {0x60, 0x62, 0, 8},
                      {0xFFF0, 0xFFFF, 0, 0}},
                     {7, 0, 9});
  expect_each_matches_lookup(f4, 4, 0x1FFFF, "format 4");
  Bytes f0 = format0(5);
  expect_each_matches_lookup(f0, 0, 0x1FF, "format 0");
  Bytes f12;
  put16(f12, 12);
  put16(f12, 0);
  put32(f12, 0);
  put32(f12, 0);
  put32(f12, 2);
  for (std::uint32_t v : {0x41u, 0x43u, 3u, 0x1F600u, 0x1F603u, 65534u}) put32(f12, v);
  expect_each_matches_lookup(f12, 12, 0x1FFFF, "format 12");
  // Cut short: what can be read is visited, nothing past the end.
  Bytes cut(f4.begin(), f4.end() - 4);
  std::uint32_t visits = 0;
  Subtable::each(0, 4, cut, [&](std::uint32_t, std::uint16_t) { ++visits; });
  EXPECT_LT(visits, 40u);
}

TEST(TtfFont, PostNamesFirstGlyphWins) {
  Bytes post = post_v2({0, 258, 259, 258, 3}, {"alpha", "be\xFFta"});
  auto names = Post::parse(post, 0, post.size());
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 2u);
  EXPECT_EQ(names->at("alpha"), 1);
  EXPECT_EQ(names->at("be\xEF\xBF\xBDta"), 2);
  Bytes v3 = post;
  v3[1] = 3;
  EXPECT_FALSE(Post::parse(v3, 0, v3.size()));
}

TEST(TtfFont, SimpleGlyphImpliedPoints) {
  struct Case {
    std::vector<Pt> contour;
    const char* expect;
  } cases[] = {
      // Starts off-curve: rotated to the first on-curve point.
      {{{0, 100, false}, {0, 0, true}, {100, 0, true}},
       "M 0 0 L 100 0 Q 0 100 0 0 Z"},
      // Two consecutive off-curve points imply their midpoint.
      {{{0, 0, true}, {100, 0, false}, {100, 100, false}},
       "M 0 0 Q 100 0 100 50 Q 100 100 0 0 Z"},
      // All off-curve: start and end at the midpoint of the first and last.
      {{{0, 0, false}, {100, 0, false}, {100, 100, false}, {0, 100, false}},
       "M 0 50 Q 0 0 50 0 Q 100 0 100 50 Q 100 100 50 100 Q 0 100 0 50 Z"},
      // A one-point contour draws nothing.
      {{{5, 5, true}}, ""},
  };
  for (const Case& c : cases) {
    auto tt = TrueType::parse(font_with({simple({c.contour})}));
    ASSERT_TRUE(tt);
    EXPECT_EQ(outline(*tt, 0), c.expect);
  }
}

TEST(TtfFont, TruncatedGlyphProducesNothing) {
  Bytes g = kSquare;
  g.erase(g.end() - 3, g.end());
  auto tt = TrueType::parse(font_with({g}));
  ASSERT_TRUE(tt);
  EXPECT_EQ(outline(*tt, 0), "");
}

TEST(TtfFont, CompositeOffsetsAndPointMatching) {
  auto tt = TrueType::parse(font_with(
      {kSquare, composite({{0, 10, 20}, {0, 50, 50, false}})}));
  ASSERT_TRUE(tt);
  EXPECT_EQ(outline(*tt, 1),
            "M 10 20 L 110 20 L 110 120 L 10 20 Z M 0 0 L 100 0 L 100 100 L 0 0 Z");
}

TEST(TtfFont, CompositeNestingDrawsEightLevels) {
  // Glyph 1 is level 0 and refers to 2, ... up to glyph 9 (level 8) which
  // refers to the square: levels 0..7 expand, level 8 draws nothing.
  std::vector<Bytes> glyphs = {kSquare};
  for (int level = 0; level < 9; ++level) {
    glyphs.push_back(composite({{static_cast<std::uint16_t>(level + 2), 0, 0}, {0, 1, 0}}));
  }
  glyphs.back() = composite({{0, 0, 0}});
  auto tt = TrueType::parse(font_with(glyphs));
  ASSERT_TRUE(tt);
  Segs segs;
  tt->glyph_outline(1, segs);
  // Each of levels 0..7 adds one square through its second component.
  EXPECT_EQ(segs.size(), 8u * 5u);
}

TEST(TtfFont, SelfReferencingCompositesAreBounded) {
  // Glyph 1 holds 16 references to itself: unbounded it would expand 16^8
  // times. Glyph 2 fans out to many squares.
  std::vector<Component> self(16, Component{1, 0, 0});
  self.push_back({0, 0, 0});
  std::vector<Component> wide(16, Component{2, 0, 0});
  wide.push_back({0, 0, 0});
  auto tt = TrueType::parse(font_with({kSquare, composite(self), composite(wide)}));
  ASSERT_TRUE(tt);
  Segs segs;
  tt->glyph_outline(1, segs);
  EXPECT_LE(segs.size(), TrueType::kMaxComponents * 5u);
  segs.clear();
  tt->glyph_outline(2, segs);
  EXPECT_GT(segs.size(), 0u);
  EXPECT_LE(segs.size(), TrueType::kMaxComponents * 5u);
}

}  // namespace
}  // namespace quorvel::render::truetype
