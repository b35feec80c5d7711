// Painting of loaded shadings: types 1 to 3 per device pixel, a block of
// pixels at a time (ISO 32000-1, 8.7.4.5.2 to 8.7.4.5.4); the meshes are in
// shading_mesh.cpp.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "core/numeric.h"
#include "render/function/calc_kernel.h"
#include "render/color/shading.h"
#include "render/color/shading_paint.h"
#include "render/function/simd.h"

// Block vectors stay inside the kernels that use them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quorvel::render {

using raster::BlendMode;
using raster::Rgb;
using namespace shading_detail;

namespace {

Rgb to_rgb8(const icc::math::Vec3& c) { return {to_byte(c[0]), to_byte(c[1]), to_byte(c[2])}; }

uint32_t pack_rgb(const icc::math::Vec3& c) { return pack(to_byte(c[0]), to_byte(c[1]), to_byte(c[2])); }

float clamped_alpha(float alpha) { return std::isfinite(alpha) ? std::clamp(alpha, 0.0f, 1.0f) : 1.0f; }

// Device to shading space; none when the map cannot be inverted.
struct Inverse {
  double a, b, c, d, e, f;
};

std::optional<Inverse> invert(const core::Matrix& m) {
  float det = m.a * m.d - m.b * m.c;
  if (!std::isfinite(det) || det == 0.0f) return std::nullopt;
  double id = 1.0 / static_cast<double>(det);
  Inverse r;
  r.a = m.d * id;
  r.b = -m.b * id;
  r.c = -m.c * id;
  r.d = m.a * id;
  r.e = (static_cast<double>(m.c) * m.f - static_cast<double>(m.d) * m.e) * id;
  r.f = (static_cast<double>(m.b) * m.e - static_cast<double>(m.a) * m.f) * id;
  return r;
}

// Types 1 to 3 run a row in blocks of kLanes pixels: the centres are
// mapped, the parameters found, the functions and the colour conversion
// evaluated for the block at once, each pixel getting exactly the values it
// would alone.
using simd::kLanes;
using simd::Floats;
using Packed = std::array<uint32_t, kLanes>;
static_assert(kLanes == Functions::kBatch);

struct Block {
  uint32_t n = 0;        // pixels in the block, the rest of the lanes padding
  uint32_t live = 0;     // bit i: pixel i is to be painted
  Floats x{}, y{};        // pixel centres in shading space, every lane set
};

// Lane i of v replaced by the first live lane's value wherever it is not
// live, so evaluating the block sees no input that no pixel has.
template <size_t W>
[[gnu::always_inline]] inline void fill_dead_w(Floats& v, uint32_t live) {
  using F = typename simd::V<W>::F;
  using I = typename simd::V<W>::I;
  const F keep = simd::splat<F>(v[static_cast<size_t>(std::countr_zero(live))]);
  for (size_t o = 0; o < kLanes; o += W)
    simd::store(v, o, simd::select<I>(simd::mask_of<I>(live, o), simd::load<F>(v, o), keep));
}
QUORVEL_SIMD_KERNEL(void, fill_dead, (Floats& v, uint32_t live), (v, live))

// The live pixels whose centres lie in the domain (bounds included); their x
// and y become the function's inputs, the other lanes the first one's.
template <size_t W>
[[gnu::always_inline]] inline uint32_t domain_block_w(const float* domain, const Floats& x, const Floats& y,
                                                      uint32_t live, std::array<Floats, 2>& in) {
  using F = typename simd::V<W>::F;
  using I = typename simd::V<W>::I;
  uint32_t inside = 0;
  for (size_t o = 0; o < kLanes; o += W) {
    const F vx = simd::load<F>(x, o), vy = simd::load<F>(y, o);
    inside |= simd::bits((vx >= domain[0]) & (vx <= domain[1]) & (vy >= domain[2]) & (vy <= domain[3]), W) << o;
  }
  live &= inside;
  if (live == 0) return 0;
  const auto first = static_cast<size_t>(std::countr_zero(live));
  const F kx = simd::splat<F>(x[first]), ky = simd::splat<F>(y[first]);
  for (size_t o = 0; o < kLanes; o += W) {
    const I m = simd::mask_of<I>(live, o);
    simd::store(in[0], o, simd::select<I>(m, simd::load<F>(x, o), kx));
    simd::store(in[1], o, simd::select<I>(m, simd::load<F>(y, o), ky));
  }
  return live;
}
QUORVEL_SIMD_KERNEL(uint32_t, domain_block,
                    (const float* domain, const Floats& x, const Floats& y, uint32_t live, std::array<Floats, 2>& in),
                    (domain, x, y, live, in))

// Channels in 0..1 packed as bytes, red in the low byte; CMYK as the
// device conversion has it, 1 - c times 1 - k and so on.
template <class I, class F>
[[gnu::always_inline]] inline I rgb_bytes(F r, F g, F b) {
  return simd::to_byte<I>(r) | simd::to_byte<I>(g) << 8 | simd::to_byte<I>(b) << 16;
}
template <class I, class F>
[[gnu::always_inline]] inline I cmyk_bytes(F c, F m, F y, F k) {
  const F w = 1.0f - k;
  return rgb_bytes<I>((1.0f - c) * w, (1.0f - m) * w, (1.0f - y) * w);
}

template <size_t W>
[[gnu::always_inline]] inline void pack_lanes_w(const Floats& r, const Floats& g, const Floats& b, Packed& out) {
  using F = typename simd::V<W>::F;
  using I = typename simd::V<W>::I;
  for (size_t o = 0; o < kLanes; o += W) {
    simd::store(out, o,
                rgb_bytes<I>(simd::c01<I>(simd::load<F>(r, o)), simd::c01<I>(simd::load<F>(g, o)),
                             simd::c01<I>(simd::load<F>(b, o))));
  }
}
QUORVEL_SIMD_KERNEL(void, pack_lanes, (const Floats& r, const Floats& g, const Floats& b, Packed& out),
                     (r, g, b, out))

template <size_t W>
[[gnu::always_inline]] inline void cmyk_block_w(const Floats& c, const Floats& m, const Floats& y, const Floats& k,
                                                Packed& out) {
  using F = typename simd::V<W>::F;
  using I = typename simd::V<W>::I;
  for (size_t o = 0; o < kLanes; o += W) {
    simd::store(out, o,
                cmyk_bytes<I>(simd::c01<I>(simd::load<F>(c, o)), simd::c01<I>(simd::load<F>(m, o)),
                              simd::c01<I>(simd::load<F>(y, o)), simd::c01<I>(simd::load<F>(k, o))));
  }
}
QUORVEL_SIMD_KERNEL(void, cmyk_block, (const Floats& c, const Floats& m, const Floats& y, const Floats& k, Packed& out),
                     (c, m, y, k, out))

// The pixel centres (px + o + i + 0.5, cy), i below W, through the inverse,
// in doubles, each rounded once to float.
template <size_t W, class F = typename simd::V<W>::F>
[[gnu::always_inline]] inline void map_lanes_w(const Inverse& inv, uint32_t px, double cy, size_t o, F& x, F& y) {
  using D = typename simd::V<W>::D;
  // A constant step vector: lanes written one by one and read back whole
  // would stall on the store forwarding.
  static constexpr auto kSteps = [] {
    std::array<double, kLanes> t{};
    for (size_t i = 0; i < kLanes; ++i) t[i] = static_cast<double>(i);
    return t;
  }();
  D step;
  std::memcpy(&step, kSteps.data() + o, sizeof step);
  const D cx = static_cast<double>(px) + step + 0.5;
  x = __builtin_convertvector(inv.a * cx + inv.c * cy + inv.e, F);
  y = __builtin_convertvector(inv.b * cx + inv.d * cy + inv.f, F);
}

template <size_t W>
[[gnu::always_inline]] inline void map_block_w(const Inverse& inv, uint32_t px, double cy, Floats& x, Floats& y) {
  using F = typename simd::V<W>::F;
  for (size_t o = 0; o < kLanes; o += W) {
    F vx, vy;
    map_lanes_w<W>(inv, px, cy, o, vx, vy);
    simd::store(x, o, vx);
    simd::store(y, o, vy);
  }
}
QUORVEL_SIMD_KERNEL(void, map_block, (const Inverse& inv, uint32_t px, double cy, Floats& x, Floats& y),
                     (inv, px, cy, x, y))

template <size_t W>
[[gnu::always_inline]] inline void axial_block_w(const Shading::Axial& ax, float dx, float dy, float dd,
                                                 const Floats& x, const Floats& y, Floats& sv) {
  using F = typename simd::V<W>::F;
  for (size_t o = 0; o < kLanes; o += W)
    simd::store(sv, o, ((simd::load<F>(x, o) - ax.x0) * dx + (simd::load<F>(y, o) - ax.y0) * dy) / dd);
}
QUORVEL_SIMD_KERNEL(void, axial_block,
                     (const Shading::Axial& ax, float dx, float dy, float dd, const Floats& x, const Floats& y,
                      Floats& sv),
                     (ax, dx, dy, dd, x, y, sv))

// Of two usable roots the larger, equal roots giving the first; a linear
// equation when A vanishes. Returns the lanes with a usable root.
template <size_t W>
[[gnu::always_inline]] inline uint32_t radial_block_w(const Shading::Radial& rd, float lo, float hi, const Floats& x,
                                                      const Floats& y, Floats& sv) {
  using F = typename simd::V<W>::F;
  using I = typename simd::V<W>::I;
  const float dx = rd.x1 - rd.x0, dy = rd.y1 - rd.y0, dr = rd.r1 - rd.r0;
  const float A = dx * dx + dy * dy - dr * dr;
  const bool quadratic = std::fabs(A) > 0.000001f;
  auto usable = [&](F v) -> I {
    return simd::finite<I>(v) & (v >= lo) & (v <= hi) & (rd.r0 + dr * v >= 0.0f);
  };
  uint32_t live = 0;
  for (size_t o = 0; o < kLanes; o += W) {
    const F qx = simd::load<F>(x, o) - rd.x0, qy = simd::load<F>(y, o) - rd.y0;
    const F B = -2.0f * (qx * dx + qy * dy + rd.r0 * dr);
    const F C = qx * qx + qy * qy - rd.r0 * rd.r0;
    I ok;
    F v;
    if (quadratic) {
      const F disc = B * B - 4.0f * A * C;
      // The root of a negative discriminant is never used, so it is not taken.
      const F sq = simd::sqrt(simd::select<I>(disc >= 0.0f, disc, F{}));
      const F s1 = (sq - B) / (2.0f * A), s2 = (-B - sq) / (2.0f * A);
      const I u1 = usable(s1), u2 = usable(s2);
      ok = (disc >= 0.0f) & (u1 | u2);
      v = simd::select<I>(u1 & u2, simd::select<I>(s2 > s1, s2, s1), simd::select<I>(u1, s1, s2));
    } else {
      v = -C / B;
      ok = (simd::abs<I>(B) > 0.000001f) & usable(v);
    }
    simd::store(sv, o, simd::select<I>(ok, v, F{}));
    live |= simd::bits(ok, W) << o;
  }
  return live;
}
QUORVEL_SIMD_KERNEL(uint32_t, radial_block,
                     (const Shading::Radial& rd, float lo, float hi, const Floats& x, const Floats& y, Floats& sv),
                     (rd, lo, hi, x, y, sv))

// The extend rules on s, then t = t0 + (t1 - t0) s; returns the lanes painted.
template <size_t W>
[[gnu::always_inline]] inline uint32_t extend_block_w(const Shading::Gradient& g, Floats& sv) {
  using F = typename simd::V<W>::F;
  using I = typename simd::V<W>::I;
  uint32_t live = 0;
  for (size_t o = 0; o < kLanes; o += W) {
    F v = simd::load<F>(sv, o);
    I ok = simd::finite<I>(v);
    const I below = v < 0.0f, above = v > 1.0f;
    if (!g.extend_start) ok &= ~below;
    if (!g.extend_end) ok &= ~above;
    v = simd::select<I>(below, F{}, v);
    v = simd::select<I>(above, simd::splat<F>(1.0f), v);
    simd::store(sv, o, g.t0 + (g.t1 - g.t0) * v);
    live |= simd::bits(ok, W) << o;
  }
  return live;
}
QUORVEL_SIMD_KERNEL(uint32_t, extend_block, (const Shading::Gradient& g, Floats& sv), (g, sv))

// Colour conversion and 8-bit packing of a block of function results.
void pack_block(const ColorSpace& cs, const Functions::Batch& b, uint32_t live, Packed& out) {
  // Lane 0 is live or holds the inputs of the first live lane (fill_dead), so
  // its count is a live pixel's.
  const size_t k = b.counts[0];
  bool same = true;
  if (!b.uniform)
    for (size_t i = 1; i < kLanes; ++i) same &= b.counts[i] == k || !(live >> i & 1);
  static constexpr Floats kZero{};
  auto row = [&](size_t c) -> const Floats& { return c < k ? b.values[c] : kZero; };
  if (same && cs.get<ColorSpace::DeviceRGB>()) {
    pack_lanes(row(0), row(1), row(2), out);
    return;
  }
  if (same && cs.get<ColorSpace::DeviceGray>()) {
    pack_lanes(row(0), row(0), row(0), out);
    return;
  }
  if (same && cs.get<ColorSpace::DeviceCMYK>()) {
    cmyk_block(row(0), row(1), row(2), row(3), out);
    return;
  }
  for (size_t i = 0; i < kLanes; ++i) {
    if (!(live >> i & 1)) continue;
    float v[Functions::kMaxOutputs];
    const size_t c = std::min<size_t>(b.counts[i], Functions::kMaxOutputs);
    for (size_t j = 0; j < c; ++j) v[j] = b.values[j][i];
    out[i] = pack_rgb(cs.to_rgb(std::span<const float>(v, c)));
  }
}

// A function-based shading whose one function is a calculator that
// compiles for lanes, in DeviceRGB, DeviceGray or DeviceCMYK: a vector of
// pixels is mapped, tested against the domain, run and packed in one pass,
// each lane with the values it gets alone.
class CalcPainter {
 public:
  enum class Space { Rgb, Gray, Cmyk };

  static std::unique_ptr<CalcPainter> make(const Shading::FunctionBased& fb, const ColorSpace& cs) {
    const Functions& fn = fb.functions;
    if (fn.roots.size() != 1 || fn.roots[0] >= fn.nodes.size()) return nullptr;
    const auto* c = std::get_if<Functions::Calculator>(&fn.nodes[fn.roots[0]]);
    if (!c) return nullptr;
    Space space;
    if (cs.get<ColorSpace::DeviceRGB>()) {
      space = Space::Rgb;
    } else if (cs.get<ColorSpace::DeviceGray>()) {
      space = Space::Gray;
    } else if (cs.get<ColorSpace::DeviceCMYK>()) {
      space = Space::Cmyk;
    } else {
      return nullptr;
    }
    auto k = calc::compile_lanes(c->code, c->domain.size() / 2);
    if (!k) return nullptr;
    return std::unique_ptr<CalcPainter>(new CalcPainter(fb, *c, std::move(*k), space));
  }

  template <size_t W>
  [[gnu::always_inline]] inline uint32_t block_w(const Inverse& inv, uint32_t px, double cy, uint32_t live,
                                                 Packed& out) {
    using F = typename simd::V<W>::F;
    using I = typename simd::V<W>::I;
    // Everything a vector needs besides the slots, in registers for the block.
    const F dx0 = simd::splat<F>(domain_[0]), dx1 = simd::splat<F>(domain_[1]);
    const F dy0 = simd::splat<F>(domain_[2]), dy1 = simd::splat<F>(domain_[3]);
    F lo[4], hi[4];
    for (size_t q = 0; q < 4; ++q) lo[q] = simd::splat<F>(range_[2 * q]), hi[q] = simd::splat<F>(range_[2 * q + 1]);
    uint32_t painted = 0;
    for (size_t o = 0; o < kLanes; o += W) {
      F x, y;
      map_lanes_w<W>(inv, px, cy, o, x, y);
      const I inside = (x >= dx0) & (x <= dx1) & (y >= dy0) & (y <= dy1) & simd::mask_of<I>(live, o);
      const uint32_t lanes = simd::bits(inside, W);
      if (lanes == 0) continue;
      painted |= lanes << o;
      for (size_t j = 0; j < inputs_; ++j) {
        const F v = j == 0 ? x : j == 1 ? y : F{};
        simd::store(slots_[j], o, simd::clamp_pair<I>(v, input_range_[2 * j], input_range_[2 * j + 1]));
      }
      I ok = zero_ ? I{} : ~calc::run_lanes_w<W>(kernel_, slots_, o);
      // Every value the function gives must be finite, used or not.
      for (size_t q = 0; q < count_; ++q) ok &= simd::finite<I>(simd::load<F>(slots_[value_slot_[q]], o));
      auto channel = [&](size_t q) {
        if (q >= channels_) return F{};
        const F v = simd::select<I>(ok, simd::load<F>(slots_[value_slot_[q]], o), F{});
        return simd::unit(calc::range_clamp(v, lo[q], hi[q]));
      };
      const F c0 = channel(0), c1 = channel(1), c2 = channel(2), c3 = channel(3);
      I packed;
      if (space_ == Space::Cmyk) {
        packed = cmyk_bytes<I>(c0, c1, c2, c3);
      } else if (space_ == Space::Gray) {
        packed = rgb_bytes<I>(c0, c0, c0);
      } else {
        packed = rgb_bytes<I>(c0, c1, c2);
      }
      simd::store(out, o, packed);
    }
    return painted;
  }

 private:
  CalcPainter(const Shading::FunctionBased& fb, const Functions::Calculator& c, calc::LaneKernel k, Space space)
      : kernel_(std::move(k)), space_(space) {
    std::copy_n(fb.domain, 4, domain_);
    inputs_ = kernel_.inputs;
    std::copy_n(c.domain.begin(), 2 * inputs_, input_range_);
    const size_t n = c.range.size() / 2;
    count_ = std::min(n, Functions::kMaxOutputs);
    // The colour takes the first channels of the function's values; the
    // missing ones read as zero, as the per-pixel conversion has them.
    channels_ = std::min<size_t>(count_, space == Space::Cmyk ? 4 : space == Space::Rgb ? 3 : 1);
    std::copy_n(c.range.begin(), 2 * channels_, range_);
    if (kernel_.fails || kernel_.stack.size() < n) {
      // Every run fails: each value reads slot 0, held at zero.
      zero_ = true;
      kernel_ = calc::LaneKernel{};
      inputs_ = 0;
      slots_[0].fill(0.0f);
    } else {
      for (size_t q = 0; q < count_; ++q) value_slot_[q] = kernel_.stack[kernel_.stack.size() - n + q];
    }
    calc::load_constants(kernel_, slots_);
  }

  calc::LaneKernel kernel_;
  Space space_;
  float domain_[4];
  size_t inputs_ = 0, count_ = 0, channels_ = 0;
  float input_range_[2 * 8];
  float range_[8] = {};
  uint8_t value_slot_[Functions::kMaxOutputs] = {};
  bool zero_ = false;
  alignas(64) calc::Slots slots_;
};

template <size_t W>
[[gnu::always_inline]] inline uint32_t calc_block_w(CalcPainter& p, const Inverse& inv, uint32_t px, double cy,
                                                    uint32_t live, Packed& out) {
  return p.block_w<W>(inv, px, cy, live, out);
}
QUORVEL_SIMD_KERNEL(uint32_t, calc_block,
                    (CalcPainter& p, const Inverse& inv, uint32_t px, double cy, uint32_t live, Packed& out),
                    (p, inv, px, cy, live, out))

uint32_t eval_colour(const Shading& s, const Functions& fn, std::span<const float> inputs) {
  std::array<float, Functions::kMaxOutputs> out;  // only the k written values are read
  size_t k = fn.eval(inputs, out);
  return pack_rgb(s.color_space.to_rgb(std::span<const float>(out.data(), std::min(k, out.size()))));
}

bool full_cover(const std::array<uint8_t, kLanes>& cov, uint32_t n) {
  bool full = true;
  for (uint32_t i = 0; i < n; ++i) full &= cov[i] == 255;
  return full;
}

// n packed colours written as pixels of the RGB form.
void store_rgb(uint8_t* p, const Packed& colours, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i, p += 3) {
    const uint32_t c = colours[i];
    p[0] = static_cast<uint8_t>(c), p[1] = static_cast<uint8_t>(c >> 8), p[2] = static_cast<uint8_t>(c >> 16);
  }
}

// n packed colours written as opaque RGBA pixels.
void store_opaque(uint8_t* p, const Packed& colours, uint32_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    Packed px;
    for (size_t i = 0; i < kLanes; ++i) px[i] = colours[i] | 0xFF000000u;
    // A whole block as one fixed-size copy, which stays inline.
    if (n == kLanes) {
      std::memcpy(p, px.data(), sizeof px);
    } else {
      std::memcpy(p, px.data(), 4 * size_t{n});
    }
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t c = colours[i];
      const uint8_t rgba[4] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16),
                               255};
      std::memcpy(p + 4 * i, rgba, 4);
    }
  }
}

// Visits the region in blocks. `shade` maps the block's pixel centres from
// (px, cy) on, narrows block.live to the pixels it paints and gives their
// packed colours; the rest are left untouched.
template <class Shade>
void per_block(Pixmap& canvas, const raster::Mask* mask, BlendMode blend, float alpha, Shade&& shade) {
  const Region r = region_of(canvas, mask);
  const bool normal = blend == BlendMode::Normal;
  // alpha times a coverage of 255 over 255 is at least 1 only for alpha 1.
  const bool opaque = normal && alpha * 255 / 255.0f >= 1.0f;
  const bool direct_mask = mask && mask->data.size() >= size_t{mask->width} * mask->height;
  Block block;
  std::array<uint8_t, kLanes> cov{};
  Packed colours;
  for (uint32_t py = r.y0; py < r.y1; ++py) {
    const double cy = py + 0.5;
    const uint8_t* mrow = direct_mask ? mask->data.data() + size_t{py - mask->y} * mask->width : nullptr;
    // The RGB form of an opaque canvas is painted as it is.
    const bool rgb = canvas.rgb != nullptr;
    const size_t step = rgb ? 3 : 4;
    uint8_t* row = rgb ? canvas.rgb_row(py) : canvas.pixel(0, py);
    for (uint32_t px = r.x0; px < r.x1; px += kLanes) {
      block.n = std::min<uint32_t>(kLanes, r.x1 - px);
      const uint32_t all = simd::first_lanes(block.n);
      uint32_t live = all;
      if (mask) {
        live = 0;
        for (uint32_t i = 0; i < kLanes; ++i) {
          uint8_t c = 0;
          if (i < block.n) c = mrow ? mrow[px + i - mask->x] : mask->at(px + i, py);
          cov[i] = c;
          live |= static_cast<uint32_t>(c != 0) << i;
        }
        if (live == 0) continue;
      }
      block.live = live;
      shade(block, px, cy, colours);
      live = block.live;
      if (opaque && live == all && (!mask || full_cover(cov, block.n))) {
        if (rgb) {
          store_rgb(row + 3 * size_t{px}, colours, block.n);
        } else {
          store_opaque(row + 4 * size_t{px}, colours, block.n);
        }
        continue;
      }
      for (uint32_t i = 0; i < block.n; ++i) {
        if (!(live >> i & 1)) continue;
        const float a = alpha * (mask ? cov[i] : 255) / 255.0f;
        const uint32_t c = colours[i];
        if (normal && a >= 1.0f) {
          uint8_t* p = row + step * (px + i);
          p[0] = static_cast<uint8_t>(c), p[1] = static_cast<uint8_t>(c >> 8), p[2] = static_cast<uint8_t>(c >> 16);
          if (!rgb) p[3] = 255;
        } else {
          shade_pixel(canvas, px + i, py, unpack(c), normal, blend, a);
        }
      }
    }
  }
}

// The gradient parameter of each pixel, then its colour. A block whose
// pixels share one t (the extended ends, rows of a gradient along y)
// evaluates once.
class GradientShader {
 public:
  GradientShader(const Shading& s, const Shading::Gradient& g) : s_(s), g_(g) {}

  // sv holds s for every lane; the extend rules narrow block.live.
  void finish(Block& block, Floats& sv, Packed& out) {
    const uint32_t live = block.live & extend_block(g_, sv);
    block.live = live;
    if (live == 0) return;
    Floats& t = sv;
    const uint32_t first = std::bit_cast<uint32_t>(t[static_cast<size_t>(std::countr_zero(live))]);
    bool uniform = true;
    for (size_t i = 0; i < kLanes; ++i) uniform &= !(live >> i & 1) || std::bit_cast<uint32_t>(t[i]) == first;
    if (uniform) {
      const float tv = std::bit_cast<float>(first);
      out.fill(eval_colour(s_, g_.functions, std::span<const float>(&tv, 1)));
      return;
    }
    fill_dead(t, live);
    g_.functions.eval_batch(std::span<const Floats>(&t, 1), kLanes, batch_);
    pack_block(s_.color_space, batch_, live, out);
  }

 private:
  const Shading& s_;
  const Shading::Gradient& g_;
  Functions::Batch batch_;
};

void paint_gradient(const Shading& s, const Shading::Gradient& g, Pixmap& canvas, const raster::Mask* mask,
                    const Inverse& inv, BlendMode blend, float alpha) {
  GradientShader shader(s, g);
  Floats sv;
  if (const auto* ax = std::get_if<Shading::Axial>(&g.shape)) {
    const float dx = ax->x1 - ax->x0, dy = ax->y1 - ax->y0;
    const float dd = dx * dx + dy * dy;
    if (!std::isfinite(dd) || dd == 0.0f) return;
    per_block(canvas, mask, blend, alpha, [&](Block& b, uint32_t px, double cy, Packed& out) {
      map_block(inv, px, cy, b.x, b.y);
      axial_block(*ax, dx, dy, dd, b.x, b.y, sv);
      shader.finish(b, sv, out);
    });
    return;
  }
  const auto& rd = std::get<Shading::Radial>(g.shape);
  const float lo = g.extend_start ? -INFINITY : 0.0f;
  const float hi = g.extend_end ? INFINITY : 1.0f;
  per_block(canvas, mask, blend, alpha, [&](Block& b, uint32_t px, double cy, Packed& out) {
    map_block(inv, px, cy, b.x, b.y);
    b.live &= radial_block(rd, lo, hi, b.x, b.y, sv);
    if (b.live) shader.finish(b, sv, out);
  });
}

}  // namespace

namespace {

void shade_rgba(uint8_t* px, Rgb colour, bool normal, BlendMode blend, float alpha) {
  float s[3] = {static_cast<float>(colour[0]), static_cast<float>(colour[1]), static_cast<float>(colour[2])};
  if (!normal) {
    Rgb b = raster::blend(blend, {px[0], px[1], px[2]}, colour);
    if (px[3] < 255) {
      float ad = raster::UNIT[px[3]];
      for (int c = 0; c < 3; ++c) s[c] = raster::round_byte(ad * b[c] + (1.0f - ad) * s[c]);
    } else {
      for (int c = 0; c < 3; ++c) s[c] = b[c];
    }
  }
  if (alpha >= 1.0f) {
    for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(s[c]);
    px[3] = 255;
    return;
  }
  raster::source_over(px, s, alpha);
}

}  // namespace

void shade_pixel(Pixmap& canvas, uint32_t x, uint32_t y, Rgb colour, bool normal, BlendMode blend, float alpha) {
  if (!(alpha > 0.0f) || x >= canvas.width || !canvas.holds_row(y)) return;
  if (canvas.rgb) {
    // The RGB form is opaque: its pixel goes through the rule with alpha 255.
    uint8_t* q = canvas.rgb_row(y) + 3 * size_t{x};
    uint8_t px[4] = {q[0], q[1], q[2], 255};
    shade_rgba(px, colour, normal, blend, alpha);
    std::memcpy(q, px, 3);
    return;
  }
  shade_rgba(canvas.pixel(x, y), colour, normal, blend, alpha);
}

void Shading::paint(Pixmap& canvas, const raster::Mask* mask, const core::Matrix& transform, BlendMode blend,
                    float alpha, Lanes lanes) const {
  if (color_space.get<ColorSpace::SeparationNone>()) return;
  alpha = clamped_alpha(alpha);
  if (alpha <= 0.0f || canvas.empty()) return;
  if (const auto* fb = std::get_if<FunctionBased>(&kind)) {
    core::Matrix m{fb->matrix[0], fb->matrix[1], fb->matrix[2], fb->matrix[3], fb->matrix[4], fb->matrix[5]};
    auto inv = invert(m.concat(transform));
    if (!inv) return;
    if (auto fused = CalcPainter::make(*fb, color_space)) {
      per_block(canvas, mask, blend, alpha, [&](Block& b, uint32_t px, double cy, Packed& out) {
        b.live = calc_block(*fused, *inv, px, cy, b.live, out);
      });
      return;
    }
    Functions::Batch batch;
    std::array<Floats, 2> in;
    per_block(canvas, mask, blend, alpha, [&](Block& b, uint32_t px, double cy, Packed& out) {
      map_block(*inv, px, cy, b.x, b.y);
      b.live = domain_block(fb->domain, b.x, b.y, b.live, in);
      if (b.live == 0) return;
      fb->functions.eval_batch(in, kLanes, batch);
      pack_block(color_space, batch, b.live, out);
    });
  } else if (const auto* g = std::get_if<Gradient>(&kind)) {
    auto inv = invert(transform);
    if (!inv) return;
    paint_gradient(*this, *g, canvas, mask, *inv, blend, alpha);
  } else if (const auto* t = std::get_if<Triangles>(&kind)) {
    paint_triangles(*t, canvas, mask, transform, blend, alpha, lanes);
  } else {
    paint_patches(std::get<Patches>(kind), canvas, mask, transform, blend, alpha, lanes);
  }
}

void Shading::paint_background(Pixmap& canvas, const raster::Mask& mask, BlendMode blend, float alpha) const {
  if (!background || color_space.get<ColorSpace::SeparationNone>()) return;
  alpha = clamped_alpha(alpha);
  if (alpha <= 0.0f) return;
  Rgb c = to_rgb8(*background);
  Region r = region_of(canvas, &mask);
  bool normal = blend == BlendMode::Normal;
  for (uint32_t py = r.y0; py < r.y1; ++py)
    for (uint32_t px = r.x0; px < r.x1; ++px)
      if (uint8_t cov = mask.at(px, py)) shade_pixel(canvas, px, py, c, normal, blend, alpha * cov / 255.0f);
}

}  // namespace quorvel::render
