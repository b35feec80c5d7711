#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>

#include "render/function_fake_source.h"
#include "render/color/shading.h"

namespace quorvel::render {
namespace {

using raster::BlendMode;
using testing::FakeSource;

Shading load(const std::string& objects) {
  FakeSource src(objects);
  auto r = Shading::load_with(src, FakeSource::parse("1 0 R"));
  EXPECT_TRUE(r);
  return r ? std::move(*r) : Shading{std::nullopt, ColorSpace{}, Shading::Triangles{}, std::nullopt};
}

const char* kRamp = "2 0 obj << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> endobj\n";

Shading axial(const char* coords, const char* extend, const char* space = "/DeviceGray") {
  return load(std::string("1 0 obj << /ShadingType 2 /ColorSpace ") + space + " /Coords " + coords +
              " /Extend " + extend + " /Function 2 0 R >> endobj\n" + kRamp);
}

Shading triangles(std::vector<std::array<Vertex, 3>> t) {
  return {std::nullopt, ColorSpace{ColorSpace::DeviceRGB{}}, Shading::Triangles{std::move(t)}, std::nullopt};
}

TEST(ShadingPaint, AxialRampAndExtend) {
  Pixmap c(10, 1, 0);
  axial("[2 0 7 0]", "[false false]").paint(c, nullptr, {}, BlendMode::Normal, 1.0f);
  // Centres 2.5 .. 6.5 lie on the axis; the rest stay transparent.
  for (uint32_t x = 0; x < 10; ++x) {
    bool inside = x >= 2 && x <= 6;
    EXPECT_EQ(c.pixel(x, 0)[3], inside ? 255 : 0) << x;
    if (inside) {
      EXPECT_NEAR(c.pixel(x, 0)[0], (x + 0.5f - 2.0f) / 5.0f * 255.0f, 1.0f) << x;
    }
  }
  Pixmap e(10, 1, 0);
  axial("[2 0 7 0]", "[true true]").paint(e, nullptr, {}, BlendMode::Normal, 1.0f);
  EXPECT_EQ(e.pixel(0, 0)[0], 0);
  EXPECT_EQ(e.pixel(0, 0)[3], 255);
  EXPECT_EQ(e.pixel(9, 0)[0], 255);

  Pixmap d(4, 4, 0);
  axial("[1 1 1 1]", "[true true]").paint(d, nullptr, {}, BlendMode::Normal, 1.0f);
  for (uint8_t b : d.data) EXPECT_EQ(b, 0);
}

TEST(ShadingPaint, AlphaAndSeparationNone) {
  Pixmap c(4, 1, 255);
  axial("[0 0 4 0]", "[true true]").paint(c, nullptr, {}, BlendMode::Normal, std::numeric_limits<float>::infinity());
  EXPECT_EQ(c.pixel(0, 0)[0], 32);  // t = 0.125, opaque
  Pixmap h(4, 1, 255);
  axial("[0 0 4 0]", "[true true]", "/DeviceRGB").paint(h, nullptr, {}, BlendMode::Normal, 0.5f);
  // Black-to-red ramp over white: halfway between source and backdrop.
  EXPECT_EQ(h.pixel(0, 0)[3], 255);
  EXPECT_NEAR(h.pixel(0, 0)[1], 128, 1);

  Pixmap n(4, 1, 255);
  Shading none = load(std::string("1 0 obj << /ShadingType 2 /ColorSpace [/Separation /None /DeviceGray 2 0 R] "
                                  "/Coords [0 0 4 0] /Function 2 0 R /Background [0] >> endobj\n") +
                      kRamp);
  none.paint(n, nullptr, {}, BlendMode::Normal, 1.0f);
  raster::Mask m{std::vector<uint8_t>(4, 255), 4, 1, 0, 0, 4, 1, true};
  none.paint_background(n, m, BlendMode::Normal, 1.0f);
  for (uint8_t b : n.data) EXPECT_EQ(b, 255);
}

TEST(ShadingPaint, FunctionBasedPaintsItsDomainOnly) {
  Pixmap c(3, 3, 0);
  Shading s = load(
      "1 0 obj << /ShadingType 1 /ColorSpace /DeviceGray /Function 2 0 R >> endobj\n"
      "2 0 obj << /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] /Length 5 >> stream\n{pop}\nendstream endobj\n");
  s.paint(c, nullptr, {}, BlendMode::Normal, 1.0f);
  int painted = 0;
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 3; ++x) painted += c.pixel(x, y)[3] != 0;
  EXPECT_EQ(painted, 1);
  EXPECT_EQ(c.pixel(0, 0)[3], 255);
  EXPECT_EQ(c.pixel(0, 0)[0], 128);  // the function returns x = 0.5
}

TEST(ShadingPaint, FunctionBasedDomainIncludesItsBounds) {
  // Pixel centres on all four bounds of [0.5 1.5 0.5 1.5]: four pixels,
  // whichever way the function is evaluated.
  const char* functions[] = {
      "2 0 obj << /FunctionType 4 /Domain [0 2 0 2] /Range [0 1] /Length 9 >> stream\n{add 4 div}\nendstream endobj\n",
      "2 0 obj << /FunctionType 4 /Domain [0 2 0 2] /Range [0 1] /Length 30 >> stream\n"
      "{add 4 div dup 0.5 gt {} if}\nendstream endobj\n",
      "2 0 obj << /FunctionType 2 /Domain [0 2] /C0 [0] /C1 [0.5] /N 1 >> endobj\n",
  };
  for (const char* fn : functions) {
    Pixmap c(4, 4, 0);
    Shading s = load(std::string("1 0 obj << /ShadingType 1 /ColorSpace /DeviceGray /Domain [0.5 1.5 0.5 1.5] "
                                 "/Function 2 0 R >> endobj\n") + fn);
    s.paint(c, nullptr, {}, BlendMode::Normal, 1.0f);
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(c.pixel(x, y)[3], x < 2 && y < 2 ? 255 : 0) << fn << x << y;
    EXPECT_EQ(c.pixel(1, 1)[0], 191) << fn;  // 3 / 4 of 255, or 1.5 / 2
  }
}

TEST(ShadingPaint, RadialRoots) {
  // Concentric circles r 0 .. 4 around (0.5, 0.5): colour grows with distance.
  Shading s = load(std::string("1 0 obj << /ShadingType 3 /ColorSpace /DeviceGray /Coords [0.5 0.5 0 0.5 0.5 4] "
                               "/Function 2 0 R >> endobj\n") +
                   kRamp);
  Pixmap c(6, 1, 0);
  s.paint(c, nullptr, {}, BlendMode::Normal, 1.0f);
  for (uint32_t x = 0; x < 4; ++x) EXPECT_NEAR(c.pixel(x, 0)[0], x / 4.0f * 255.0f, 1.0f) << x;
  EXPECT_EQ(c.pixel(5, 0)[3], 0);  // beyond r1, no extend
  // |d| = |dr| gives the linear solution: the cone touching the origin.
  Shading lin = load(std::string("1 0 obj << /ShadingType 3 /ColorSpace /DeviceGray /Coords [0 0.5 0 4 0.5 4] "
                                 "/Function 2 0 R >> endobj\n") +
                     kRamp);
  Pixmap l(8, 1, 0);
  lin.paint(l, nullptr, {}, BlendMode::Normal, 1.0f);
  // On the axis, the circle through (x, 0.5) has s = x / 8.
  for (uint32_t x = 0; x < 8; ++x) EXPECT_NEAR(l.pixel(x, 0)[0], (x + 0.5f) / 8.0f * 255.0f, 1.0f) << x;
}

TEST(ShadingPaint, SharedEdgesPaintOnce) {
  // A grid of triangles with vertices on pixel centres, so many centres fall
  // exactly on shared edges: painted once, each pixel is exactly half black.
  std::vector<std::array<Vertex, 3>> t;
  for (int gy = 0; gy < 4; ++gy)
    for (int gx = 0; gx < 4; ++gx) {
      float x0 = gx * 2 + 0.5f, y0 = gy * 2 + 0.5f, x1 = x0 + 2, y1 = y0 + 2;
      Vertex a{x0, y0}, b{x1, y0}, c{x0, y1}, d{x1, y1};
      t.push_back({a, b, c});
      t.push_back({b, d, c});  // the other orientation
    }
  Shading s = triangles(t);
  Pixmap c(10, 10, 255);
  s.paint(c, nullptr, {}, BlendMode::Normal, 0.5f);
  int once = 0;
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 10; ++x) {
      uint8_t v = c.pixel(x, y)[0];
      EXPECT_TRUE(v == 255 || v == 128) << x << "," << y << " = " << int(v);
      once += v == 128;
    }
  // Centres 0.5 .. 8.5 on both axes, less the far edges that belong to no one.
  EXPECT_EQ(once, 8 * 8);

  Pixmap dg(4, 4, 0);
  triangles({{Vertex{0, 0}, Vertex{2, 2}, Vertex{4, 4}}}).paint(dg, nullptr, {}, BlendMode::Normal, 1.0f);
  for (uint8_t b : dg.data) EXPECT_EQ(b, 0);
}

TEST(ShadingPaint, GouraudColoursAndMask) {
  Shading s = triangles({{Vertex{0, 0, 1, 0, 0}, Vertex{8, 0, 1, 0, 0}, Vertex{0, 8, 1, 0, 0}}});
  Pixmap c(8, 8, 0);
  std::vector<uint8_t> cov(4, 0);
  cov[3] = 255;
  raster::Mask m{cov, 8, 8, 2, 2, 2, 2, false};
  s.paint(c, &m, {}, BlendMode::Normal, 1.0f);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(c.pixel(x, y)[3], (x == 3 && y == 3) ? 255 : 0) << x << "," << y;
  EXPECT_EQ(c.pixel(3, 3)[0], 255);
}

// Every painted pixel has the colour of the barycentric weights at its
// centre, within a unit: for ordinary triangles, ones reaching far past the
// canvas, and slivers so thin that their edge functions barely sum to
// their area. Each kernel the processor has paints it.
TEST(ShadingPaint, GouraudColoursFollowTheWeights) {
  const std::array<Vertex, 3> cases[] = {
      {Vertex{3, 4, 1, 0, 0}, Vertex{60, 10, 0, 1, 0}, Vertex{20, 58, 0, 0, 1}},
      {Vertex{61.3f, 2.2f, 0.2f, 0.9f, 0.4f}, Vertex{1.7f, 30.1f, 1, 1, 0}, Vertex{45.5f, 63.9f, 0, 0.3f, 1}},
      {Vertex{-5000, -5000, 1, 0, 0}, Vertex{6000, 10, 0, 1, 0}, Vertex{10, 7000, 0, 0, 1}},
      {Vertex{10.49f, 0, 1, 0, 0}, Vertex{10.51f, 1, 0, 1, 0}, Vertex{10.5f, 63, 0, 0, 1}},
      {Vertex{10.5f - 1e-6f, 0, 1, 0, 0}, Vertex{10.5f + 1e-6f, 0, 0, 1, 0}, Vertex{10.5f, 64, 0, 0, 1}},
  };
  for (Lanes lanes : {Lanes::One, Lanes::Eight, Lanes::Sixteen}) {
    for (size_t n = 0; n < std::size(cases); ++n) {
      const auto& v = cases[n];
      Pixmap c(64, 64, 0);
      fill_triangle(c, nullptr, true, BlendMode::Normal, v, 1.0f, lanes);
      const long double area = (static_cast<long double>(v[1].x) - v[0].x) * (v[2].y - v[0].y) -
                               (static_cast<long double>(v[2].x) - v[0].x) * (v[1].y - v[0].y);
      size_t painted = 0;
      for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
          const uint8_t* px = c.pixel(x, y);
          if (px[3] == 0) continue;
          ++painted;
          const long double cx = x + 0.5L, cy = y + 0.5L;
          const long double w0 = ((v[2].y - cy) * (v[1].x - cx) - (v[2].x - cx) * (v[1].y - cy)) / area;
          const long double w1 = ((v[2].x - cx) * (v[0].y - cy) - (v[0].x - cx) * (v[2].y - cy)) / area;
          const long double w[3] = {w0, w1, 1 - w0 - w1};
          for (int k = 0; k < 3; ++k) {
            auto ch = [k](const Vertex& p) { return k == 0 ? p.r : k == 1 ? p.g : p.b; };
            const long double want = (w[0] * ch(v[0]) + w[1] * ch(v[1]) + w[2] * ch(v[2])) * 255;
            EXPECT_NEAR(px[k], std::clamp(want, 0.0L, 255.0L), 1.0L) << n << ": " << x << "," << y << " channel " << k;
          }
        }
      EXPECT_GT(painted, 40u) << n;
    }
  }
}

TEST(ShadingPaint, PatchesCoverAndSkipNonFinite) {
  Patch p;
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) p.p[a][b] = {b * 2.0f, a * 2.0f};
  p.c = {icc::math::Vec3{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  Patch bad = p;
  bad.p[1][1] = {std::numeric_limits<float>::infinity(), 0};
  Shading s{std::nullopt, ColorSpace{ColorSpace::DeviceRGB{}}, Shading::Patches{{bad, p}}, std::nullopt};
  Pixmap c(6, 6, 255);
  s.paint(c, nullptr, {}, BlendMode::Normal, 0.5f);
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 6; ++x) {
      const uint8_t* px = c.pixel(x, y);
      // Painted once at half alpha; c1 (red) sits at p03, the right top.
      EXPECT_NEAR(px[0], 127.5f + 127.5f * ((x + 0.5f) / 6.0f), 2.0f) << x << "," << y;
      EXPECT_NEAR(px[1], 127.5f + 127.5f * ((y + 0.5f) / 6.0f), 2.0f) << x << "," << y;
      EXPECT_EQ(px[2], 128) << x << "," << y;
    }
}

TEST(ShadingPaint, BackgroundAndBlend) {
  Shading s = load(std::string("1 0 obj << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] "
                               "/Function 2 0 R /Background [1 0 0] >> endobj\n") +
                   "2 0 obj << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >> endobj\n");
  Pixmap c(2, 1, 255);
  c.pixel(1, 0)[1] = 0;
  raster::Mask m{{255, 255}, 2, 1, 0, 0, 2, 1, true};
  s.paint_background(c, m, BlendMode::Normal, 1.0f);
  EXPECT_EQ(c.pixel(0, 0)[0], 255);
  EXPECT_EQ(c.pixel(0, 0)[1], 0);
  Pixmap w(1, 1, 255);
  w.pixel(0, 0)[1] = 128;
  s.paint_background(w, raster::Mask{{255}, 1, 1, 0, 0, 1, 1, true}, BlendMode::Multiply, 1.0f);
  EXPECT_EQ(w.pixel(0, 0)[0], 255);
  EXPECT_EQ(w.pixel(0, 0)[1], 0);
}

// Uniform floats in 0..1 from a fixed seed.
struct Lcg {
  uint32_t seed;
  float operator()() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  }
};

// Paints one white triangle on a 24 x 24 canvas and checks that no pixel
// whose centre is clearly inside is lost and none clearly outside painted.
void expect_rows_match_the_edges(const Vertex (&v)[3], int n) {
  Pixmap c(24, 24, 0);
  fill_triangle(c, nullptr, true, BlendMode::Normal, {v[0], v[1], v[2]}, 1.0f);
  double area = (double(v[1].x) - v[0].x) * (double(v[2].y) - v[0].y) -
                (double(v[2].x) - v[0].x) * (double(v[1].y) - v[0].y);
  for (uint32_t y = 0; y < 24; ++y)
    for (uint32_t x = 0; x < 24; ++x) {
      double cx = x + 0.5, cy = y + 0.5, inside = 1e300;
      for (int k = 0; k < 3; ++k) {
        const Vertex &a = v[k], &b = v[(k + 1) % 3];
        double e = ((double(b.x) - a.x) * (cy - a.y) - (double(b.y) - a.y) * (cx - a.x)) / area;
        double len = std::hypot(double(b.x) - a.x, double(b.y) - a.y);
        inside = std::min(inside, e * std::fabs(area) / len);  // signed distance to the edge
      }
      bool painted = c.pixel(x, y)[3] != 0;
      if (area != 0.0 && inside > 1e-3) {
        EXPECT_TRUE(painted) << n << ": " << x << "," << y;
      }
      if (inside < -1e-3 || area == 0.0) {
        EXPECT_FALSE(painted) << n << ": " << x << "," << y;
      }
    }
}

// Rows are visited only between the edges' roots: slivers, triangles far
// off the canvas and ones with a vertex on it must neither lose a pixel
// whose centre is clearly inside nor paint one clearly outside.
TEST(ShadingPaint, TriangleRowsMatchTheEdges) {
  Lcg next{12345};
  for (int n = 0; n < 400; ++n) {
    float spread = n % 4 == 0 ? 2000.0f : n % 4 == 1 ? 40.0f : 3.0f;
    Vertex v[3];
    for (auto& p : v) p = {next() * spread - spread / 4, next() * spread - spread / 4, 1.0f, 1.0f, 1.0f};
    if (n % 5 == 0) v[2] = {v[0].x + 0.001f * next(), v[0].y + 30.0f * next(), 1.0f, 1.0f, 1.0f};  // sliver
    expect_rows_match_the_edges(v, n);
  }
}

// Edges from far away that cross the canvas nearly flat or nearly upright:
// their roots come out of large, cancelling terms, and the narrowing must
// still keep every pixel the edge test accepts.
TEST(ShadingPaint, TriangleRowsMatchFarEdges) {
  Lcg next{99};
  for (int n = 0; n < 300; ++n) {
    float far = n % 3 == 0 ? 1e4f : n % 3 == 1 ? 1e7f : 1e12f;
    Vertex v[3];
    v[0] = {-far, next() * 24.0f, 1, 1, 1};
    v[1] = {far, next() * 24.0f, 1, 1, 1};
    v[2] = {next() * 24.0f, next() * 24.0f, 1, 1, 1};
    if (n % 2) {
      for (auto& p : v) std::swap(p.x, p.y);  // upright instead of flat
    }
    expect_rows_match_the_edges(v, n);
  }
}

// Shadings painted on an opaque page canvas in the RGB form give the
// colour bytes the same canvas in RGBA gets, under every setting and lane
// choice; every kind paints the RGB form as it is.
TEST(ShadingPaint, RgbCanvasGetsTheRgbaColours) {
  const std::string rgb_ramp =
      "2 0 obj << /FunctionType 2 /Domain [0 1] /C0 [0 0.2 1] /C1 [1 0.9 0] /N 1.5 >> endobj\n";
  struct Kind {
    const char* name;
    Shading shading;
    bool stays_rgb;
  };
  std::vector<Kind> kinds;
  kinds.push_back({"axial", load("1 0 obj << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [3 2 40 20] /Extend "
                                 "[true false] /Function 2 0 R /Background [0.1 0.5 0.3] >> endobj\n" + rgb_ramp),
                   true});
  kinds.push_back({"radial", load("1 0 obj << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [20 12 2 24 14 15] "
                                  "/Function 2 0 R >> endobj\n" + rgb_ramp),
                   true});
  kinds.push_back({"function-based", load("1 0 obj << /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 40 0 30] "
                                          "/Function 2 0 R >> endobj\n"
                                          "2 0 obj << /FunctionType 4 /Domain [0 40 0 30] /Range [0 1] /Length 14 "
                                          ">> stream\n{add 70 div}\nendstream endobj\n"),
                   true});
  kinds.push_back({"triangles", triangles({{Vertex{1, 1, 1, 0, 0}, Vertex{40, 5, 0, 1, 0}, Vertex{9, 28, 0, 0, 1}}}),
                   true});
  // Rows of whole blocks of eight and sixteen pixels, and rows cut by the edge.
  kinds.push_back({"wide triangles", triangles({{Vertex{-3, 0, 0.2f, 0.9f, 0.1f}, Vertex{47, 1, 1, 0.3f, 0},
                                                 Vertex{2, 31, 0, 0.5f, 1}},
                                                {Vertex{44, 2, 0.5f, 0.5f, 0.5f}, Vertex{44, 29, 1, 1, 0},
                                                 Vertex{6, 29, 0, 1, 1}}}),
                   true});
  const uint32_t w = 44, h = 30;
  raster::Mask clip{{}, w, h, 4, 3, 30, 20, false};
  for (uint32_t i = 0; i < clip.width * clip.height; ++i) clip.data.push_back(static_cast<uint8_t>(i * 41));
  raster::Mask rect{std::vector<uint8_t>(30 * 20, 255), w, h, 4, 3, 30, 20, true};
  struct Setting {
    const char* name;
    const raster::Mask* mask;
    BlendMode blend;
    float alpha;
  };
  const Setting settings[] = {
      {"plain", nullptr, BlendMode::Normal, 1.0f},    {"alpha", nullptr, BlendMode::Normal, 0.4f},
      {"clip", &clip, BlendMode::Normal, 1.0f},       {"rectangle", &rect, BlendMode::Normal, 1.0f},
      {"multiply", nullptr, BlendMode::Multiply, 1.0f}, {"hue at 0.7 through a clip", &clip, BlendMode::Hue, 0.7f},
  };
  uint32_t seed = 12;
  for (Lanes lanes : {Lanes::One, Lanes::Eight, Lanes::Sixteen})
  for (const Kind& kind : kinds) {
    for (const Setting& setting : settings) {
      const std::string what =
          std::string(kind.name) + ", " + setting.name + ", lanes " + std::to_string(static_cast<int>(lanes));
      std::vector<uint8_t> rgb(3 * w * h);
      Pixmap fast = Pixmap::rgb_in(w, h, rgb.data(), {});
      Pixmap rgba(w, h);
      // Even rows hold colours, odd rows stay unwritten (white).
      for (uint32_t y = 0; y < h; y += 2) {
        uint8_t* r = fast.rgb_row(y);
        for (uint32_t x = 0; x < w; ++x) {
          for (int k = 0; k < 3; ++k) {
            seed = seed * 1664525u + 1013904223u;
            r[3 * x + k] = rgba.pixel(x, y)[k] = static_cast<uint8_t>(seed >> 24);
          }
        }
      }
      const core::Matrix m{1, 0, 0, 1, 0, 0};
      kind.shading.paint(fast, setting.mask, m, setting.blend, setting.alpha, lanes);
      kind.shading.paint(rgba, setting.mask, m, setting.blend, setting.alpha, Lanes::One);
      if (setting.mask) {
        kind.shading.paint_background(fast, *setting.mask, setting.blend, setting.alpha);
        kind.shading.paint_background(rgba, *setting.mask, setting.blend, setting.alpha);
      }
      EXPECT_EQ(fast.rgb != nullptr, kind.stays_rgb) << what;
      fast.write_all_rows();
      ASSERT_EQ(fast.data, rgba.data) << what;
    }
  }
}

}  // namespace
}  // namespace quorvel::render
