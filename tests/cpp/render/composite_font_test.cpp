// Type 0 render fonts: descendants, programs per fonts mode, CID glyph
// maps, encoding CMaps, /W2 and /DW2, codes and vertical metrics.

#include <gtest/gtest.h>

#include "glyph_test_util.h"
#include "render/font/font_load.h"

namespace quorvel::render::glyph {
namespace {

using core::Object;
using test::arr;
using test::dict;
using test::MemSource;
using test::nm;
using test::ref;
using test::stream_of;

// Builds the outer font dictionary. The descendants are passed as a plain object so that tests can
// hand in references, empty arrays and elements of the wrong type.
core::Dict type0(Object descendants, Object encoding = nm("Identity-H")) {
  return dict({{"Subtype", nm("Type0")}, {"Encoding", std::move(encoding)}, {"DescendantFonts", std::move(descendants)}});
}

core::Dict cid_font(std::string_view subtype, std::initializer_list<std::pair<std::string_view, Object>> extra = {}) {
  core::Dict d = dict(extra);
  d.insert(core::Name("Subtype"), nm(subtype));
  return d;
}

// Works on its own copy of the CID font, so the caller's dictionary stays without a descriptor.
// The key is free, which lets a test put a program under a key that does not suit the subtype.
Object with_program(core::Dict cid, std::string_view key, Object file) {
  cid.insert(core::Name("FontDescriptor"), Object(dict({{key, std::move(file)}})));
  return Object(std::move(cid));
}

std::optional<GlyphFont> load(MemSource& src, const core::Dict& font, FontsMode mode = FontsMode::AllEmbedded) {
  return GlyphFont::load_with(src, font, nullptr, mode);
}

TEST(CompositeFont, DescendantsAndMetricsOnly) {
  MemSource src;
  src.put(3, arr({Object(cid_font("CIDFontType0", {{"DW", 600}}))}));
  // Indirect array followed; no program: metrics only, identity map.
  auto f = load(src, type0(ref(3)));
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->outlines.is_missing());
  EXPECT_TRUE(std::holds_alternative<GlyphMap::Identity>(f->glyphs.map));
  // The font has no /W, so /DW answers for every CID, and with no program its 600 stays in
  // thousandths.
  EXPECT_EQ(f->advance(77), 600.0f);
  // Loading fails when the descendant array is empty, when its element is not a dictionary, and
  // when the entry is absent.
  EXPECT_FALSE(load(src, type0(arr({}))));
  EXPECT_FALSE(load(src, type0(arr({5}))));
  EXPECT_FALSE(load(src, dict({{"Subtype", nm("Type0")}})));
}

TEST(CompositeFont, ProgramsPerFontsMode) {
  auto arimo = test::read_file(test::kArimo);
  auto otf = test::read_file(test::kC059Otf);
  if (!arimo || !otf) GTEST_SKIP() << "fonts-croscore or fonts-urw-base35 is not installed";
  MemSource src;
  src.put(5, stream_of(*arimo));
  src.put(6, stream_of(*otf));
  struct Case {
    const char* subtype;
    const char* key;
    int file;
    // The expected index of the alternative held by outlines.program, first under EmbeddedOnly and
    // then under AllEmbedded. The OpenType file 6 gives different kinds in the two modes; the
    // TrueType file 5 under /FontFile2 gives the same one.
    std::size_t kind_mode0;
    std::size_t kind_mode1;
  } cases[] = {
      {"CIDFontType2", "FontFile2", 5, 0, 0},
      {"CIDFontType2", "FontFile2", 6, 4, 1},  // OpenType CFF in /FontFile2
      {"CIDFontType0", "FontFile3", 6, 4, 1},
      {"CIDFontType2", "FontFile3", 5, 4, 4},  // not this subtype's key
      {"CIDFontType0", "FontFile2", 5, 4, 4},
  };
  for (const Case& c : cases) {
    core::Dict font = type0(arr({with_program(cid_font(c.subtype), c.key, ref(c.file))}));
    auto m0 = load(src, font, FontsMode::EmbeddedOnly);
    auto m1 = load(src, font, FontsMode::AllEmbedded);
    // The font has to load in both modes, even where its program is not used.
    ASSERT_TRUE(m0 && m1);
    EXPECT_EQ(m0->outlines.program.index(), c.kind_mode0) << c.subtype << c.key << c.file;
    EXPECT_EQ(m1->outlines.program.index(), c.kind_mode1) << c.subtype << c.key << c.file;
    // Without a program there are no glyphs to map to, so the map falls back to identity.
    if (m0->outlines.is_missing()) {
      EXPECT_TRUE(std::holds_alternative<GlyphMap::Identity>(m0->glyphs.map));
    }
  }
}

TEST(CompositeFont, TrueTypeGlyphMaps) {
  auto arimo = test::read_file(test::kArimo);
  if (!arimo) GTEST_SKIP() << "fonts-croscore is not installed";
  MemSource src;
  src.put(5, stream_of(*arimo));
  // The null object stands for leaving /CIDToGIDMap out, which has to behave just like the name
  // Identity.
  for (Object map : {Object(), nm("Identity")}) {
    core::Dict cid = cid_font("CIDFontType2", {{"W", arr({36, arr({500})})}});
    if (!map.is_null()) cid.insert(core::Name("CIDToGIDMap"), map);
    auto f = load(src, type0(arr({with_program(cid, "FontFile2", ref(5))})));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->glyphs.gid(36), 36);
    EXPECT_EQ(f->advance(36), 1024.0f);  // 500 thousandths of 2048 units
    EXPECT_EQ(f->advance(37), 2048.0f);  // /DW 1000
  }
  // The stream holds two bytes per CID, high byte first: CID 0 maps to 0, CID 1 to 9 and CID 2 to
  // 4. CID 3 lies past the end and gets glyph 0.
  core::Dict mapped = cid_font("CIDFontType2", {{"CIDToGIDMap", stream_of({0, 0, 0, 9, 0, 4})}});
  auto f = load(src, type0(arr({with_program(mapped, "FontFile2", ref(5))})));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->glyphs.gid(1), 9);
  EXPECT_EQ(f->glyphs.gid(3), 0);
}

TEST(CompositeFont, CidKeyedCffMapsThroughItsCharset) {
  auto bytes = test::read_file(std::string(QUORVEL_SOURCE_DIR) + "/tests/cpp/render/fixtures/cid_subset.otf");
  // This font belongs to the source tree, so its absence is a failure, not a reason to skip as
  // with the system fonts.
  ASSERT_TRUE(bytes);
  MemSource src;
  src.put(5, stream_of(*bytes));
  auto f = load(src, type0(arr({with_program(cid_font("CIDFontType0"), "FontFile3", ref(5))})));
  ASSERT_TRUE(f);
  const auto* table = std::get_if<GlyphMap::Table>(&f->glyphs.map);
  ASSERT_TRUE(table);
  // The charset lists the CID of each glyph and the table is its inverse. CID 35 is not in the
  // subset and so gets glyph 0.
  EXPECT_EQ(f->glyphs.gid(34), 1);  // glyph 1 is cid00034
  EXPECT_EQ(f->glyphs.gid(1397), 3);
  EXPECT_EQ(f->glyphs.gid(35), 0);
  EXPECT_FALSE(f->segments(3)->empty());
}

TEST(CompositeFont, VerticalMetrics) {
  MemSource src;
  // Reference 9 stands for an element that cannot be read, in the two last /W2 cases.
  src.fail_on(9);
  // A /W2 array mixes two forms: a first CID with an array of triples, and a first and last CID
  // with one triple. In the first case 10 and 11 get full triples and the leftover 1, 2 is
  // dropped. A bad value loses only its own triple, and reading goes on with the next group. A
  // last CID that is below the first, or written as a real, leaves just the first CID.
  struct Case {
    Object w2;
    std::map<std::uint32_t, VMetric> entries;
  } cases[] = {
      {arr({10, arr({-1000, 500, 880, -900, 450, 880, 1, 2})}), {{10, {-1000, 500, 880}}, {11, {-900, 450, 880}}}},
      {arr({20, 10, -1000, 500, 880}), {{20, {-1000, 500, 880}}}},
      {arr({5, 9.0, -1000, 500, 880}), {{5, {-1000, 500, 880}}}},
      {arr({5, 6, -1000, 500}), {}},
      {arr({5, 6, -1000, nm("x"), 880, 7, arr({1, 2, 3})}), {{7, {1, 2, 3}}}},
      {arr({1, arr({ref(9), 1, 1, 2, 2, 2})}), {{2, {2, 2, 2}}}},
      {arr({1, 2, ref(9), 1, 1, 8, 8, 3, 3, 3}), {{8, {3, 3, 3}}}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Composite c = composite(src, dict({}), dict({{"W2", cases[i].w2}}));
    // Copied into an ordered map so that the comparison does not depend on how w2 stores its
    // entries.
    std::map<std::uint32_t, VMetric> got(c.w2.begin(), c.w2.end());
    EXPECT_EQ(got, cases[i].entries) << i;
  }
  Composite wide = composite(src, dict({}), dict({{"W2", arr({0, 100000, -1000, 500, 880})}}));
  // The range asks for 100001 CIDs but is cut to 65536, so a huge last value cannot make the table
  // grow without bound.
  EXPECT_EQ(wide.w2.size(), 65536u);

  // /DW2 counts only as a pair of numbers. A lone 900 is not combined with the default -1000: the
  // whole pair returns to 880, -1000.
  struct Dw2 {
    Object value;
    std::array<float, 2> dw2;
  } dw2s[] = {{arr({900}), {880, -1000}}, {arr({900, -1100}), {900, -1100}}, {arr({ref(1), 5}), {880, -1000}},
              {nm("x"), {880, -1000}}};
  for (const Dw2& d : dw2s) EXPECT_EQ(composite(src, dict({}), dict({{"DW2", d.value}})).dw2, d.dw2);

  // Identity-V without /DW2: vertical, the default vector from half the width.
  auto f = GlyphFont::load_with(src, type0(arr({Object(cid_font("CIDFontType0", {{"W2", arr({3, 3, 1, 2, 3})}}))}),
                                           nm("Identity-V")),
                                nullptr, FontsMode::AllEmbedded);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->composite.vertical);
  // CID 1 has no /W2 entry. Its width is the default 1000, so the origin lies at 500, and 880 and
  // -1000 come from the /DW2 defaults.
  EXPECT_EQ(f->vmetrics(1), (VMetric{-1000, 500, 880}));
  EXPECT_EQ(f->vmetrics(3), (VMetric{1, 2, 3}));
}

TEST(CompositeFont, CodesThroughTheEncoding) {
  MemSource src;
  auto identity = load(src, type0(arr({Object(cid_font("CIDFontType0"))})));
  ASSERT_TRUE(identity);
  const std::uint8_t s[] = {0x12, 0x34, 0x56};
  EXPECT_EQ(identity->code_at(s, 0), (std::pair<std::uint32_t, std::size_t>{0x1234, 2}));
  // Only one byte is left, so the code is that byte and the length is 1; a length of 2 would carry
  // the reader past the end of the string.
  EXPECT_EQ(identity->code_at(s, 2), (std::pair<std::uint32_t, std::size_t>{0x56, 1}));
  // Shift-JIS codes are one or two bytes.
  auto sjis = load(src, type0(arr({Object(cid_font("CIDFontType0"))}), nm("90ms-RKSJ-H")));
  ASSERT_TRUE(sjis && sjis->composite.cmap);
  // 0x41 is a code on its own, while 0x82 leads a two-byte code and takes 0xA0 with it.
  const std::uint8_t j[] = {0x41, 0x82, 0xA0};
  EXPECT_EQ(sjis->code_at(j, 0).second, 1u);
  EXPECT_EQ(sjis->code_at(j, 1), (std::pair<std::uint32_t, std::size_t>{0x82A0, 2}));
  // An unknown encoding name does not stop the font from loading. There is no CMap, yet the
  // writing mode is vertical, which only the name can have told.
  auto unknown = load(src, type0(arr({Object(cid_font("CIDFontType0"))}), nm("Nonsense-V")));
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->composite.cmap);
  EXPECT_TRUE(unknown->composite.vertical);
}

}  // namespace
}  // namespace quorvel::render::glyph
