#include <gtest/gtest.h>

#include <string>

#include "render/function_fake_source.h"
#include "render/image/image.h"
#include "render/raster/coverage.h"

namespace quorvel::render {
namespace {

using testing::FakeSource;
using Px = std::array<std::uint8_t, 4>;

Rgba expanded(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> rgba) {
  Rgba r;
  r.width = w;
  r.height = h;
  r.pixels = Rgba::Expanded{std::move(rgba)};
  return r;
}

// Pixel (x, y) = (x, y, 7, 255) for telling positions apart.
Rgba coordinates(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> v;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) v.insert(v.end(), {std::uint8_t(x), std::uint8_t(y), 7, 255});
  return expanded(w, h, v);
}

Px at(const Pixmap& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* q = p.pixel(x, y);
  return {q[0], q[1], q[2], q[3]};
}

ImagePaint placed(float a, float b, float c, float d, float e, float f) {
  ImagePaint p;
  p.transform = {a, b, c, d, e, f};
  return p;
}

TEST(ImageDraw, OneToOneAndFlips) {
  const Rgba img = coordinates(5, 4);
  // Row 0 of the image lies at the unit square's top edge (v near 1), which
  // the canvas flip maps to the smaller canvas row.
  Pixmap canvas(10, 10);
  draw_rgba(canvas, img, placed(5, 0, 0, -4, 2, 7), false);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 5; ++x) ASSERT_EQ(at(canvas, x + 2, y + 3), (Px{std::uint8_t(x), std::uint8_t(y), 7, 255}));
  EXPECT_EQ(at(canvas, 1, 3), (Px{255, 255, 255, 255}));
  EXPECT_EQ(at(canvas, 7, 3), (Px{255, 255, 255, 255}));
  // d positive: upside down.
  Pixmap flipped(5, 4);
  draw_rgba(flipped, img, placed(5, 0, 0, 4, 0, 0), false);
  EXPECT_EQ(at(flipped, 0, 0), (Px{0, 3, 7, 255}));
  EXPECT_EQ(at(flipped, 4, 3), (Px{4, 0, 7, 255}));
  // A quarter turn: (u, v) goes to (5 − 5v, 4u).
  Pixmap turned(5, 4);
  draw_rgba(turned, img, placed(0, 4, -5, 0, 5, 0), false);
  EXPECT_EQ(at(turned, 0, 0), (Px{0, 0, 7, 255}));
  EXPECT_EQ(at(turned, 2, 1), (Px{1, 2, 7, 255}));
  EXPECT_EQ(at(turned, 4, 3), (Px{4, 3, 7, 255}));
  // A zero column, an infinite or NaN transform draw nothing.
  for (ImagePaint p : {placed(0, 0, 0, 4, 0, 0), placed(5, 0, 0, INFINITY, 0, 0), placed(NAN, 0, 0, 4, 0, 0)}) {
    Pixmap untouched(5, 4);
    draw_rgba(untouched, img, p, false);
    EXPECT_EQ(untouched.data, Pixmap(5, 4).data);
  }
}

TEST(ImageDraw, InterpolationOnlyWhenAskedAndEnlarged) {
  const Rgba img = expanded(2, 2, {0, 0, 0, 255, 200, 0, 0, 255, 0, 0, 0, 255, 200, 0, 0, 255});
  Pixmap flat(200, 200), smooth(200, 200);
  draw_rgba(flat, img, placed(200, 0, 0, -200, 0, 200), false);
  draw_rgba(smooth, img, placed(200, 0, 0, -200, 0, 200), true);
  EXPECT_EQ(at(flat, 99, 10)[0], 0);
  EXPECT_EQ(at(flat, 100, 10)[0], 200);
  // Bilinear: x = 100.5 is image position 1.005, fx = 0.505 of the way.
  EXPECT_EQ(at(smooth, 100, 10)[0], 101);
  EXPECT_EQ(at(smooth, 0, 10)[0], 0);
  EXPECT_EQ(at(smooth, 199, 10)[0], 200);
  int distinct = 0;
  for (std::uint32_t x = 1; x < 200; ++x) distinct += at(smooth, x, 10)[0] != at(smooth, x - 1, 10)[0];
  EXPECT_GT(distinct, 50);
}

TEST(ImageDraw, ShrinkingPreReducesAndBoxFilters) {
  // 1000 × 1000 into 100 × 100: pre-reduced by 10, then nearest.
  std::vector<std::uint8_t> v(1000 * 1000 * 4);
  for (std::size_t i = 0; i < 1000 * 1000; ++i) {
    const std::size_t x = i % 1000, y = i / 1000;
    v[i * 4] = static_cast<std::uint8_t>((x * 3 + y * 5) % 256);
    v[i * 4 + 1] = static_cast<std::uint8_t>(x % 2 ? 255 : 0);
    v[i * 4 + 3] = 255;
  }
  const Rgba big = expanded(1000, 1000, v);
  Pixmap canvas(100, 100);
  draw_rgba(canvas, big, placed(100, 0, 0, -100, 0, 100), false);
  for (auto [cx, cy] : {std::pair{0u, 0u}, {37u, 81u}, {99u, 99u}}) {
    std::uint64_t sum = 0;
    for (std::uint32_t y = cy * 10; y < cy * 10 + 10; ++y)
      for (std::uint32_t x = cx * 10; x < cx * 10 + 10; ++x) sum += v[(y * 1000 + x) * 4];
    EXPECT_EQ(at(canvas, cx, cy)[0], (sum + 50) / 100) << cx << "," << cy;
    EXPECT_EQ(at(canvas, cx, cy)[1], 128);
  }

  // 290 × 290 into 100 × 100: by 2 to 145, then a box of half-width 0.725.
  const Rgba odd = coordinates(290, 290);
  Pixmap boxed(100, 100);
  draw_rgba(boxed, odd, placed(100, 0, 0, -100, 0, 100), false);
  // Canvas column 3 samples reduced position 5.075: columns 4 and 5 (image
  // columns 8 to 11), whose cells average 9 and 11.
  EXPECT_EQ(at(boxed, 3, 0)[0], 10);

  // A two-colour 1-bit image counts bits, pre-reduced (8) or box-filtered
  // (40): alternate columns average to grey.
  Rgba packed;
  packed.width = 64;
  packed.height = 64;
  Rgba::Packed p;
  p.table = {{0, 0, 0, 255}, {255, 255, 255, 255}};
  p.bits = 1;
  p.stride = 8;
  p.data = core::Bytes(std::vector<std::uint8_t>(64 * 8, 0x55));
  packed.pixels = p;
  for (float size : {8.0f, 40.0f}) {
    Pixmap grey(20, 20);
    draw_rgba(grey, packed, placed(size, 0, 0, -size, 0, size), false);
    EXPECT_EQ(at(grey, 0, 0)[0], 128) << size;
  }
}

// A box a hair wide gives reduction factors near the 32-bit limit; the
// reduced image is still one cell wide, not an empty one written past.
TEST(ImageDraw, ReductionFactorsNearTheLimit) {
  const Rgba flat = expanded(300, 200, [] {
    std::vector<std::uint8_t> v;
    for (int i = 0; i < 300 * 200; ++i) v.insert(v.end(), {40, 80, 120, 255});
    return v;
  }());
  for (const auto& t : {std::array<float, 6>{1e-8f, 0, 0, -30, 4.5f, 34}, {30, 0, 0, -1e-8f, 3, 10.5f}}) {
    Pixmap canvas(40, 40);
    draw_rgba(canvas, flat, placed(t[0], t[1], t[2], t[3], t[4], t[5]), false);
    const std::uint32_t x = t[0] < 1 ? 4 : 10, y = t[0] < 1 ? 20 : 10;
    EXPECT_EQ(at(canvas, x, y), (Px{40, 80, 120, 255})) << t[0];
  }
}

// Two-colour 1-bit images are averaged by counting bits; the counts must
// give the bytes of averaging the same image's expanded pixels, over cells
// and boxes that start and end inside bytes and span whole ones.
TEST(ImageDraw, CountedBitsAverageAsTheirPixels) {
  const std::uint32_t w = 333, h = 200;
  std::uint32_t seed = 99;
  Rgba::Packed p;
  p.table = {{10, 200, 30, 255}, {240, 20, 130, 255}};
  p.bits = 1;
  p.stride = (w + 7) / 8;
  core::ByteVec bits(p.stride * h);
  for (auto& b : bits) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  p.data = core::Bytes(std::move(bits));
  Rgba packed;
  packed.width = w;
  packed.height = h;
  packed.pixels = p;
  const Rgba plain = expanded(w, h, Rgba(packed).take_rgba());
  for (const auto& t : {std::array<float, 6>{10, 0, 0, -7, 1, 9},    // pre-reduced by 33 x 28
                        {40, 0, 0, -30, 2, 35},                     // by 8 x 6, then box filtered
                        {160, 0, 0, -100, -40, 90},                 // mostly off the canvas: boxes, no reduction
                        {30, 5, -4, -22, 6, 28}}) {                 // turned
    Pixmap a(48, 40), b(48, 40);
    draw_rgba(a, packed, placed(t[0], t[1], t[2], t[3], t[4], t[5]), false);
    draw_rgba(b, plain, placed(t[0], t[1], t[2], t[3], t[4], t[5]), false);
    EXPECT_EQ(a.data, b.data) << t[0];
  }
}

// The same over shapes the column counting meets: widths off the byte
// boundary with padding bytes of ones past them, cells taller than the
// byte counters' 255 rows, rows of the data cut short (missing bytes
// count as 0) and widths of one byte or less.
TEST(ImageDraw, CountedBitsAverageAsTheirPixelsOverEveryShape) {
  struct Case {
    std::uint32_t w, h, pad;
    std::size_t cut;  // bytes taken off the end of the data
    std::array<float, 6> t;
    bool dense = false;  // nearly every bit 1: columns of more 1s than a byte counts
  };
  const Case cases[] = {
      {333, 200, 1, 0, {10, 0, 0, -7, 1, 9}},
      {1001, 700, 2, 0, {12, 0, 0, -2, 3, 20}},      // cells of 350 rows
      {77, 3000, 0, 0, {30, 0, 0, -3, 5, 30}},       // cells of 1000 rows
      {77, 3000, 0, 0, {30, 0, 0, -3, 5, 30}, true},
      {1001, 700, 2, 0, {12, 0, 0, -2, 3, 20}, true},
      {333, 200, 0, 1000, {10, 0, 0, -7, 1, 9}},     // the last rows cut
      {333, 200, 3, 4001, {40, 0, 0, -30, 2, 35}},
      {5, 900, 0, 0, {1, 0, 0, -3, 4, 20}},
      {8, 900, 1, 13, {2, 0, 0, -2, 4, 20}},
  };
  std::uint32_t seed = 7;
  for (const Case& c : cases) {
    Rgba::Packed p;
    p.table = {{10, 200, 30, 255}, {240, 20, 130, 255}};
    p.bits = 1;
    p.stride = (c.w + 7) / 8 + c.pad;
    core::ByteVec bits(std::size_t{p.stride} * c.h - c.cut);
    for (std::size_t i = 0; i < bits.size(); ++i) {
      // Padding bytes all ones, so a count that reaches them shows.
      const auto r = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
      bits[i] = i % p.stride >= (c.w + 7) / 8 ? 0xff : c.dense ? (r < 8 ? 0xfe : 0xff) : r;
    }
    if (c.w % 8 != 0) {
      for (std::size_t r = 0; r < c.h; ++r) {
        const std::size_t last = r * p.stride + (c.w + 7) / 8 - 1;
        if (last < bits.size()) bits[last] |= static_cast<std::uint8_t>(0xff >> (c.w % 8));
      }
    }
    p.data = core::Bytes(std::move(bits));
    Rgba packed;
    packed.width = c.w;
    packed.height = c.h;
    packed.pixels = p;
    const Rgba plain = expanded(c.w, c.h, Rgba(packed).take_rgba());
    Pixmap a(48, 40), b(48, 40);
    const auto& t = c.t;
    draw_rgba(a, packed, placed(t[0], t[1], t[2], t[3], t[4], t[5]), false);
    draw_rgba(b, plain, placed(t[0], t[1], t[2], t[3], t[4], t[5]), false);
    EXPECT_EQ(a.data, b.data) << c.w << " x " << c.h << ", cut " << c.cut;
    EXPECT_NE(a.data, Pixmap(48, 40).data) << c.w << " x " << c.h;
  }
}

// 8-bit indices expanded to RGBA give each pixel's colour as at() reads it: rows padded past
// the width, data that stops inside a row and before others, and a table too short for every
// index.
TEST(ImageDraw, ByteIndicesExpandAsTheirPixels) {
  struct Case {
    std::uint32_t w, h, pad;
    std::size_t cut;       // bytes taken off the end of the data
    std::size_t entries;   // colours in the table
  };
  const Case cases[] = {{37, 5, 0, 0, 256}, {37, 5, 3, 0, 256}, {37, 5, 3, 50, 256}, {16, 4, 0, 64, 256},
                        {37, 5, 0, 0, 200}};
  std::uint32_t seed = 5;
  for (const Case& c : cases) {
    Rgba::Packed p;
    for (std::size_t i = 0; i < c.entries; ++i)
      p.table.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                         static_cast<std::uint8_t>(i * 7), 255});
    p.bits = 8;
    p.stride = c.w + c.pad;
    core::ByteVec bytes(std::size_t{p.stride} * c.h - c.cut);
    for (auto& b : bytes) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    p.data = core::Bytes(std::move(bytes));
    Rgba packed;
    packed.width = c.w;
    packed.height = c.h;
    packed.pixels = p;
    std::vector<std::uint8_t> want;
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x) {
        const auto px = packed.at(x, y);
        want.insert(want.end(), px.begin(), px.end());
      }
    EXPECT_EQ(Rgba(packed).take_rgba(), want) << c.w << " x " << c.h << " pad " << c.pad << " cut " << c.cut;
  }
}

TEST(ImageDraw, AlphaSoftMaskClipAndMatte) {
  const Rgba black = expanded(1, 1, {0, 0, 0, 255});
  Pixmap half(4, 4);
  ImagePaint p = placed(4, 0, 0, -4, 0, 4);
  p.alpha = 0.5f;
  draw_rgba(half, black, p, false);
  EXPECT_EQ(at(half, 2, 2), (Px{128, 128, 128, 255}));
  p.alpha = NAN;
  Pixmap opaque(4, 4);
  draw_rgba(opaque, black, p, false);
  EXPECT_EQ(at(opaque, 2, 2), (Px{0, 0, 0, 255}));

  // A 1 × 1 soft mask of 128 scales every pixel's alpha, whatever the image size.
  ImageAlpha mask{{128}, 1, 1, std::nullopt};
  ImagePaint masked = placed(4, 0, 0, -4, 0, 4);
  masked.soft_mask = &mask;
  Pixmap soft(4, 4, 0);
  draw_rgba(soft, coordinates(4, 4), masked, false);
  EXPECT_EQ(at(soft, 1, 2), (Px{1, 2, 7, 128}));

  // A clip: coverage outside its rectangle is 0.
  raster::Mask clip;
  clip.canvas_width = clip.canvas_height = 4;
  clip.x = 1;
  clip.y = 1;
  clip.width = 2;
  clip.height = 1;
  clip.data = {255, 51};
  ImagePaint clipped = placed(4, 0, 0, -4, 0, 4);
  clipped.clip = &clip;
  Pixmap c(4, 4, 0);
  draw_rgba(c, black, clipped, false);
  EXPECT_EQ(at(c, 0, 1)[3], 0);
  EXPECT_EQ(at(c, 1, 1), (Px{0, 0, 0, 255}));
  EXPECT_EQ(at(c, 2, 1)[3], 51);
  EXPECT_EQ(at(c, 1, 2)[3], 0);

  // Matte: pixels pre-blended with (255, 255, 255) at mask 128 come back.
  const Rgba blended = expanded(2, 1, {191, 128, 255, 255, 10, 20, 30, 255});
  ImageAlpha matte{{128, 0}, 2, 1, Rgb8{255, 255, 255}};
  ImagePaint m = placed(2, 0, 0, -1, 0, 1);
  m.soft_mask = &matte;
  Pixmap canvas(2, 1, 0);
  draw_rgba(canvas, blended, m, false);
  // 255 + (191 − 255) / (128 / 255) = 127.5 → 128; 255 + (128 − 255) × 255/128 → 2.
  EXPECT_EQ(at(canvas, 0, 0), (Px{128, 2, 255, 128}));
  EXPECT_EQ(at(canvas, 1, 0)[3], 0);
  // A matte mask of another size leaves colours as they are.
  ImageAlpha other{{128}, 1, 1, Rgb8{255, 255, 255}};
  m.soft_mask = &other;
  Pixmap plain(2, 1, 0);
  draw_rgba(plain, blended, m, false);
  EXPECT_EQ(at(plain, 0, 0), (Px{191, 128, 255, 128}));
}

TEST(ImageDraw, BlendModeMixesByBackdropAlpha) {
  const Rgba red = expanded(1, 1, {255, 0, 0, 255});
  ImagePaint p = placed(2, 0, 0, -1, 0, 1);
  p.blend = raster::BlendMode::Multiply;
  // Left pixel transparent, right pixel opaque green.
  Pixmap canvas(2, 1, 0);
  canvas.pixel(1, 0)[1] = 255;
  canvas.pixel(1, 0)[3] = 255;
  draw_rgba(canvas, red, p, false);
  EXPECT_EQ(at(canvas, 0, 0), (Px{255, 0, 0, 255}));
  EXPECT_EQ(at(canvas, 1, 0), (Px{0, 0, 0, 255}));
  // Half-transparent backdrop: halfway between the source and the product.
  Pixmap half(1, 1, 0);
  half.data = {255, 255, 255, 128};
  ImagePaint one = placed(1, 0, 0, -1, 0, 1);
  one.blend = raster::BlendMode::Multiply;
  draw_rgba(half, expanded(1, 1, {100, 100, 100, 255}), one, false);
  EXPECT_EQ(at(half, 0, 0), (Px{100, 100, 100, 255}));
  half.data = {0, 0, 0, 128};
  draw_rgba(half, expanded(1, 1, {100, 100, 100, 255}), one, false);
  EXPECT_EQ(at(half, 0, 0), (Px{50, 50, 50, 255}));
}

TEST(ImageDraw, OutcomesOfDraw) {
  FakeSource src;
  auto meta = [&](std::string_view dict, const char* cs) {
    core::Object d = FakeSource::parse(dict);
    core::Object space = FakeSource::parse(cs);
    return ImageMeta::read_with(src, *d.as_dict(), &space, nullptr);
  };
  ImagePaint p = placed(2, 0, 0, -2, 0, 2);
  Pixmap canvas(2, 2);
  EXPECT_TRUE(std::holds_alternative<DrawOutcome::Drawn>(
      draw(canvas, meta("<< /Width 2 /Height 2 >>", "[/Separation /None /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 >>]"),
           core::Bytes(std::vector<std::uint8_t>{0, 0, 0, 0}), p)
          .v));
  EXPECT_EQ(canvas.data, Pixmap(2, 2).data);
  EXPECT_TRUE(std::holds_alternative<DrawOutcome::Truncated>(
      draw(canvas, meta("<< /Width 2 /Height 2 >>", "/DeviceGray"), core::Bytes(std::vector<std::uint8_t>{0, 0}), p).v));
  EXPECT_EQ(at(canvas, 1, 1), (Px{0, 0, 0, 255}));
  EXPECT_TRUE(std::holds_alternative<DrawOutcome::Undecodable>(
      draw(canvas, meta("<< /Width 0 /Height 2 >>", "/DeviceGray"), core::Bytes(), p).v));
  EXPECT_TRUE(std::holds_alternative<DrawOutcome::Drawn>(
      draw(canvas, meta("<< /Width 1 /Height 1 >>", "/DeviceRGB"), core::Bytes(std::vector<std::uint8_t>{9, 8, 7}), p).v));
  EXPECT_EQ(at(canvas, 0, 0), (Px{9, 8, 7, 255}));
  // An image mask in the fill colour.
  p.stencil_color = {0, 0, 200};
  EXPECT_TRUE(std::holds_alternative<DrawOutcome::Drawn>(
      draw(canvas, meta("<< /Width 2 /Height 1 /ImageMask true >>", "null"), core::Bytes(std::vector<std::uint8_t>{0x40}), p).v));
  EXPECT_EQ(at(canvas, 0, 1), (Px{0, 0, 200, 255}));
  EXPECT_EQ(at(canvas, 1, 1), (Px{9, 8, 7, 255}));
}

// draw_rgba's row-at-a-time paths against the per-pixel rule, on an RGB
// canvas and on RGBA canvases (opaque and translucent) from the same
// backdrop: every image form (with and without data cut short), placements
// that copy, enlarge, shrink, flip and leave the canvas, and every setting
// that leaves the plain copy (alpha, soft masks of both sizes, a clip,
// blend modes).
TEST(ImageDraw, RowPathsAgreeWithThePerPixelRule) {
  std::uint32_t seed = 4711;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  auto byte = [&] { return static_cast<std::uint8_t>(next() >> 24); };
  const std::uint32_t iw = 37, ih = 23;
  auto expanded_image = [&](bool opaque, std::size_t drop) {
    std::vector<std::uint8_t> v(std::size_t{iw} * ih * 4);
    for (std::size_t i = 0; i < v.size(); ++i) {
      const std::uint8_t a = next() % 3 == 0 ? 0 : next() % 2 ? 255 : byte();
      v[i] = i % 4 == 3 ? (opaque ? 255 : a) : byte();
    }
    v.resize(v.size() - drop);
    return expanded(iw, ih, v);
  };
  auto packed_image = [&](std::uint32_t bits, bool opaque, std::size_t drop) {
    Rgba r;
    r.width = iw;
    r.height = ih;
    Rgba::Packed p;
    p.bits = bits;
    p.stride = (std::size_t{iw} * bits + 7) / 8;
    p.table.resize(std::size_t{1} << bits);
    for (auto& t : p.table) t = {byte(), byte(), byte(), opaque || next() % 4 ? std::uint8_t(255) : byte()};
    core::ByteVec data(p.stride * ih - drop);
    for (auto& b : data) b = byte();
    p.data = core::Bytes(std::move(data));
    r.pixels = std::move(p);
    return r;
  };
  struct Image {
    const char* name;
    Rgba rgba;
  };
  const Image images[] = {
      {"opaque RGBA", expanded_image(true, 0)},
      {"RGBA with alpha", expanded_image(false, 0)},
      {"RGBA cut short", expanded_image(true, 4 * iw * 2 + 10)},
      {"8-bit indices", packed_image(8, true, 0)},
      {"8-bit indices, translucent entries", packed_image(8, false, 0)},
      {"8-bit indices cut short", packed_image(8, true, iw * 3 + 5)},
      {"4-bit indices", packed_image(4, true, 0)},
      {"1-bit two colours", packed_image(1, true, 0)},
  };
  struct Place {
    const char* name;
    ImagePaint paint;
    bool interpolate;
  };
  const Place places[] = {
      {"one to one", placed(37, 0, 0, -23, 5, 30), false},
      {"enlarged", placed(50.7f, 0, 0, -31.5f, 3.2f, 40.1f), false},
      {"enlarged, interpolated", placed(50.7f, 0, 0, -31.5f, 3.2f, 40.1f), true},
      {"twice, upside down", placed(74, 0, 0, 46, -3, 1), false},
      {"mirrored", placed(-40, 0, 0, -30, 60, 35), false},
      {"shrunk", placed(20, 0, 0, -12, 10, 20), false},
      {"pre-reduced", placed(12, 0, 0, -7, 1, 10), false},
      {"past the edges", placed(80, 0, 0, -60, -10, 50), false},
      {"turned a little", placed(40, 3, -2, -25, 8, 33), false},
  };
  const std::uint32_t cw = 64, ch = 48;
  ImageAlpha same{{}, iw, ih, std::nullopt};
  for (std::size_t i = 0; i < std::size_t{iw} * ih; ++i) same.alpha.push_back(i % 5 == 0 ? 0 : byte());
  ImageAlpha small{{255, 0, 128, 64, 200, 255}, 2, 3, std::nullopt};
  raster::Mask clip;
  clip.canvas_width = cw;
  clip.canvas_height = ch;
  clip.x = 9;
  clip.y = 4;
  clip.width = 40;
  clip.height = 30;
  for (std::uint32_t i = 0; i < clip.width * clip.height; ++i) clip.data.push_back(static_cast<std::uint8_t>(i * 29));
  struct Setting {
    const char* name;
    float alpha;
    const ImageAlpha* soft_mask;
    const raster::Mask* clip;
    raster::BlendMode blend;
  };
  const Setting settings[] = {
      {"plain", 1.0f, nullptr, nullptr, raster::BlendMode::Normal},
      {"alpha 0.6", 0.6f, nullptr, nullptr, raster::BlendMode::Normal},
      {"soft mask", 1.0f, &same, nullptr, raster::BlendMode::Normal},
      {"small soft mask", 1.0f, &small, nullptr, raster::BlendMode::Normal},
      {"clip", 1.0f, nullptr, &clip, raster::BlendMode::Normal},
      {"multiply", 1.0f, nullptr, nullptr, raster::BlendMode::Multiply},
      {"all at once", 0.7f, &small, &clip, raster::BlendMode::Screen},
  };
  for (const Image& image : images) {
    for (const Place& place : places) {
      for (const Setting& setting : settings) {
        ImagePaint paint = place.paint;
        paint.alpha = setting.alpha;
        paint.soft_mask = setting.soft_mask;
        paint.clip = setting.clip;
        paint.blend = setting.blend;
        const std::string what = std::string(image.name) + ", " + place.name + ", " + setting.name;
        std::vector<std::uint8_t> backdrop(std::size_t{cw} * ch * 4);
        // Odd rows white: the RGB form leaves them unwritten.
        for (std::size_t i = 0; i < backdrop.size(); ++i) backdrop[i] = i % 4 == 3 || i / (4 * cw) % 2 ? 255 : byte();
        std::vector<std::uint8_t> rgb_fast(std::size_t{cw} * ch * 3), rgb_slow(rgb_fast.size());
        Pixmap fast = Pixmap::rgb_in(cw, ch, rgb_fast.data(), {});
        Pixmap slow = Pixmap::rgb_in(cw, ch, rgb_slow.data(), {});
        for (std::uint32_t y = 0; y < ch; y += 2) {
          std::uint8_t* f = fast.rgb_row(y);
          std::uint8_t* g = slow.rgb_row(y);
          for (std::uint32_t x = 0; x < cw; ++x) {
            std::copy_n(&backdrop[4 * (std::size_t{y} * cw + x)], 3, f + 3 * x);
            std::copy_n(&backdrop[4 * (std::size_t{y} * cw + x)], 3, g + 3 * x);
          }
        }
        draw_rgba(fast, image.rgba, paint, place.interpolate);
        draw_rgba_per_pixel(slow, image.rgba, paint, place.interpolate);
        ASSERT_NE(fast.rgb, nullptr) << what;
        ASSERT_EQ(rgb_fast, rgb_slow) << what << ": RGB";
        for (const bool translucent : {false, true}) {
          Pixmap a(cw, ch), b(cw, ch);
          a.data = backdrop;
          for (std::size_t i = 3; translucent && i < a.data.size(); i += 4) a.data[i] = i % 3 ? byte() : 0;
          b.data = a.data;
          draw_rgba(a, image.rgba, paint, place.interpolate);
          draw_rgba_per_pixel(b, image.rgba, paint, place.interpolate);
          ASSERT_EQ(a.data, b.data) << what << (translucent ? ": translucent RGBA" : ": RGBA");
          if (translucent) continue;
          // The RGB form paints what the opaque RGBA canvas gets.
          fast.write_all_rows();
          for (std::uint32_t y = 0; y < ch; ++y) {
            for (std::uint32_t x = 0; x < cw; ++x) {
              ASSERT_EQ(at(fast, x, y), at(a, x, y)) << what << " at " << x << ", " << y;
            }
          }
        }
      }
    }
  }
}

// The eight-lane compositing of gathered image pixels against one at a
// time: every colour alpha with every soft-mask byte, at several coverage
// bytes, constant alphas and backdrops, colour channels and backdrops
// varying from pixel to pixel, rows whose length leaves a tail of one to
// seven pixels. Also the rule itself at its three outcomes.
TEST(ImageDraw, ImageRowLanesAgreeWithOneAtATime) {
  const std::uint32_t n = 256 * 256 + 5;
  std::vector<std::uint32_t> colours(n);
  std::vector<std::uint8_t> masks(n), backdrop(std::size_t{3} * n);
  for (std::uint32_t i = 0; i < n; ++i) {
    // Each pair of alpha and mask byte once in the first 256 × 256 pixels.
    const std::uint32_t a = i & 255, m = ((i >> 8) + a * 37) & 255;
    colours[i] = ((i * 7) & 255) | ((i * 13 + 5) & 255) << 8 | ((i * 29 + 11) & 255) << 16 | a << 24;
    masks[i] = static_cast<std::uint8_t>(m);
  }
  const std::uint8_t covers_of[] = {0, 1, 77, 128, 254, 255};
  const float alphas[] = {1.0f, 0.999f, 0.6f, 0.3f, 1.0f / 255.0f};
  std::size_t blended = 0;
  for (std::uint8_t cover : covers_of)
    for (float k : alphas)
      for (std::uint32_t shade = 0; shade < 3; ++shade) {
        std::vector<std::uint8_t> covers(n, cover);
        for (std::size_t i = 0; i < backdrop.size(); ++i)
          backdrop[i] = static_cast<std::uint8_t>(shade == 0 ? 255 : shade == 1 ? 0 : (i * 31 + 3) & 255);
        // Whole rows, then short ones from a place of large alphas.
        const std::pair<std::uint32_t, std::uint32_t> rows[] = {{0, n},         {0, n - 1},     {0, n - 4},
                                                                {0, n - 5},     {51323, 7},     {51323, 9},
                                                                {51323, 15},    {51400, 8}};
        for (const auto& [from, len] : rows) {
          std::vector<std::uint8_t> one = backdrop, eight = backdrop;
          put_image_row_rgb(raster::RowLanes::One, one.data() + std::size_t{3} * from, colours.data() + from,
                            masks.data() + from, covers.data() + from, len, k);
          put_image_row_rgb(raster::RowLanes::Eight, eight.data() + std::size_t{3} * from, colours.data() + from,
                            masks.data() + from, covers.data() + from, len, k);
          ASSERT_EQ(one, eight) << "cover " << int(cover) << " alpha " << k << " backdrop " << shade << " from "
                                << from << " length " << len;
          for (std::size_t i = 0; i < one.size(); ++i) blended += one[i] != backdrop[i];
        }
      }
  EXPECT_GT(blended, 0u);
  // Opaque at full factors: copied; at alpha 0 or coverage 0: left as it is;
  // half way: source-over, rounded half up.
  std::uint8_t px[9] = {10, 20, 30, 10, 20, 30, 10, 20, 30};
  const std::uint32_t c[3] = {0xFF332211u, 0x00332211u, 0xFF332211u};
  const std::uint8_t m[3] = {255, 255, 255}, cov[3] = {255, 255, 0};
  put_image_row_rgb(raster::RowLanes::One, px, c, m, cov, 3, 1.0f);
  EXPECT_EQ((std::vector<std::uint8_t>(px, px + 9)), (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 10, 20, 30, 10, 20, 30}));
  std::uint8_t half[3] = {0, 100, 255};
  const std::uint32_t white = 0xFFFFFFFFu;
  const std::uint8_t m2[1] = {255}, cov2[1] = {255};
  put_image_row_rgb(raster::RowLanes::One, half, &white, m2, cov2, 1, 0.5f);
  EXPECT_EQ((std::vector<std::uint8_t>(half, half + 3)), (std::vector<std::uint8_t>{128, 178, 255}));
}

}  // namespace
}  // namespace quorvel::render
