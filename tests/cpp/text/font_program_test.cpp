// What embedded programs give text: a composite font's CIDs through the
// program's cmap (lowest code of a glyph), its post names, a CIDToGIDMap
// stream, and when that source is asked at all (only without a ToUnicode
// map or a known collection).

#include <gtest/gtest.h>

#include "font_test_util.h"
#include "render/ttf_builder.h"

namespace quorvel::text {
namespace {

using core::Object;
using test::arr;
using test::decode;
using test::dict;
using test::MemSource;
using test::nm;
using test::stream_obj;
namespace ttf = render::test::ttf;

Object program_stream(const render::test::Bytes& data) {
  core::Stream s;
  s.data = core::Bytes::copy_of(core::ByteSpan(data));
  return Object(std::move(s));
}

// A Type 0 font over a CIDFontType2 whose FontFile2 is `program`.
core::Dict identity_font(const render::test::Bytes& program, std::optional<Object> cid_to_gid = std::nullopt,
                         const char* ordering = "Identity", std::optional<Object> to_unicode = std::nullopt) {
  core::Dict cid = dict({{"Subtype", nm("CIDFontType2")},
                         {"CIDSystemInfo", Object(dict({{"Ordering", test::str(ordering)}}))},
                         {"FontDescriptor", Object(dict({{"FontFile2", program_stream(program)}}))}});
  if (cid_to_gid) cid.insert(core::Name("CIDToGIDMap"), std::move(*cid_to_gid));
  core::Dict font = dict({{"Subtype", nm("Type0")}, {"Encoding", nm("Identity-H")}, {"DescendantFonts", arr({Object(cid)})}});
  if (to_unicode) font.insert(core::Name("ToUnicode"), std::move(*to_unicode));
  return font;
}

// cmap (3,1): 'A' and U+0391 on glyph 1, 'B' on glyph 2, U+00E9 on glyph 3.
render::test::Bytes with_cmap() {
  return ttf::directory({{"cmap", ttf::cmap_table({{{3, 1}, ttf::format4({{0x41, 0x42, -0x40, 0},
                                                                            {0xE9, 0xE9, -0xE6, 0},
                                                                            {0x391, 0x391, -0x390, 0},
                                                                            {0xFFFF, 0xFFFF, 1, 0}})}})}});
}

TEST(ProgramText, TrueTypeCmapThroughTheCidMap) {
  MemSource src;
  Font f = Font::load(src, identity_font(with_cmap(), std::nullopt, "Identity", nm("Identity-H")));
  ASSERT_TRUE(f.program_text);
  EXPECT_EQ(decode(f, 1, 2), "A");  // the lowest of the two codes on glyph 1
  EXPECT_EQ(decode(f, 2, 2), "B");
  EXPECT_EQ(decode(f, 3, 2), "\u00E9");
  EXPECT_EQ(decode(f, 4, 2), "\uFFFD");
  // A CIDToGIDMap stream: CID k draws the glyph of its entry k.
  const std::string map("\x00\x00\x00\x03\x00\x01\x00\x00\x00\x02", 10);
  Font mapped = Font::load(src, identity_font(with_cmap(), stream_obj(map)));
  EXPECT_EQ(decode(mapped, 1, 2), "\u00E9");
  EXPECT_EQ(decode(mapped, 2, 2), "A");
  EXPECT_EQ(decode(mapped, 3, 2), "\uFFFD");  // glyph 0
  EXPECT_EQ(decode(mapped, 4, 2), "B");
  EXPECT_EQ(decode(mapped, 5, 2), "\uFFFD");  // past the map
}

TEST(ProgramText, PostNamesWithoutACmap) {
  MemSource src;
  auto program = ttf::directory({{"post", ttf::post_v2({0, 258, 259, 36}, {"uni00DF", "f_i"})}});
  Font f = Font::load(src, identity_font(program));
  ASSERT_TRUE(f.program_text);
  EXPECT_EQ(decode(f, 1, 2), "\u00DF");
  EXPECT_EQ(decode(f, 2, 2), "fi");
  EXPECT_EQ(decode(f, 3, 2), "\uFFFD");  // standard Macintosh names are not read
}

TEST(ProgramText, AskedOnlyWhenNothingElseMaps) {
  MemSource src;
  // A ToUnicode map, even one that misses the code, is the font's word.
  Font tu = Font::load(src, identity_font(with_cmap(), std::nullopt, "Identity",
                                          stream_obj("beginbfchar <0002> <0058> endbfchar")));
  EXPECT_FALSE(tu.program_text);
  EXPECT_EQ(decode(tu, 2, 2), "X");
  EXPECT_EQ(decode(tu, 1, 2), "\uFFFD");
  // A known collection: its CIDs are Unicode's business (Japan1 CID 34 is 'A').
  Font jp = Font::load(src, identity_font(with_cmap(), std::nullopt, "Japan1"));
  EXPECT_FALSE(jp.program_text);
  EXPECT_EQ(decode(jp, 34, 2), "A");
  // A ToUnicode stream that maps nothing, or one that is a name, is absent.
  Font empty = Font::load(src, identity_font(with_cmap(), std::nullopt, "Identity",
                                             stream_obj("begincodespacerange <0000> <FFFF> endcodespacerange")));
  EXPECT_EQ(decode(empty, 2, 2), "B");
  Font named = Font::load(src, identity_font(with_cmap(), std::nullopt, "Identity", nm("Identity-H")));
  EXPECT_EQ(decode(named, 2, 2), "B");
  // No program, or one that names nothing: no source.
  Font none = Font::load(src, identity_font(render::test::Bytes{'x', 'y'}));
  EXPECT_FALSE(none.program_text);
  EXPECT_EQ(decode(none, 1, 2), "\uFFFD");
}

}  // namespace
}  // namespace quorvel::text
