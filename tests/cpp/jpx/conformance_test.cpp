// Every file of the ISO/IEC 15444-4 conformance set parses, and its header
// values agree with what opj_dump (libopenjp2-tools) reports for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jpx/boxes.h"
#include "jpx/geometry.h"
#include "jpx/markers.h"
#include "jpx_corpus.h"

using namespace quorvel::jpx;

namespace {

// Checks a JPEG 2000 header parser and its tile planning against a table of expected values, one
// row per conformance file. For each row the test loads the file, unwraps the codestream if it
// sits in a JP2 container, parses it and compares size, components, tile grid and coding defaults.
// It then groups the tile-parts and, tile by tile, merges overrides, estimates memory and lays out
// the smaller tiles. Warnings gather in two lists along the way and are judged last, once every
// step has had its chance to add to them.
struct Expected {
  const char* file;
  // Corners on the reference grid, not a width and height in samples. In b1_mono 3097 to 3400 and
  // 41 to 220 span 303 by 179, while a4_colr's 4336 by 1037 with 17x7 subsampling gives components
  // of 256 by 149 after rounding up.
  uint32_t x0, y0, x1, y1;
  size_t components;
  const char* first_components;  // precision, sign, XRsiz x YRsiz of up to four components
  uint32_t tiles_across, tiles_down;
  uint8_t progression;
  uint16_t layers;
  uint8_t levels;  // of component 0
};

// Rows are positional aggregates, so a field added to or moved within the struct has to be matched
// in every row.
const Expected kFiles[] = {
    {"a1_mono.j2c", 0, 0, 303, 179, 1, "8u1x1", 1, 1, 0, 1, 5},
    {"a2_colr.j2c", 0, 0, 256, 149, 3, "8u1x1 8u1x1 8u1x1", 1, 1, 0, 1, 5},
    {"a3_mono.j2c", 0, 0, 303, 179, 1, "8u1x1", 3, 2, 0, 1, 5},
    {"a4_colr.j2c", 0, 0, 4336, 1037, 3, "8u17x7 8u17x7 8u17x7", 6, 2, 0, 1, 5},
    {"a5_mono.j2c", 0, 0, 303, 179, 1, "8u1x1", 2, 2, 0, 3, 5},
    {"a6_mono_colr.j2c", 0, 0, 3323, 891, 4, "8u11x5 8u13x6 8u13x6 8u13x6", 1, 1, 0, 1, 5},
    {"b1_mono.j2c", 3097, 41, 3400, 220, 1, "8u1x1", 5, 3, 0, 1, 5},
    {"b2_mono.j2c", 1, 160, 1519, 697, 1, "8u5x3", 5, 5, 0, 1, 5},
    {"b3_mono.j2c", 127, 62, 430, 241, 1, "8u1x1", 1, 1, 0, 1, 5},
    {"c1_mono.j2c", 0, 0, 303, 179, 1, "8u1x1", 1, 1, 0, 10, 5},
    {"c2_mono.j2c", 0, 0, 303, 179, 1, "8u1x1", 1, 1, 0, 10, 5},
    {"d1_colr.j2c", 0, 0, 256, 149, 3, "8u1x1 8u1x1 8u1x1", 1, 1, 3, 4, 5},
    {"d2_colr.j2c", 1, 1, 257, 150, 3, "8u1x1 8u1x1 8u1x1", 4, 2, 1, 4, 5},
    {"e1_colr.j2c", 1, 1, 257, 150, 3, "8u1x1 8u1x1 8u1x1", 4, 2, 0, 4, 5},
    {"e2_colr.j2c", 2, 7, 1025, 601, 3, "8u4x4 8u4x4 8u4x4", 3, 1, 3, 4, 5},
    {"f1_mono.j2c", 0, 0, 303, 179, 1, "8u1x1", 3, 3, 0, 4, 5},
    {"f2_mono.j2c", 0, 0, 303, 179, 1, "8u1x1", 3, 3, 0, 4, 5},
    {"file1.jp2", 0, 0, 768, 512, 3, "8u1x1 8u1x1 8u1x1", 1, 1, 0, 1, 5},
    {"file2.jp2", 0, 0, 480, 640, 3, "8u1x1 8u1x1 8u1x1", 1, 1, 0, 1, 5},
    {"file3.jp2", 0, 0, 480, 640, 3, "8u1x1 8u2x2 8u2x2", 1, 1, 0, 1, 5},
    {"file4.jp2", 0, 0, 768, 512, 1, "8u1x1", 1, 1, 0, 1, 5},
    {"file5.jp2", 0, 0, 768, 512, 3, "8u1x1 8u1x1 8u1x1", 1, 1, 0, 1, 5},
    {"file6.jp2", 0, 0, 768, 512, 1, "12u1x1", 1, 1, 0, 1, 5},
    {"file7.jp2", 0, 0, 480, 640, 3, "16u1x1 16u1x1 16u1x1", 1, 1, 0, 1, 5},
    {"file8.jp2", 0, 0, 700, 400, 1, "8u1x1", 1, 1, 0, 1, 5},
    {"file9.jp2", 0, 0, 768, 512, 1, "8u1x1", 1, 1, 0, 1, 5},
    {"g1_colr.j2c", 0, 0, 256, 149, 3, "8u1x1 8u1x1 8u1x1", 1, 2, 0, 3, 5},
    {"g2_colr.j2c", 0, 0, 256, 149, 3, "8u1x1 8u1x1 8u1x1", 1, 2, 0, 3, 5},
    {"g3_colr.j2c", 0, 0, 256, 149, 3, "8u1x1 8u1x1 8u1x1", 1, 2, 0, 3, 5},
    {"g4_colr.j2c", 0, 0, 256, 149, 3, "8u1x1 8u1x1 8u1x1", 1, 2, 0, 3, 5},
    {"p0_01.j2k", 0, 0, 128, 128, 1, "8u1x1", 1, 1, 1, 1, 3},
    {"p0_02.j2k", 0, 0, 127, 126, 1, "8u2x1", 1, 1, 0, 6, 3},
    {"p0_03.j2k", 0, 0, 256, 256, 1, "4s1x1", 2, 2, 3, 8, 1},
    {"p0_04.j2k", 0, 0, 640, 480, 3, "8u1x1 8u1x1 8u1x1", 1, 1, 1, 20, 6},
    {"p0_05.j2k", 0, 0, 1024, 1024, 4, "8u1x1 8u1x1 8u2x2 8u2x2", 1, 1, 3, 7, 6},
    {"p0_06.j2k", 0, 0, 513, 129, 4, "12u1x1 12u2x1 12u1x2 12u2x2", 1, 1, 2, 4, 6},
    {"p0_08.j2k", 0, 0, 513, 3072, 3, "12s1x1 12s1x1 12s1x1", 1, 1, 4, 30, 6},
    {"p0_09.j2k", 0, 0, 17, 37, 1, "8u1x1", 1, 1, 0, 1, 5},
    {"p0_10.j2k", 0, 0, 256, 256, 3, "8u4x4 8u4x4 8u4x4", 2, 2, 0, 2, 3},
    {"p0_11.j2k", 0, 0, 128, 1, 1, "8u1x1", 1, 1, 0, 1, 0},
    {"p0_12.j2k", 0, 0, 3, 5, 1, "8u1x1", 1, 1, 0, 1, 3},
    {"p0_13.j2k", 0, 0, 1, 1, 257, "8u1x1 8u1x1 8u1x1 8u1x1", 1, 1, 1, 1, 1},
    {"p0_14.j2k", 0, 0, 49, 49, 3, "8u1x1 8u1x1 8u1x1", 1, 1, 0, 1, 5},
    {"p0_15.j2k", 0, 0, 256, 256, 1, "4s1x1", 2, 2, 3, 8, 1},
    {"p0_16.j2k", 0, 0, 128, 128, 1, "8u1x1", 1, 1, 1, 3, 3},
    {"p1_01.j2k", 5, 128, 127, 227, 1, "8u2x1", 1, 1, 0, 5, 3},
    {"p1_02.j2k", 0, 0, 640, 480, 3, "8u1x1 8u1x1 8u1x1", 1, 1, 0, 19, 6},
    {"p1_03.j2k", 0, 0, 1024, 1024, 4, "8u1x1 8u1x1 8u2x2 8u2x2", 1, 1, 3, 10, 6},
    {"p1_04.j2k", 0, 0, 1024, 1024, 1, "12u1x1", 8, 8, 0, 1, 3},
    {"p1_05.j2k", 17, 12, 529, 524, 3, "8u1x1 8u1x1 8u1x1", 15, 15, 3, 2, 7},
    {"p1_06.j2k", 0, 0, 12, 12, 3, "8u1x1 8u1x1 8u1x1", 4, 4, 3, 1, 4},
    {"p1_07.j2k", 4, 0, 12, 12, 2, "8u4x1 8u1x1", 1, 1, 2, 1, 1},
    {"subsampling_1.jp2", 0, 0, 1280, 1024, 3, "8u1x1 8u2x2 8u2x2", 1, 1, 0, 6, 5},
    {"subsampling_2.jp2", 0, 0, 1280, 1024, 3, "8u2x2 8u2x2 8u2x2", 1, 1, 0, 5, 5},
    {"zoo2.jp2", 0, 0, 3906, 2602, 3, "8u2x2 8u2x2 8u2x2", 1, 1, 0, 6, 5},
};

// Builds the same text form the table uses, so one string comparison covers precision, sign and
// subsampling: a signed 4-bit component without subsampling becomes "4s1x1".
std::string describe(const Siz& siz) {
  std::string out;
  // Stops after four components to match the table; p0_13 has 257, and the rest are covered only
  // by the separate count check.
  for (size_t i = 0; i < siz.components.size() && i < 4; ++i) {
    const SizComponent& c = siz.components[i];
    if (i) out += ' ';
    out += std::to_string(c.precision) + (c.is_signed ? "s" : "u") + std::to_string(c.xrsiz) + "x" +
           std::to_string(c.yrsiz);
  }
  return out;
}

using jpx_test::corpus;

}  // namespace

TEST(JpxConformance, HeadersAgreeWithReferenceDump) {
  // One file stands for the whole corpus. If it exists but another is missing, the test fails at
  // the empty-data assertion instead of skipping.
  if (!std::filesystem::exists(corpus() / "a1_mono.j2c"))
    GTEST_SKIP() << "conformance files not found under " << corpus();
  // The shifted operand is widened first because 1 << 40 does not fit a 32-bit int.
  const Limits limits{uint64_t{1} << 40, uint64_t{1} << 40, 65535, 16384};
  // A failed ASSERT ends the whole test, leaving later files unchecked, whereas a failed EXPECT
  // lets the current file continue.
  for (const Expected& e : kFiles) {
    SCOPED_TRACE(e.file);
    std::ifstream in(corpus() / e.file, std::ios::binary);
    // Stream-buffer iterators read raw bytes without skipping whitespace. The extra parentheses
    // keep this from being parsed as a function declaration. A file that cannot be opened yields
    // an empty vector.
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(data.empty());
    Warnings warnings;
    auto kind = input_kind(data);
    ASSERT_TRUE(kind.has_value());
    ByteSpan stream = data;
    // Stays empty for a bare codestream, which has no container header to cross-check later.
    std::optional<Jp2Header> header;
    if (*kind == InputKind::Jp2) {
      auto file = scan_jp2(data, limits, warnings);
      ASSERT_TRUE(file.has_value()) << file.error().display();
      stream = file->codestream;
      header = file->header;
    }
    auto cs = parse_codestream(stream, limits.max_components);
    ASSERT_TRUE(cs.has_value()) << cs.error().display();
    const Siz& siz = cs->main.siz;
    EXPECT_EQ(siz.xosiz, e.x0);
    EXPECT_EQ(siz.yosiz, e.y0);
    EXPECT_EQ(siz.xsiz, e.x1);
    EXPECT_EQ(siz.ysiz, e.y1);
    EXPECT_EQ(siz.components.size(), e.components);
    EXPECT_EQ(describe(siz), e.first_components);
    auto grid = geometry::tile_grid(siz);
    ASSERT_TRUE(grid.has_value());
    EXPECT_EQ(grid->first, e.tiles_across);
    EXPECT_EQ(grid->second, e.tiles_down);
    EXPECT_EQ(cs->main.cod.progression, e.progression);
    EXPECT_EQ(cs->main.cod.layers, e.layers);
    const ComponentCoding& c0 = effective_params(cs->main, TileOverrides{}).components[0].coding[0];
    EXPECT_EQ(c0.levels, e.levels);
    if (header) check_header_against_siz(*header, siz, warnings);

    // Every tile groups, merges and lays out; nothing in the set loses data.
    const uint32_t tiles = grid->first * grid->second;
    // Passing the codestream's own warning list puts grouping problems in front of the final
    // check. The result is indexed by tile number, so tiles without tile-parts need an entry too.
    auto groups = group_tile_parts(*cs, tiles, cs->warnings);
    auto chunks = split_packed_headers(cs->main.ppm, cs->tile_parts.size());
    ASSERT_TRUE(chunks.has_value()) << chunks.error().display();
    for (uint32_t t = 0; t < tiles; ++t) {
      // Tile overrides are merged first and then applied over the main header, so the estimate and
      // layout below use this tile's own parameters.
      TileOverrides merged = merge_tile_overrides(*cs, groups[t]);
      TileParams params = effective_params(cs->main, merged);
      geometry::Rect rect = geometry::tile_rect(siz, t, grid->first);
      // The ceiling is 64 MiB (67108864) per tile.
      EXPECT_LE(tile_memory_estimate(siz, rect, params), uint64_t{64} << 20);
      // Widening before the multiplication avoids 32-bit overflow. The area limit is 1048576 and
      // inclusive: the single 1024 by 1024 tile of p0_05 is laid out, while the 1280 by 1024 one
      // of subsampling_1 is not.
      if (siz.components.size() <= 4 && uint64_t{rect.width()} * rect.height() <= 1u << 20) {
        auto layout = tile_layout(siz, rect, params);
        ASSERT_EQ(layout.size(), siz.components.size());
        // Each decomposition level adds one resolution to the lowest one, so 7 levels give 8. The
        // layout's own level count is used because a tile may override the main header.
        EXPECT_EQ(layout[0].resolutions.size(), layout[0].levels + 1u);
      }
    }
    // b2_mono ships tile-parts only for the 16 tiles of rows 1-4, columns 0-3.
    const std::string missing = std::string(e.file) == "b2_mono.j2c" ? "9 tile(s) have no tile-parts; rendered as background" : "";
    // The first list takes container scanning and header cross-checking, the second codestream
    // parsing and tile-part grouping.
    for (const Warnings* list : {&warnings, &cs->warnings}) {
      for (const JpxWarning& w : *list) {
        // The exemption needs an exact text match, so rewording that message in the parser means
        // changing it here. Other warnings pass only as notes.
        if (w.message != missing) {
          EXPECT_EQ(w.kind, WarningKind::Note) << w.message;
        }
      }
    }
  }
}
