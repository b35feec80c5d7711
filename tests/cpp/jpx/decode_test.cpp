// The decoder entry on hand-made codestreams: input kinds, limits checked
// before allocation, missing tiles, warning order and the result's shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpx/decode.h"
#include "jpx_builders.h"

using namespace quorvel::jpx;
using namespace jpx_test;

namespace {

// Two packets (NL 1, one layer), both empty: every coefficient is zero.
const Bytes kEmptyBody{0x00, 0x00};

Bytes codestream(SizSpec s, std::initializer_list<Bytes> tiles) {
  Bytes out = main_header(s);
  for (const Bytes& t : tiles) out = cat({out, t});
  return cat({out, eoc()});
}

std::vector<std::string> messages(const Warnings& ws) {
  std::vector<std::string> out;
  for (const JpxWarning& w : ws) out.push_back(w.message);
  return out;
}

const jpxerr::LimitExceeded* limit_of(const JpxResult<DecodedImage>& r) {
  return r ? nullptr : r.error().get_if<jpxerr::LimitExceeded>();
}

}  // namespace

TEST(JpxDecode, InputKinds) {
  EXPECT_TRUE(decode(Bytes{0xFF, 0x4F, 0xFF}, Limits::renderer()).error().get_if<jpxerr::NotJpx>());
  EXPECT_TRUE(decode(Bytes{'%', 'P', 'D', 'F', '-'}, Limits::renderer()).error().get_if<jpxerr::NotJpx>());
  auto bare = decode(Bytes{0xFF, 0x4F, 0xFF, 0x51}, Limits::renderer());
  ASSERT_FALSE(bare.has_value());
  EXPECT_TRUE(bare.error().get_if<jpxerr::Malformed>()) << bare.error().display();
}

TEST(JpxDecode, LimitsHoldBeforeAllocation) {
  struct Case {
    const char* what;
    SizSpec siz;
    Limits limits;
    const char* name;
    uint64_t value, limit;
  } cases[] = {
      {"pixels", {10000, 10000, 10000, 10000, 1}, Limits::renderer(), "max_pixels", 100'000'000, 67'108'864},
      {"tiles", {300, 300, 1, 1, 1}, Limits::renderer(), "max_tiles", 90'000, 65'535},
      {"output bytes", {10, 10, 10, 10, 11}, {1000, 1000, 10, 16}, "max_decoded_bytes", 1100, 1000},
      {"components", {10, 10, 10, 10, 11}, {1000, 1000, 10, 10}, "max_components", 11, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = decode(codestream(c.siz, {tile_part(0, {}, kEmptyBody)}), c.limits);
    const jpxerr::LimitExceeded* e = limit_of(r);
    ASSERT_NE(e, nullptr) << (r ? "decoded" : r.error().display());
    EXPECT_EQ(e->name, c.name);
    EXPECT_EQ(e->value, c.value);
    EXPECT_EQ(e->limit, c.limit);
  }
  // An output of exactly the byte limit passes; the tile's working memory is checked next, on its own.
  auto at = decode(codestream({10, 10, 10, 10, 10}, {tile_part(0, {}, kEmptyBody)}), {1000, 1000, 10, 16});
  ASSERT_NE(limit_of(at), nullptr);
  EXPECT_EQ(limit_of(at)->name, "max_decoded_bytes");
  EXPECT_GT(limit_of(at)->value, 1000u);
  auto roomy = decode(codestream({10, 10, 10, 10, 10}, {tile_part(0, {}, kEmptyBody)}), {1000, 1 << 20, 10, 16});
  ASSERT_TRUE(roomy.has_value()) << roomy.error().display();
  EXPECT_EQ(roomy->samples, std::vector<uint8_t>(1000, 128));
}

TEST(JpxDecode, MissingTileStaysZeroNextToADecodedOne) {
  // Two 16x16 tiles side by side; only tile 0 is in the codestream.
  auto r = decode(codestream({32, 16, 16, 16, 1}, {tile_part(0, {}, kEmptyBody)}), Limits::renderer());
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->width, 32u);
  EXPECT_EQ(r->height, 16u);
  EXPECT_EQ(r->channel_count, 1);
  EXPECT_TRUE(std::holds_alternative<color::Gray>(r->color));
  EXPECT_FALSE(r->icc_profile.has_value());
  ASSERT_EQ(r->samples.size(), 32u * 16u);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 32; ++x) ASSERT_EQ(r->samples[y * 32 + x], x < 16 ? 128 : 0) << x << "," << y;
  ASSERT_EQ(r->warnings.size(), 1u);
  EXPECT_EQ(r->warnings[0].kind, WarningKind::Loss);
  EXPECT_EQ(r->warnings[0].message, "1 tile(s) have no tile-parts; rendered as background");
  EXPECT_EQ(r->absent_tiles, (std::vector<ImageArea>{{16, 0, 32, 16}}));
}

TEST(JpxDecode, AbsentTilesInImagePixels) {
  // A 2 x 2 grid of 16-pixel tiles under an image that starts at (8, 4) of the reference grid:
  // the absent tiles are named clipped to the image and counted from its corner.
  struct Case {
    std::initializer_list<uint16_t> present;
    std::vector<ImageArea> absent;
  };
  for (const Case& c : {Case{{0, 1, 2, 3}, {}}, Case{{0}, {{8, 0, 24, 12}, {0, 12, 8, 28}, {8, 12, 24, 28}}},
                        Case{{1, 2}, {{0, 0, 8, 12}, {8, 12, 24, 28}}}}) {
    Bytes stream = main_header({32, 32, 16, 16, 1, 8, 4});
    for (uint16_t t : c.present) stream = cat({stream, tile_part(t, {}, kEmptyBody)});
    auto r = decode(cat({stream, eoc()}), Limits::renderer());
    ASSERT_TRUE(r.has_value()) << r.error().display();
    ASSERT_EQ(r->width, 24u);
    EXPECT_EQ(r->absent_tiles, c.absent) << c.present.size();
  }
}

TEST(JpxDecode, TierTwoWarningsCarryTheTileIndex) {
  // Tile 1's body is cut after its first packet header byte claims data.
  auto r = decode(codestream({32, 16, 16, 16, 1}, {tile_part(0, {}, kEmptyBody), tile_part(1, {}, {0xFF})}),
                  Limits::renderer());
  ASSERT_TRUE(r.has_value()) << r.error().display();
  bool found = false;
  for (const JpxWarning& w : r->warnings) found = found || w.message.rfind("tile 1: ", 0) == 0;
  EXPECT_TRUE(found) << testing::PrintToString(messages(r->warnings));
  for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(r->samples[x], 128);
}

TEST(JpxDecode, ReducedResolutionGeometry) {
  // Empty packets throughout, so every sample is the level shift's 128; what is checked is the
  // reduction taken and the reduced geometry (ceil divisions of the image's corners).
  const Bytes coc_one_level = segment(0xFF53, {1, 0, 1, 4, 4, 0, 1});  // component 1: NL 1
  struct Case {
    const char* what;
    SizSpec siz;
    uint8_t levels;          // main COD
    Bytes main_extra;        // more main-header segments
    Bytes tile1_header;      // tile-part header of tile 1, when the image has two tiles
    uint8_t reduce;
    uint8_t reduction;
    uint32_t width, height;
    std::vector<ImageArea> absent;
  };
  const Case cases[] = {
      {"two of three levels", {16, 16, 16, 16, 1}, 3, {}, {}, 2, 2, 4, 4, {}},
      {"capped at the levels there are", {16, 16, 16, 16, 1}, 3, {}, {}, 5, 3, 2, 2, {}},
      {"capped by a component with fewer levels", {16, 16, 16, 16, 2}, 3, coc_one_level, {}, 3, 1, 8, 8, {}},
      {"capped by a tile with fewer levels", {32, 16, 16, 16, 1}, 3, {}, cod(1), 3, 1, 16, 8, {}},
      {"odd corner rounded up", {16, 16, 16, 16, 1, 3, 0}, 2, {}, {}, 1, 1, 6, 8, {}},
      {"absent tile in reduced pixels", {32, 16, 16, 16, 1}, 3, {}, {}, 1, 1, 16, 8, {{8, 0, 16, 8}}},
      // One column at x = 5: halving it at any level leaves nothing, so nothing is discarded.
      {"never reduced to nothing", {6, 16, 16, 16, 1, 5, 0}, 3, {}, {}, 3, 0, 1, 16, {}},
  };
  const Bytes body(16, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stream = cat({marker(0xFF4F), siz(c.siz), cod(c.levels), qcd(), c.main_extra, tile_part(0, {}, body)});
    if (c.siz.w > c.siz.tw && c.absent.empty()) stream = cat({stream, tile_part(1, c.tile1_header, body)});
    auto r = decode(cat({stream, eoc()}), Limits::renderer(), c.reduce);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->reduction, c.reduction);
    ASSERT_EQ(r->width, c.width);
    ASSERT_EQ(r->height, c.height);
    ASSERT_EQ(r->samples.size(), size_t{c.width} * c.height * c.siz.csiz);
    for (size_t i = 0; i < r->samples.size(); ++i) {
      const uint32_t x = static_cast<uint32_t>(i / c.siz.csiz % c.width);
      const bool absent = !c.absent.empty() && x >= c.absent[0].x0;
      ASSERT_EQ(r->samples[i], absent ? 0 : 128) << i;
    }
    EXPECT_EQ(r->absent_tiles, c.absent);
  }
}

TEST(JpxDecode, ReducedOutputIsWhatTheByteCapCounts) {
  // Five components of 64 x 64 need 20,480 output bytes; at half the size 5,120.
  const Limits limits{1 << 20, 64 * 64 * 5 - 1, 16, 16};
  const Bytes stream = cat({marker(0xFF4F), siz({64, 64, 64, 64, 5}), cod(2), qcd(), tile_part(0, {}, Bytes(16, 0)), eoc()});
  const auto whole = decode(stream, limits);
  const auto* full = limit_of(whole);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->name, "max_decoded_bytes");
  auto half = decode(stream, limits, 1);
  ASSERT_TRUE(half.has_value()) << half.error().display();
  EXPECT_EQ(half->width, 32u);
  EXPECT_EQ(half->samples.size(), 32u * 32u * 5u);
}
