// Real fonts from Debian (fonts-croscore, fonts-dejavu-core,
// fonts-urw-base35): every glyph outlines, and the same URW face drawn from
// its CFF (.otf) and Type 1 (.t1) programs gives the same outlines.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "font_test_util.h"
#include "render/font/cff.h"
#include "render/font/truetype.h"
#include "render/font/type1.h"
#include "render/font/type2.h"

namespace quorvel::render {
namespace {

std::vector<std::uint8_t> font_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FontReal, TrueTypeFacesMapAndDraw) {
  const char* paths[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                         "/usr/share/fonts/truetype/croscore/Arimo-Regular.ttf"};
  int found = 0;
  for (const char* path : paths) {
    // Either face may be missing; the test is skipped if neither is installed.
    if (!std::filesystem::exists(path)) continue;
    ++found;
    auto tt = truetype::TrueType::parse(font_bytes(path));
    ASSERT_TRUE(tt) << path;
    EXPECT_EQ(tt->units_per_em, 2048);
    EXPECT_EQ(tt->advance_widths.size(), tt->glyph_count());
    auto a = tt->gid_for_unicode(0xC5);  // Aring, a composite in both faces
    // Glyph 0 is the missing glyph, so finding it would mean the character is not mapped.
    ASSERT_TRUE(a && *a != 0) << path;
    Segs segs;
    tt->glyph_outline(*a, segs);
    int moves = 0;
    for (const Seg& s : segs) moves += s.kind == Seg::Move;
    // The letter A has two contours and the ring adds at least one, so a composite that lost a
    // component falls short.
    EXPECT_GE(moves, 3) << path;
    // Walking the Unicode subtable finds every code the lookup maps.
    const auto& sub = *tt->char_map->unicode_table;
    std::size_t visited = 0, agree = 0, visited_bmp = 0;
    // Walks the subtable's own code and glyph pairs and looks each code up again, so the two ways
    // of reading the table check each other.
    truetype::Subtable::each(sub.offset, sub.format, tt->font_data, [&](std::uint32_t code, std::uint16_t gid) {
      ++visited;
      visited_bmp += code <= 0xFFFF;
      agree += tt->gid_for_unicode(code) == gid;
    });
    std::size_t mapped_bmp = 0;
    // Tries all 65536 BMP codes through the lookup. Equality with visited_bmp shows that the walk
    // left out no mapped code; agreement alone would not reveal a gap.
    for (std::uint32_t c = 0; c <= 0xFFFF; ++c) mapped_bmp += tt->gid_for_unicode(c).value_or(0) != 0;
    EXPECT_GT(visited, 1000u) << path;
    EXPECT_EQ(agree, visited) << path;
    EXPECT_EQ(visited_bmp, mapped_bmp) << path;
  }
  if (found == 0) GTEST_SKIP() << "fonts-dejavu-core and fonts-croscore are not installed";
}

TEST(FontReal, UrwCffAndType1ProgramsAgree) {
  const std::string dir_otf = "/usr/share/fonts/opentype/urw-base35/";
  const std::string dir_t1 = "/usr/share/fonts/type1/urw-base35/";
  // One face stands for the whole package here; if another is missing, its parse fails the
  // assertion in the loop.
  if (!std::filesystem::exists(dir_otf + "NimbusSans-Regular.otf") ||
      !std::filesystem::exists(dir_t1 + "NimbusSans-Regular.t1")) {
    GTEST_SKIP() << "fonts-urw-base35 is not installed";
  }
  for (const char* face : {"NimbusSans-Regular", "NimbusRoman-Italic", "C059-Bold"}) {
    auto cf = cff::CffFont::parse(font_bytes(dir_otf + face + ".otf"));
    auto t1 = type1::Type1Font::parse(font_bytes(dir_t1 + face + ".t1"));
    ASSERT_TRUE(cf && t1) << face;
    EXPECT_EQ(t1->encoding[65], "A") << face;
    std::size_t compared = 0, differ = 0;
    for (std::size_t g = 0; g < t1->charstrings.size(); ++g) {
      // Glyphs are paired by name because the two programs may number them differently. A name the
      // CFF program lacks is passed over.
      auto cg = cf->gid_for_name(t1->glyph_names[g]);
      if (!cg) continue;
      Segs a, b;
      type1::glyph_outline(*t1, static_cast<std::uint32_t>(g), a);
      cff::glyph_outline(*cf, *cg, b);
      ++compared;
      // Outlines are compared as text, so the order of segments counts as well as the shape. The
      // first three differences per face are printed, the rest just counted.
      if (test::text(a) != test::text(b) && ++differ <= 3) {
        ADD_FAILURE() << face << " " << t1->glyph_names[g] << "\n t1: " << test::text(a)
                      << "\ncff: " << test::text(b);
      }
    }
    // Guards against a pass in which the name lookup failed and hardly any glyph was compared.
    EXPECT_GT(compared, 500u) << face;
    EXPECT_EQ(differ, 0u) << face;
  }
}

}  // namespace
}  // namespace quorvel::render
