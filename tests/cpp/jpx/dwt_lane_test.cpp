#include <gtest/gtest.h>

#include <bit>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "common/each_isa.h"
#include "jpx/dequant.h"
#include "jpx/dwt.h"

using namespace quorvel::jpx;

TEST(JpxDwt, SingleSampleLanes) {
  std::vector<int64_t> scratch;
  std::vector<float> fscratch;
  for (uint64_t i0 : {4u, 5u}) {
    int64_t v[] = {-7};
    dwt::sr_lane(std::span<int64_t>(v), i0, i0 + 1, scratch);
    EXPECT_EQ(v[0], i0 == 5 ? -4 : -7);  // odd: floor division by 2
    float f[] = {3.0f};
    dwt::sr_lane(std::span<float>(f), i0, i0 + 1, fscratch);
    EXPECT_EQ(f[0], i0 == 5 ? 1.5f : 3.0f);
  }
}

TEST(JpxDwt, ReversibleTwoSampleLane) {
  // Low 10, high 4 at i0 = 0: X0 = 10 - floor((4 + 4 + 2) / 4) = 8, X1 = 4 + floor((8 + 8) / 2) = 12.
  std::vector<int64_t> scratch;
  int64_t v[] = {10, 4};
  dwt::sr_lane(std::span<int64_t>(v), 0, 2, scratch);
  EXPECT_EQ(v[0], 8);
  EXPECT_EQ(v[1], 12);
}

TEST(JpxDwt, ConstantImageSurvivesAllLevels) {
  // Only the LL coefficient carries a value: every output sample is that value (5-3).
  TileComponentCanvas c;
  c.rect = {3, 1, 20, 12};
  c.levels = 2;
  c.ints.assign(17 * 11, 0);
  // The LL band of level 2 sits at multiples of 4.
  for (uint32_t y = 4; y < 12; y += 4)
    for (uint32_t x = 4; x < 20; x += 4) c.ints[(x - 3) + (y - 1) * 17] = 9;
  ASSERT_TRUE(dwt::inverse(c).has_value());
  for (int32_t v : c.ints) EXPECT_EQ(v, 9);
  c.ints.pop_back();
  EXPECT_EQ(dwt::inverse(c).error().display(),
            "malformed JPEG 2000 data: tile-component canvas holds 186 samples for a 17x11 extent");
}

namespace {

// Two-dimensional synthesis lane by lane, as the standard's 2D_SR reads: every grid row of a level
// through the one-dimensional synthesis, then every grid column.
template <class Cell, class Lane>
void lane_by_lane(std::vector<Cell>& cells, const geometry::Rect& r, uint8_t levels) {
  const uint64_t w = r.width();
  std::vector<Lane> lane, scratch;
  auto put = [](Cell& c, Lane v) {
    if constexpr (std::is_same_v<Cell, int32_t>)
      c = static_cast<Cell>(std::clamp<Lane>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    else
      c = v;
  };
  for (unsigned t = levels; t >= 1; --t) {
    const uint64_t s = uint64_t{1} << (t - 1);
    const uint64_t gx0 = (r.x0 + s - 1) / s, gx1 = (r.x1 + s - 1) / s, gy0 = (r.y0 + s - 1) / s, gy1 = (r.y1 + s - 1) / s;
    auto at = [&](uint64_t gx, uint64_t gy) -> Cell& { return cells[(gx * s - r.x0) + (gy * s - r.y0) * w]; };
    for (uint64_t gy = gy0; gy < gy1; ++gy) {
      lane.clear();
      for (uint64_t gx = gx0; gx < gx1; ++gx) lane.push_back(at(gx, gy));
      dwt::sr_lane(std::span<Lane>(lane), gx0, gx1, scratch);
      for (uint64_t gx = gx0; gx < gx1; ++gx) put(at(gx, gy), lane[gx - gx0]);
    }
    for (uint64_t gx = gx0; gx < gx1; ++gx) {
      lane.clear();
      for (uint64_t gy = gy0; gy < gy1; ++gy) lane.push_back(at(gx, gy));
      dwt::sr_lane(std::span<Lane>(lane), gy0, gy1, scratch);
      for (uint64_t gy = gy0; gy < gy1; ++gy) put(at(gx, gy), lane[gy - gy0]);
    }
  }
}

}  // namespace

// The row kernels at every level this processor runs.
class JpxDwtAtEachIsa : public quorvel::test::EachIsa {};
QUORVEL_EACH_ISA(JpxDwtAtEachIsa);

TEST_P(JpxDwtAtEachIsa, InverseMatchesLaneByLaneSynthesisBitForBit) {
  // Odd and even origins, single rows and columns, levels whose grids shrink to one sample, widths
  // that are and are not whole vectors.
  struct Case {
    geometry::Rect rect;
    uint8_t levels;
  };
  const Case cases[] = {
      {{0, 0, 1, 1}, 1},     {{5, 7, 6, 40}, 3},    {{1, 2, 37, 3}, 3},     {{0, 0, 2, 2}, 1},
      {{3, 1, 20, 12}, 2},   {{0, 0, 64, 64}, 5},   {{17, 9, 150, 101}, 4}, {{2, 3, 33, 35}, 6},
      {{1, 1, 10, 200}, 2},  {{0, 0, 300, 7}, 3},   {{9, 4, 12, 9}, 3},     {{40, 33, 105, 66}, 1},
      {{4, 3, 5, 30}, 3},    {{2, 6, 40, 7}, 3},    {{3, 2, 9, 5}, 0},
  };
  // Takes the rows of a float canvas, checking they come once each, in order.
  struct Rows final : dwt::RowSink {
    size_t width = 0, next = 0;
    std::vector<float> got;
    bool in_order = true;
    void row(size_t y, const float* values, size_t n) override {
      in_order = in_order && y == next++ && n == width;
      got.insert(got.end(), values, values + n);
    }
  };
  std::mt19937 rng(78);
  std::uniform_real_distribution<float> real(-1000.0f, 1000.0f);
  std::uniform_int_distribution<int32_t> any(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  std::uniform_int_distribution<int32_t> small(-5000, 5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rect " << c.rect.x0 << "," << c.rect.y0 << " " << c.rect.x1 << ","
                                    << c.rect.y1 << " levels " << int(c.levels));
    const size_t cells = size_t{c.rect.width()} * c.rect.height();
    TileComponentCanvas f;
    f.irreversible = true;
    f.rect = c.rect;
    f.levels = c.levels;
    for (size_t i = 0; i < cells; ++i) f.floats.push_back(real(rng));
    std::vector<float> want(f.floats.begin(), f.floats.end());
    lane_by_lane<float, float>(want, c.rect, c.levels);
    // The same rows handed to a sink, the canvas left zero for the next component.
    TileComponentCanvas streamed = f;
    Rows rows;
    rows.width = c.rect.width();
    dwt::Scratch scratch;
    ASSERT_TRUE(dwt::inverse(streamed, scratch, rows, true).has_value());
    ASSERT_TRUE(rows.in_order);
    ASSERT_EQ(rows.got.size(), cells);
    ASSERT_EQ(streamed.floats.size(), cells);
    for (size_t i = 0; i < cells; ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(rows.got[i]), std::bit_cast<uint32_t>(want[i])) << "streamed cell " << i;
      ASSERT_EQ(std::bit_cast<uint32_t>(streamed.floats[i]), 0u) << "canvas cell " << i << " left behind";
    }
    ASSERT_TRUE(dwt::inverse(f).has_value());
    for (size_t i = 0; i < cells; ++i)
      ASSERT_EQ(std::bit_cast<uint32_t>(f.floats[i]), std::bit_cast<uint32_t>(want[i])) << "float cell " << i;

    // Integers: values near the 32-bit bounds, which need 64-bit lanes; small ones, as image
    // coefficients are; the largest that 32-bit lanes still take (+-2^28), at random and in
    // the alternating pattern that grows most through the lifting steps; and that pattern at
    // +-2^29, which would wrap on 32-bit lanes.
    const auto edge = [&](size_t i, int bits) -> int32_t {
      const bool up = (i + i / c.rect.width()) % 2 == 0;
      return up ? (1 << bits) - 1 : -(1 << bits);
    };
    std::uniform_int_distribution<int32_t> narrow(-(1 << 28), (1 << 28) - 1);
    for (int kind = 0; kind < 5; ++kind) {
      SCOPED_TRACE(testing::Message() << "integer kind " << kind);
      TileComponentCanvas n;
      n.rect = c.rect;
      n.levels = c.levels;
      for (size_t i = 0; i < cells; ++i)
        n.ints.push_back(kind == 0 ? (i % 7 == 3 ? any(rng) : small(rng))
                         : kind == 1 ? small(rng)
                         : kind == 2 ? narrow(rng)
                                     : edge(i, kind == 3 ? 28 : 29));
      std::vector<int32_t> want_ints(n.ints.begin(), n.ints.end());
      lane_by_lane<int32_t, int64_t>(want_ints, c.rect, c.levels);
      ASSERT_TRUE(dwt::inverse(n).has_value());
      for (size_t i = 0; i < cells; ++i) ASSERT_EQ(n.ints[i], want_ints[i]) << "integer cell " << i;
    }
  }
}

TEST(JpxDequant, MidpointsRegionOfInterestAndLimits) {
  Quantization q{quant::ScalarDerived{{0, 8}}, 2};  // Mb 9, step 2^(8 - 8) = 1 at precision 8
  ComponentCoding coding;
  coding.transformation = 0;
  CodeBlockCoefficients b;
  b.x0 = 0;
  b.y0 = 0;
  b.x1 = 3;
  b.y1 = 1;
  b.magnitude = {12, 12, 40 << 5};
  b.sign = {0, 1, 0};
  b.planes = {9, 7, 9};
  std::vector<BandCoefficients> bands{{{b}, {0, 0, 3, 1}, 0, 0}};
  auto c = dequant::dequantize_tile_component({0, 0, 3, 1}, 0, q, coding, std::nullopt, 8, bands, 1 << 20);
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(c->irreversible);
  EXPECT_EQ(c->floats[0], 12.5f);   // every plane decoded: r = 1/2 of the last plane (E-6)
  EXPECT_EQ(c->floats[1], -14.0f);  // two planes missing: half of 2^2 added
  EXPECT_EQ(c->floats[2], 1280.5f);
  // A shift of 5: 40 << 5 is inside the region and becomes 40; 20 is background and stays.
  b.magnitude = {20, 0, 40 << 5};
  bands[0].blocks[0] = b;
  c = dequant::dequantize_tile_component({0, 0, 3, 1}, 0, q, coding, uint8_t{5}, 8, bands, 1 << 20);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->floats[2], 40.5f);
  EXPECT_EQ(c->floats[0], 20.0f + 16.0f);  // planes 9 - 5 = 4: m = 5, half of 2^5 added
  auto over = dequant::dequantize_tile_component({0, 0, 3, 1}, 0, q, coding, std::nullopt, 8, bands, 11);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().display(), "decode limit exceeded: max_decoded_bytes = 12 > 11");
  bands[0].orientation = 1;
  EXPECT_EQ(dequant::dequantize_tile_component({0, 0, 3, 1}, 0, q, coding, std::nullopt, 8, bands, 1 << 20)
                .error()
                .display(),
            "malformed JPEG 2000 data: sub-band decomposition level outside 1..=NL");
}

TEST(JpxDequant, BlockReachingPastTheCanvasFillsOnlyItsCellsInside) {
  // Sample (u, v) of a band at level nb lands on cell (u 2^nb + xo 2^(nb-1), v 2^nb + yo 2^(nb-1));
  // a block larger than the canvas keeps only the samples that land inside, at the right cells.
  struct Case {
    const char* what;
    geometry::Rect rect;
    uint8_t levels, orientation, nb;
    float delta;  // the band's step: 1 for LL at level 0, 2 for HL at level 1
  };
  const Case cases[] = {
      {"LL, canvas inside the block on every side", {2, 1, 5, 3}, 0, 0, 0, 1.0f},
      {"HL at level 1, canvas cut on every side", {3, 2, 8, 6}, 1, 1, 1, 2.0f},
  };
  Quantization q{quant::ScalarDerived{{0, 8}}, 2};  // Mb 9
  ComponentCoding coding;
  coding.transformation = 0;
  const uint32_t bw = 8, bh = 5;
  CodeBlockCoefficients b;
  b.x0 = 0;
  b.y0 = 0;
  b.x1 = bw;
  b.y1 = bh;
  for (uint32_t i = 0; i < bw * bh; ++i) {
    b.magnitude.push_back(1 + i);
    b.sign.push_back(0);
    b.planes.push_back(9);  // every plane decoded: half of the last added
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BandCoefficients> bands{{{b}, {0, 0, bw, bh}, c.orientation, c.nb}};
    auto canvas = dequant::dequantize_tile_component(c.rect, c.levels, q, coding, std::nullopt, 8, bands, 1 << 20);
    ASSERT_TRUE(canvas.has_value());
    const uint64_t step = uint64_t{1} << c.nb, half = c.nb == 0 ? 0 : step / 2;
    const uint64_t xo = (c.orientation & 1) * half, yo = (c.orientation >> 1) * half;
    int filled = 0;
    for (uint64_t y = c.rect.y0; y < c.rect.y1; ++y)
      for (uint64_t x = c.rect.x0; x < c.rect.x1; ++x) {
        float want = 0.0f;
        if (x >= xo && y >= yo && (x - xo) % step == 0 && (y - yo) % step == 0) {
          const uint64_t u = (x - xo) / step, v = (y - yo) / step;
          if (u < bw && v < bh) want = (static_cast<float>(1 + u + v * bw) + 0.5f) * c.delta;
        }
        filled += want != 0.0f;
        EXPECT_EQ(canvas->floats[(y - c.rect.y0) * c.rect.width() + (x - c.rect.x0)], want) << x << "," << y;
      }
    EXPECT_GT(filled, 3);
  }
}

TEST(JpxDequant, RegionCoefficientsKeepThePlanesDecodedBelowTheShift) {
  // Mb 9 and a shift of 5: tier-1 decoded up to 14 planes, step 1. A region coefficient is reconstructed
  // over all of them and scaled down by 2^5; background stays at its own scale.
  struct Case {
    uint32_t magnitude;
    uint8_t planes;
    uint8_t sign;
    float want;
  };
  const Case cases[] = {
      {40 << 5, 14, 0, 40.015625f},         // every plane: half of the last one, 1/64
      {(40 << 5) | 8, 14, 1, -40.265625f},  // a bit decoded below the shift is kept as 8/32
      {40 << 5, 11, 0, 40.125f},            // three planes short of the last: half of 2^3, scaled
      {40 << 5, 9, 0, 40.5f},               // decoded down to its own last plane
      {40 << 5, 7, 0, 42.0f},               // two of its own planes missing
      {20, 14, 0, 20.5f},                   // background, every plane
      {3, 12, 0, 5.0f},                     // background, two planes missing
  };
  Quantization q{quant::ScalarDerived{{0, 8}}, 2};
  ComponentCoding coding;
  coding.transformation = 0;
  const uint32_t n = std::size(cases);
  CodeBlockCoefficients b;
  b.x1 = n;
  b.y1 = 1;
  for (const Case& c : cases) {
    b.magnitude.push_back(c.magnitude);
    b.planes.push_back(c.planes);
    b.sign.push_back(c.sign);
  }
  std::vector<BandCoefficients> bands{{{b}, {0, 0, n, 1}, 0, 0}};
  auto canvas = dequant::dequantize_tile_component({0, 0, n, 1}, 0, q, coding, uint8_t{5}, 8, bands, 1 << 20);
  ASSERT_TRUE(canvas.has_value());
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(canvas->floats[i], cases[i].want) << "case " << i;
}

TEST(JpxDequant, CanvasesStartAtZeroOverReusedMemory) {
  // A canvas is sized without writing to it: small ones from the heap, large ones mapped. Each
  // size is made, dirtied and dropped first, so memory handed back and reused would show.
  Quantization q{quant::ScalarDerived{{0, 8}}, 2};
  for (uint8_t transformation : {0, 1}) {
    ComponentCoding coding;
    coding.transformation = transformation;
    const Quantization& quant = transformation == 1 ? Quantization{quant::NoQuantization{{8}}, 2} : q;
    for (const geometry::Rect rect : {geometry::Rect{3, 5, 40, 30}, geometry::Rect{0, 0, 1100, 1000}}) {
      SCOPED_TRACE(testing::Message() << "filter " << int(transformation) << ", " << rect.width() << "x" << rect.height());
      for (int round = 0; round < 2; ++round) {
        auto c = dequant::make_canvas(rect, 1, quant, coding, uint64_t{1} << 30);
        ASSERT_TRUE(c.has_value());
        ASSERT_EQ(c->cell_count(), size_t{rect.width()} * rect.height());
        ASSERT_EQ(c->irreversible, transformation == 0);
        size_t nonzero = 0;
        if (c->irreversible) {
          for (float v : c->floats) nonzero += std::bit_cast<uint32_t>(v) != 0;
          std::fill(c->floats.begin(), c->floats.end(), -3.5f);
        } else {
          for (int32_t v : c->ints) nonzero += v != 0;
          std::fill(c->ints.begin(), c->ints.end(), -7);
        }
        EXPECT_EQ(nonzero, 0u) << "round " << round;
      }
    }
  }
}
