// The eight- and sixteen-lane triangle kernels against the one-pixel
// kernel: every canvas byte must agree, over random meshes, patches, masks, alphas, blend modes
// and backdrops, including centres exactly on edges and hostile numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "render/color/shading.h"

namespace quorvel::render {
namespace {

using raster::BlendMode;

struct Rng {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  float unit() { return static_cast<float>(next()) / 16777216.0f; }
  float in(float lo, float hi) { return lo + (hi - lo) * unit(); }
  uint32_t below(uint32_t n) { return next() % n; }
};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A coordinate in -w/4 .. 5w/4, often snapped to a pixel centre or corner
// so that edge functions come out exactly zero, now and then hostile.
float coordinate(Rng& rng, float side) {
  float v = rng.in(-side / 4, side * 1.25f);
  switch (rng.below(10)) {
    case 0: return std::floor(v) + 0.5f;
    case 1: return std::floor(v);
    case 2: return rng.below(8) == 0 ? (rng.below(2) ? 1e30f : -1e7f) : v;
    case 3: return rng.below(16) == 0 ? kNaN : v;
    default: return v;
  }
}

float colour(Rng& rng) {
  switch (rng.below(24)) {
    case 0: return kNaN;
    case 1: return kInf;
    case 2: return -kInf;
    default: return rng.in(-0.2f, 1.2f);
  }
}

// Colours in 0..1, as meshes carry them, or anything at all.
Vertex vertex(Rng& rng, float w, float h, bool unit) {
  if (unit) return {coordinate(rng, w), coordinate(rng, h), rng.unit(), rng.unit(), rng.below(8) ? rng.unit() : 1.0f};
  return {coordinate(rng, w), coordinate(rng, h), colour(rng), colour(rng), colour(rng)};
}

Pixmap backdrop(Rng& rng, uint32_t w, uint32_t h) {
  Pixmap p(w, h, 0);
  for (auto& b : p.data) b = static_cast<uint8_t>(rng.below(4) == 0 ? (rng.below(2) ? 255 : 0) : rng.below(256));
  return p;
}

// No mask, a partial one (zeros, 255s and values between, partly off the
// canvas), or one flagged full.
std::optional<raster::Mask> some_mask(Rng& rng, uint32_t w, uint32_t h) {
  switch (rng.below(3)) {
    case 0: return std::nullopt;
    case 1: {
      raster::Mask m;
      m.canvas_width = w, m.canvas_height = h;
      m.x = rng.below(w / 2), m.y = rng.below(h / 2);
      m.width = 1 + rng.below(w), m.height = 1 + rng.below(h);
      m.data.resize(size_t{m.width} * m.height);
      for (auto& b : m.data) {
        uint32_t k = rng.below(4);
        b = static_cast<uint8_t>(k == 0 ? 0 : k == 1 ? 255 : rng.below(256));
      }
      return m;
    }
    default: {
      raster::Mask m;
      m.canvas_width = w, m.canvas_height = h;
      m.x = rng.below(4), m.y = rng.below(4);
      m.width = w - m.x - rng.below(3), m.height = h - m.y;
      m.data.assign(size_t{m.width} * m.height, 255);
      m.full = true;
      return m;
    }
  }
}

float some_alpha(Rng& rng) {
  switch (rng.below(5)) {
    case 0:
    case 1: return 1.0f;
    case 2: return 0.5f;
    case 3: return kInf;
    default: return rng.unit();
  }
}

BlendMode some_blend(Rng& rng) {
  return rng.below(2) ? BlendMode::Normal : static_cast<BlendMode>(rng.below(16));
}

// A random backdrop of w x h with a mask, alpha and blend mode to paint it.
struct PaintCase {
  Pixmap start;
  std::optional<raster::Mask> mask;
  float alpha;
  BlendMode blend;
  const raster::Mask* mask_or_none() const { return mask ? &*mask : nullptr; }
};

PaintCase some_case(Rng& rng, uint32_t w, uint32_t h) {
  Pixmap start = backdrop(rng, w, h);
  auto mask = some_mask(rng, w, h);
  float alpha = some_alpha(rng);
  return {std::move(start), std::move(mask), alpha, some_blend(rng)};
}

// The wide kernels this processor has.
std::vector<Lanes> wide_lanes() {
  std::vector<Lanes> wide;
  for (Lanes l : {Lanes::Eight, Lanes::Sixteen})
    if (l <= widest_lanes()) wide.push_back(l);
  return wide;
}

// Every kernel on copies of one backdrop; returns how many bytes painting
// changed, so a case that paints nothing cannot pass unnoticed.
template <class Paint>
size_t expect_same(const Pixmap& start, Paint&& paint, int round) {
  Pixmap one = start;
  paint(one, Lanes::One);
  size_t changed = 0;
  for (size_t i = 0; i < start.data.size(); ++i) changed += one.data[i] != start.data[i];
  for (Lanes lanes : wide_lanes()) {
    Pixmap wide = start;
    paint(wide, lanes);
    for (size_t i = 0; i < one.data.size(); ++i)
      if (one.data[i] != wide.data[i]) {
        ADD_FAILURE() << "round " << round << ": pixel " << i / 4 % start.width << "," << i / 4 / start.width
                      << " byte " << i % 4 << ": one lane " << int(one.data[i]) << ", "
                      << (lanes == Lanes::Eight ? "eight" : "sixteen") << " lanes " << int(wide.data[i]);
        break;
      }
  }
  return changed;
}

// Random triangles over random cases; returns the bytes painting changed.
size_t triangles_paint_the_same_bytes(uint32_t seed, int rounds) {
  Rng rng{seed};
  size_t changed = 0;
  for (int round = 0; round < rounds; ++round) {
    // Widths off a multiple of eight, so rows end inside a lane group.
    uint32_t w = 9 + rng.below(60), h = 5 + rng.below(40);
    const PaintCase pc = some_case(rng, w, h);
    std::vector<std::array<Vertex, 3>> tris;
    const bool unit = round % 2 == 0;
    for (uint32_t n = 1 + rng.below(6); n > 0; --n) {
      std::array<Vertex, 3> t{vertex(rng, w, h, unit), vertex(rng, w, h, unit), vertex(rng, w, h, unit)};
      // Slivers: the thinnest take the weights as quotients by the sum
      // of the edge functions rather than times one reciprocal.
      if (rng.below(6) == 0) t[2] = {t[0].x + 0.01f * rng.unit(), t[0].y + 20.0f * rng.unit(), 1, 0, 0};
      if (rng.below(8) == 0) t[2] = {t[0].x + 1e-5f * rng.unit(), t[0].y + 20.0f * rng.unit(), 0, 1, 0.5f};
      tris.push_back(t);
      // A neighbour across the edge t[1] t[2], so shared edges are crossed too.
      if (rng.below(2)) tris.push_back({t[2], t[1], vertex(rng, w, h, unit)});
    }
    changed += expect_same(
        pc.start,
        [&](Pixmap& c, Lanes lanes) {
          for (const auto& t : tris)
            fill_triangle(c, pc.mask_or_none(), pc.blend == BlendMode::Normal, pc.blend, t, pc.alpha, lanes);
        },
        round);
  }
  return changed;
}

TEST(ShadingLanes, TrianglesPaintTheSameBytes) {
  if (wide_lanes().empty()) GTEST_SKIP() << "this processor has no wide kernel (AVX2)";
  EXPECT_GT(triangles_paint_the_same_bytes(2024, 600), 100000u);
}

// A host may run with denormals flushed to zero (a library built with fast
// math sets this for the whole process); centres exactly on an edge must
// still be decided as the one-lane kernel decides them.
TEST(ShadingLanes, TrianglesPaintTheSameBytesWhenDenormalsFlush) {
#if defined(__x86_64__)
  if (wide_lanes().empty()) GTEST_SKIP() << "this processor has no wide kernel (AVX2)";
  struct Restore {
    unsigned csr = _mm_getcsr();
    ~Restore() { _mm_setcsr(csr); }
  } restore;
  _mm_setcsr(restore.csr | 0x8040);  // flush to zero, denormals are zero
  EXPECT_GT(triangles_paint_the_same_bytes(31, 600), 100000u);
#else
  GTEST_SKIP() << "flush-to-zero modes are set through the x86 MXCSR";
#endif
}

TEST(ShadingLanes, MeshesAndPatchesPaintTheSameBytes) {
  if (wide_lanes().empty()) GTEST_SKIP() << "this processor has no wide kernel (AVX2)";
  Rng rng{77};
  size_t changed = 0;
  for (int round = 0; round < 200; ++round) {
    uint32_t w = 17 + rng.below(90), h = 9 + rng.below(70);
    const PaintCase pc = some_case(rng, w, h);
    // Shading space 0..1 scaled to the canvas, sometimes rotated or sheared.
    float k = static_cast<float>(std::max(w, h));
    core::Matrix m{k, rng.below(2) ? 0.0f : rng.in(-0.5f, 0.5f) * k, rng.below(2) ? 0.0f : rng.in(-0.5f, 0.5f) * k,
                   rng.below(2) ? k : -k, rng.in(-4, 4), rng.below(2) ? 0.0f : static_cast<float>(h)};
    Shading s{std::nullopt, ColorSpace{ColorSpace::DeviceRGB{}}, Shading::Triangles{}, std::nullopt};
    if (round % 2 == 0) {
      // A lattice, as type 5 meshes arrive: every inner edge shared.
      const int n = 2 + static_cast<int>(rng.below(6));
      std::vector<Vertex> grid;
      for (int r = 0; r <= n; ++r)
        for (int c = 0; c <= n; ++c)
          grid.push_back({(c + rng.in(-0.3f, 0.3f)) / n, (r + rng.in(-0.3f, 0.3f)) / n, rng.unit(), rng.unit(),
                          rng.unit()});
      Shading::Triangles t;
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
          const Vertex &a = grid[r * (n + 1) + c], &b = grid[r * (n + 1) + c + 1];
          const Vertex &d = grid[(r + 1) * (n + 1) + c], &e = grid[(r + 1) * (n + 1) + c + 1];
          t.triangles.push_back({a, b, d});
          t.triangles.push_back({b, d, e});
        }
      s.kind = std::move(t);
    } else {
      Shading::Patches ps;
      for (uint32_t n = 1 + rng.below(3); n > 0; --n) {
        Patch p;
        for (int a = 0; a < 4; ++a)
          for (int b = 0; b < 4; ++b) p.p[a][b] = {(b + rng.in(-0.8f, 0.8f)) / 3, (a + rng.in(-0.8f, 0.8f)) / 3};
        for (auto& c : p.c) c = {rng.unit(), rng.unit(), rng.unit()};
        ps.patches.push_back(p);
      }
      s.kind = std::move(ps);
    }
    changed += expect_same(
        pc.start, [&](Pixmap& c, Lanes lanes) { s.paint(c, pc.mask_or_none(), m, pc.blend, pc.alpha, lanes); }, round);
  }
  EXPECT_GT(changed, 100000u);
}

}  // namespace
}  // namespace quorvel::render
