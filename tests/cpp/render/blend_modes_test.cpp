/*
 * Checks the colour arithmetic of the blend modes first, then how composite_group and mix_group
 * lay a group pixmap onto a backdrop. The blend tests compare blend() with values worked out by
 * hand or from the formula, at points where the formula switches. The group tests build small
 * canvases, run one call and read pixels back, varying opacity, soft mask, bounds rectangle and
 * canvas form (RGB, RGBA or rows not yet written). Later tests compute the expected canvas before
 * or beside the call, some through blend() and source_over themselves, so those check agreement
 * between the two paths rather than fixed numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/raster/blend.h"
#include "render/raster/canvas.h"

namespace quorvel::render::raster {
namespace {

// One row of the table: expect is the blended colour alone, with no alpha or opacity involved.
struct Case {
  BlendMode mode;
  Rgb backdrop, source, expect;
};

TEST(BlendTest, WorkedValuesAndThresholds) {
  // Results round to the nearest byte: Multiply gives 128 * 128 / 255 = 64.25, so 64, and Screen
  // gives 128 + 128 - 64.25 = 191.75, so 192. For Color, red's luminosity is 0.3 * 255 = 76.5, so
  // a grey source becomes 77. Luminosity lifts red by about 0.202, which pushes its red channel
  // past 1; pulling it back towards the luminosity leaves green and blue at 73.6, so 74. HardLight
  // is Overlay with the roles of backdrop and source swapped, hence the mirrored rows.
  const Case cases[] = {
      {BlendMode::Multiply, {255, 128, 0}, {128, 128, 128}, {128, 64, 0}},
      {BlendMode::Screen, {255, 128, 0}, {128, 128, 128}, {255, 192, 128}},
      {BlendMode::Luminosity, {255, 0, 0}, {128, 128, 128}, {255, 74, 74}},
      {BlendMode::Color, {255, 0, 0}, {128, 128, 128}, {77, 77, 77}},
      {BlendMode::Normal, {1, 2, 3}, {4, 5, 6}, {4, 5, 6}},
      {BlendMode::Multiply, {255, 255, 255}, {4, 5, 6}, {4, 5, 6}},
      {BlendMode::Screen, {0, 0, 0}, {4, 5, 6}, {4, 5, 6}},
      // Overlay: 127 multiplies, 128 screens (s = 0.5 shows the switch).
      {BlendMode::Overlay, {127, 128, 0}, {0, 0, 0}, {0, 1, 0}},
      {BlendMode::HardLight, {0, 0, 0}, {127, 128, 0}, {0, 1, 0}},
      {BlendMode::ColorDodge, {0, 100, 255}, {255, 255, 255}, {255, 255, 255}},
      {BlendMode::ColorBurn, {255, 100, 0}, {0, 0, 0}, {0, 0, 0}},
      {BlendMode::Darken, {10, 200, 30}, {20, 100, 30}, {10, 100, 30}},
      {BlendMode::Lighten, {10, 200, 30}, {20, 100, 30}, {20, 200, 30}},
      {BlendMode::Difference, {10, 200, 30}, {20, 100, 30}, {10, 100, 0}},
      {BlendMode::Exclusion, {255, 0, 128}, {255, 255, 0}, {0, 255, 128}},
  };
  for (const Case& c : cases) {
    // The mode is printed as its number, since several rows share the same colours and the values
    // alone would not tell which row failed.
    EXPECT_EQ(blend(c.mode, c.backdrop, c.source), c.expect) << int(c.mode);
  }
}

TEST(BlendTest, SoftLightSwitchesToRootAtSixtyFour) {
  // Source 255: b + (1)(D - b) = D, the polynomial below 64, sqrt from 64.
  const Rgb r = blend(BlendMode::SoftLight, {63, 64, 0}, {255, 255, 255});
  // The switch lies at a backdrop of 0.25: 63 / 255 is 0.247 and 64 / 255 is 0.251, so
  // neighbouring bytes take different branches.
  const float b63 = 63.0f / 255.0f, b64 = 64.0f / 255.0f;
  // For 63 the polynomial gives about 0.497, which rounds to 127; for 64 the root gives about
  // 0.501, which rounds to 128.
  const float d63 = ((16.0f * b63 - 12.0f) * b63 + 4.0f) * b63;
  EXPECT_EQ(r[0], std::uint8_t(d63 * 255.0f + 0.5f));
  EXPECT_EQ(r[1], std::uint8_t(std::sqrt(b64) * 255.0f + 0.5f));
}

TEST(BlendTest, HueAndSaturationWithGreyGiveBackdropLuminosity) {
  for (BlendMode m : {BlendMode::Hue, BlendMode::Saturation}) {
    // A grey source has no saturation, so both modes lose the backdrop's colour and keep only its
    // luminosity: 0.3 * 200 + 0.59 * 50 + 0.11 * 10 = 90.6. The tolerance of 1 allows for the
    // rounding to a byte.
    const Rgb grey_src = blend(m, {200, 50, 10}, {90, 90, 90});
    EXPECT_EQ(grey_src[0], grey_src[1]);
    EXPECT_EQ(grey_src[1], grey_src[2]);
    const float l = 0.3f * (200 / 255.0f) + 0.59f * (50 / 255.0f) + 0.11f * (10 / 255.0f);
    EXPECT_NEAR(grey_src[0], l * 255.0f, 1.0f);
    // With the roles swapped the backdrop has no saturation to pass on or scale, so the grey must
    // come back exactly, whatever the source colour.
    const Rgb grey_bd = blend(m, {90, 90, 90}, {200, 50, 10});
    EXPECT_EQ(grey_bd, (Rgb{90, 90, 90}));
  }
}

// Matching is case-sensitive, and a name that does not match falls back to Normal instead of
// reporting an error; "multiply" shows both.
TEST(BlendTest, NamesMapExactly) {
  EXPECT_EQ(blend_mode_from_name("Multiply"), BlendMode::Multiply);
  EXPECT_EQ(blend_mode_from_name("Luminosity"), BlendMode::Luminosity);
  EXPECT_EQ(blend_mode_from_name("Compatible"), BlendMode::Normal);
  EXPECT_EQ(blend_mode_from_name("multiply"), BlendMode::Normal);
}

// Fills an RGBA pixmap with one colour, stepping four bytes per pixel. The alpha in px is stored
// as given, so callers choose opaque or transparent.
Pixmap solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
  Pixmap p(w, h);
  for (std::size_t i = 0; i < p.data.size(); i += 4) std::copy(px.begin(), px.end(), &p.data[i]);
  return p;
}

TEST(GroupTest, CompositeSourceOverWithAlphaAndBounds) {
  Pixmap back = solid(4, 1, {255, 255, 255, 255});
  Pixmap group = solid(4, 1, {0, 0, 0, 255});
  group.data[4 * 3 + 3] = 0;  // a transparent group pixel is skipped
  // Only the rectangle is set here, covering columns 1 to 3, so column 0 must stay white although
  // the group is opaque black there.
  Mask bounds;
  bounds.x = 1;
  bounds.width = 3;
  bounds.height = 1;
  composite_group(back, group, BlendMode::Normal, nullptr, &bounds, 0.5f);
  EXPECT_EQ(back.pixel(0, 0)[0], 255);
  // Black over white at opacity 0.5 is 127.5, which rounds up to 128. Column 3 lies inside the
  // bounds too, but keeps 255 because its group alpha is 0.
  EXPECT_EQ(back.pixel(1, 0)[0], 128);
  EXPECT_EQ(back.pixel(2, 0)[0], 128);
  EXPECT_EQ(back.pixel(3, 0)[0], 255);
  Pixmap before = back;
  // Zero opacity must leave the canvas byte for byte as it was, so the whole buffer is compared
  // and not just sample pixels.
  composite_group(back, group, BlendMode::Normal, nullptr, nullptr, 0.0f);
  EXPECT_EQ(back.data, before.data);
  // A mismatched group size is refused rather than read out of bounds.
  composite_group(back, solid(2, 1, {0, 0, 0, 255}), BlendMode::Normal, nullptr, nullptr, 1.0f);
  EXPECT_EQ(back.data, before.data);
}

TEST(GroupTest, CompositeMaskAndBlend) {
  Mask m;
  m.canvas_width = 3;
  m.canvas_height = 1;
  // The mask covers column 1 alone on a canvas three wide. Columns outside its rectangle count as
  // fully masked, not as fully open, so they keep the backdrop.
  m.x = 1;
  m.width = 1;
  m.height = 1;
  m.data = {255};
  Pixmap back = solid(3, 1, {255, 128, 0, 255});
  Pixmap group = solid(3, 1, {128, 128, 128, 255});
  composite_group(back, group, BlendMode::Multiply, &m, nullptr, 1.0f);
  EXPECT_EQ(back.pixel(0, 0)[1], 128) << "outside the mask's rectangle";
  EXPECT_EQ(back.pixel(1, 0)[0], 128);
  EXPECT_EQ(back.pixel(1, 0)[1], 64);
  EXPECT_EQ(back.pixel(1, 0)[2], 0);
  EXPECT_EQ(back.pixel(2, 0)[1], 128);
}

TEST(GroupTest, MixGroupTouchesOnlyChangedPixels) {
  Pixmap back = solid(3, 1, {255, 255, 255, 255});
  Pixmap group = back;
  // Pixel 0 equals the backdrop, pixel 1 differs only in red and pixel 2 only in alpha, so each
  // channel's interpolation can be seen on its own.
  group.pixel(1, 0)[0] = 0;
  group.pixel(2, 0)[3] = 0;
  Pixmap full = back;
  mix_group(full, group, nullptr, nullptr, 1.0f);
  // Full opacity takes over the group's alpha as well: pixel 2 becomes transparent, where
  // source-over would have left the white backdrop.
  EXPECT_EQ(full.data, group.data);
  Pixmap half = back;
  mix_group(half, group, nullptr, nullptr, 0.5f);
  EXPECT_EQ(half.pixel(0, 0)[0], 255);
  EXPECT_EQ(half.pixel(1, 0)[0], 128);
  EXPECT_EQ(half.pixel(1, 0)[3], 255);
  // Halfway to transparent: alpha 128, colour kept.
  EXPECT_EQ(half.pixel(2, 0)[3], 128);
  EXPECT_EQ(half.pixel(2, 0)[0], 255);
}

// At full opacity without a soft mask the group replaces the backdrop
// within its rows and the bounds' columns, whatever its alpha: the page's
// RGB form takes the colour alone and stays RGB, an RGBA canvas the whole
// pixel, a row not yet written is written first. Nothing else changes.
TEST(GroupTest, MixGroupAtFullOpacityReplacesTheVisitedRectangle) {
  // The group covers canvas rows 2 to 6 of 9, so rows above and below it show whether anything
  // outside is written.
  constexpr std::uint32_t w = 37, h = 9, top = 2, rows = 5;
  enum class Form { Rgb, Rgba, RgbaUnwritten };
  for (Form form : {Form::Rgb, Form::Rgba, Form::RgbaUnwritten}) {
    for (bool bounded : {false, true}) {
      SCOPED_TRACE(testing::Message() << "form " << int(form) << (bounded ? ", bounded" : ", whole rows"));
      Pixmap group(w, rows, 0);
      group.top = top;
      for (std::size_t i = 0; i < group.data.size(); ++i) group.data[i] = static_cast<std::uint8_t>(i * 37 + 11);
      // Starts at the first alpha byte and steps 36 bytes, so every ninth pixel is transparent.
      // Replacement must copy these too, unlike compositing, which skips them.
      for (std::size_t i = 3; i < group.data.size(); i += 36) group.data[i] = 0;  // some transparent pixels
      Mask bounds;
      bounds.canvas_width = w;
      bounds.canvas_height = h;
      bounds.x = 5;
      bounds.y = 3;
      bounds.width = 20;
      bounds.height = 9;  // below the group's last row, which ends the rows visited
      // The mask is marked full and its data is 255 throughout, so flag and bytes agree and the
      // bounds limit the area without weighing pixels.
      bounds.full = true;
      bounds.data.assign(std::size_t{bounds.width} * bounds.height, 255);

      std::vector<std::uint8_t> rgb(3 * std::size_t{w} * h);
      for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 13 + 5);
      Pixmap back;
      if (form == Form::Rgb) {
        back = Pixmap::rgb_in(w, h, rgb.data(), {});
        for (std::uint32_t y = 0; y < h; ++y) std::memcpy(back.rgb_row(y), rgb.data() + 3 * w * y, 3 * w);
      } else if (form == Form::Rgba) {
        back = Pixmap(w, h, 0);
        for (std::size_t i = 0; i < back.data.size(); ++i) back.data[i] = static_cast<std::uint8_t>(i * 13 + 5);
      } else {
        // Rows of this canvas stand for 0xFF bytes until they are written, which is why the
        // expected pixels below are filled with 0xFF instead of being read from the buffer.
        back = Pixmap::with_unwritten_rows(w, h, 0xFF, {});
      }
      // The expected canvas, from the rule: RGBA pixels before the mix.
      std::vector<std::uint8_t> want(4 * std::size_t{w} * h);
      // This must run before mix_group, because the expected pixels start from what the canvas
      // holds at that moment. The RGB form has no alpha, so 255 stands in for it.
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          std::uint8_t* px = &want[4 * (std::size_t{y} * w + x)];
          if (form == Form::Rgb) {
            std::memcpy(px, back.rgb + 3 * (std::size_t{y} * w + x), 3);
            px[3] = 255;
          } else if (form == Form::Rgba) {
            std::memcpy(px, back.data.data() + 4 * (std::size_t{y} * w + x), 4);
          } else {
            std::fill(px, px + 4, 0xFF);
          }
          // No lower limit for the bounds is needed: they run from row 3 to row 11, past the
          // group's last row, 6. Bounded, the area is rows 3 to 6 and columns 5 to 24.
          const bool inside = y >= top && y < top + rows &&
                              (!bounded || (y >= bounds.y && x >= bounds.x && x < bounds.x + bounds.width));
          if (!inside) continue;
          // Group rows count from its own top, so canvas row 2 reads group row 0. Only rows inside
          // the group reach this line, which keeps y - top from wrapping.
          const std::uint8_t* gp = &group.data[4 * (std::size_t{y - top} * w + x)];
          std::memcpy(px, gp, form == Form::Rgb ? 3 : 4);
        }
      }
      mix_group(back, group, nullptr, bounded ? &bounds : nullptr, 1.0f);
      if (form == Form::Rgb) {
        ASSERT_NE(back.rgb, nullptr) << "the page canvas stays in the RGB form";
        for (std::uint32_t y = 0; y < h; ++y) {
          for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* q = back.rgb_row(y) + 3 * x;
            const std::uint8_t* e = &want[4 * (std::size_t{y} * w + x)];
            ASSERT_TRUE(std::equal(q, q + 3, e)) << "pixel " << x << ", " << y;
          }
        }
      } else {
        // The mix need not touch rows outside the group, so they may still be unwritten; they must
        // be filled before data is read directly.
        back.write_all_rows();
        for (std::uint32_t y = 0; y < h; ++y) {
          for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* q = back.data.data() + 4 * (std::size_t{y} * w + x);
            const std::uint8_t* e = &want[4 * (std::size_t{y} * w + x)];
            ASSERT_TRUE(std::equal(q, q + 4, e)) << "pixel " << x << ", " << y;
          }
        }
      }
    }
  }
  // A soft mask still weighs each pixel at full opacity: half way.
  Mask half;
  half.canvas_width = half.width = 2;
  half.canvas_height = half.height = 1;
  half.data = {128, 0};
  Pixmap back = solid(2, 1, {255, 255, 255, 255});
  mix_group(back, solid(2, 1, {0, 0, 0, 255}), &half, nullptr, 1.0f);
  // A mask value of 128 leaves 255 * (1 - 128 / 255) = 127 of the white, and a mask value of 0
  // leaves it whole.
  EXPECT_EQ(back.pixel(0, 0)[0], 127);
  EXPECT_EQ(back.pixel(1, 0)[0], 255);
}

// An isolated group at full opacity without a soft mask: an opaque group
// pixel replaces the backdrop's, a translucent one goes through
// source-over, a transparent one leaves it; a blend mode keeps the rule.
TEST(GroupTest, CompositeAtFullOpacityOnBothCanvasForms) {
  // Alphas 0, 255 and 128 reach the three cases in turn, and a second opaque pixel follows the
  // translucent one.
  const std::array<std::uint8_t, 4> group_px[] = {{10, 20, 30, 0}, {10, 20, 30, 255}, {200, 100, 50, 128}, {1, 2, 3, 255}};
  const std::uint8_t back_rgb[3] = {90, 160, 250};
  for (BlendMode mode : {BlendMode::Normal, BlendMode::Multiply}) {
    for (bool rgb_form : {true, false}) {
      SCOPED_TRACE(testing::Message() << "mode " << int(mode) << (rgb_form ? ", RGB form" : ", RGBA"));
      Pixmap group(4, 1, 0);
      for (std::uint32_t x = 0; x < 4; ++x) std::copy(group_px[x].begin(), group_px[x].end(), group.pixel(x, 0));
      std::vector<std::uint8_t> rgb(12);
      Pixmap back = rgb_form ? Pixmap::rgb_in(4, 1, rgb.data(), {}) : solid(4, 1, {90, 160, 250, 255});
      if (rgb_form) {
        std::uint8_t* row = back.rgb_row(0);  // written white on first touch
        for (std::size_t i = 0; i < rgb.size(); ++i) row[i] = back_rgb[i % 3];
      }
      composite_group(back, group, mode, nullptr, nullptr, 1.0f);
      for (std::uint32_t x = 0; x < 4; ++x) {
        std::uint8_t want[4] = {back_rgb[0], back_rgb[1], back_rgb[2], 255};
        const std::uint8_t* gp = group_px[x].data();
        // Repeats the rule one pixel at a time: blend against the opaque backdrop, then
        // source-over by the group's alpha. In Normal mode the translucent pixel's red comes to
        // about 90 + 110 * 128 / 255 = 145.
        if (gp[3] != 0) {
          const Rgb b = blend(mode, {want[0], want[1], want[2]}, {gp[0], gp[1], gp[2]});
          const float s[3] = {float(b[0]), float(b[1]), float(b[2])};
          source_over(want, s, UNIT[gp[3]]);
        }
        const std::uint8_t* got = rgb_form ? back.rgb_row(0) + 3 * x : back.pixel(x, 0);
        EXPECT_TRUE(std::equal(got, got + 3, want)) << "pixel " << x;
        // The RGB form stores no alpha, so alpha is compared only on the RGBA canvas.
        if (!rgb_form) {
          EXPECT_EQ(got[3], want[3]) << "pixel " << x;
        }
      }
      if (rgb_form) {
        EXPECT_NE(back.rgb, nullptr) << "the page canvas stays in the RGB form";
      }
    }
  }
  // A soft mask still weighs an opaque pixel.
  Mask none;
  none.canvas_width = none.width = 1;
  none.canvas_height = none.height = 1;
  // A zero mask must win over the opaque pixel: if opaque pixels were copied without consulting
  // the mask, red would be 1 instead of 90.
  none.data = {0};
  Pixmap back = solid(1, 1, {90, 160, 250, 255});
  composite_group(back, solid(1, 1, {1, 2, 3, 255}), BlendMode::Normal, &none, nullptr, 1.0f);
  EXPECT_EQ(back.pixel(0, 0)[0], 90);
}

}  // namespace
}  // namespace quorvel::render::raster
