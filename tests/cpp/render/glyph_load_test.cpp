// Loading render fonts: the /Subtype dispatch, embedded programs under the
// three fonts modes, metrics-only fallbacks and the advances they give.

#include <gtest/gtest.h>

#include "glyph_test_util.h"
#include "render/font/glyph_font.h"

namespace quorvel::render::glyph {
namespace {

using core::Object;
using quorvel::test::arr;
using quorvel::test::dict;
using quorvel::test::MemSource;
using quorvel::test::nm;
using quorvel::test::ref;
using quorvel::test::stream_of;

constexpr FontsMode kModes[] = {FontsMode::EmbeddedOnly, FontsMode::AllEmbedded, FontsMode::Full};

std::optional<GlyphFont> load(MemSource& src, const core::Dict& font, FontsMode mode = FontsMode::AllEmbedded) {
  return GlyphFont::load_with(src, font, nullptr, mode);
}

std::size_t outlines_kind(const GlyphFont& f) { return f.outlines.program.index(); }
constexpr std::size_t kTrueType = 0, kCff = 1, kType1 = 2, kMissing = 4;

core::Dict with_file(std::string_view subtype, std::string_view base, std::string_view key, Object file,
                     std::initializer_list<std::pair<std::string_view, Object>> extra = {}) {
  core::Dict d = dict(extra);
  d.insert(core::Name("Subtype"), nm(subtype));
  d.insert(core::Name("BaseFont"), nm(base));
  d.insert(core::Name("FontDescriptor"), Object(dict({{key, std::move(file)}})));
  return d;
}

TEST(GlyphLoad, SubtypesThatGiveNone) {
  MemSource src;
  src.put(1, nm("TrueType"));
  core::Dict widths = dict({{"Widths", arr({500})}});
  for (const core::Dict& f : {dict({{"Subtype", nm("Type3")}, {"Widths", arr({500})}}), widths,
                              dict({{"Subtype", ref(1)}, {"Widths", arr({500})}}),
                              dict({{"Subtype", Object::string("Type1")}, {"Widths", arr({500})}})}) {
    EXPECT_FALSE(load(src, f));
  }
}

TEST(GlyphLoad, NonEmbeddedStandardFontsUseStandardWidths) {
  MemSource src;
  auto helv = load(src, dict({{"Subtype", nm("Type1")}, {"BaseFont", nm("Helvetica")}}));
  ASSERT_TRUE(helv);
  EXPECT_EQ(outlines_kind(*helv), kMissing);
  EXPECT_EQ(helv->units_per_em(), 1000.0f);
  EXPECT_EQ(helv->advance('A'), 667.0f);
  EXPECT_EQ(helv->advance(0xE9), 778.0f);  // Oslash in StandardEncoding
  EXPECT_EQ(helv->advance(0x80), 0.0f);
  // Every WinAnsi code is named through WinAnsi, not only /Differences ones.
  auto win = load(src, dict({{"Subtype", nm("TrueType")}, {"BaseFont", nm("Arial,Bold")},
                             {"Encoding", nm("WinAnsiEncoding")}}));
  ASSERT_TRUE(win);
  EXPECT_EQ(win->advance(0xE9), 556.0f);
  EXPECT_EQ(win->advance('A'), 722.0f);
  auto times = load(src, dict({{"Subtype", nm("Type1")}, {"BaseFont", nm("Times-Italic")},
                               {"Encoding", nm("MacRomanEncoding")}}));
  ASSERT_TRUE(times);
  EXPECT_EQ(times->advance(0x8E), 444.0f);  // eacute
  EXPECT_FALSE(load(src, dict({{"Subtype", nm("Type1")}, {"BaseFont", nm("Verdana")}})));
  // Widths given in the dictionary win over the standard ones.
  auto given = load(src, dict({{"Subtype", nm("Type1")}, {"BaseFont", nm("Helvetica")}, {"FirstChar", 65},
                               {"Widths", arr({100})}}));
  ASSERT_TRUE(given);
  EXPECT_EQ(given->advance('A'), 100.0f);
  EXPECT_EQ(given->advance('B'), 0.0f);
}

TEST(GlyphLoad, EmbeddedTrueType) {
  auto bytes = quorvel::test::read_file(quorvel::test::kArimo);
  if (!bytes) GTEST_SKIP() << "fonts-croscore is not installed";
  MemSource src;
  src.put(5, stream_of(*bytes));
  core::Dict font = with_file("TrueType", "Arimo", "FontFile2", ref(5));
  for (FontsMode mode : kModes) {
    auto f = load(src, font, mode);
    ASSERT_TRUE(f);
    EXPECT_EQ(outlines_kind(*f), kTrueType);
    EXPECT_EQ(f->units_per_em(), 2048.0f);
    // No /Widths: the program's advance of the glyph the code maps to.
    EXPECT_EQ(f->advance('A'), 1366.0f);
    EXPECT_NE(f->glyphs.gid('A'), 0);
  }
  core::Dict with_widths = with_file("TrueType", "Arimo", "FontFile2", ref(5), {{"FirstChar", 65}, {"Widths", arr({500})}});
  auto f = load(src, with_widths);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->advance('A'), 1024.0f);
  EXPECT_EQ(f->advance('B'), 0.0f);  // outside /Widths: MissingWidth, not the program's
  // A program that does not parse leaves a metrics-only font.
  src.put(6, stream_of({0, 1, 0, 0, 0, 0}));
  for (FontsMode mode : {FontsMode::EmbeddedOnly, FontsMode::AllEmbedded}) {
    auto broken = load(src, with_file("TrueType", "Arimo", "FontFile2", ref(6), {{"Widths", arr({500})}}), mode);
    ASSERT_TRUE(broken);
    EXPECT_EQ(outlines_kind(*broken), kMissing);
    EXPECT_EQ(broken->advance(0), 500.0f);
  }
  // /FontFile3 is not a TrueType font's program.
  auto ff3 = load(src, with_file("TrueType", "Arimo", "FontFile3", ref(5), {{"Widths", arr({500})}}));
  ASSERT_TRUE(ff3);
  EXPECT_EQ(outlines_kind(*ff3), kMissing);
}

TEST(GlyphLoad, OpenTypeCffInFontFile2) {
  auto bytes = quorvel::test::read_file(quorvel::test::kC059Otf);
  if (!bytes) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  MemSource src;
  src.put(5, stream_of(*bytes));
  core::Dict font = with_file("TrueType", "C059-Roman", "FontFile2", ref(5), {{"Widths", arr({1})}});
  EXPECT_EQ(outlines_kind(*load(src, font, FontsMode::EmbeddedOnly)), kMissing);
  for (FontsMode mode : {FontsMode::AllEmbedded, FontsMode::Full}) {
    auto f = load(src, font, mode);
    ASSERT_TRUE(f);
    EXPECT_EQ(outlines_kind(*f), kCff);
    EXPECT_NE(f->glyphs.gid('A'), 0);
  }
}

// Embedded Type 1 and CFF programs without /Widths: the standard-14 widths
// when the name is a core font's, else the program's own advances.
TEST(GlyphLoad, EmbeddedProgramsWithoutWidthsStillAdvance) {
  auto t1 = quorvel::test::read_file(quorvel::test::kC059Type1);
  auto otf = quorvel::test::read_file(quorvel::test::kC059Otf);
  if (!t1 || !otf) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  std::map<int, float> afm = quorvel::test::afm_widths(quorvel::test::kC059Afm);
  ASSERT_EQ(afm.at('A'), 722.0f);
  MemSource src;
  src.put(5, stream_of(*t1));
  src.put(6, stream_of(*otf));
  struct Case {
    const char* subtype;
    const char* key;
    int file;
    std::size_t kind;
  } cases[] = {{"Type1", "FontFile", 5, kType1}, {"Type1", "FontFile3", 6, kCff}};
  for (const Case& c : cases) {
    auto own = load(src, with_file(c.subtype, "C059-Roman", c.key, ref(c.file)));
    ASSERT_TRUE(own) << c.key;
    EXPECT_EQ(outlines_kind(*own), c.kind);
    for (int code = 32; code < 127; ++code) {
      if (afm.contains(code)) {
        EXPECT_EQ(own->advance(code), afm.at(code)) << c.key << " " << code;
      }
    }
    auto named = load(src, with_file(c.subtype, "ABCDEF+Times-Roman", c.key, ref(c.file)));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->advance('A'), 722.0f);
    EXPECT_EQ(named->advance('a'), 444.0f);  // Times-Roman's, not the program's 556
  }
}

TEST(GlyphLoad, Type1ProgramsAndModes) {
  auto t1 = quorvel::test::read_file(quorvel::test::kC059Type1);
  if (!t1) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  MemSource src;
  src.put(5, stream_of(*t1));
  core::Dict font = with_file("Type1", "C059-Roman", "FontFile", ref(5), {{"Widths", arr({1})}});
  EXPECT_EQ(outlines_kind(*load(src, font, FontsMode::EmbeddedOnly)), kMissing);
  EXPECT_EQ(outlines_kind(*load(src, font, FontsMode::Full)), kType1);
  // /FontFile3 is chosen when present; when it cannot be read, /FontFile is
  // not tried.
  core::Dict bad_filter = dict({{"Filter", nm("DCTDecode")}});
  core::Dict both = dict({{"Subtype", nm("Type1")}, {"Widths", arr({1})},
                          {"FontDescriptor", Object(dict({{"FontFile3", stream_of({1, 2}, bad_filter)},
                                                          {"FontFile", ref(5)}}))}});
  EXPECT_EQ(outlines_kind(*load(src, both)), kMissing);
  // Codes: /Differences first, then the base encoding through glyph names'
  // Unicode values, then the program's built-in encoding.
  auto f = load(src, with_file("Type1", "C059-Roman", "FontFile", ref(5),
                               {{"Encoding", Object(dict({{"BaseEncoding", nm("WinAnsiEncoding")},
                                                          {"Differences", arr({65, nm("B"), nm("nosuch")})}}))}}));
  ASSERT_TRUE(f);
  const auto& prog = std::get<Outlines::Type1>(f->outlines.program).program;
  EXPECT_EQ(f->glyphs.gid('A'), prog.gid_for_name("B"));
  EXPECT_EQ(f->glyphs.gid('B'), prog.gid_for_name("B"));  // "nosuch" falls through to WinAnsi
  EXPECT_EQ(f->glyphs.gid(0xE9), prog.gid_for_name("eacute"));
  EXPECT_EQ(f->glyphs.gid(1), 0);
}

TEST(GlyphLoad, GlyphMaps) {
  GlyphMap identity;
  EXPECT_EQ(identity.gid(4464), 4464);
  EXPECT_EQ(identity.gid(65535), 65535);
  // A CID above 16 bits has no glyph: its low bits name an unrelated one.
  EXPECT_EQ(identity.gid(70000), 0);
  GlyphMap table{GlyphMap::Table{{7, 8, 9}}};
  EXPECT_EQ(table.gid(2), 9);
  EXPECT_EQ(table.gid(5), 0);
  GlyphMap::Simple s;
  s.gids[0x41] = 3;
  GlyphMap simple{s};
  EXPECT_EQ(simple.gid(0x41), 3);
}

}  // namespace
}  // namespace quorvel::render::glyph
