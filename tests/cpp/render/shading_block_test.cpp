// Types 1 to 3 are painted a block of pixels at a time; these tests hold the
// result to a plain per-pixel painter written from the painting rules, byte
// for byte, and the batched function evaluation to Functions::eval.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "render/function_fake_source.h"
#include "render/color/shading.h"
#include "render/function/simd.h"

namespace quorvel::render {
namespace {

using raster::BlendMode;
using testing::FakeSource;
using namespace std::string_literals;

// --- the per-pixel reference ---

uint8_t ref_byte(float v) { return raster::round_byte(255.0f * icc::math::c01(v)); }

// The way back from pixels to shading space, in double: x = a*px + c*py + e and y = b*px + d*py +
// f.
struct RefInverse {
  double a, b, c, d, e, f;
};

// Inverts by the adjugate over the determinant. The determinant is taken in float and only then
// widened, so the same transforms count as singular as in float arithmetic: with entries of 1e20
// the products overflow, the result is not finite and nothing is painted. The translation terms
// are widened before they are multiplied, which keeps digits when the offsets are large.
std::optional<RefInverse> ref_invert(const core::Matrix& m) {
  float det = m.a * m.d - m.b * m.c;
  if (!std::isfinite(det) || det == 0.0f) return std::nullopt;
  double id = 1.0 / static_cast<double>(det);
  return RefInverse{m.d * id,
                    -m.b * id,
                    -m.c * id,
                    m.a * id,
                    (static_cast<double>(m.c) * m.f - static_cast<double>(m.d) * m.e) * id,
                    (static_cast<double>(m.b) * m.e - static_cast<double>(m.a) * m.f) * id};
}

// Only the k values the function produced go on to the colour space, so a function that gives
// fewer values than there are components is seen with its true count and not padded out with the
// zeros of out.
raster::Rgb ref_colour(const Shading& s, const Functions& fn, std::span<const float> in) {
  std::array<float, Functions::kMaxOutputs> out{};
  size_t k = fn.eval(in, out);
  auto c = s.color_space.to_rgb(std::span<const float>(out.data(), k));
  return {ref_byte(c[0]), ref_byte(c[1]), ref_byte(c[2])};
}

// s after the extend rules, none when the pixel stays unpainted.
std::optional<float> ref_extend(const Shading::Gradient& g, float s) {
  // NaN and both infinities leave the pixel unpainted even when both ends extend. Exactly 0 and 1
  // lie inside the gradient and need no extend flag, while 1.5 becomes 1 with extend_end and is
  // dropped without it.
  if (!std::isfinite(s)) return std::nullopt;
  if (s < 0.0f) {
    if (!g.extend_start) return std::nullopt;
    return 0.0f;
  }
  if (s > 1.0f) {
    if (!g.extend_end) return std::nullopt;
    return 1.0f;
  }
  return s;
}

// Finds the s whose circle, with centre c0 + s*(c1 - c0) and radius r0 + s*dr, passes through (x,
// y). Setting the squared distance equal to the squared radius gives A*s*s + B*s + C = 0. The
// result may lie outside 0 to 1 on an extended side; ref_extend then clamps it.
std::optional<float> ref_radial(const Shading::Gradient& g, const Shading::Radial& rd, float x, float y) {
  float dx = rd.x1 - rd.x0, dy = rd.y1 - rd.y0, dr = rd.r1 - rd.r0;
  float qx = x - rd.x0, qy = y - rd.y0;
  float A = dx * dx + dy * dy - dr * dr;
  float B = -2.0f * (qx * dx + qy * dy + rd.r0 * dr);
  float C = qx * qx + qy * qy - rd.r0 * rd.r0;
  float lo = g.extend_start ? -INFINITY : 0.0f, hi = g.extend_end ? INFINITY : 1.0f;
  // A root counts only inside the allowed interval and where the radius is not negative. The
  // squared equation also has solutions with a negative radius, which belong to no circle.
  auto usable = [&](float s) { return std::isfinite(s) && s >= lo && s <= hi && rd.r0 + dr * s >= 0.0f; };
  // A is near zero when the centres move as far as the radius grows, and dividing by it would be
  // useless. In the case "radial linear" both are 40, so the equation is linear: 50 to the right
  // of the first centre, B is -4800 and C is 2400, which gives s = 0.5.
  if (std::fabs(A) > 0.000001f) {
    float disc = B * B - 4.0f * A * C;
    // Written as a negated comparison so that a NaN discriminant is rejected along with a negative
    // one.
    if (!(disc >= 0.0f)) return std::nullopt;
    float sq = std::sqrt(disc);
    float s1 = (sq - B) / (2.0f * A), s2 = (-B - sq) / (2.0f * A);
    bool u1 = usable(s1), u2 = usable(s2);
    // The larger s wins, because later circles paint over earlier ones. The roots must be compared
    // since a negative A swaps their order: for circles around one centre growing from 0 to 40, a
    // point at distance 20 has A = -1600 and C = 400, so s1 = -0.5 and s2 = 0.5. There s1 is also
    // ruled out by its radius of -20.
    if (u1 && u2) return s2 > s1 ? s2 : s1;
    if (u1) return s1;
    if (u2) return s2;
    return std::nullopt;
  }
  // With A and B both near zero no single s is determined, so the point stays unpainted. The
  // negation catches a NaN B too.
  if (!(std::fabs(B) > 0.000001f)) return std::nullopt;
  float s = -C / B;
  if (!usable(s)) return std::nullopt;
  return s;
}

// Paints one pixel at a time: the pixel centre goes back into shading space, becomes a function
// input, then a colour, and is blended with the mask's coverage. It returns nothing because
// ASSERT_TRUE needs a void function, and it writes to canvas in place, so the caller passes a copy
// of the backdrop.
void ref_paint(const Shading& s, Pixmap& canvas, const raster::Mask* mask, const core::Matrix& transform,
               BlendMode blend, float alpha) {
  if (s.color_space.get<ColorSpace::SeparationNone>()) return;
  // An alpha that is not finite counts as opaque. This has to come before the clamp, which would
  // let a NaN through.
  alpha = std::isfinite(alpha) ? std::clamp(alpha, 0.0f, 1.0f) : 1.0f;
  if (alpha <= 0.0f) return;
  const auto* fb = std::get_if<Shading::FunctionBased>(&s.kind);
  const auto* g = std::get_if<Shading::Gradient>(&s.kind);
  // Accepts function-based and gradient shadings; another kind, such as the triangles load falls
  // back to, fails the test here.
  ASSERT_TRUE(fb || g);
  std::optional<RefInverse> inv;
  if (fb) {
    // The shading's own matrix applies first and the page transform second, so the one inverse
    // leads from a pixel straight into the function's domain.
    core::Matrix m{fb->matrix[0], fb->matrix[1], fb->matrix[2], fb->matrix[3], fb->matrix[4], fb->matrix[5]};
    inv = ref_invert(m.concat(transform));
  } else {
    inv = ref_invert(transform);
  }
  if (!inv) return;
  bool normal = blend == BlendMode::Normal;
  for (uint32_t py = 0; py < canvas.height; ++py) {
    for (uint32_t px = 0; px < canvas.width; ++px) {
      uint8_t cov = mask ? mask->at(px, py) : 255;
      // Skips before any evaluation, so a pixel with no coverage keeps its backdrop bytes exactly.
      if (cov == 0) continue;
      // Samples at the pixel centre. The sums are made in double and rounded to float once each,
      // and since results are compared byte for byte, rounding at another step could change a
      // colour.
      double cx = px + 0.5, cy = py + 0.5;
      float x = static_cast<float>(inv->a * cx + inv->c * cy + inv->e);
      float y = static_cast<float>(inv->b * cx + inv->d * cy + inv->f);
      raster::Rgb colour;
      if (fb) {
        // Both edges of the domain are painted. The test is negated as a whole so that a NaN
        // coordinate, for which each comparison is false, is skipped.
        if (!(x >= fb->domain[0] && x <= fb->domain[1] && y >= fb->domain[2] && y <= fb->domain[3])) continue;
        float in[2] = {x, y};
        colour = ref_colour(s, fb->functions, in);
      } else {
        std::optional<float> sv;
        if (const auto* ax = std::get_if<Shading::Axial>(&g->shape)) {
          float dx = ax->x1 - ax->x0, dy = ax->y1 - ax->y0, dd = dx * dx + dy * dy;
          // Leaves the whole paint and not just this pixel: dd depends only on the end points, so
          // coinciding or overflowing ones would rule out each pixel alike.
          if (!std::isfinite(dd) || dd == 0.0f) return;
          // Projects the point on the axis. For the axis from (10, 10) to (90, 60), dx = 80, dy =
          // 50 and dd = 8900; the point (50, 35) gives (40*80 + 25*50) / 8900 = 0.5.
          sv = ((x - ax->x0) * dx + (y - ax->y0) * dy) / dd;
        } else {
          sv = ref_radial(*g, std::get<Shading::Radial>(g->shape), x, y);
        }
        if (!sv) continue;
        auto e = ref_extend(*g, *sv);
        if (!e) continue;
        // The position along the gradient becomes the function's input only after the extend
        // rules: with /Domain [0.2 0.9], a position of 0.5 gives 0.55, and an extended end gives
        // exactly the end's value.
        float t = g->t0 + (g->t1 - g->t0) * *e;
        colour = ref_colour(s, g->functions, std::span<const float>(&t, 1));
      }
      // Coverage scales the alpha before blending: alpha 0.5 at coverage 51 blends with 0.1.
      shade_pixel(canvas, px, py, colour, normal, blend, alpha * cov / 255.0f);
    }
  }
}

// --- fixtures ---

const std::string kFunctions =
    // 2: red to blue, linear
    "2 0 obj << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> endobj\n"
    // 3: an exponent other than 1
    "3 0 obj << /FunctionType 2 /Domain [0 1] /C0 [0 0.2 1] /C1 [1 0.7 0] /N 2.2 >> endobj\n"
    // 4: three pieces, one reversed by its encode pair
    "4 0 obj << /FunctionType 3 /Domain [0 1] /Functions [2 0 R 3 0 R 2 0 R] /Bounds [0.3 0.6] "
    "/Encode [0 1 1 0 0 1] >> endobj\n"
    // 5: pieces of different output counts (one and three)
    "5 0 obj << /FunctionType 3 /Domain [0 1] /Functions [6 0 R 2 0 R] /Bounds [0.45] /Encode [0 1 0 1] >> endobj\n"
    "6 0 obj << /FunctionType 2 /Domain [0 1] /C0 [0.2] /C1 [0.9] /N 1 >> endobj\n"
    // 7: sampled, one input, five nodes
    "7 0 obj << /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [5] /BitsPerSample 8 /Length 15 >> "
    "stream\n\x00\x10\xff\x40\x80\x20\xff\x00\x00\x30\xc0\x90\x08\xff\x70\nendstream endobj\n"
    // 8: a calculator whose branch differs between pixels
    "8 0 obj << /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] /Length 54 >> stream\n"
    "{dup 0.5 gt {1 exch sub} if dup dup mul 1 index 2 div}\nendstream endobj\n"
    // 9: a calculator that fails where t = 0.5 (division by zero)
    "9 0 obj << /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] /Length 28 >> stream\n"
    "{0.5 sub 1 exch div dup dup}\nendstream endobj\n"
    // 10: two inputs, three outputs
    "10 0 obj << /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Length 21 >> stream\n"
    "{2 copy mul 3 1 roll}\nendstream endobj\n"
    // 11: two inputs, a 3 x 3 grid
    "11 0 obj << /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [3 3] /BitsPerSample 8 "
    "/Length 27 >> stream\n"
    "\x00\x00\x00\x80\x00\x40\xff\x00\xff\x00\x80\x00\x80\x80\x80\xff\x80\x00\x00\xff\xff\x80\xff\x00\xff\xff"
    "\xff\nendstream endobj\n"
    // 12: an index count, and so the stack, that differs between pixels; some fail
    "12 0 obj << /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Length 30 >> stream\n"
    "{2 copy add 1.9 mul cvi index}\nendstream endobj\n"
    // 13: four outputs for CMYK
    "13 0 obj << /FunctionType 2 /Domain [0 1] /C0 [0 0.5 1 0] /C1 [1 0 0.2 0.6] /N 1 >> endobj\n"
    // 14: L*a*b* values
    "14 0 obj << /FunctionType 2 /Domain [0 1] /C0 [10 -60 40] /C1 [95 70 -80] /N 1 >> endobj\n"
    // 15: a tint
    "15 0 obj << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.1 0.6 0.3] /N 0.7 >> endobj\n"
    // 16: one output of a single input
    "16 0 obj << /FunctionType 2 /Domain [0 1] /C0 [0.1] /C1 [0.8] /N 1 >> endobj\n"
    // 17 to 24: straight-line calculators of x and y.
    // 17: four values, the last infinite from y = 0.64 on
    "17 0 obj << /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 -5 5] /Length 40 >> stream\n"
    "{2 copy mul exch dup 60 mul 10 exch exp}\nendstream endobj\n"
    // 18: one value, failing (a negative root) below y = 0.15
    "18 0 obj << /FunctionType 4 /Domain [0 1 0 1] /Range [0.2 1] /Length 29 >> stream\n"
    "{exch pop 2 mul 0.3 sub sqrt}\nendstream endobj\n"
    // 19: four values for CMYK
    "19 0 obj << /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Length 37 >> stream\n"
    "{2 copy add 2 div 2 copy mul 0.7 exp}\nendstream endobj\n"
    // 20: fewer values than outputs
    "20 0 obj << /FunctionType 4 /Domain [0 1 0 1] /Range [0.1 1 0.2 1 0.3 1] /Length 5 >> stream\n"
    "{pop}\nendstream endobj\n"
    // 21: failing on every run
    "21 0 obj << /FunctionType 4 /Domain [0 1 0 1] /Range [0.1 1 0.2 1 0.3 1] /Length 9 >> stream\n"
    "{add add}\nendstream endobj\n"
    // 22: a third input, 0 clamped into its domain
    "22 0 obj << /FunctionType 4 /Domain [0 1 0 1 0.25 1] /Range [0 1 0 1 0 1] /Length 2 >> stream\n"
    "{}\nendstream endobj\n"
    // 23: a reversed range pair
    "23 0 obj << /FunctionType 4 /Domain [0 1 0 1] /Range [1 0 0 1 0 1] /Length 21 >> stream\n"
    "{2 copy mul 3 1 roll}\nendstream endobj\n"
    // 24: operators taken lane by lane
    "24 0 obj << /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Length 71 >> stream\n"
    "{2 copy atan 360 div 3 1 roll 10 mul floor 10 div exch 7 mul cvi 8 div}\nendstream endobj\n"
    // 25: one input, failing with finite values (a zero modulus) for t in 0.4 .. 0.6
    "25 0 obj << /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] /Length 51 >> stream\n"
    "{10 mul 5 sub cvi 7 exch mod 7 div 0.5 add dup dup}\nendstream endobj\n"
    // 26: sampled, two inputs, four values for CMYK
    "26 0 obj << /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Size [4 3] /BitsPerSample 8 /Length 48 >> stream\n"
    "\x82\xb7\x0e\xee\x7f\x1a\x50\x39\xbe\xf0\x7e\xc2\x34\x7f\x06\x6e\xd0\x8f\x5d\xc7\x51\x24\x47\xe3"
    "\x40\x43\x00\x02\x6b\x6e\x54\x55\x94\xa0\x65\x68\x5d\x64\xc4\x98\x0b\xb8\xd4\x54\x4a\x87\x21\xa9\nendstream endobj\n"
    // 27: the same with its samples cut short: the rest read as zero
    "27 0 obj << /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Size [4 3] /BitsPerSample 8 /Length 30 >> stream\n"
    "\x82\xb7\x0e\xee\x7f\x1a\x50\x39\xbe\xf0\x7e\xc2\x34\x7f\x06\x6e\xd0\x8f\x5d\xc7\x51\x24\x47\xe3"
    "\x40\x43\x00\x02\x6b\x6e\nendstream endobj\n"
    // 28: 16-bit samples, a reversed encode pair and decode pair
    "28 0 obj << /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Decode [1 0 0 1 0.2 0.8] /Encode [2 0 0 1] /Size [3 2] /BitsPerSample 16 /Length 36 >> stream\n"
    "\x9a\x01\xad\x21\x9e\xb5\x9c\xf6\xa1\x5e\xf6\xf1\x5a\x1d\x83\x0b\xb7\xce\x09\xd6\xbb\xc0\x04\xe7"
    "\x17\x5c\x64\x3c\x7d\xec\xb0\xb5\x80\xec\x37\xbc\nendstream endobj\n"
    // 29: three inputs of 4 bits, the third 0 here
    "29 0 obj << /FunctionType 0 /Domain [0 1 0 1 0 1] /Range [0 1] /Size [2 3 2] /BitsPerSample 4 /Length 6 >> stream\n"
    "\x97\x12\xdd\x2e\x6a\xae\nendstream endobj\n"
    // 30: five inputs
    "30 0 obj << /FunctionType 0 /Domain [0 1 0 1 0 1 0 1 0 1] /Range [0 1] /Size [2 2 2 2 2] /BitsPerSample 8 /Length 32 >> stream\n"
    "\xb9\x4b\xae\x8d\x2f\x9f\xa2\x9c\x5a\x28\x4c\x9e\xf7\x52\x18\x29\xcf\x10\x79\xb0\x80\xe9\xd7\x4a"
    "\x1c\x10\xfc\xab\x6a\x42\x43\xd3\nendstream endobj\n"
    // 31: one input of 12 bits over a narrower domain
    "31 0 obj << /FunctionType 0 /Domain [0.2 0.8] /Range [0 1 0 1] /Size [4] /BitsPerSample 12 /Length 12 >> stream\n"
    "\x36\x56\xde\xbe\x4c\x1e\xd7\x96\x48\xe8\x56\xe8\nendstream endobj\n"
    // 32: two sampled pieces whose values differ even at a NaN input
    "32 0 obj << /FunctionType 3 /Domain [0 1] /Functions [31 0 R 33 0 R] /Bounds [0.5] /Encode [0 1 1 0] >> "
    "endobj\n"
    "33 0 obj << /FunctionType 0 /Domain [0 1] /Range [0 1 0 1] /Decode [0.25 1 0.5 0.75] /Size [2] "
    "/BitsPerSample 8 /Length 4 >> stream\n\x10\xe0\x80\x40\nendstream endobj\n"
    // 34: one value on the grid of 26
    "34 0 obj << /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [4 3] /BitsPerSample 8 /Length 12 >> stream\n"
    "\xfd\xb4\x3a\x2f\xb5\x4b\x58\xc8\x3e\x52\x10\x3c\nendstream endobj\n"
    // 35: the same grid with 16-bit samples and its own decoding
    "35 0 obj << /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Decode [1 0.2] /Size [4 3] /BitsPerSample 16 /Length 24 >> stream\n"
    "\xbc\xcc\x3f\x24\x69\x71\xf6\x52\x97\x95\xad\x6c\xf2\x20\x20\x1c\x56\x35\x29\x29\x90\x07\x68\x60\nendstream endobj\n"
    // 36: 34 with another encoding
    "36 0 obj << /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Encode [0 3 2 0] /Size [4 3] /BitsPerSample 8 /Length 12 >> stream\n"
    "\xc5\x4e\xa7\xe1\x2c\xfe\xc9\x54\x48\x29\x82\xb2\nendstream endobj\n"
    // 37: 34 with another grid and the same encoding
    "37 0 obj << /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Encode [0 3 0 2] /Size [3 4] /BitsPerSample 8 /Length 12 >> stream\n"
    "\x2a\x01\x9c\x0d\xd7\x1f\x0a\xe5\x05\x07\xd3\x45\nendstream endobj\n"
    // 38: 34 with another domain
    "38 0 obj << /FunctionType 0 /Domain [0 1 0.25 1] /Range [0 1] /Size [4 3] /BitsPerSample 8 /Length 12 >> stream\n"
    "\x9b\x45\x88\x73\x14\xb3\x13\x52\x27\xa2\x6e\xf7\nendstream endobj\n"s;

// The name identifies a case in failure messages. The shading is the source text of a dictionary
// whose references point into kFunctions.
struct Case {
  const char* name;
  std::string shading;
};

// Builds the shadings both painters are run on. Coordinates are laid out for a space of 100 by
// 100, which the tests' transforms then scale, turn or move.
std::vector<Case> cases() {
  auto axial = [](const char* space, const char* coords, const char* extra, const char* fn) {
    return std::string("<< /ShadingType 2 /ColorSpace ") + space + " /Coords " + coords + " " + extra +
           " /Function " + fn + " >>";
  };
  auto radial = [](const char* space, const char* coords, const char* extra, const char* fn) {
    return std::string("<< /ShadingType 3 /ColorSpace ") + space + " /Coords " + coords + " " + extra +
           " /Function " + fn + " >>";
  };
  auto fbased = [](const char* space, const char* extra, const char* fn) {
    return std::string("<< /ShadingType 1 /ColorSpace ") + space + " " + extra + " /Function " + fn + " >>";
  };
  // Several cases get their effect from coordinates and function together. "axial integer
  // calculator" runs from x = 10 to 90, so function 25 fails for x between 42 and 58, inside the
  // gradient. "function clipped domain" covers x from 20 to 70 and y from 10 to 90 and leaves the
  // rest alone. "function clamped inputs" has a domain wider than that of function 10, so many
  // neighbouring pixels share one clamped input.
  return {
      {"axial linear", axial("/DeviceRGB", "[10 10 90 60]", "/Extend [true true]", "2 0 R")},
      {"axial exponent", axial("/DeviceRGB", "[20 80 70 20]", "", "3 0 R")},
      {"axial stitched", axial("/DeviceRGB", "[0 50 100 50]", "/Domain [0.2 0.9] /Extend [true false]", "4 0 R")},
      {"axial mixed counts", axial("/DeviceRGB", "[0 0 100 0]", "/Extend [false true]", "5 0 R")},
      {"axial sampled", axial("/DeviceRGB", "[0 0 0 100]", "/Extend [true true]", "7 0 R")},
      {"axial calculator", axial("/DeviceRGB", "[5 5 95 95]", "/Extend [true true]", "8 0 R")},
      {"axial failing", axial("/DeviceRGB", "[0.5 0 10.5 0]", "/Extend [true true]", "9 0 R")},
      {"axial cmyk", axial("/DeviceCMYK", "[0 0 100 100]", "/Extend [true true]", "13 0 R")},
      {"axial gray", axial("/DeviceGray", "[100 0 0 100]", "/Extend [true true]", "16 0 R")},
      {"axial separation", axial("[/Separation /Spot /DeviceRGB 15 0 R]", "[0 0 60 80]", "/Extend [true true]",
                                 "16 0 R")},
      {"axial array", axial("/DeviceRGB", "[30 0 60 100]", "/Extend [true true]", "[16 0 R 6 0 R 16 0 R]")},
      {"axial vertical", axial("/DeviceRGB", "[50 0 50 100]", "/Extend [true true]", "3 0 R")},
      {"radial", radial("/DeviceRGB", "[30 30 5 50 50 70]", "/Extend [true true]", "2 0 R")},
      {"radial concentric", radial("/DeviceRGB", "[50 50 0 50 50 40]", "", "3 0 R")},
      {"radial linear", radial("/DeviceRGB", "[20 50 10 60 50 50]", "/Extend [true true]", "4 0 R")},
      {"radial shrinking", radial("[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-80 80 -90 90] >>]",
                                  "[40 40 30 60 60 5]", "/Extend [true false]", "14 0 R")},
      {"radial outside", radial("/DeviceGray", "[20 20 10 80 70 15]", "/Extend [true true]", "5 0 R")},
      {"axial integer calculator", axial("/DeviceRGB", "[10 0 90 0]", "/Extend [true true]", "25 0 R")},
      {"radial calculator", radial("/DeviceRGB", "[50 50 10 50 50 60]", "/Extend [false true]", "8 0 R")},
      {"function calculator", fbased("/DeviceRGB", "/Matrix [100 0 0 100 0 0]", "10 0 R")},
      {"function sampled", fbased("/DeviceRGB", "/Domain [0 1 0 1] /Matrix [80 20 -30 70 20 5]", "11 0 R")},
      {"function clamped inputs", fbased("/DeviceRGB", "/Domain [0 3 0 2] /Matrix [30 0 0 45 0 0]", "10 0 R")},
      {"function diverging", fbased("/DeviceRGB", "/Matrix [100 0 0 100 0 0]", "12 0 R")},
      {"function array", fbased("/DeviceRGB", "/Domain [0 2 0 1] /Matrix [50 0 0 100 0 0]",
                                "[16 0 R 6 0 R 10 0 R]")},
      {"function clipped domain", fbased("/DeviceCMYK", "/Domain [0.2 0.7 0.1 0.9] /Matrix [100 0 0 100 0 0]",
                                         "[10 0 R 16 0 R]")},
      {"function four values", fbased("/DeviceRGB", "/Matrix [100 0 0 100 0 0]", "17 0 R")},
      {"function gray failing", fbased("/DeviceGray", "/Matrix [100 0 0 100 0 0]", "18 0 R")},
      {"function cmyk calculator", fbased("/DeviceCMYK", "/Matrix [100 0 0 100 0 0]", "19 0 R")},
      {"function too few values", fbased("/DeviceRGB", "/Matrix [100 0 0 100 0 0]", "20 0 R")},
      {"function always failing", fbased("/DeviceRGB", "/Matrix [100 0 0 100 0 0]", "21 0 R")},
      {"function third input", fbased("/DeviceRGB", "/Matrix [100 0 0 100 0 0]", "22 0 R")},
      {"function reversed range", fbased("/DeviceRGB", "/Matrix [100 0 0 100 0 0]", "23 0 R")},
      {"function lane operators", fbased("/DeviceRGB", "/Domain [0.1 0.9 0 1] /Matrix [100 0 0 100 0 0]", "24 0 R")},
      {"function failing finite", fbased("/DeviceRGB", "/Matrix [100 0 0 100 0 0]", "25 0 R")},
      {"function calculator clipped", fbased("/DeviceRGB", "/Domain [0.2 0.7 0.1 0.9] /Matrix [100 0 0 100 0 0]",
                                             "10 0 R")},
      {"function sampled cmyk", fbased("/DeviceCMYK", "/Matrix [90 10 -20 80 15 5]", "26 0 R")},
      {"function sampled cut short", fbased("/DeviceCMYK", "/Domain [0 1 0.2 1] /Matrix [100 0 0 100 0 0]",
                                            "27 0 R")},
      {"function sampled 16 bits", fbased("/DeviceRGB", "/Matrix [100 0 0 100 0 0]", "28 0 R")},
      {"function sampled array", fbased("/DeviceCMYK", "/Domain [0 1.5 0 1] /Matrix [60 0 0 100 0 0]",
                                        "[31 0 R 29 0 R 30 0 R 29 0 R]")},
      // Functions on one grid share its cells; a grid, encoding or domain that
      // differs in one number must find its own.
      {"function sampled shared grid", fbased("/DeviceCMYK", "/Matrix [90 10 -20 80 15 5]",
                                              "[34 0 R 35 0 R 36 0 R 34 0 R]")},
      {"function sampled near grids", fbased("/DeviceCMYK", "/Domain [0 1 0.1 1] /Matrix [100 0 0 100 0 0]",
                                             "[34 0 R 37 0 R 34 0 R 38 0 R]")},
      {"function calculator in Lab", fbased("[/Lab << /WhitePoint [0.9505 1 1.089] >>]",
                                            "/Matrix [100 0 0 100 0 0]", "10 0 R")},
  };
}

// Puts the shading in as object 1, ahead of the shared functions, so its references resolve. A
// function that returns a value cannot use ASSERT, so a failed load is noted with EXPECT and an
// empty triangle shading is returned in its place. The result is used after src has gone out of
// scope.
Shading load(const std::string& shading) {
  FakeSource src("1 0 obj " + shading + " endobj\n" + kFunctions);
  auto r = Shading::load_with(src, FakeSource::parse("1 0 R"));
  EXPECT_TRUE(r) << shading;
  return r ? std::move(*r) : Shading{std::nullopt, ColorSpace{}, Shading::Triangles{}, std::nullopt};
}

// A backdrop of varied colours and alphas, the same for both painters.
Pixmap backdrop(uint32_t w, uint32_t h) {
  Pixmap p(w, h, 0);
  // A fixed seed makes the backdrop the same on every run, so a reported pixel can be found again.
  std::mt19937 rng(7);
  for (size_t i = 0; i < p.data.size(); ++i) p.data[i] = static_cast<uint8_t>(rng());
  // Byte 3 of each pixel is its alpha, and a step of 16 bytes is four pixels: pixels 0, 4, 8
  // become opaque and the next line makes 1, 5, 9 clear. The other half keep random alphas.
  for (size_t i = 3; i < p.data.size(); i += 16) p.data[i] = 255;
  for (size_t i = 7; i < p.data.size(); i += 16) p.data[i] = 0;
  return p;
}

// A mask smaller than the canvas, so that pixels outside it are tested too. At 61 by 43 it covers
// columns 3 to 54 and rows 2 to 39. The width must exceed 9 and the height 5, or the unsigned
// subtractions would wrap.
raster::Mask coverage(uint32_t w, uint32_t h, bool full) {
  raster::Mask m;
  m.canvas_width = w, m.canvas_height = h;
  m.x = 3, m.y = 2, m.width = w - 9, m.height = h - 5;
  // The data stays at 255 throughout when this flag is set, so the flag and the bytes tell the
  // same story.
  m.full = full;
  m.data.assign(size_t{m.width} * m.height, 255);
  if (!full) {
    std::mt19937 rng(11);
    for (auto& b : m.data) {
      // About a quarter of the bytes are 0 and a quarter 255, so the cases of no coverage and full
      // coverage come up often among the partial values.
      uint32_t r = rng() % 4;
      b = r == 0 ? 0 : r == 1 ? 255 : static_cast<uint8_t>(rng());
    }
  }
  return m;
}

// Runs check once per instruction-set level this machine has.
template <class F>
void each_width(F check) {
  for (const quorvel::core::Isa isa : quorvel::core::runnable_isas()) {
    // Lives for one turn of the loop, so it must be declared before check is called and covers
    // that call alone.
    const quorvel::core::ScopedIsa forced(isa);
    check(quorvel::core::isa_name(isa));
    // A fatal assertion leaves just the function it stands in, here the check, so the loop has to
    // stop by itself or the remaining levels would run on after a failure.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Returns an empty string when the pixmaps agree, which lets ASSERT_EQ print the place and both
// values when they do not. It goes by the size of a, so b must be at least as large.
std::string first_difference(const Pixmap& a, const Pixmap& b) {
  for (uint32_t y = 0; y < a.height; ++y)
    for (uint32_t x = 0; x < a.width; ++x)
      for (int c = 0; c < 4; ++c)
        if (a.pixel(x, y)[c] != b.pixel(x, y)[c])
          return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c) +
                 ": " + std::to_string(a.pixel(x, y)[c]) + " vs " + std::to_string(b.pixel(x, y)[c]);
  return "";
}

TEST(ShadingBlocks, SamePixelsAsOnePixelAtATime) {
  // 61 columns: whole blocks and a partial one on every row.
  const uint32_t w = 61, h = 43;
  // Scales the 100 by 100 space of the cases to the canvas, so a point at x = 50 lands at 30.5.
  const float sx = w / 100.0f, sy = h / 100.0f;
  // 0.5236 radians is 30 degrees, which makes a shading's rows cross the pixel rows at a slant.
  const float c30 = std::cos(0.5236f), s30 = std::sin(0.5236f);
  const core::Matrix transforms[] = {
      {sx, 0, 0, -sy, 0, static_cast<float>(h)},                        // page, y up
      {-sx, 0, 0, sy, static_cast<float>(w), 0},                        // mirrored
      {sx * c30, sy * s30, -sx * s30, sy * c30, 20, -8},                // rotated
      {0.6f * sx, 0.3f * sy, -0.4f * sx, 0.7f * sy, 15, 4},             // sheared
      {0, sy, sx, 0, 0, 0},                                             // axes swapped
      {sx * 3, 0, 0, sy * 3, -60, -40},                                 // magnified
  };
  const raster::Mask soft = coverage(w, h, false), rect = coverage(w, h, true);
  struct Mode {
    const raster::Mask* mask;
    BlendMode blend;
    float alpha;
  };
  // Covers no mask, a full mask and a soft one, together with alphas below 1 and blend modes other
  // than Normal. Masks and alpha are mixed with the blend modes and not run in each combination,
  // since every mode multiplies the number of paints by cases and transforms.
  const Mode modes[] = {
      {nullptr, BlendMode::Normal, 1.0f},      {&rect, BlendMode::Normal, 1.0f},
      {&soft, BlendMode::Normal, 1.0f},        {nullptr, BlendMode::Normal, 0.5f},
      {&soft, BlendMode::Multiply, 1.0f},      {nullptr, BlendMode::Hue, 0.7f},
      {&rect, BlendMode::Difference, 0.25f},
  };
  const Pixmap start = backdrop(w, h);
  // The reference is painted again at each level too, so each comparison is made between two
  // results of the same level.
  each_width([&](const char* width) {
    size_t painted = 0;
    for (const Case& c : cases()) {
      const Shading s = load(c.shading);
      for (size_t t = 0; t < std::size(transforms); ++t) {
        for (size_t m = 0; m < std::size(modes); ++m) {
          // Both painters start from the same backdrop, so a pixel that one paints and the other
          // leaves alone shows up as a difference.
          Pixmap want = start, got = start;
          ref_paint(s, want, modes[m].mask, transforms[t], modes[m].blend, modes[m].alpha);
          s.paint(got, modes[m].mask, transforms[t], modes[m].blend, modes[m].alpha);
          ASSERT_EQ(first_difference(want, got), "")
              << width << ": " << c.name << ", transform " << t << ", mode " << m;
          // Adds 1 when the reference changed at least one byte. Without this count, shadings that
          // paint nothing would match trivially and the test would still pass.
          painted += want.data != start.data;
        }
      }
    }
    // The comparison means something only if the shadings paint.
    EXPECT_GT(painted, cases().size() * std::size(transforms) * std::size(modes) * 9 / 10);
  });
}

// Has no count of painted runs, because leaving the canvas untouched can be the right result here:
// at 1e20 the determinant overflows and the reference paints nothing. At 1e-6 the first pixel
// centre, 0.5, maps back to about 500000, far past the end of the gradients.
TEST(ShadingBlocks, ExtremeTransformsMatch) {
  // Centres far out, tiny and huge scales: non-finite and huge parameters.
  const core::Matrix transforms[] = {
      {1e-6f, 0, 0, 1e-6f, 0, 0},
      {1e6f, 0, 0, -1e6f, -3e7f, 2e7f},
      {1e20f, 1e20f, -1e20f, 1e20f, 0, 0},
      {0.5f, 0, 0, 0.5f, 1e9f, -1e9f},
  };
  Pixmap start = backdrop(37, 9);
  each_width([&](const char* width) {
    for (const Case& c : cases()) {
      const Shading s = load(c.shading);
      for (size_t t = 0; t < std::size(transforms); ++t) {
        Pixmap want = start, got = start;
        ref_paint(s, want, nullptr, transforms[t], BlendMode::Normal, 1.0f);
        s.paint(got, nullptr, transforms[t], BlendMode::Normal, 1.0f);
        ASSERT_EQ(first_difference(want, got), "") << width << ": " << c.name << ", transform " << t;
      }
    }
  });
}

// --- the batched evaluation ---

bool same_value(float a, float b) {
  // Compares bits, so 0 and -0 differ and no rounding error is tolerated. NaNs are the exception:
  // any two match, whatever their payload.
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// A sampled function by the rule (ISO 32000-1, 7.10.2): each input clamped
// and encoded, the position clamped to the grid, then the 2^m corners of its
// cell weighted in order, corners of no weight left out, and decoded.
std::vector<float> ref_sampled(const Functions::Sampled& s, std::span<const float> in) {
  const size_t m = s.size.size();
  std::vector<uint64_t> i0(m), i1(m);
  std::vector<float> frac(m);
  for (size_t j = 0; j < m; ++j) {
    const float lo = s.domain[2 * j], hi = s.domain[2 * j + 1];
    // An input that was not given reads as 0 and is then clamped, so for functions of three or
    // five inputs the ones past the second sit at their domain's value nearest 0.
    const float x = Functions::clamp_pair(j < in.size() ? in[j] : 0.0f, lo, hi);
    // A domain of no width would divide by zero, so its position is taken as 0.
    const float sc = hi - lo > 0.0f ? (x - lo) / (hi - lo) : 0.0f;
    float e = s.encode[2 * j] + sc * (s.encode[2 * j + 1] - s.encode[2 * j]);
    // The argument order matters: with the value first, std::max and std::min both hand a NaN
    // back, whereas the other order would replace it with a bound.
    e = std::min(std::max(e, 0.0f), static_cast<float>(s.size[j] - 1));
    if (std::isnan(e)) e = std::nanf("");
    const float fl = std::floor(e);
    // A NaN fails the comparison and takes node 0, which avoids converting it to an integer, an
    // undefined operation. Its fraction stays NaN.
    i0[j] = fl >= 0.0f ? static_cast<uint64_t>(fl) : 0;
    // At the last node the upper neighbour is the node itself. With five nodes, position 4 gives 4
    // and 4 with fraction 0, and position 2.4 gives nodes 2 and 3 with fraction 0.4.
    i1[j] = std::min(i0[j] + 1, s.size[j] - 1);
    frac[j] = e - static_cast<float>(i0[j]);
  }
  // Reads a sample bit by bit, highest bit first, so any width works even across byte borders: the
  // second 12-bit sample starts at bit 12, in the middle of byte 1. Bits past the end of the data
  // read as 0.
  auto sample = [&](uint64_t bit) {
    uint64_t v = 0;
    for (uint32_t b = 0; b < s.bits_per_sample; ++b, ++bit) {
      const uint64_t byte = bit / 8;
      const uint32_t on = byte < s.samples.size() ? (s.samples.span()[byte] >> (7 - bit % 8)) & 1 : 0;
      v = v << 1 | on;
    }
    return static_cast<float>(v);
  };
  const size_t count = std::min<uint64_t>({s.outputs, 8, s.decode.size() / 2});
  // The largest sample value, such as 255 for 8 bits and 4095 for 12. The shift is done in 64 bits
  // so that 32-bit samples fit as well.
  const float maxval = static_cast<float>((uint64_t{1} << s.bits_per_sample) - 1);
  std::vector<float> out;
  for (size_t q = 0; q < count; ++q) {
    float sum = 0.0f;
    // Bit j of c chooses the upper or lower node for input j, so with two inputs c = 1 is the
    // upper node of the first and the lower of the second. The order is part of the rule here:
    // float sums depend on it and the results are compared bit for bit.
    for (size_t c = 0; c < (size_t{1} << m); ++c) {
      float w = 1.0f;
      uint64_t index = 0, stride = 1;
      for (size_t j = 0; j < m; ++j) {
        const bool up = c >> j & 1;
        w *= up ? frac[j] : 1.0f - frac[j];
        // The first input varies fastest: on a 4 by 3 grid, node (2, 1) has index 2 + 1*4 = 6.
        // Each node holds its outputs side by side.
        index += (up ? i1[j] : i0[j]) * stride;
        stride *= s.size[j];
      }
      // A NaN weight fails this test as a zero one does. At a NaN position every corner is
      // therefore left out, the sum stays 0 and the output is the lower decode value.
      if (w > 0.0f) sum += w * sample((index * s.outputs + q) * s.bits_per_sample);
    }
    out.push_back(s.decode[2 * q] + (sum / maxval) * (s.decode[2 * q + 1] - s.decode[2 * q]));
  }
  return out;
}

// Ties eval to the written rule for sampled functions. The next test ties the batch to eval, so
// together they hold the batch to the rule as well.
TEST(FunctionBatch, SampledByTheRule) {
  const float special[] = {0.0f, -0.0f, 1.0f, 0.5f, 0.2f, 0.8f, -1.0f, 2.0f, std::nanf(""), INFINITY, -INFINITY,
                           0.99999994f, 1.0f / 3, 2.0f / 3};
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(-0.2f, 1.2f);
  for (const char* root : {"7 0 R", "11 0 R", "26 0 R", "27 0 R", "28 0 R", "29 0 R", "30 0 R", "31 0 R"}) {
    FakeSource src(std::string("1 0 obj ") + root + " endobj\n" + kFunctions);
    auto fn = load_functions(src, FakeSource::parse("1 0 R"));
    ASSERT_TRUE(fn) << root;
    // Holds because each root in the list is a sampled function, whose node comes first; std::get
    // throws if another kind is added to the list.
    const auto& s = std::get<Functions::Sampled>(fn->nodes[0]);
    for (int round = 0; round < 2000; ++round) {
      float x[2];
      // About a third of the inputs are special values. The rest run from -0.2 to 1.2, which
      // crosses both ends of the domains so that clamping is exercised.
      for (float& v : x) v = rng() % 3 == 0 ? special[rng() % std::size(special)] : unit(rng);
      std::array<float, Functions::kMaxOutputs> got;
      // Two inputs are given to every function, including those that take one, three or five. The
      // array starts uninitialised, so the loop below reads just the k values that were returned.
      const size_t k = fn->eval(std::span<const float>(x, 2), got);
      const std::vector<float> want = ref_sampled(s, std::span<const float>(x, 2));
      ASSERT_EQ(k, want.size()) << root;
      for (size_t q = 0; q < k; ++q)
        ASSERT_TRUE(same_value(got[q], want[q]))
            << root << " value " << q << " at " << x[0] << ", " << x[1] << ": " << got[q] << " vs " << want[q];
    }
  }
}

// Compares each point of a batch with a separate eval of the same inputs, in both count and
// values. The roots include arrays that mix functions, since their results have to land in the
// right outputs when their parts differ in kind or grid.
TEST(FunctionBatch, EveryPointAsEvaluatedAlone) {
  const std::string roots[] = {"2 0 R",  "3 0 R",  "4 0 R",  "5 0 R",  "7 0 R",  "8 0 R",
                               "9 0 R",  "10 0 R", "11 0 R", "12 0 R", "17 0 R", "18 0 R",
                               "20 0 R", "21 0 R", "22 0 R", "24 0 R", "25 0 R", "[16 0 R 6 0 R 10 0 R]",
                               "[13 0 R 3 0 R]", "[5 0 R 5 0 R 5 0 R]", "[17 0 R 18 0 R]",
                               "26 0 R", "27 0 R", "28 0 R", "29 0 R", "30 0 R", "31 0 R",
                               "32 0 R", "[31 0 R 26 0 R 29 0 R]",
                               // sampled functions on one grid, and on grids one number away
                               "[34 0 R 35 0 R 26 0 R]", "[34 0 R 36 0 R]", "[34 0 R 37 0 R]",
                               "[34 0 R 38 0 R]", "[34 0 R 31 0 R 35 0 R]"};
  // Includes the stitching bounds 0.3, 0.45 and 0.6 used by the functions, and 0.29999998, just
  // below 0.3, where the choice of piece changes.
  const float special[] = {0.0f,  -0.0f, 1.0f, 0.5f, 0.3f, 0.6f, 0.45f, -1.0f, 2.0f, std::nanf(""),
                           INFINITY, -INFINITY, 1e-30f, 0.99999994f, 0.29999998f};
  each_width([&](const char* width) {
    // Seeded inside the check, so each instruction-set level sees the same sequence of inputs.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(-0.2f, 1.2f);
    for (const std::string& root : roots) {
      FakeSource src(std::string("1 0 obj ") + root + " endobj\n" + kFunctions);
      auto fn = load_functions(src, FakeSource::parse("1 0 R"));
      ASSERT_TRUE(fn) << root;
      // One batch for every block, as a paint keeps it: nothing of one
      // block may leak into the next.
      Functions::Batch batch;
      for (int round = 0; round < 200; ++round) {
        std::array<Functions::Floats, 2> in;
        for (auto& row : in)
          for (float& v : row) v = rng() % 3 == 0 ? special[rng() % std::size(special)] : unit(rng);
        // Runs of blocks with every point alike, as the extended ends and
        // clamped domains give, some with the same value as the block before.
        if (round % 10 < 4) {
          // Rounds ending in 0 and 1 both use 0.25 for the first input, while the second goes from
          // a random value to 0.75. A result kept from the block before because one input is
          // unchanged would show here. Rounds ending in 2 and 3 repeat the block's own first
          // point.
          const float a = round % 10 < 2 ? 0.25f : in[0][0], b = round % 10 == 1 ? 0.75f : in[1][0];
          in[0].fill(a), in[1].fill(b);
        }
        // Every seventh round uses a block of random length from 1 to kBatch, so partial blocks
        // are tested as well as full ones, after a batch that may still hold a longer block's
        // results.
        const size_t n = round % 7 == 0 ? 1 + rng() % Functions::kBatch : Functions::kBatch;
        // With one input, functions of two see the second as missing, as eval does below with the
        // shorter span. The same batch serves both calls, so values from the one-input run must
        // not survive into the two-input run.
        for (size_t inputs = 1; inputs <= 2; ++inputs) {
          fn->eval_batch(std::span<const Functions::Floats>(in.data(), inputs), n, batch);
          for (size_t i = 0; i < n; ++i) {
            float x[2] = {in[0][i], in[1][i]};
            std::array<float, Functions::kMaxOutputs> want;
            size_t k = fn->eval(std::span<const float>(x, inputs), want);
            // Counts are kept for each point because they can differ within a block: function 5
            // has a one-value piece below 0.45 and a three-value piece above it. Values past a
            // point's count are not compared.
            ASSERT_EQ(batch.counts[i], k) << root << " point " << i;
            for (size_t q = 0; q < k; ++q)
              ASSERT_TRUE(same_value(batch.values[q][i], want[q]))
                  << root << " point " << i << " value " << q << ": " << batch.values[q][i] << " vs " << want[q]
                  << " at " << x[0] << ", " << x[1] << " (" << width << ")";
          }
        }
      }
    }
  });
}

}  // namespace
}  // namespace quorvel::render
