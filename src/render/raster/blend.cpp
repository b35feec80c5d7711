/*
 * Blends and composites 8-bit pixels with straight alpha. blend computes a mode's colour for two
 * opaque colours, and blended_source adjusts it for a translucent backdrop. composite_group lays a
 * group over a backdrop using a blend mode, while mix_group moves the backdrop towards the group
 * and can lower its alpha. Both work on the rows the canvases share, narrowed by optional bounds,
 * and write into the backdrop, which may be stored as RGBA or as opaque RGB.
 */
#include "render/raster/blend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/raster/canvas.h"

namespace quorvel::render::raster {

namespace {

struct Name {
  std::string_view text;
  BlendMode mode;
};

// Normal has no entry, because blend_mode_from_name falls back to it.
constexpr Name kNames[] = {
    {"Multiply", BlendMode::Multiply},     {"Screen", BlendMode::Screen},
    {"Overlay", BlendMode::Overlay},       {"Darken", BlendMode::Darken},
    {"Lighten", BlendMode::Lighten},       {"ColorDodge", BlendMode::ColorDodge},
    {"ColorBurn", BlendMode::ColorBurn},   {"HardLight", BlendMode::HardLight},
    {"SoftLight", BlendMode::SoftLight},   {"Difference", BlendMode::Difference},
    {"Exclusion", BlendMode::Exclusion},   {"Hue", BlendMode::Hue},
    {"Saturation", BlendMode::Saturation}, {"Color", BlendMode::Color},
    {"Luminosity", BlendMode::Luminosity},
};

// Computes one channel as a fraction. The case tests use the bytes rather than the floats, so the
// split at one half falls exactly between 127 and 128.
float separable(BlendMode mode, std::uint8_t bb, std::uint8_t sb) {
  const float b = UNIT[bb];
  const float s = UNIT[sb];
  switch (mode) {
    case BlendMode::Multiply: return b * s;
    case BlendMode::Screen: return b + s - b * s;
    // Hard light with the roles swapped: the backdrop decides between multiply and screen. With b
    // = 0.2 and s = 0.5 the result is 0.5 * 0.4 = 0.2.
    case BlendMode::Overlay: {
      if (bb < 128) return s * (2.0f * b);
      const float t = 2.0f * b - 1.0f;
      return s + t - s * t;
    }
    case BlendMode::Darken: return std::min(b, s);
    case BlendMode::Lighten: return std::max(b, s);
    // A full source would divide by zero; it gives 1 even over black. Otherwise b = 0.2 and s =
    // 0.5 give 0.4.
    case BlendMode::ColorDodge: return sb == 255 ? 1.0f : std::min(b / (1.0f - s), 1.0f);
    // The mirror case: a zero source gives 0 even over white, again avoiding the division. With b
    // = 0.8 and s = 0.5 the result is 1 - 0.4 = 0.6.
    case BlendMode::ColorBurn: return sb == 0 ? 0.0f : 1.0f - std::min((1.0f - b) / s, 1.0f);
    case BlendMode::HardLight: {
      if (sb < 128) return b * (2.0f * s);
      const float t = 2.0f * s - 1.0f;
      return b + t - b * t;
    }
    case BlendMode::SoftLight: {
      if (sb < 128) return b - b * (1.0f - 2.0f * s) * (1.0f - b);
      // The polynomial replaces the square root for dark backdrops, where the root's slope grows
      // without limit towards zero.
      const float d = bb < 64 ? ((16.0f * b - 12.0f) * b + 4.0f) * b : std::sqrt(b);
      return b + (2.0f * s - 1.0f) * (d - b);
    }
    case BlendMode::Difference: return std::fabs(b - s);
    case BlendMode::Exclusion: return b + s - s * (2.0f * b);
    default: return s;
  }
}

using Colour3 = std::array<float, 3>;

// The weights add up to 1, so adding d to each channel raises the result by d. set_lum depends on
// this.
float lum(const Colour3& c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }

float sat(const Colour3& c) {
  return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}

// Stretches the channels so that the smallest is 0 and the largest is s, keeping their order.
// {0.2, 0.8, 0.5} with s = 0.3 becomes {0, 0.3, 0.15}.
Colour3 set_sat(Colour3 c, float s) {
  int hi = 0, lo = 0;
  for (int i = 1; i < 3; ++i) {
    if (c[i] > c[hi]) hi = i;
    if (c[i] < c[lo]) lo = i;
  }
  // The indices coincide when the three channels are equal. Grey has no hue to stretch, and md
  // would come out as 3, past the end of the array.
  if (hi == lo) return {0.0f, 0.0f, 0.0f};
  // The indices 0, 1 and 2 add up to 3, so this is the remaining one.
  const int md = 3 - hi - lo;
  Colour3 r{};
  if (c[hi] > c[lo]) {
    r[md] = s * (c[md] - c[lo]) / (c[hi] - c[lo]);
    r[hi] = s;
    r[lo] = 0.0f;
  }
  return r;
}

// Shifts the colour to luminosity l, then pulls it back into range. {1, 0, 0} with l = 0.8 shifts
// to {1.5, 0.5, 0.5}, and the pull gives about {1, 0.714, 0.714}, whose luminosity is still 0.8.
Colour3 set_lum(Colour3 c, float l) {
  const float d = l - lum(c);
  for (float& v : c) v += d;
  const float L = lum(c);
  const float n = std::min({c[0], c[1], c[2]});
  const float x = std::max({c[0], c[1], c[2]});
  // Scaling around L keeps the luminosity and brings the lowest channel to 0. For inputs within 0
  // to 1 the spread is at most 1, so this branch and the next do not both apply.
  if (n < 0.0f) {
    for (float& v : c) v = L + (L * (v - L)) / (L - n);
  }
  if (x > 1.0f) {
    for (float& v : c) v = L + ((v - L) * (1.0f - L)) / (x - L);
  }
  return c;
}

Colour3 factors(Rgb c) { return {UNIT[c[0]], UNIT[c[1]], UNIT[c[2]]}; }

std::uint8_t to_byte(float v) { return round_byte(clamp01(v) * 255.0f); }

// Straight alpha as 0..1 from a (possibly non-finite) constant alpha.
float group_alpha(float alpha) { return std::isfinite(alpha) ? clamp01(alpha) : 1.0f; }

// The rectangle visited: the rows both canvases hold, or their overlap
// with `bounds`.
struct Area {
  // Half-open ranges in the coordinates shared by both canvases. An end at or before its start
  // means nothing is visited.
  std::uint32_t x0, y0, x1, y1;
};

Area visit_area(const Pixmap& backdrop, const Pixmap& group, const Mask* bounds) {
  std::uint32_t x0 = 0, y0 = std::max(backdrop.top, group.top);
  // The ends are 64-bit so that adding an offset and a size from bounds cannot wrap before the
  // minimum is taken.
  std::uint64_t x1 = backdrop.width, y1 = std::min(backdrop.bottom(), group.bottom());
  if (bounds) {
    x0 = bounds->x;
    y0 = std::max(y0, bounds->y);
    x1 = std::min<std::uint64_t>(x1, std::uint64_t{bounds->x} + bounds->width);
    y1 = std::min<std::uint64_t>(y1, std::uint64_t{bounds->y} + bounds->height);
  }
  return {x0, y0, static_cast<std::uint32_t>(x1), static_cast<std::uint32_t>(y1)};
}

float mask_factor(const Mask* mask, std::uint32_t x, std::uint32_t y) {
  return mask ? UNIT[mask->at(x, y)] : 1.0f;
}

}  // namespace

// The match is exact and case-sensitive; an unknown name gives Normal rather than an error.
BlendMode blend_mode_from_name(std::string_view name) {
  for (const Name& n : kNames) {
    if (n.text == name) return n.mode;
  }
  return BlendMode::Normal;
}

// Treats both colours as opaque; alpha is left to the callers.
Rgb blend(BlendMode mode, Rgb backdrop, Rgb source) {
  Colour3 r;
  switch (mode) {
    case BlendMode::Normal: return source;
    case BlendMode::Hue:
      // set_sat must run before set_lum, because stretching the channels changes the luminosity
      // that set_lum then fixes.
      r = set_lum(set_sat(factors(source), sat(factors(backdrop))), lum(factors(backdrop)));
      break;
    case BlendMode::Saturation:
      r = set_lum(set_sat(factors(backdrop), sat(factors(source))), lum(factors(backdrop)));
      break;
    case BlendMode::Color: r = set_lum(factors(source), lum(factors(backdrop))); break;
    case BlendMode::Luminosity: r = set_lum(factors(backdrop), lum(factors(source))); break;
    default:
      for (int c = 0; c < 3; ++c) r[c] = separable(mode, backdrop[c], source[c]);
      break;
  }
  return {to_byte(r[0]), to_byte(r[1]), to_byte(r[2])};
}

// Weights the blended colour by the backdrop's alpha, so over a transparent pixel the source shows
// unblended. At alpha 51, which is 0.2, a blend result of 100 and a source of 200 give 20 + 160 =
// 180. Channels are returned on the 0 to 255 scale.
std::array<float, 3> blended_source(BlendMode mode, const std::uint8_t* px, Rgb source) {
  const Rgb b = blend(mode, {px[0], px[1], px[2]}, source);
  if (px[3] == 255) return {float(b[0]), float(b[1]), float(b[2])};
  const float u = UNIT[px[3]];
  std::array<float, 3> s;
  for (int c = 0; c < 3; ++c) {
    s[c] = static_cast<float>(round_byte(b[c] * u + source[c] * (1.0f - u)));
  }
  return s;
}

namespace {

// Calls fn(backdrop pixel as RGBA) at (x, y). A page canvas in the RGB form
// is opaque: its pixel goes through the RGBA rule with alpha 255 and only
// the colour is written back, so a group leaves the canvas in that form
// and costs its own area, not the page's.
template <class Fn>
inline void on_backdrop_pixel(Pixmap& backdrop, std::uint8_t* rgb_row, std::uint32_t x, std::uint32_t y, Fn&& fn) {
  if (rgb_row) {
    std::uint8_t* q = rgb_row + 3 * std::size_t{x};
    std::uint8_t px[4] = {q[0], q[1], q[2], 255};
    fn(px);
    std::memcpy(q, px, 3);
    return;
  }
  fn(backdrop.pixel(x, y));
}

// mix_group at full opacity without a soft mask: every visited backdrop
// pixel becomes the group's (one already equal stays, which is the same),
// so each row is a copy; into the RGB form only the colour goes, as
// on_backdrop_pixel writes it.
void copy_group_rows(Pixmap& backdrop, const Pixmap& group, const Area& area) {
  // Bounds that start to the right of the canvas leave x1 below x0, and the unsigned subtraction
  // would then wrap to a huge count.
  if (area.x0 >= area.x1) return;
  const std::size_t n = area.x1 - area.x0;
  for (std::uint32_t y = area.y0; y < area.y1; ++y) {
    const std::uint8_t* gp = group.pixel(area.x0, y);
    if (backdrop.rgb) {
      std::uint8_t* q = backdrop.rgb_row(y) + 3 * std::size_t{area.x0};
      for (std::size_t i = 0; i < n; ++i) std::memcpy(q + 3 * i, gp + 4 * i, 3);
    } else {
      std::memcpy(backdrop.pixel(area.x0, y), gp, 4 * n);
    }
  }
}

}  // namespace

// Paints group over backdrop. Each pixel's weight is its own alpha times the mask times the group
// alpha. Canvases of different widths, or a group alpha of zero, leave the backdrop unchanged.
void composite_group(Pixmap& backdrop, const Pixmap& group, BlendMode mode, const Mask* mask,
                     const Mask* bounds, float alpha) {
  const float g = group_alpha(alpha);
  if (g <= 0.0f || group.width != backdrop.width) return;
  const Area area = visit_area(backdrop, group, bounds);
  // Source-over of an opaque pixel at full weight gives that pixel, byte
  // for byte (ao is 1, the backdrop's share 0).
  const bool plain = mode == BlendMode::Normal && !mask && g >= 1.0f;
  for (std::uint32_t y = area.y0; y < area.y1; ++y) {
    // The row pointer is fetched just when the row has columns to visit; null selects the RGBA
    // form in the pixel helper.
    std::uint8_t* rgb_row = backdrop.rgb && area.x0 < area.x1 ? backdrop.rgb_row(y) : nullptr;
    for (std::uint32_t x = area.x0; x < area.x1; ++x) {
      const std::uint8_t* gp = group.pixel(x, y);
      if (gp[3] == 0) continue;
      if (plain && gp[3] == 255) {
        if (rgb_row) {
          std::memcpy(rgb_row + 3 * std::size_t{x}, gp, 3);
        } else {
          std::memcpy(backdrop.pixel(x, y), gp, 4);
        }
        continue;
      }
      // A half-opaque group pixel under a group alpha of 0.5 with no mask weighs about 0.25.
      const float v = mask_factor(mask, x, y) * (g * UNIT[gp[3]]);
      if (v <= 0.0f) continue;
      on_backdrop_pixel(backdrop, rgb_row, x, y, [&](std::uint8_t* bp) {
        const Rgb cs{gp[0], gp[1], gp[2]};
        std::array<float, 3> s{float(cs[0]), float(cs[1]), float(cs[2])};
        // Needs the backdrop colour as it was, so it must run before source_over writes to bp.
        if (mode != BlendMode::Normal) s = blended_source(mode, bp, cs);
        const float d = UNIT[bp[3]];
        // Union of the two coverages: 0.5 over 0.5 gives 0.75.
        const float ao = v + (1.0f - v) * d;
        if (!(ao > 0.0f)) {
          bp[0] = bp[1] = bp[2] = bp[3] = 0;
          return;
        }
        source_over(bp, s.data(), v);
      });
    }
  }
}

// Interpolates from backdrop to group instead of painting over it. At full weight the pixel
// becomes the group's, transparency included, so unlike composite_group a clear group pixel can
// erase an RGBA backdrop.
void mix_group(Pixmap& backdrop, const Pixmap& group, const Mask* mask, const Mask* bounds,
               float alpha) {
  const float a = group_alpha(alpha);
  if (a <= 0.0f || group.width != backdrop.width) return;
  const Area area = visit_area(backdrop, group, bounds);
  if (a >= 1.0f && !mask) {
    copy_group_rows(backdrop, group, area);
    return;
  }
  for (std::uint32_t y = area.y0; y < area.y1; ++y) {
    std::uint8_t* rgb_row = backdrop.rgb && area.x0 < area.x1 ? backdrop.rgb_row(y) : nullptr;
    for (std::uint32_t x = area.x0; x < area.x1; ++x) {
      const std::uint8_t* gp = group.pixel(x, y);
      on_backdrop_pixel(backdrop, rgb_row, x, y, [&](std::uint8_t* bp) {
        // Equal pixels would mix to themselves, so skipping them avoids both the work and any
        // rounding drift.
        if (std::equal(gp, gp + 4, bp)) return;
        const float m = a * mask_factor(mask, x, y);
        if (m <= 0.0f) return;
        if (m >= 1.0f) {
          std::copy(gp, gp + 4, bp);
          return;
        }
        const float ad = UNIT[bp[3]];
        const float as = UNIT[gp[3]];
        const float ao = ad + m * (as - ad);
        // Both sides contribute no coverage here, and the division below needs ao above zero.
        if (ao <= 0.0f) {
          bp[0] = bp[1] = bp[2] = bp[3] = 0;
          return;
        }
        for (int c = 0; c < 3; ++c) {
          // Colours are mixed weighted by alpha and then divided by the new alpha. An opaque 100
          // mixed halfway with a clear pixel gives (100 - 50) / 0.5 = 100, so the clear pixel's
          // colour does not bleed in and just the alpha is halved.
          const float dc = ad * bp[c];
          bp[c] = round_byte((dc + m * (as * gp[c] - dc)) / ao);
        }
        bp[3] = round_byte(ao * 255.0f);
      });
    }
  }
}

}  // namespace quorvel::render::raster
