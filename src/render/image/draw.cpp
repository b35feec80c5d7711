// Drawing a decoded image through the current transform: nearest sampling,
// bilinear when /Interpolate asks for it and the image is enlarged, box
// filtering when it is shrunk (after an integer pre-reduction for strong
// reductions), then soft mask, constant alpha, clip and blend.
#include "render/image/draw.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "render/image/image.h"
#include "render/image/reduce.h"
#include "render/raster/rgb8.h"

namespace quorvel::render {

using namespace image_detail;

namespace {

using raster::UNIT;

// Image colour p with its effective alpha a > 0 onto one canvas pixel:
// RGBA, or the RGB form (Rgb), whose pixels are opaque.
template <bool Rgb>
inline void put_pixel(std::uint8_t* px, const Px& p, float a, raster::BlendMode mode) {
  if (mode == raster::BlendMode::Normal) {
    if (a >= 1.0f) {
      px[0] = p[0];
      px[1] = p[1];
      px[2] = p[2];
      if constexpr (!Rgb) px[3] = 255;
      return;
    }
    const float src[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    if constexpr (Rgb) {
      raster::source_over_opaque(px, src, a);
    } else {
      raster::source_over(px, src, a);
    }
    return;
  }
  // Mixed by the backdrop alpha: over a transparent backdrop the image
  // keeps its own colour.
  std::uint8_t backdrop[4] = {px[0], px[1], px[2], 255};
  const std::array<float, 3> src =
      raster::blended_source(mode, Rgb ? backdrop : px, raster::Rgb{p[0], p[1], p[2]});
  if (a >= 1.0f) {
    px[0] = raster::round_byte(src[0]);
    px[1] = raster::round_byte(src[1]);
    px[2] = raster::round_byte(src[2]);
    if constexpr (!Rgb) px[3] = 255;
  } else if constexpr (Rgb) {
    raster::source_over_opaque(px, src.data(), a);
  } else {
    raster::source_over(px, src.data(), a);
  }
}

// put_image_row_rgb one pixel at a time: the rule as written.
void put_image_row_rgb1(std::uint8_t* row, const std::uint32_t* colours, const std::uint8_t* masks,
                        const std::uint8_t* covers, std::uint32_t n, float k) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t c = colours[i];
    const Px p{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c >> 16),
               static_cast<std::uint8_t>(c >> 24)};
    float a = k * UNIT[p[3]];
    a = a * UNIT[masks[i]];
    a = a * UNIT[covers[i]];
    if (!(a > 0.0f)) continue;
    put_pixel<true>(row + std::size_t{3} * i, p, a, raster::BlendMode::Normal);
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVEL_IMAGE_AVX2 1

// The byte factors i / 255 of eight lanes, as UNIT holds them (one
// correctly rounded division each).
[[gnu::target("avx2")]] inline __m256 unit8(__m256i bytes) {
  return _mm256_div_ps(_mm256_cvtepi32_ps(bytes), _mm256_set1_ps(255.0f));
}

// Eight pixels a step, each lane doing the single-precision steps of the
// rule in its order (no fused multiply-add). Where 0 < a < 1 the sum
// a·S + (1 − a)·D is at least 0 and under 255.0001, so adding 0.5 and
// truncating gives round_byte's byte without its clamps. The last n mod 8
// pixels take the rule one at a time.
[[gnu::target("avx2")]] void put_image_row_rgb8(std::uint8_t* row, const std::uint32_t* colours,
                                                const std::uint8_t* masks, const std::uint8_t* covers,
                                                std::uint32_t n, float k) {
  const __m256 kv = _mm256_set1_ps(k), one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256i byte = _mm256_set1_epi32(0xff);
  std::uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i col = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours + i));
    const __m256 um = unit8(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(masks + i))));
    const __m256 uc = unit8(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(covers + i))));
    const __m256 a = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(kv, unit8(_mm256_srli_epi32(col, 24))), um), uc);
    const __m256i live = _mm256_castps_si256(_mm256_cmp_ps(a, zero, _CMP_GT_OQ));
    if (_mm256_testz_si256(live, live)) continue;
    const __m256i full = _mm256_castps_si256(_mm256_cmp_ps(a, one, _CMP_GE_OQ));
    std::uint8_t* px = row + std::size_t{3} * i;
    const __m256i old = raster::load_rgb8(px);
    __m256i out = _mm256_blendv_epi8(old, col, full);
    const __m256i part = _mm256_andnot_si256(full, live);
    if (!_mm256_testz_si256(part, part)) {
      const __m256 rest = _mm256_sub_ps(one, a);
      __m256i over = _mm256_setzero_si256();
      for (int c = 0; c < 3; ++c) {
        const __m256 s = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(col, 8 * c), byte));
        const __m256 d = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(old, 8 * c), byte));
        const __m256 v = _mm256_add_ps(_mm256_mul_ps(a, s), _mm256_mul_ps(rest, d));
        over = _mm256_or_si256(over, _mm256_slli_epi32(_mm256_cvttps_epi32(_mm256_add_ps(v, half)), 8 * c));
      }
      out = _mm256_blendv_epi8(out, over, part);
    }
    raster::store_rgb8(px, out);
  }
  // The compiler leaves the upper halves set before a tail call, and SSE
  // code after that runs several times slower until they are cleared.
  _mm256_zeroupper();
  put_image_row_rgb1(row + std::size_t{3} * i, colours + i, masks + i, covers + i, n - i, k);
}
#endif

// How a canvas row is reached: `step` bytes a pixel.
template <bool Rgb>
struct CanvasForm {
  static constexpr std::size_t step = Rgb ? 3 : 4;
  static std::uint8_t* row(Pixmap& canvas, std::uint32_t y) { return Rgb ? canvas.rgb_row(y) : canvas.pixel(0, y); }
};

// How paint lays an image on the canvas: where (g), at what constant alpha
// (k), sampled how, and whether every canvas pixel is worked out on its own
// from its (u, v).
struct PaintPlan {
  Geometry g;
  Sampling sampling;
  float hx, hy;
  float k;
  bool per_pixel;
};

template <bool Rgb, class View>
void paint_on(Pixmap& canvas, const View& view, std::uint32_t w, std::uint32_t h, const PaintPlan& plan,
              const ImagePaint& paint_args) {
  using Form = CanvasForm<Rgb>;
  const Geometry& g = plan.g;
  const Sampling sampling = plan.sampling;
  const float hx = plan.hx, hy = plan.hy, k = plan.k;
  const bool per_pixel = plan.per_pixel;
  const ImageAlpha* sm = paint_args.soft_mask;
  const bool has_mask = sm && sm->usable();
  std::vector<std::uint8_t> mask_scratch;  // a packed key's row
  const raster::Mask* clip = paint_args.clip;
  const raster::BlendMode mode = paint_args.blend;
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float mw = has_mask ? static_cast<float>(sm->width) : 0.0f;
  const float mh = has_mask ? static_cast<float>(sm->height) : 0.0f;
  bool two_colour = false;
  if constexpr (std::is_same_v<View, PackedView>) two_colour = view.two_colour();

  // The image colour at image-square position (u, v); ncol, nrow the
  // nearest image pixel when sampling nearest.
  auto sample = [&](float u, float v, std::uint32_t ncol, std::uint32_t nrow) {
    if (sampling == Sampling::Nearest) return view.at(ncol, nrow);
    const float sx = u * fw;
    const float sy = (1.0f - v) * fh;
    if (sampling == Sampling::Box) return box_sample(view, w, h, sx, sy, hx, hy, two_colour);
    const float bx = std::clamp(sx - 0.5f, 0.0f, fw - 1.0f);
    const float by = std::clamp(sy - 0.5f, 0.0f, fh - 1.0f);
    const std::uint32_t c0 = to_u32(bx), r0 = to_u32(by);
    const std::uint32_t c1 = std::min(c0 + 1, w - 1), r1 = std::min(r0 + 1, h - 1);
    const float tx = bx - static_cast<float>(c0), ty = by - static_cast<float>(r0);
    const Px p00 = view.at(c0, r0), p10 = view.at(c1, r0), p01 = view.at(c0, r1), p11 = view.at(c1, r1);
    Px p;
    for (int c = 0; c < 4; ++c) {
      const float top = (1.0f - tx) * p00[c] + tx * p10[c];
      const float bottom = (1.0f - tx) * p01[c] + tx * p11[c];
      p[c] = raster::round_byte((1.0f - ty) * top + ty * bottom);
    }
    return p;
  };
  auto mask_column = [&](float u) { return std::min(sm->width - 1, to_u32(u * mw)); };
  auto mask_row = [&](float v) { return std::min(sm->height - 1, to_u32((1.0f - v) * mh)); };
  // The constant alpha, then the soft mask, then the clip, as one product
  // in that order.
  auto put = [&](std::uint8_t* px, const Px& p, std::uint8_t mask_byte, std::uint8_t cov) {
    float a = k * UNIT[p[3]];
    if (has_mask) a = a * UNIT[mask_byte];
    if (clip) a = a * UNIT[cov];
    if (!(a > 0.0f)) return;
    put_pixel<Rgb>(px, p, a, mode);
  };

  // Without rotation or skew u depends on the column alone and v on the row
  // alone (the cross terms are zero), so both, and what follows from them,
  // are computed once per line.
  const bool axis = !per_pixel && g.iu_y == 0.0f && g.iv_x == 0.0f;
  std::vector<float> us, vs;
  std::vector<std::uint32_t> ncols, nrows, mcols;
  // Columns whose u lies in [0, 1): one stretch [in0, in1) when they are
  // contiguous (u grows or falls with the column), else in_stretch is false.
  std::uint32_t in0 = 0, in1 = 0;
  bool in_stretch = false;
  // Box filtering without rotation: each column's and each row's span of
  // samples, worked out once.
  const bool axis_box = axis && sampling == Sampling::Box;
  std::vector<BoxSpan> col_spans;
  if (axis) {
    us.resize(g.x1 - g.x0);
    ncols.resize(g.x1 - g.x0);
    if (axis_box) col_spans.resize(g.x1 - g.x0);
    if (has_mask) mcols.resize(g.x1 - g.x0);
    std::uint32_t inside = 0;
    for (std::uint32_t x = g.x0; x < g.x1; ++x) {
      const float u = g.iu_x * (static_cast<float>(x) + 0.5f - g.e);
      us[x - g.x0] = u;
      ncols[x - g.x0] = std::min(w - 1, to_u32(u * fw));
      if (axis_box) col_spans[x - g.x0] = box_span(u * fw, hx, w);
      if (has_mask) mcols[x - g.x0] = mask_column(u);
      if (u >= 0.0f && u < 1.0f) {
        if (inside++ == 0) in0 = x;
        in1 = x + 1;
      }
    }
    in_stretch = inside > 0 && inside == in1 - in0;
    vs.resize(g.y1 - g.y0);
    nrows.resize(g.y1 - g.y0);
    for (std::uint32_t y = g.y0; y < g.y1; ++y) {
      const float v = g.iv_y * (static_cast<float>(y) + 0.5f - g.f);
      vs[y - g.y0] = v;
      nrows[y - g.y0] = std::min(h - 1, to_u32((1.0f - v) * fh));
    }
  }
  const bool plain = axis && sampling == Sampling::Nearest && mode == raster::BlendMode::Normal && !clip &&
                     !has_mask && k >= 1.0f;
  // The last row painted by the plain rule, when every pixel it drew was
  // opaque: a later row of the same image row is the same bytes, whatever
  // lay under it.
  const std::uint8_t* opaque_row = nullptr;
  std::uint32_t opaque_nrow = 0;

  for (std::uint32_t y = g.y0; y < g.y1; ++y) {
    const float cy = static_cast<float>(y) + 0.5f - g.f;
    const std::uint8_t* clip_row = nullptr;
    std::uint32_t clip_x0 = 0, clip_x1 = 0;
    if (clip) {
      if (y < clip->y || y - clip->y >= clip->height || clip->data.size() < static_cast<std::size_t>(clip->width) * clip->height)
        continue;
      clip_row = clip->data.data() + static_cast<std::size_t>(y - clip->y) * clip->width;
      clip_x0 = clip->x;
      clip_x1 = clip->x + clip->width;
    }
    if (y < canvas.top) continue;
    std::uint8_t* row = Form::row(canvas, y);
    if (axis) {
      const float v = vs[y - g.y0];
      if (!(v >= 0.0f && v < 1.0f)) continue;
      const std::uint32_t nrow = nrows[y - g.y0];
      if (plain) {
        if (opaque_row && nrow == opaque_nrow) {
          std::memcpy(row + in0 * Form::step, opaque_row + in0 * Form::step, (in1 - in0) * Form::step);
          continue;
        }
        // Opaque pixels are copied; others composite as usual.
        // Within one stretch every u is inside the image: no test per pixel.
        bool all_opaque = true;
        const std::uint32_t from = in_stretch ? in0 : g.x0, to = in_stretch ? in1 : g.x1;
        view.with_row(nrow, [&](auto read) {
          for (std::uint32_t x = from; x < to; ++x) {
            if (!in_stretch) {
              const float u = us[x - g.x0];
              if (!(u >= 0.0f && u < 1.0f)) continue;
            }
            const Px p = read(ncols[x - g.x0]);
            std::uint8_t* px = row + x * Form::step;
            if (p[3] == 255) {
              px[0] = p[0];
              px[1] = p[1];
              px[2] = p[2];
              if constexpr (!Rgb) px[3] = 255;
            } else {
              all_opaque = false;
              if (p[3] != 0) put_pixel<Rgb>(px, p, UNIT[p[3]], raster::BlendMode::Normal);
            }
          }
        });
        opaque_row = all_opaque && in_stretch ? row : nullptr;
        opaque_nrow = nrow;
        continue;
      }
      const std::uint8_t* mrow = has_mask ? sm->row(mask_row(v), mask_scratch) : nullptr;
      const BoxSpan row_span = axis_box ? box_span((1.0f - v) * fh, hy, h) : BoxSpan{0, 0, 1};
      if constexpr (Rgb) {
        if (mode == raster::BlendMode::Normal) {
          // Each stretch's colours and factors are gathered first, then
          // composited several pixels at a time; a pixel outside the image
          // or the clip gets coverage 0, which leaves it as it is.
          if (in1 == 0) continue;
          std::uint32_t lo = in_stretch ? in0 : g.x0, hi = in_stretch ? in1 : g.x1;
          if (clip) {
            lo = std::max(lo, clip_x0);
            hi = std::min(hi, clip_x1);
          }
          const raster::RowLanes lanes = raster::widest_row_lanes();
          const std::uint8_t* words = nullptr;
          if constexpr (std::is_same_v<View, ExpandedView>) {
            if (std::endian::native == std::endian::little && sampling == Sampling::Nearest)
              words = view.whole_row(nrow);
          }
          auto gather = [&](auto read) {
            constexpr std::uint32_t kStretch = 256;
            std::uint32_t colours[kStretch];
            std::uint8_t masks[kStretch], covers[kStretch];
            for (std::uint32_t x = lo; x < hi;) {
              const std::uint32_t n = std::min(hi - x, kStretch);
              for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint32_t c = x + i - g.x0;
                const float u = us[c];
                std::uint8_t cov = in_stretch || (u >= 0.0f && u < 1.0f) ? 255 : 0;
                if (clip_row && cov != 0) cov = clip_row[x + i - clip_x0];
                covers[i] = cov;
                masks[i] = mrow ? mrow[mcols[c]] : 255;
                if (words) {
                  std::memcpy(&colours[i], words + std::size_t{4} * ncols[c], 4);
                  continue;
                }
                Px p{0, 0, 0, 0};
                if (cov != 0)
                  p = sampling == Sampling::Nearest ? read(ncols[c])
                      : axis_box                    ? box_average(view, col_spans[c], row_span, two_colour)
                                                    : sample(u, v, 0, 0);
                colours[i] = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                             std::uint32_t{p[3]} << 24;
              }
              put_image_row_rgb(lanes, row + std::size_t{3} * x, colours, masks, covers, n, k);
              x += n;
            }
          };
          if (sampling == Sampling::Nearest) {
            view.with_row(nrow, gather);
          } else {
            gather([](std::uint32_t) { return Px{}; });
          }
          continue;
        }
      }
      auto each = [&](auto read) {
        for (std::uint32_t x = g.x0; x < g.x1; ++x) {
          const float u = us[x - g.x0];
          if (!(u >= 0.0f && u < 1.0f)) continue;
          std::uint8_t cov = 255;
          if (clip) {
            if (x < clip_x0 || x >= clip_x1) continue;
            cov = clip_row[x - clip_x0];
            if (cov == 0) continue;
          }
          const Px p = sampling == Sampling::Nearest ? read(ncols[x - g.x0])
                       : axis_box                    ? box_average(view, col_spans[x - g.x0], row_span, two_colour)
                                                     : sample(u, v, 0, 0);
          put(row + x * Form::step, p, mrow ? mrow[mcols[x - g.x0]] : 0, cov);
        }
      };
      if (sampling == Sampling::Nearest) {
        view.with_row(nrow, each);
      } else {
        each([](std::uint32_t) { return Px{}; });
      }
      continue;
    }
    for (std::uint32_t x = g.x0; x < g.x1; ++x) {
      const float cx = static_cast<float>(x) + 0.5f - g.e;
      const float u = g.iu_x * cx + g.iu_y * cy;
      const float v = g.iv_y * cy + g.iv_x * cx;
      if (!(u >= 0.0f && u < 1.0f && v >= 0.0f && v < 1.0f)) continue;
      std::uint8_t cov = 255;
      if (clip) {
        if (x < clip_x0 || x >= clip_x1) continue;
        cov = clip_row[x - clip_x0];
        if (cov == 0) continue;
      }
      const Px p = sample(u, v, std::min(w - 1, to_u32(u * fw)), std::min(h - 1, to_u32((1.0f - v) * fh)));
      const std::uint8_t mask_byte =
          has_mask ? sm->at(mask_column(u), mask_row(v)) : 0;
      put(row + x * Form::step, p, mask_byte, cov);
    }
  }
}

// An opaque canvas in the RGB form is painted as it is, each pixel by the
// RGBA rule with its alpha of 255.
template <class View>
void paint(Pixmap& canvas, const View& view, std::uint32_t w, std::uint32_t h, const PaintPlan& plan,
           const ImagePaint& paint_args) {
  if (canvas.rgb) {
    paint_on<true>(canvas, view, w, h, plan, paint_args);
  } else {
    paint_on<false>(canvas, view, w, h, plan, paint_args);
  }
}

// Undoes the pre-blending of /Matte soft-mask images (ISO 32000-1, 11.6.5.3).
Rgba unmatte(const Rgba& image, const ImageAlpha& mask) {
  Rgba out;
  out.width = image.width;
  out.height = image.height;
  out.truncated = image.truncated;
  Rgba::Expanded e;
  e.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  const Rgb8& matte = *mask.matte;
  std::uint8_t* dst = e.rgba.data();
  const std::uint8_t* m = mask.alpha.data();
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x, dst += 4, ++m) {
      const Px p = image.at(x, y);
      for (int c = 0; c < 3; ++c) {
        if (*m == 0) {
          dst[c] = p[c];
          continue;
        }
        const float mc = static_cast<float>(matte[c]);
        const float v = std::max(0.0f, 0.5f + mc + (static_cast<float>(p[c]) - mc) / UNIT[*m]);
        dst[c] = v >= 255.0f ? 255 : static_cast<std::uint8_t>(v);
      }
      dst[3] = p[3];
    }
  out.pixels = std::move(e);
  return out;
}

bool unmatting(const ImageAlpha* sm, std::uint32_t w, std::uint32_t h) {
  return sm && sm->matte && sm->width == w && sm->height == h &&
         sm->alpha.size() >= static_cast<std::size_t>(sm->width) * sm->height;
}

}  // namespace

namespace image_detail {

Choice choose(std::uint32_t w, std::uint32_t h, const Geometry& g, float rx, float ry, bool interpolate) {
  Choice ch;
  if (std::isfinite(rx) && std::isfinite(ry) && (rx > 1.25f || ry > 1.25f)) {
    std::uint32_t fx = std::max(1u, to_u32(rx)), fy = std::max(1u, to_u32(ry));
    const std::uint64_t area = static_cast<std::uint64_t>(g.x1 - g.x0) * (g.y1 - g.y0);
    const std::uint64_t reduced = static_cast<std::uint64_t>(cells(w, fx)) * cells(h, fy);
    if (area * 4 < reduced) fx = fy = 1;
    float rrx = rx, rry = ry;
    if (fx > 1 || fy > 1) {
      rrx = rx / static_cast<float>(fx);
      rry = ry / static_cast<float>(fy);
    }
    ch.fx = fx;
    ch.fy = fy;
    ch.sampling = rrx > 1.25f || rry > 1.25f ? Sampling::Box : Sampling::Nearest;
    ch.hx = std::max(rrx, 1.0f) * 0.5f;
    ch.hy = std::max(rry, 1.0f) * 0.5f;
    return ch;
  }
  ch.sampling = interpolate && (rx < 1.0f || ry < 1.0f) ? Sampling::Bilinear : Sampling::Nearest;
  return ch;
}

std::optional<Setup> setup_for(const Pixmap& canvas, std::uint32_t w, std::uint32_t h, const ImagePaint& paint_args) {
  if (w == 0 || h == 0 || canvas.empty()) return std::nullopt;
  const auto [a, b, c, d, e, f] = paint_args.transform;
  const float det = a * d - b * c;
  if (det == 0.0f || !std::isfinite(det)) return std::nullopt;

  float k = paint_args.alpha;
  if (!std::isfinite(k)) k = 1.0f;
  k = std::min(k, 1.0f);
  if (k <= 0.0f) return std::nullopt;

  const float xs[4] = {e, a + e, a + c + e, c + e};
  const float ys[4] = {f, b + f, b + d + f, d + f};
  float minx = xs[0], maxx = xs[0], miny = ys[0], maxy = ys[0];
  for (int i = 1; i < 4; ++i) {
    minx = std::fmin(minx, xs[i]);
    maxx = std::fmax(maxx, xs[i]);
    miny = std::fmin(miny, ys[i]);
    maxy = std::fmax(maxy, ys[i]);
  }
  Setup s;
  Geometry& g = s.g;
  g.e = e;
  g.f = f;
  g.x0 = to_u32(std::max(std::floor(minx), 0.0f));
  g.x1 = std::min(canvas.width, to_u32(std::max(std::ceil(maxx), 0.0f)));
  g.y0 = to_u32(std::max(std::floor(miny), 0.0f));
  g.y1 = std::min(canvas.bottom(), to_u32(std::max(std::ceil(maxy), 0.0f)));
  if (g.x0 >= g.x1 || g.y0 >= g.y1) return std::nullopt;
  g.iu_x = d / det;
  g.iu_y = -c / det;
  g.iv_y = a / det;
  g.iv_x = -b / det;

  const float adet = std::fabs(det);
  s.k = k;
  s.rx = static_cast<float>(w) * (std::fabs(d) + std::fabs(c)) / adet;
  s.ry = static_cast<float>(h) * (std::fabs(a) + std::fabs(b)) / adet;
  return s;
}

std::optional<Reduction> reduction_for(const Pixmap& canvas, std::uint32_t w, std::uint32_t h,
                                       const ImagePaint& paint_args, bool interpolate) {
  if (unmatting(paint_args.soft_mask, w, h)) return std::nullopt;
  const std::optional<Setup> s = setup_for(canvas, w, h, paint_args);
  if (!s) return std::nullopt;
  const Choice ch = choose(w, h, s->g, s->rx, s->ry, interpolate);
  if (ch.fx <= 1 && ch.fy <= 1) return std::nullopt;
  return Reduction{*s, ch};
}

void paint_reduced(Pixmap& canvas, const Rgba& small, const Reduction& r, const ImagePaint& paint_args) {
  const auto& e = std::get<Rgba::Expanded>(small.pixels);
  paint(canvas, ExpandedView{e.rgba.data(), e.rgba.size(), small.width}, small.width, small.height,
        {r.setup.g, r.choice.sampling, r.choice.hx, r.choice.hy, r.setup.k, false}, paint_args);
}

}  // namespace image_detail

namespace {

template <class View>
void sample_and_paint(Pixmap& canvas, const Rgba& image, const View& view, const Setup& s, const ImagePaint& paint_args,
                      bool interpolate, bool per_pixel) {
  const std::uint32_t w = image.width, h = image.height;
  const Choice ch = choose(w, h, s.g, s.rx, s.ry, interpolate);
  if (ch.fx > 1 || ch.fy > 1) {
    const Rgba small = pre_reduce(view, w, h, ch.fx, ch.fy);
    const auto& e = std::get<Rgba::Expanded>(small.pixels);
    paint(canvas, ExpandedView{e.rgba.data(), e.rgba.size(), small.width}, small.width, small.height,
          {s.g, ch.sampling, ch.hx, ch.hy, s.k, per_pixel}, paint_args);
    return;
  }
  paint(canvas, view, w, h, {s.g, ch.sampling, ch.hx, ch.hy, s.k, per_pixel}, paint_args);
}

void draw_image(Pixmap& canvas, const Rgba& source, const ImagePaint& paint_args, bool interpolate, bool per_pixel) {
  const std::optional<Setup> s = setup_for(canvas, source.width, source.height, paint_args);
  if (!s) return;

  std::optional<Rgba> unmatted;
  if (unmatting(paint_args.soft_mask, source.width, source.height)) unmatted = unmatte(source, *paint_args.soft_mask);
  const Rgba& image = unmatted ? *unmatted : source;

  if (const auto* ex = std::get_if<Rgba::Expanded>(&image.pixels)) {
    sample_and_paint(canvas, image, ExpandedView{ex->rgba.data(), ex->rgba.size(), image.width}, *s, paint_args,
                     interpolate, per_pixel);
  } else {
    const auto& p = std::get<Rgba::Packed>(image.pixels);
    sample_and_paint(canvas, image, PackedView{&p, (1u << p.bits) - 1}, *s, paint_args, interpolate, per_pixel);
  }
}

}  // namespace

void put_image_row_rgb(raster::RowLanes lanes, std::uint8_t* row, const std::uint32_t* colours,
                       const std::uint8_t* masks, const std::uint8_t* covers, std::uint32_t n, float k) {
#if defined(QUORVEL_IMAGE_AVX2)
  if (lanes == raster::RowLanes::Eight && raster::widest_row_lanes() == raster::RowLanes::Eight) {
    put_image_row_rgb8(row, colours, masks, covers, n, k);
    return;
  }
#endif
  (void)lanes;
  put_image_row_rgb1(row, colours, masks, covers, n, k);
}

void draw_rgba(Pixmap& canvas, const Rgba& source, const ImagePaint& paint_args, bool interpolate) {
  draw_image(canvas, source, paint_args, interpolate, false);
}

void draw_rgba_per_pixel(Pixmap& canvas, const Rgba& source, const ImagePaint& paint_args, bool interpolate) {
  draw_image(canvas, source, paint_args, interpolate, true);
}

}  // namespace quorvel::render
