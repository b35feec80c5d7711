// Code-to-glyph tables of simple TrueType fonts: symbolic flags, the
// 0xF000 page of (3,0) subtables, Mac Roman codes, post names, faces
// without a cmap.

#include <gtest/gtest.h>

#include "core/mem_source.h"
#include "render/font/font_load.h"
#include "ttf_builder.h"

namespace quorvel::render::glyph {
namespace {

using core::Object;
namespace rt = render::test;
namespace tt = render::test::ttf;

// n square glyphs.
rt::Bytes glyphs_font(int n, std::vector<tt::Table> extra) {
  std::vector<rt::Bytes> glyphs(static_cast<std::size_t>(n), tt::simple({{{0, 0, true}, {10, 0, true}, {10, 10, true}}}));
  return tt::font_with(glyphs, std::move(extra));
}

// Format 0 subtable mapping the given codes.
rt::Bytes format0(std::initializer_list<std::pair<int, int>> map) {
  rt::Bytes b;
  rt::put16(b, 0);
  rt::put16(b, 262);
  rt::put16(b, 0);
  rt::Bytes table(256, 0);
  for (auto [code, gid] : map) table[static_cast<std::size_t>(code)] = static_cast<std::uint8_t>(gid);
  b.insert(b.end(), table.begin(), table.end());
  return b;
}

struct Loaded {
  truetype::TrueType face;
  std::array<std::uint16_t, 256> table;
};

Loaded build(rt::Bytes font, const core::Dict& dict, std::int64_t flags) {
  auto face = truetype::TrueType::parse(std::move(font));
  EXPECT_TRUE(face);
  ::quorvel::test::MemSource src;
  core::Dict descriptor = ::quorvel::test::dict({{"Flags", Object(flags)}});
  auto table = truetype_simple_table(src, dict, descriptor, *face);
  return {std::move(*face), table};
}

TEST(CodeTables, SymbolicFontFindsPrivateUsePage) {
  // (3,0) maps U+F041 to glyph 3 and 'B' directly to glyph 4.
  rt::Bytes sub = tt::format4({{0x42, 0x42, 4 - 0x42, 0}, {0xF041, 0xF041, 3 - 0xF041, 0}, {0xFFFF, 0xFFFF, 1, 0}});
  rt::Bytes font = glyphs_font(6, {{"cmap", tt::cmap_table({{{3, 0}, sub}})}});
  auto symbolic = build(font, ::quorvel::test::dict({}), 4);
  EXPECT_EQ(symbolic.table['A'], 3);
  EXPECT_EQ(symbolic.table['B'], 4);
  EXPECT_EQ(symbolic.table['C'], 0);
  // Not symbolic, no encoding: the Unicode lookup has no (3,1) table and the
  // (3,0) table is not consulted with Unicode values, but the code lookup
  // still tries the private-use page.
  auto plain = build(font, ::quorvel::test::dict({}), 32);
  EXPECT_EQ(plain.table['A'], 3);
}

TEST(CodeTables, FaceWithoutCmapMapsCodesToGlyphIds) {
  auto f = build(glyphs_font(5, {}), ::quorvel::test::dict({}), 4);
  EXPECT_EQ(f.table[0], 0);
  EXPECT_EQ(f.table[4], 4);
  EXPECT_EQ(f.table[5], 0);
  EXPECT_EQ(f.table[200], 0);
}

TEST(CodeTables, FaceWithoutCmapTakesCodesBeforePostNames) {
  // 80 glyphs, no cmap, and a post table left from a larger font: it names
  // glyph 3 "H", glyph 5 "x" and glyph 95, which this font does not hold, "e".
  std::vector<int> index(96, 0);
  index[3] = 258;
  index[5] = 259;
  index[95] = 260;
  rt::Bytes font = glyphs_font(80, {{"post", tt::post_v2(index, {"H", "x", "e"})}});
  using ::quorvel::test::dict;
  using ::quorvel::test::nm;
  for (std::int64_t flags : {4, 32}) {
    auto f = build(font, dict({{"Encoding", nm("WinAnsiEncoding")}}), flags);
    EXPECT_EQ(f.table['H'], 'H') << flags;  // the code, not the post name
    EXPECT_EQ(f.table[3], 3) << flags;
    EXPECT_EQ(f.table['x'], 5) << flags;   // past the glyphs: the name still serves
    EXPECT_EQ(f.table['e'], 0) << flags;   // a name of a glyph the font lacks finds nothing
  }
}

TEST(CodeTables, GlyphIdsPastTheFontAreNoGlyph) {
  // A (3,1) table that maps 'A' to glyph 2 and 'B' to glyph 9 of a 4-glyph font.
  rt::Bytes font = glyphs_font(4, {{"cmap", tt::cmap_table({{{3, 1}, format0({{'A', 2}, {'B', 9}})}})}});
  auto f = build(font, ::quorvel::test::dict({}), 32);
  EXPECT_EQ(f.table['A'], 2);
  EXPECT_EQ(f.table['B'], 0);
}

TEST(CodeTables, MacRomanSubtableThroughUnicode) {
  // Only (1,0): Adieresis is Mac Roman 128, eacute 142.
  rt::Bytes font = glyphs_font(9, {{"cmap", tt::cmap_table({{{1, 0}, format0({{128, 5}, {142, 6}, {'a', 7}})}})}});
  using ::quorvel::test::arr;
  using ::quorvel::test::dict;
  using ::quorvel::test::nm;
  auto f = build(font, dict({{"Encoding", Object(dict({{"Differences", arr({128, nm("Adieresis")})}}))}}), 32);
  EXPECT_EQ(f.table[128], 5);
  EXPECT_EQ(f.table['a'], 7);
  // WinAnsi 0xE9 is eacute, Mac Roman 142.
  auto win = build(font, dict({{"Encoding", nm("WinAnsiEncoding")}}), 0);
  EXPECT_EQ(win.table[0xE9], 6);
  EXPECT_EQ(win.table[128], 5);  // the code lookup finds code 128 in (1,0) itself
}

TEST(CodeTables, PostNamesWhenNoCmapEntry) {
  // A (3,1) table lacking 'A'; the post table names glyph 2 "A".
  rt::Bytes cmap = tt::cmap_table({{{3, 1}, format0({{'z', 1}})}});
  std::vector<int> index = {0, 258, 259};
  rt::Bytes font = glyphs_font(3, {{"cmap", cmap}, {"post", tt::post_v2(index, {"zed", "A"})}});
  auto f = build(font, ::quorvel::test::dict({}), 32);
  EXPECT_EQ(f.table['A'], 2);
  EXPECT_EQ(f.table['z'], 1);
}

TEST(CodeTables, LookupsOnTheirOwn) {
  rt::Bytes sub = tt::format4({{0xF020, 0xF0FF, 1 - 0xF020, 0}, {0xFFFF, 0xFFFF, 1, 0}});
  auto face = truetype::TrueType::parse(glyphs_font(230, {{"cmap", tt::cmap_table({{{3, 0}, sub}})}}));
  ASSERT_TRUE(face);
  EXPECT_EQ(truetype_code_lookup(*face, 0x20), 1);
  EXPECT_EQ(truetype_code_lookup(*face, 0x10), 0);
  // Unicode values go to (3,0) unchanged only without the use-encoding flag.
  EXPECT_EQ(truetype_unicode_or_name(*face, U'\uF021', std::nullopt, false), 2);
  EXPECT_EQ(truetype_unicode_or_name(*face, U'\uF021', std::nullopt, true), 0);
}

}  // namespace
}  // namespace quorvel::render::glyph
