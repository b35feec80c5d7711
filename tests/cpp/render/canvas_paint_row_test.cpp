#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <iterator>
#include <limits>
#include <vector>

#include "render/raster/canvas.h"

namespace quorvel::render::raster {
namespace {

using Px = std::array<std::uint8_t, 4>;

Px at(const Pixmap& p, std::uint32_t x, std::uint32_t y) {
  const auto* q = p.pixel(x, y);
  return {q[0], q[1], q[2], q[3]};
}

Pixmap filled(std::uint32_t w, std::uint32_t h, Px px) {
  Pixmap p(w, h);
  for (std::size_t i = 0; i < p.data.size(); i += 4) std::copy(px.begin(), px.end(), &p.data[i]);
  return p;
}

void paint_one(Pixmap& p, float cov, float alpha, Colour colour, BlendMode mode = BlendMode::Normal,
               const Mask* mask = nullptr) {
  std::vector<float> c(p.width, cov);
  paint_row(p, 0, c, 0, p.width, mask, colour, alpha, mode);
}

// The whole row in one call (the fast paths) against one call a column
// (the per-pixel rule), from the same backdrop.
void expect_row_matches_per_pixel(const Pixmap& backdrop, const std::vector<float>& c, Colour colour) {
  Pixmap fast = backdrop, slow = backdrop;
  paint_row(fast, 0, c, 0, fast.width, nullptr, colour, 1.0f, BlendMode::Normal);
  for (std::uint32_t x = 0; x < slow.width; ++x) {
    paint_row(slow, 0, c, x, x + 1, nullptr, colour, 1.0f, BlendMode::Normal);
  }
  EXPECT_EQ(fast.data, slow.data);
}

TEST(CanvasTest, UnitTable) {
  EXPECT_EQ(UNIT[0], 0.0f);
  EXPECT_EQ(UNIT[255], 1.0f);
  EXPECT_EQ(UNIT[51], 51.0f / 255.0f);
}

TEST(CanvasTest, NewCanvasIsOpaqueWhite) {
  Pixmap p(3, 2);
  EXPECT_EQ(p.data.size(), 24u);
  for (auto b : p.data) EXPECT_EQ(b, 255);
}

struct Worked {
  Px backdrop;
  Colour colour;
  float alpha;
  Px expect;
};

TEST(CanvasTest, WorkedValues) {
  const Worked cases[] = {
      {{255, 255, 255, 255}, {0, 0, 0, 255}, 0.5f, {128, 128, 128, 255}},
      {{0, 0, 0, 0}, {200, 100, 50, 255}, 0.25f, {200, 100, 50, 64}},
      {{0, 0, 255, 128}, {255, 0, 0, 255}, 0.5f, {170, 0, 85, 192}},
      // A tiny alpha over transparent replaces the colour, alpha stays 0.
      {{0, 0, 0, 0}, {10, 20, 30, 255}, 0.001f, {10, 20, 30, 0}},
      // The colour's own A byte is ignored.
      {{255, 255, 255, 255}, {0, 0, 0, 0}, 0.5f, {128, 128, 128, 255}},
  };
  for (const Worked& c : cases) {
    // Rows long enough to run the block fast path and the scalar tail.
    for (std::uint32_t w : {1u, 5u, 37u}) {
      Pixmap p = filled(w, 1, c.backdrop);
      paint_one(p, 1.0f, c.alpha, c.colour);
      for (std::uint32_t x = 0; x < w; ++x) EXPECT_EQ(at(p, x, 0), c.expect) << w;
      // The same through coverage with alpha 1 (the opaque fast path).
      Pixmap q = filled(w, 1, c.backdrop);
      paint_one(q, c.alpha, 1.0f, c.colour);
      for (std::uint32_t x = 0; x < w; ++x) EXPECT_EQ(at(q, x, 0), c.expect) << w;
    }
  }
}

TEST(CanvasTest, CoverageClampedAndZeroLeavesPixel) {
  Pixmap p = filled(4, 1, {1, 2, 3, 4});
  std::vector<float> c = {2.0f, -1.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()};
  paint_row(p, 0, c, 0, 4, nullptr, {9, 8, 7, 0}, 1.0f, BlendMode::Normal);
  EXPECT_EQ(at(p, 0, 0), (Px{9, 8, 7, 255}));
  EXPECT_EQ(at(p, 1, 0), (Px{1, 2, 3, 4}));
  EXPECT_EQ(at(p, 2, 0), (Px{1, 2, 3, 4}));
  EXPECT_EQ(at(p, 3, 0), (Px{1, 2, 3, 4}));
  paint_row(p, 0, c, 0, 4, nullptr, {0, 0, 0, 255}, 0.0f, BlendMode::Normal);
  EXPECT_EQ(at(p, 0, 0), (Px{9, 8, 7, 255}));
}

TEST(CanvasTest, EmptyCanvasAndEmptyRange) {
  Pixmap p(0, 0);
  std::vector<float> c(4, 1.0f);
  paint_row(p, 0, c, 0, 0, nullptr, {0, 0, 0, 255}, 1.0f, BlendMode::Normal);
  EXPECT_TRUE(p.data.empty());
  Pixmap q(4, 1);
  paint_row(q, 0, c, 2, 2, nullptr, {0, 0, 0, 255}, 1.0f, BlendMode::Normal);
  for (auto b : q.data) EXPECT_EQ(b, 255);
}

TEST(CanvasTest, OpaqueFastPathMatchesPerPixelRule) {
  // Mixed coverage row: the fast path (alpha 1, no mask) against the same
  // values painted one column at a time.
  const std::uint32_t w = 150;
  std::vector<float> c(w);
  for (std::uint32_t x = 0; x < w; ++x) c[x] = (x / 7) % 3 == 0 ? 1.0f : float(x % 11) / 10.0f;
  // Blocks of full, of empty and of negative coverage.
  for (std::uint32_t x = 100; x < 118; ++x) c[x] = 1.0f;
  for (std::uint32_t x = 118; x < 136; ++x) c[x] = x % 2 ? 0.0f : -0.5f;
  const Pixmap backdrop = filled(w, 1, {30, 60, 90, 140});
  expect_row_matches_per_pixel(backdrop, c, {250, 10, 128, 255});
}

TEST(CanvasTest, VectorPathMatchesScalarRuleOnRandomPixels) {
  const std::uint32_t w = 4096;
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  Pixmap backdrop(w, 1);
  std::vector<float> c(w);
  for (std::uint32_t x = 0; x < w; ++x) {
    for (int k = 0; k < 4; ++k) backdrop.pixel(x, 0)[k] = static_cast<std::uint8_t>(next() >> 24);
    const std::uint32_t r = next() >> 20;
    c[x] = r % 5 == 0 ? 0.0f : r % 7 == 0 ? 1.0f : float(r) / 4096.0f;
  }
  expect_row_matches_per_pixel(backdrop, c, {17, 230, 99, 255});
}

// The opaque fast path leaves a pixel alone when the coverage is below 2^-9
// and the backdrop is opaque. That is only sound if the per-pixel rule
// itself gives the same bytes back there: check every backdrop and source
// byte pair against the largest such coverages and a spread of smaller ones.
TEST(CanvasTest, FaintCoverageLeavesOpaquePixelUnchanged) {
  std::vector<float> faint;
  float a = 0.001953125f;
  for (int i = 0; i < 48; ++i) faint.push_back(a = std::nextafter(a, 0.0f));
  for (float v = 0.00195f; v > 1e-30f; v *= 0.61f) faint.push_back(v);
  faint.push_back(std::numeric_limits<float>::denorm_min());
  for (float c : faint) {
    for (int d = 0; d < 256; ++d) {
      for (int src = 0; src < 256; ++src) {
        const float s[3] = {float(src), float(255 - src), float((src * 7) % 256)};
        std::uint8_t px[4] = {std::uint8_t(d), std::uint8_t(255 - d), std::uint8_t(d / 2), 255};
        source_over(px, s, c);
        ASSERT_EQ(px[0], d) << c << " " << src;
        ASSERT_EQ(px[1], 255 - d) << c << " " << src;
        ASSERT_EQ(px[2], d / 2) << c << " " << src;
        ASSERT_EQ(px[3], 255) << c << " " << src;
      }
    }
  }
  // Just above the bound the rule does move a byte, so the bound is not loose
  // by more than a few steps.
  std::uint8_t px[4] = {0, 0, 0, 255};
  const float s[3] = {255.0f, 255.0f, 255.0f};
  source_over(px, s, 0.00197f);
  EXPECT_EQ(px[0], 1);
}

TEST(CanvasTest, VectorPathMatchesScalarRuleOnFaintCoverage) {
  // Faint, zero and partial coverage over opaque and translucent backdrops,
  // in runs long enough for the sixteen-column blocks.
  const float values[] = {0.0f, 1e-7f, std::nextafter(0.001953125f, 0.0f), 0.001953125f,
                          0.002f, 0.0025f, 0.37f, 1.0f, -1e-7f};
  const std::uint8_t alphas[] = {255, 255, 255, 254, 0, 1};
  const std::uint32_t w = 2048;
  std::uint32_t seed = 777;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  Pixmap backdrop(w, 1);
  std::vector<float> c(w);
  for (std::uint32_t x = 0; x < w; ++x) {
    auto* q = backdrop.pixel(x, 0);
    for (int k = 0; k < 3; ++k) q[k] = static_cast<std::uint8_t>(next() >> 24);
    // Runs of one backdrop alpha and of one coverage, some sixteen long.
    q[3] = alphas[(x / 16 + (next() >> 31)) % std::size(alphas)];
    c[x] = values[(x / 8 * 5 + (next() >> 30 == 0)) % std::size(values)];
  }
  expect_row_matches_per_pixel(backdrop, c, {3, 250, 128, 255});
}

// Partial coverage over opaque pixels, four at a time and one at a time,
// across a dense sweep of coverage values from the smallest to just below 1
// and every channel value: the vector rule's shortcut for opaque backdrops
// must give the per-pixel rule's bytes.
TEST(CanvasTest, VectorPathMatchesScalarRuleOverOpaquePixels) {
  const std::uint32_t w = 1 << 16;
  Pixmap backdrop(w, 1);
  std::vector<float> c(w);
  std::uint32_t seed = 99;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (std::uint32_t x = 0; x < w; ++x) {
    auto* q = backdrop.pixel(x, 0);
    for (int k = 0; k < 3; ++k) q[k] = static_cast<std::uint8_t>(x % 4 == 0 ? (x >> 2) : next() >> 24);
    // Evenly spread, then a tail of tiny values and the floats next to 1.
    c[x] = x < w - 64 ? float(x + 1) / float(w) : x % 2 ? std::ldexp(1.0f, -int(x % 30) - 9)
                                                        : std::nextafter(1.0f, 0.0f);
  }
  for (const Colour colour : {Colour{0, 0, 0, 255}, Colour{255, 255, 255, 255}, Colour{17, 230, 99, 255}}) {
    expect_row_matches_per_pixel(backdrop, c, colour);
  }
}

TEST(CanvasTest, MaskRestrictsAndScales) {
  Mask m;
  m.canvas_width = 6;
  m.canvas_height = 2;
  m.x = 2;
  m.y = 1;
  m.width = 3;
  m.height = 1;
  m.data = {255, 128, 0};
  Pixmap p(6, 2);
  std::vector<float> c(6, 1.0f);
  paint_row(p, 0, c, 0, 6, &m, {0, 0, 0, 255}, 1.0f, BlendMode::Normal);
  for (auto b : p.data) EXPECT_EQ(b, 255) << "row outside the mask is untouched";
  paint_row(p, 1, c, 0, 6, &m, {0, 0, 0, 255}, 1.0f, BlendMode::Normal);
  EXPECT_EQ(at(p, 1, 1), (Px{255, 255, 255, 255}));
  EXPECT_EQ(at(p, 2, 1), (Px{0, 0, 0, 255}));
  EXPECT_EQ(at(p, 3, 1), (Px{127, 127, 127, 255}));
  EXPECT_EQ(at(p, 4, 1), (Px{255, 255, 255, 255}));
  EXPECT_EQ(at(p, 5, 1), (Px{255, 255, 255, 255}));
  // A full mask clips to its rectangle whatever its bytes say.
  m.full = true;
  Pixmap q(6, 2);
  paint_row(q, 1, c, 0, 6, &m, {0, 0, 0, 255}, 1.0f, BlendMode::Normal);
  for (std::uint32_t x = 0; x < 6; ++x) {
    EXPECT_EQ(at(q, x, 1)[0], x >= 2 && x < 5 ? 0 : 255) << x;
  }
}

TEST(CanvasTest, BlendOverTransparentAndWhite) {
  // u = 0: the source colour unchanged.
  Pixmap p = filled(1, 1, {10, 200, 30, 0});
  paint_one(p, 1.0f, 0.5f, {100, 50, 25, 255}, BlendMode::Difference);
  EXPECT_EQ(at(p, 0, 0), (Px{100, 50, 25, 128}));
  // Multiply over opaque white equals Normal.
  for (float a : {1.0f, 0.3f}) {
    Pixmap m(1, 1), n(1, 1);
    paint_one(m, 1.0f, a, {100, 50, 25, 255}, BlendMode::Multiply);
    paint_one(n, 1.0f, a, {100, 50, 25, 255}, BlendMode::Normal);
    EXPECT_EQ(m.data, n.data);
  }
}

}  // namespace
}  // namespace quorvel::render::raster

namespace quorvel::render::raster {
namespace {

// A mask over the rectangle at (x, y) of a canvas of w × h pixels, its
// bytes stepping by `step`.
Mask stepped_mask(std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                  std::uint32_t height, std::uint32_t step) {
  Mask m;
  m.canvas_width = w;
  m.canvas_height = h;
  m.x = x;
  m.y = y;
  m.width = width;
  m.height = height;
  for (std::uint32_t i = 0; i < width * height; ++i) m.data.push_back(static_cast<std::uint8_t>(i * step));
  return m;
}

// One setting of paint_row besides the row and its coverage.
struct PaintCase {
  const char* name;
  float alpha;
  BlendMode blend;
  const Mask* mask;
};

// Every way paint_row composites, on an opaque canvas in the RGB form and
// in RGBA from the same backdrop: the colour bytes must agree, and the
// promoted RGB canvas must equal the RGBA one, alpha and unwritten rows too.
TEST(CanvasTest, RgbCanvasPaintsAsRgba) {
  const std::uint32_t w = 203, h = 5;
  const Mask half = stepped_mask(w, h, 7, 0, 150, h, 37);
  Mask solid = half;
  solid.full = true;
  const PaintCase cases[] = {
      {"opaque normal", 1.0f, BlendMode::Normal, nullptr},
      {"alpha above 1", 3.0f, BlendMode::Normal, nullptr},
      {"half alpha", 0.5f, BlendMode::Normal, nullptr},
      {"tiny alpha", 0.001f, BlendMode::Normal, nullptr},
      {"mask bytes", 1.0f, BlendMode::Normal, &half},
      {"full mask", 1.0f, BlendMode::Normal, &solid},
      {"multiply", 1.0f, BlendMode::Multiply, nullptr},
      {"difference at 0.7 through a mask", 0.7f, BlendMode::Difference, &half},
      {"hue", 1.0f, BlendMode::Hue, nullptr},
  };
  std::uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const float values[] = {0.0f,  1.0f, 1.0f,  1.0f, 0.5f, 0.25f, 0.001f, 1e-9f, 2.0f, -1.0f, std::nanf(""),
                          std::nextafter(1.0f, 0.0f), 0.995f, 0.75f, 0.0031f};
  for (const PaintCase& c : cases) {
    std::vector<std::uint8_t> rgb(3 * w * h);
    Pixmap rgba(w, h);
    Pixmap fast = Pixmap::rgb_in(w, h, rgb.data(), {});
    // Rows 0 to 2 painted twice over a varied backdrop; rows 3 and 4 never.
    for (std::uint32_t y = 0; y < 3; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* q = rgba.pixel(x, y);
        std::uint8_t* r = fast.rgb_row(y) + 3 * x;
        for (int k = 0; k < 3; ++k) q[k] = r[k] = static_cast<std::uint8_t>(next() >> 24);
      }
      // The whole row twice, then short spans as glyph rows paint them.
      for (int pass = 0; pass < 60; ++pass) {
        std::vector<float> cov(w);
        // Runs of sixteen full or empty columns among single values.
        for (std::uint32_t x = 0; x < w; ++x) {
          cov[x] = (x / 16) % 3 == 0 ? float((x / 16) % 2) : values[next() % std::size(values)];
        }
        const Colour colour{static_cast<std::uint8_t>(next() >> 24), static_cast<std::uint8_t>(next() >> 24),
                            static_cast<std::uint8_t>(next() >> 24), 255};
        std::uint32_t x0 = pass == 0 ? 0 : 3, x1 = pass == 0 ? w : w - 5;
        if (pass >= 2) {
          x0 = next() % (w - 8);
          x1 = x0 + 1 + next() % 7;
        }
        paint_row(rgba, y, cov, x0, x1, c.mask, colour, c.alpha, c.blend);
        paint_row(fast, y, cov, x0, x1, c.mask, colour, c.alpha, c.blend);
      }
    }
    ASSERT_NE(fast.rgb, nullptr) << c.name;
    for (std::uint32_t y = 0; y < 3; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* q = rgba.pixel(x, y);
        const std::uint8_t* r = rgb.data() + 3 * (std::size_t{y} * w + x);
        ASSERT_EQ((std::array<std::uint8_t, 3>{q[0], q[1], q[2]}), (std::array<std::uint8_t, 3>{r[0], r[1], r[2]}))
            << c.name << " at " << x << ", " << y;
        ASSERT_EQ(q[3], 255) << c.name;
      }
    }
    fast.promote();
    EXPECT_EQ(fast.rgb, nullptr);
    EXPECT_FALSE(fast.row_written(3));
    fast.write_all_rows();
    EXPECT_EQ(fast.data, rgba.data) << c.name;
  }
}

// The opaque row rule through every width of instructions against the
// portable one-pixel loop, RGB and RGBA, from the same backdrop and
// coverage. A width the processor lacks narrows to the next, so the check
// then repeats a narrower one.
void expect_lanes_agree(const std::vector<std::uint8_t>& rgba, std::uint32_t width, const std::vector<float>& cov,
                        std::uint32_t x0, std::uint32_t x1, Colour colour, const std::string& what) {
  std::vector<std::uint8_t> rgb(3 * std::size_t{width});
  for (std::size_t x = 0; x < width; ++x) std::copy_n(&rgba[4 * x], 3, &rgb[3 * x]);
  std::vector<std::uint8_t> want_rgba = rgba, want_rgb = rgb;
  paint_opaque_row(RowLanes::One, want_rgba.data(), false, cov.data(), width, x0, x1, colour);
  paint_opaque_row(RowLanes::One, want_rgb.data(), true, cov.data(), width, x0, x1, colour);
  for (const RowLanes lanes : {RowLanes::Four, RowLanes::Eight}) {
    const char* name = lanes == RowLanes::Four ? "four lanes" : "eight lanes";
    std::vector<std::uint8_t> got_rgba = rgba, got_rgb = rgb;
    paint_opaque_row(lanes, got_rgba.data(), false, cov.data(), width, x0, x1, colour);
    paint_opaque_row(lanes, got_rgb.data(), true, cov.data(), width, x0, x1, colour);
    for (std::size_t x = 0; x < width; ++x) {
      ASSERT_TRUE(std::equal(got_rgb.data() + 3 * x, got_rgb.data() + 3 * x + 3, want_rgb.data() + 3 * x))
          << what << ": RGB, " << name << ", column " << x << ", coverage " << cov[x];
      ASSERT_TRUE(std::equal(got_rgba.data() + 4 * x, got_rgba.data() + 4 * x + 4, want_rgba.data() + 4 * x))
          << what << ": RGBA, " << name << ", column " << x << ", coverage " << cov[x];
    }
  }
}

// Every backdrop byte under a dense sweep of coverage (evenly spread, then
// arbitrary floats of [0, 1), then the values next to 0 and 1), for a
// sweep of colours, over opaque pixels and, in RGBA, translucent ones.
TEST(CanvasTest, RowLanesAgreeOverCoverageAndColours) {
  const std::uint32_t w = 1 << 16;
  std::vector<float> cov(w);
  std::uint32_t seed = 4242;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (std::uint32_t x = 0; x < w; ++x) {
    if (x < w / 2) {
      cov[x] = float(x) / float(w / 2);
    } else if (x < 3 * w / 4) {
      cov[x] = std::bit_cast<float>(next() % 0x3f800000u);
    } else {
      // Thirteen values, so each reaches every lane; the dyadic ones give
      // sums that end in exactly one half, where the rounding shows.
      const float edge[] = {std::nextafter(1.0f, 0.0f), 1.0f, std::nextafter(1.0f, 2.0f),
                            std::numeric_limits<float>::denorm_min(), std::nextafter(0.001953125f, 0.0f),
                            -0.5f, std::nanf(""), 0.5f, 0.25f, 0.75f, 0.125f, 0.375f, 0.0625f};
      cov[x] = edge[x % std::size(edge)];
    }
  }
  for (const bool translucent : {false, true}) {
    std::vector<std::uint8_t> rgba(4 * std::size_t{w});
    for (std::uint32_t x = 0; x < w; ++x) {
      // Each channel walks through every byte at a different stride.
      rgba[4 * x] = static_cast<std::uint8_t>(x);
      rgba[4 * x + 1] = static_cast<std::uint8_t>(x * 7 + 3);
      rgba[4 * x + 2] = static_cast<std::uint8_t>(next() >> 24);
      rgba[4 * x + 3] = translucent && x % 3 == 0 ? static_cast<std::uint8_t>(next() >> 24) : 255;
    }
    for (int v = 0; v < 256; v += 15) {
      const Colour colour{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v),
                          static_cast<std::uint8_t>(v * 37), 255};
      expect_lanes_agree(rgba, w, cov, 0, w, colour,
                         (translucent ? "translucent, colour " : "opaque, colour ") + std::to_string(v));
    }
  }
}

// Short and odd spans anywhere in the row, at both canvas edges and on
// canvases narrower than one step; the columns outside the span hold
// coverage that would paint, so a step that reaches them shows.
TEST(CanvasTest, RowLanesAgreeOnSpansAtEveryPlace) {
  struct Shape {
    std::uint32_t width, x0, x1;
  };
  const Shape shapes[] = {
      {40, 0, 1},   {40, 0, 7},   {40, 0, 8},   {40, 0, 9},   {40, 3, 4},   {40, 3, 11},  {40, 5, 22},
      {40, 39, 40}, {40, 33, 40}, {40, 32, 40}, {40, 31, 40}, {40, 35, 38}, {40, 0, 40},  {40, 12, 12},
      {8, 0, 8},    {8, 2, 5},    {8, 7, 8},    {9, 1, 9},    {7, 0, 7},    {7, 2, 6},    {1, 0, 1},
      {3, 1, 3},    {17, 16, 17}, {17, 9, 17},  {17, 8, 16},  {40, 0, 60},  {40, 30, 60},
  };
  std::uint32_t seed = 99;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const float values[] = {0.0f, 1.0f, 0.5f, 0.3f, 0.999f, 0.0004f, 2.0f, -1.0f, 0.75f, 0.125f};
  for (const Shape& sh : shapes) {
    for (int round = 0; round < 40; ++round) {
      std::vector<float> cov(sh.width);
      std::vector<std::uint8_t> rgba(4 * std::size_t{sh.width});
      for (std::uint32_t x = 0; x < sh.width; ++x) {
        const bool inside = x >= sh.x0 && x < sh.x1;
        cov[x] = inside ? values[next() % std::size(values)] : round % 2 ? 1.0f : 0.6f;
        for (int k = 0; k < 3; ++k) rgba[4 * x + k] = static_cast<std::uint8_t>(next() >> 24);
        rgba[4 * x + 3] = round % 4 == 3 && next() % 5 == 0 ? 128 : 255;
      }
      const Colour colour{static_cast<std::uint8_t>(next() >> 24), static_cast<std::uint8_t>(next() >> 24),
                          static_cast<std::uint8_t>(next() >> 24), 255};
      expect_lanes_agree(rgba, sh.width, cov, sh.x0, sh.x1, colour,
                         "width " + std::to_string(sh.width) + ", columns " + std::to_string(sh.x0) + " to " +
                             std::to_string(sh.x1));
    }
  }
}

// Runs of full coverage (the inside of a fill) of every length around the
// painters' whole-colour steps, at every offset, between partial and
// empty columns and cut by the span's ends, over opaque and translucent
// backdrops.
TEST(CanvasTest, RowLanesAgreeOverRunsOfFullCoverage) {
  std::uint32_t seed = 123;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const float partial[] = {0.0f, 0.5f, 0.999f, std::nanf(""), 0.0004f};
  const std::uint32_t lengths[] = {1, 7, 8, 9, 31, 32, 33, 40, 63, 64, 65, 100, 200};
  for (int round = 0; round < 400; ++round) {
    const std::uint32_t width = 1 + next() % 500;
    std::vector<float> cov(width);
    std::vector<std::uint8_t> rgba(4 * std::size_t{width});
    for (std::uint32_t x = 0; x < width;) {
      const std::uint32_t len = lengths[next() % std::size(lengths)];
      const bool full = next() % 3 != 0;
      const float v = full ? (next() % 4 == 0 ? 2.0f : 1.0f) : partial[next() % std::size(partial)];
      for (std::uint32_t k = 0; k < len && x < width; ++k, ++x) cov[x] = v;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int k = 0; k < 3; ++k) rgba[4 * x + k] = static_cast<std::uint8_t>(next() >> 24);
      rgba[4 * x + 3] = round % 4 == 3 && next() % 5 == 0 ? 128 : 255;
    }
    const std::uint32_t x0 = next() % width, x1 = x0 + 1 + next() % (width - x0);
    const Colour colour{static_cast<std::uint8_t>(next() >> 24), static_cast<std::uint8_t>(next() >> 24),
                        static_cast<std::uint8_t>(next() >> 24), 255};
    expect_lanes_agree(rgba, width, cov, x0, x1, colour, "round " + std::to_string(round));
  }
}

// The painter of a fill against paint_row with the same arguments, row by
// row, over each canvas form, in and out of a band's rows, with and without
// the settings that leave the opaque rule.
TEST(CanvasTest, RowPainterPaintsAsPaintRow) {
  const std::uint32_t w = 61, h = 6;
  const Mask clip = stepped_mask(w, h, 5, 1, 40, 3, 53);
  const PaintCase cases[] = {
      {"opaque", 1.0f, BlendMode::Normal, nullptr},     {"alpha above 1", 2.0f, BlendMode::Normal, nullptr},
      {"half alpha", 0.5f, BlendMode::Normal, nullptr}, {"NaN alpha", std::nanf(""), BlendMode::Normal, nullptr},
      {"mask", 1.0f, BlendMode::Normal, &clip},         {"screen", 1.0f, BlendMode::Screen, nullptr},
  };
  std::uint32_t seed = 31;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const float values[] = {0.0f, 1.0f, 1.0f, 0.5f, 0.2f, 0.999f, 1.5f, -0.5f};
  for (const PaintCase& c : cases) {
    for (const int form : {0, 1, 2}) {  // RGBA, RGB, a band of rows 2 to 4
      std::vector<std::uint8_t> rgb_a(3 * w * h), rgb_b(3 * w * h);
      Pixmap a = form == 1 ? Pixmap::rgb_in(w, h, rgb_a.data(), {}) : Pixmap(w, form == 2 ? 3 : h, 0);
      Pixmap b = form == 1 ? Pixmap::rgb_in(w, h, rgb_b.data(), {}) : Pixmap(w, form == 2 ? 3 : h, 0);
      if (form == 2) a.top = b.top = 2;
      const Colour colour{static_cast<std::uint8_t>(next() >> 24), static_cast<std::uint8_t>(next() >> 24),
                          static_cast<std::uint8_t>(next() >> 24), 255};
      RowPainter paint(b, c.mask, colour, c.alpha, c.blend);
      for (int pass = 0; pass < 200; ++pass) {
        std::vector<float> cov(pass % 7 == 0 ? w - 9 : w);
        for (float& v : cov) v = values[next() % std::size(values)];
        const std::uint32_t y = next() % (h + 1);
        const std::uint32_t x0 = next() % w, x1 = x0 + next() % 20;
        paint_row(a, y, cov, x0, x1, c.mask, colour, c.alpha, c.blend);
        paint(y, cov, x0, x1);
      }
      ASSERT_EQ(rgb_a, rgb_b) << c.name;
      ASSERT_EQ(a.data, b.data) << c.name << ", form " << form;
    }
  }
}

}  // namespace
}  // namespace quorvel::render::raster

namespace quorvel::render::raster {
namespace {

// The translucent row rule (mask bytes, alpha below 1) through every width
// of instructions against the per-pixel rule as written, RGB and RGBA,
// from the same backdrop, coverage and mask bytes. `mask` holds the bytes
// of columns from `mask_x` on; empty means no mask bytes.
void expect_translucent_lanes_agree(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                    const std::vector<float>& cov, std::uint32_t x0, std::uint32_t x1,
                                    const std::vector<std::uint8_t>& mask, std::uint32_t mask_x, Colour colour,
                                    float alpha, const std::string& what) {
  std::vector<std::uint8_t> rgb(3 * std::size_t{width});
  for (std::size_t x = 0; x < width; ++x) std::copy_n(&rgba[4 * x], 3, &rgb[3 * x]);
  const std::uint8_t* m = mask.empty() ? nullptr : mask.data();
  std::vector<std::uint8_t> want_rgba = rgba, want_rgb = rgb;
  paint_translucent_row(RowLanes::One, want_rgba.data(), false, cov.data(), width, x0, x1, m, mask_x, colour, alpha);
  paint_translucent_row(RowLanes::One, want_rgb.data(), true, cov.data(), width, x0, x1, m, mask_x, colour, alpha);
  for (const RowLanes lanes : {RowLanes::Four, RowLanes::Eight}) {
    const char* name = lanes == RowLanes::Four ? "four lanes" : "eight lanes";
    std::vector<std::uint8_t> got_rgba = rgba, got_rgb = rgb;
    paint_translucent_row(lanes, got_rgba.data(), false, cov.data(), width, x0, x1, m, mask_x, colour, alpha);
    paint_translucent_row(lanes, got_rgb.data(), true, cov.data(), width, x0, x1, m, mask_x, colour, alpha);
    for (std::size_t x = 0; x < width; ++x) {
      const int mb = m && x >= mask_x && x - mask_x < mask.size() ? m[x - mask_x] : -1;
      ASSERT_TRUE(std::equal(got_rgb.data() + 3 * x, got_rgb.data() + 3 * x + 3, want_rgb.data() + 3 * x))
          << what << ": RGB, " << name << ", column " << x << ", coverage " << cov[x] << ", mask " << mb;
      ASSERT_TRUE(std::equal(got_rgba.data() + 4 * x, got_rgba.data() + 4 * x + 4, want_rgba.data() + 4 * x))
          << what << ": RGBA, " << name << ", column " << x << ", coverage " << cov[x] << ", mask " << mb;
    }
  }
}

// Every pair of 256 coverage values (evenly spread, arbitrary floats of
// [0, 1) and the values next to 0 and 1) and 256 mask bytes, once each,
// over every backdrop byte, for a sweep of colours and constant alphas,
// with and without mask bytes, over opaque and translucent backdrops.
TEST(CanvasTest, TranslucentLanesAgreeOverCoverageMaskAndAlpha) {
  const std::uint32_t w = 1 << 16;
  std::uint32_t seed = 5150;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  std::vector<float> values(256);
  const float edge[] = {0.0f, 1.0f, std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 2.0f), 2.0f, -0.5f,
                        std::nanf(""), std::numeric_limits<float>::denorm_min(), std::nextafter(0.001953125f, 0.0f),
                        0.5f, 0.25f, 0.75f, 0.125f, 0.375f, 0.0625f, 1.0f / 3.0f};
  for (std::uint32_t i = 0; i < 256; ++i) {
    values[i] = i < std::size(edge) ? edge[i]
                : i < 160              ? float(i) / 160.0f
                                       : std::bit_cast<float>(next() % 0x3f800000u);
  }
  std::vector<float> cov(w);
  std::vector<std::uint8_t> mask(w);
  for (std::uint32_t x = 0; x < w; ++x) {
    cov[x] = values[x >> 8];
    // Mask bytes step by 7 so that neighbouring lanes differ.
    mask[x] = static_cast<std::uint8_t>(x * 7);
  }
  const float alphas[] = {1.0f, 3.0f, std::nextafter(1.0f, 0.0f), 0.5f, 0.3f, 1.0f / 3.0f, 0.01f, 0.001f, 1e-6f};
  for (const bool translucent : {false, true}) {
    std::vector<std::uint8_t> rgba(4 * std::size_t{w});
    for (std::uint32_t x = 0; x < w; ++x) {
      rgba[4 * x] = static_cast<std::uint8_t>(x * 13);
      rgba[4 * x + 1] = static_cast<std::uint8_t>(x >> 8);
      rgba[4 * x + 2] = static_cast<std::uint8_t>(next() >> 24);
      rgba[4 * x + 3] = translucent && x % 3 == 0 ? static_cast<std::uint8_t>(next() >> 24) : 255;
    }
    for (int v = 0; v < 256; v += 51) {
      const Colour colour{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v),
                          static_cast<std::uint8_t>(v * 37 + 11), 255};
      for (const float alpha : alphas) {
        const std::string what = std::string(translucent ? "translucent" : "opaque") + " backdrop, colour " +
                                 std::to_string(v) + ", alpha " + std::to_string(alpha);
        expect_translucent_lanes_agree(rgba, w, cov, 0, w, mask, 0, colour, alpha, what + ", mask");
        if (alpha < 1.0f) expect_translucent_lanes_agree(rgba, w, cov, 0, w, {}, 0, colour, alpha, what);
      }
    }
  }
}

// Spans of every length and place, masks starting left of or inside the
// span, rows longer than the painter's stretch of columns and canvases
// narrower than one step; the columns outside the span hold coverage and
// mask bytes that would paint, so a step that reaches them shows.
TEST(CanvasTest, TranslucentLanesAgreeOnSpansAtEveryPlace) {
  struct Shape {
    std::uint32_t width, x0, x1, mask_x;
  };
  const Shape shapes[] = {
      {40, 0, 1, 0},     {40, 0, 7, 0},     {40, 0, 8, 0},      {40, 0, 9, 0},      {40, 3, 4, 2},
      {40, 3, 11, 3},    {40, 5, 22, 1},    {40, 39, 40, 30},   {40, 33, 40, 33},   {40, 31, 40, 0},
      {40, 35, 38, 20},  {40, 0, 40, 0},    {40, 12, 12, 0},    {8, 0, 8, 0},       {8, 2, 5, 1},
      {8, 7, 8, 7},      {7, 2, 6, 0},      {1, 0, 1, 0},       {3, 1, 3, 1},       {17, 9, 17, 4},
      {600, 0, 600, 0},  {600, 1, 599, 1},  {600, 3, 262, 2},   {600, 255, 514, 9}, {600, 257, 600, 100},
      {600, 590, 600, 0}, {263, 0, 263, 0}, {264, 0, 264, 0},   {265, 7, 265, 7},
  };
  std::uint32_t seed = 2024;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const float values[] = {0.0f, 1.0f, 1.0f, 0.5f, 0.3f, 0.999f, 0.0004f, 2.0f, -1.0f, 0.75f, 0.125f};
  const std::uint8_t bytes[] = {0, 255, 255, 1, 128, 254, 77};
  for (const Shape& sh : shapes) {
    for (int round = 0; round < 24; ++round) {
      std::vector<float> cov(sh.width);
      std::vector<std::uint8_t> rgba(4 * std::size_t{sh.width});
      std::vector<std::uint8_t> mask(sh.width - sh.mask_x);
      for (std::uint32_t x = 0; x < sh.width; ++x) {
        const bool inside = x >= sh.x0 && x < sh.x1;
        cov[x] = inside ? values[next() % std::size(values)] : round % 2 ? 1.0f : 0.6f;
        if (x >= sh.mask_x) mask[x - sh.mask_x] = inside ? bytes[next() % std::size(bytes)] : 255;
        for (int k = 0; k < 3; ++k) rgba[4 * x + k] = static_cast<std::uint8_t>(next() >> 24);
        rgba[4 * x + 3] = round % 4 == 3 && next() % 5 == 0 ? 128 : 255;
      }
      const Colour colour{static_cast<std::uint8_t>(next() >> 24), static_cast<std::uint8_t>(next() >> 24),
                          static_cast<std::uint8_t>(next() >> 24), 255};
      const float alpha = round % 3 == 0 ? 1.0f : round % 3 == 1 ? 0.6f : 0.05f;
      const std::string what = "width " + std::to_string(sh.width) + ", columns " + std::to_string(sh.x0) +
                               " to " + std::to_string(sh.x1) + ", alpha " + std::to_string(alpha);
      expect_translucent_lanes_agree(rgba, sh.width, cov, sh.x0, sh.x1, mask, sh.mask_x, colour, alpha,
                                     what + ", mask from " + std::to_string(sh.mask_x));
      if (alpha < 1.0f) expect_translucent_lanes_agree(rgba, sh.width, cov, sh.x0, sh.x1, {}, 0, colour, alpha, what);
    }
  }
}

// A clip's inside is long runs of mask bytes 255 between partial ones:
// runs of every length around the one the painter looks for, at every
// place in the span and reaching past either end of it, at alpha 1 and
// above and, as a check, below.
TEST(CanvasTest, TranslucentLanesAgreeOverRunsOfFullMaskBytes) {
  std::uint32_t seed = 808;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const float values[] = {0.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.3f, 0.999f, 0.0004f, 2.0f, -1.0f, std::nanf("")};
  const std::uint8_t partial[] = {0, 1, 128, 254, 77};
  const std::uint32_t lengths[] = {1, 2, 15, 16, 17, 31, 32, 33, 40, 64, 100, 300};
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t width = 1 + next() % 700;
    std::vector<float> cov(width);
    std::vector<std::uint8_t> rgba(4 * std::size_t{width}), mask(width);
    for (std::uint32_t x = 0; x < width;) {
      const std::uint32_t len = lengths[next() % std::size(lengths)];
      const bool full = next() % 2 == 0;
      const std::uint8_t other = partial[next() % std::size(partial)];
      for (std::uint32_t k = 0; k < len && x < width; ++k, ++x) mask[x] = full ? 255 : other;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      cov[x] = values[next() % std::size(values)];
      for (int k = 0; k < 3; ++k) rgba[4 * x + k] = static_cast<std::uint8_t>(next() >> 24);
      rgba[4 * x + 3] = round % 4 == 3 && next() % 5 == 0 ? 128 : 255;
    }
    const std::uint32_t x0 = next() % width, x1 = x0 + 1 + next() % (width - x0);
    const Colour colour{static_cast<std::uint8_t>(next() >> 24), static_cast<std::uint8_t>(next() >> 24),
                        static_cast<std::uint8_t>(next() >> 24), 255};
    const float alpha = round % 5 == 4 ? 0.6f : round % 5 == 3 ? 3.0f : 1.0f;
    expect_translucent_lanes_agree(rgba, width, cov, x0, x1, mask, 0, colour, alpha,
                                   "round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace quorvel::render::raster

namespace quorvel::render::raster {
namespace {

// The intersection's bytes are the smaller of the two masks' bytes at each
// pixel, whatever the widths (a step of sixteen bytes and the rest), the
// offsets and which side is full.
TEST(CanvasTest, IntersectionTakesTheSmallerByteEverywhere) {
  std::uint32_t seed = 8;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  auto random_mask = [&](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, bool full) {
    Mask m;
    m.canvas_width = m.canvas_height = 200;
    m.x = x;
    m.y = y;
    m.width = w;
    m.height = h;
    m.full = full;
    for (std::uint32_t i = 0; i < w * h; ++i) m.data.push_back(full ? 255 : static_cast<std::uint8_t>(next() >> 24));
    return m;
  };
  for (const std::uint32_t w : {1u, 15u, 16u, 17u, 33u, 70u}) {
    for (const bool full : {false, true}) {
      const Mask a = random_mask(3, 2, w, 5, false);
      const Mask b = random_mask(1 + w / 3, 4, w + 9, 6, full);
      const Mask r = a.intersected(b);
      ASSERT_EQ(r.x, std::max(a.x, b.x));
      for (std::uint32_t py = 0; py < 20; ++py) {
        for (std::uint32_t px = 0; px < 100; ++px) {
          ASSERT_EQ(r.at(px, py), std::min(a.at(px, py), b.at(px, py))) << w << " at " << px << ", " << py;
        }
      }
    }
  }
}

// The RGB form turned to RGBA: every written row's pixels with alpha 255,
// at every width around the sixteen-byte step, unwritten rows left so.
TEST(CanvasTest, PromotedRgbRowsKeepEveryPixel) {
  std::uint32_t seed = 3;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (std::uint32_t w = 1; w <= 41; ++w) {
    const std::uint32_t h = 3;
    std::vector<std::uint8_t> rgb(3 * w * h);
    Pixmap p = Pixmap::rgb_in(w, h, rgb.data(), {});
    for (const std::uint32_t y : {0u, 2u}) {
      std::uint8_t* row = p.rgb_row(y);
      for (std::uint32_t i = 0; i < 3 * w; ++i) row[i] = static_cast<std::uint8_t>(next() >> 24);
    }
    p.promote();
    ASSERT_EQ(p.rgb, nullptr);
    EXPECT_FALSE(p.row_written(1));
    for (const std::uint32_t y : {0u, 2u}) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* s = rgb.data() + 3 * (std::size_t{y} * w + x);
        ASSERT_EQ(at(p, x, y), (Px{s[0], s[1], s[2], 255})) << "width " << w << " at " << x << ", " << y;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::render::raster
