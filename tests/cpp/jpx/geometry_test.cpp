/*
 * Checks how a tile is divided into resolutions, bands, precincts and code-blocks, against
 * rectangles and counts worked out by hand. Two helpers build a one-component image header and the
 * tile parameters, and each test alters a few fields before asking for a layout. The last test
 * covers the memory estimate, which takes the same inputs as the layout.
 */
#include <gtest/gtest.h>

#include "jpx/geometry.h"

using namespace quorvel::jpx;
using geometry::Rect;

namespace {

// The tile is as large as the image, so there is one tile until a test shrinks it.
Siz one_tile_siz(uint32_t w, uint32_t h) {
  Siz s;
  s.xsiz = s.xtsiz = w;
  s.ysiz = s.ytsiz = h;
  s.components = {{false, 8, 1, 1}};
  return s;
}

// Stores the addresses of both arguments, so they must be locals that outlive the result.
TileParams params_for(const ComponentCoding& coding, const Quantization& q) {
  TileParams p;
  p.components = {{&coding, &q, std::nullopt}};
  return p;
}

}  // namespace

TEST(JpxGeometry, BandRectAndTileGrid) {
  // Low-pass bounds are halved and rounded up: 5 / 2 gives 3.
  EXPECT_EQ(geometry::band_rect({5, 0, 9, 1}, 1, geometry::LL).x0, 3u);
  // High-pass bounds lose one first: (5 - 1) / 2 gives 2. By the same rule a single sample at 0
  // leaves HH empty.
  EXPECT_EQ(geometry::band_rect({5, 0, 9, 1}, 1, geometry::HL).x0, 2u);
  EXPECT_EQ(geometry::band_rect({0, 0, 1, 1}, 1, geometry::HH), (Rect{0, 0, 0, 0}));
  // At level 0 nothing is split, so the orientation has no effect.
  EXPECT_EQ(geometry::band_rect({7, 7, 9, 9}, 0, geometry::HH), (Rect{7, 7, 9, 9}));
  Siz s = one_tile_siz(100, 10);
  s.xtsiz = 64;
  EXPECT_EQ(geometry::tile_grid(s).value(), std::pair(2u, 1u));
  s.ytsiz = 0;
  EXPECT_EQ(geometry::tile_grid(s).error().display(), "malformed JPEG 2000 data: SIZ: zero tile size");
}

TEST(JpxGeometry, SmallTileLayout) {
  ComponentCoding c;
  c.levels = 2;
  Quantization q;
  auto layout = tile_layout(one_tile_siz(100, 60), {0, 0, 100, 60}, params_for(c, q));
  ASSERT_EQ(layout.size(), 1u);
  const auto& res = layout[0].resolutions;
  ASSERT_EQ(res.size(), 3u);
  // Two halvings: 100 / 4 by 60 / 4.
  EXPECT_EQ(res[0].rect, (Rect{0, 0, 25, 15}));
  ASSERT_EQ(res[0].bands.size(), 1u);
  EXPECT_EQ(res[0].bands[0].precincts[0].blocks.size(), 1u);
  ASSERT_EQ(res[2].bands.size(), 3u);
  for (const auto& band : res[2].bands) {
    EXPECT_EQ(band.rect.width(), 50u);
    EXPECT_EQ(band.rect.height(), 30u);
    EXPECT_EQ(band.nb, 1);
    EXPECT_EQ(band.precincts[0].blocks.size(), 1u);
  }
  for (const auto& r : res) EXPECT_EQ(r.precincts_across * r.precincts_down, 1u);
}

TEST(JpxGeometry, CodeBlockExponentFollowsPrecinct) {
  ComponentCoding c;
  c.levels = 1;
  Quantization q;
  for (uint8_t pp : {7, 6}) {
    c.precincts = {{pp, pp}, {pp, pp}};
    auto layout = tile_layout(one_tile_siz(256, 256), {0, 0, 256, 256}, params_for(c, q));
    const auto& band = layout[0].resolutions[1].bands[0];
    // Above resolution 0 a precinct covers half its size in each band, which caps the code-block:
    // 2^(7-1) = 64, 2^(6-1) = 32.
    uint32_t expected = pp == 7 ? 64 : 32;
    EXPECT_EQ(band.precincts[0].blocks[0].width(), expected);
  }
}

TEST(JpxGeometry, ClippedCodeBlocksAndEmptyLevels) {
  // A band of 10x10 at band coordinate 60 (tile-component 60..70 with NL 0) and 32x32 code-blocks.
  ComponentCoding c;
  c.xcb = c.ycb = 5;
  Quantization q;
  Siz s = one_tile_siz(70, 70);
  auto layout = tile_layout(s, {60, 60, 70, 70}, params_for(c, q));
  const auto& p = layout[0].resolutions[0].bands[0].precincts[0];
  // Blocks are anchored at multiples of 32, not at the band's corner, so the line at 64 cuts
  // 60..70 in two.
  EXPECT_EQ(p.across, 2u);
  EXPECT_EQ(p.down, 2u);
  EXPECT_EQ(p.blocks[0], (Rect{60, 60, 64, 64}));
  EXPECT_EQ(p.blocks[3], (Rect{64, 64, 70, 70}));
  // One column of samples at x = 65 vanishes at the lowest of five levels.
  c.levels = 5;
  auto thin = tile_layout(s, {65, 0, 66, 70}, params_for(c, q));
  // Both edges round up to the same value: 65 / 32 and 66 / 32 give 3.
  EXPECT_EQ(thin[0].resolutions[0].rect.width(), 0u);
  EXPECT_EQ(thin[0].resolutions[0].precincts_across, 0u);
  EXPECT_TRUE(thin[0].resolutions[0].bands[0].precincts.empty());
}

TEST(JpxGeometry, MemoryEstimate) {
  ComponentCoding c;
  c.levels = 5;
  Quantization q;
  EXPECT_EQ(tile_memory_estimate(one_tile_siz(1024, 1024), {0, 0, 1024, 1024}, params_for(c, q)), 17'600u);
  // A huge tile with tiny precincts and code-blocks is refused from counts alone.
  c.levels = 0;
  // Exponent 0 means precincts of one sample, here 3.6 thousand million of them.
  c.precincts = {{0, 0}};
  c.xcb = c.ycb = 2;
  uint64_t e = tile_memory_estimate(one_tile_siz(60000, 60000), {0, 0, 60000, 60000}, params_for(c, q));
  EXPECT_GT(e, Limits::renderer().max_decoded_bytes);
}
