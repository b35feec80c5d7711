#include "jpx/color.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "core/numeric.h"
#include "core/cpu.h"
#include "core/simd.h"

namespace quorvel::jpx {

namespace {

using core::saturating_cast;
namespace simd = core::simd;

uint8_t clamp_precision(uint8_t p) { return std::clamp<uint8_t>(p, 1, 38); }

// Clamps v + offset into lo..hi without overflowing for any v.
int64_t shift_clamp(int64_t v, int64_t offset, int64_t lo, int64_t hi) {
  return std::clamp(v, lo - offset, hi - offset) + offset;
}

// cdef entries of Typ 0 with Asoc 1..n say which colour each channel is (T.800
// I.5.3.6); when they name a permutation, channels are put in colour order.
void order_colour_channels(std::vector<OutputChannel>& plan, const std::vector<ChannelDefinition>& defs) {
  std::vector<int> target(plan.size(), -1);
  std::vector<bool> taken(plan.size(), false);
  bool any = false;
  for (const ChannelDefinition& d : defs) {
    if (d.typ != 0 || d.asoc == 0 || d.asoc > plan.size() || d.cn >= plan.size()) continue;
    if (target[d.cn] != -1 || taken[d.asoc - 1]) return;
    target[d.cn] = d.asoc - 1;
    taken[d.asoc - 1] = true;
    any = any || d.cn != d.asoc - 1;
  }
  if (!any) return;
  // A channel may only move into a slot another moved channel vacates.
  for (size_t i = 0; i < plan.size(); ++i)
    if ((target[i] != -1) != taken[i]) return;
  std::vector<OutputChannel> ordered = plan;
  for (size_t i = 0; i < plan.size(); ++i)
    if (target[i] != -1) ordered[static_cast<size_t>(target[i])] = plan[i];
  plan = std::move(ordered);
}

// Nearest integer, halves away from zero; NaN gives 0 and out-of-range values saturate.
[[gnu::always_inline]] inline int64_t round_half_away(double v) {
  if (!(std::fabs(v) < 4.0e18)) [[unlikely]]
    return saturating_cast<int64_t>(std::round(v));
  const int64_t t = static_cast<int64_t>(v);
  const double rest = v - static_cast<double>(t);  // exact: below 2^53 both are representable, above v is whole
  return t + (rest >= 0.5 ? 1 : 0) - (rest <= -0.5 ? 1 : 0);
}

// The 8-bit values clamp(round(v) + offset, 0, hi), v rounded as round_half_away does, for
// offsets and bounds below 2^16: a value beyond 2^20 either way lands on a bound whether or not
// it is clamped there first, and NaN reads as 0, as saturating_cast gives it. The vectors do the
// same float arithmetic lane by lane: truncation and the remainder are exact at this size.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
// Eight lanes: one AVX2 register, or two SSE2 ones where AVX2 is missing.
constexpr size_t W = 8;
using F = simd::V<W>::F;
using I = simd::V<W>::I;
using B = simd::Vec<uint8_t, W>;
using BI = simd::Vec<uint8_t, 4 * W>;
[[gnu::always_inline]] inline void float_bytes_body(const float* src, uint8_t* dst, size_t n, size_t stride,
                                                    int32_t offset, int32_t hi) {
  constexpr float kBound = 1048576.0f;
  const F zero = F{} + 0.0f, lo = zero - kBound, up = zero + kBound, half = zero + 0.5f;
  const I none = I{} + 0, top = none + hi;
  size_t j = 0;
  for (; j + W <= n; j += W) {
    F v = simd::load<F>(src + j);
    v = v == v ? v : zero;
    v = v < lo ? lo : v;
    v = v > up ? up : v;
    I t = __builtin_convertvector(v, I);
    const F rest = v - __builtin_convertvector(t, F);
    t = t - (rest >= half) + (rest <= -half) + offset;
    t = t < none ? none : t;
    t = t > top ? top : t;
    // Each lane is 0..255 now: its low byte is the value (a conversion would be done lane by lane).
    const BI bytes = reinterpret_cast<BI>(t);
    const B b = __builtin_shufflevector(bytes, bytes, 0, 4, 8, 12, 16, 20, 24, 28);
    if (stride == 1) {
      simd::store(dst + j, b);
    } else {
      for (size_t l = 0; l < W; ++l) dst[(j + l) * stride] = b[l];
    }
  }
  for (; j < n; ++j)
    dst[j * stride] = static_cast<uint8_t>(std::clamp<int64_t>(round_half_away(src[j]), -offset, hi - offset) + offset);
}
#if defined(__x86_64__) && defined(__GNUC__)
// The same values sixteen at a time: min and max clamp the floats (NaN is zero by then), and the
// saturating packs give each lane's low byte, a value below zero becoming 0 as the clamp would.
[[gnu::target(QUORVEL_TARGET_AVX2), gnu::always_inline]] inline __m256i float_lanes_avx2(const float* at, __m256i shift, __m256i top) {
  __m256 v = _mm256_loadu_ps(at);
  v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_EQ_OQ));
  v = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-1048576.0f)), _mm256_set1_ps(1048576.0f));
  __m256i t = _mm256_cvttps_epi32(v);
  const __m256 rest = _mm256_sub_ps(v, _mm256_cvtepi32_ps(t));
  t = _mm256_sub_epi32(t, _mm256_castps_si256(_mm256_cmp_ps(rest, _mm256_set1_ps(0.5f), _CMP_GE_OQ)));
  t = _mm256_add_epi32(t, _mm256_castps_si256(_mm256_cmp_ps(rest, _mm256_set1_ps(-0.5f), _CMP_LE_OQ)));
  return _mm256_min_epi32(_mm256_add_epi32(t, shift), top);
}
[[gnu::target(QUORVEL_TARGET_AVX2)]] void float_bytes_avx2(const float* src, uint8_t* dst, size_t n, size_t stride, int32_t offset,
                                                           int32_t hi) {
  size_t j = 0;
  if (stride == 1) {
    const __m256i shift = _mm256_set1_epi32(offset), top = _mm256_set1_epi32(hi);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; j + 16 <= n; j += 16) {
      const __m256i words =
          _mm256_packs_epi32(float_lanes_avx2(src + j, shift, top), float_lanes_avx2(src + j + 8, shift, top));
      const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), _mm256_castsi256_si128(bytes));
    }
  }
  float_bytes_body(src + j, dst + j * stride, n - j, stride, offset, hi);
}
#endif
void float_bytes_base(const float* src, uint8_t* dst, size_t n, size_t stride, int32_t offset, int32_t hi) {
  float_bytes_body(src, dst, n, stride, offset, hi);
}

// The 8-bit values clamp(v + offset, 0, hi) of integer samples, clamped before the offset is
// added so that no lane can overflow.
[[gnu::always_inline]] inline void int_bytes_body(const int32_t* src, uint8_t* dst, size_t n, int32_t offset,
                                                  int32_t hi) {
  const I lo = I{} - offset, up = I{} + (hi - offset);
  size_t j = 0;
  for (; j + W <= n; j += W) {
    I t = simd::load<I>(src + j);
    t = t < lo ? lo : t;
    t = t > up ? up : t;
    t += offset;
    const BI bytes = reinterpret_cast<BI>(t);
    const B b = __builtin_shufflevector(bytes, bytes, 0, 4, 8, 12, 16, 20, 24, 28);
    simd::store(dst + j, b);
  }
  for (; j < n; ++j) dst[j] = static_cast<uint8_t>(std::clamp<int64_t>(int64_t{src[j]} + offset, 0, hi));
}
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target(QUORVEL_TARGET_AVX2)]] void int_bytes_avx2(const int32_t* src, uint8_t* dst, size_t n, int32_t offset, int32_t hi) {
  int_bytes_body(src, dst, n, offset, hi);
}
#endif
void int_bytes_base(const int32_t* src, uint8_t* dst, size_t n, int32_t offset, int32_t hi) {
  int_bytes_body(src, dst, n, offset, hi);
}

// dst[3i + c] = plane c's byte i, 16 pixels to a step.
constexpr size_t rgb_lane(size_t at) { return at % 3 < 2 ? 2 * (at / 3) + at % 3 : 32 + at / 3; }
template <size_t... L>
[[gnu::always_inline]] inline void interleave3_body(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* dst,
                                                    size_t n, std::index_sequence<L...>) {
  using V16 = simd::Vec<uint8_t, 16>;
  using V32 = simd::Vec<uint8_t, 32>;
  V16 vr, vg, vb;
  V32 rg, bb, lo, hi;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    vr = simd::load<V16>(r + i);
    vg = simd::load<V16>(g + i);
    vb = simd::load<V16>(b + i);
    rg = __builtin_shufflevector(vr, vg, (L % 2 ? 16 + L / 2 : L / 2)...);
    bb = __builtin_shufflevector(vb, vb, (L % 16)...);
    lo = __builtin_shufflevector(rg, bb, rgb_lane(L)...);
    hi = __builtin_shufflevector(rg, bb, rgb_lane(32 + L % 16)...);  // the first 16 lanes are used
    simd::store(dst + 3 * i, lo);
    std::memcpy(dst + 3 * i + 32, &hi, 16);
  }
  for (; i < n; ++i) {
    dst[3 * i] = r[i];
    dst[3 * i + 1] = g[i];
    dst[3 * i + 2] = b[i];
  }
}
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target(QUORVEL_TARGET_AVX2)]] void interleave3_avx2(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* dst,
                                                           size_t n) {
  interleave3_body(r, g, b, dst, n, std::make_index_sequence<32>{});
}
#endif
void interleave3_base(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* dst, size_t n) {
  interleave3_body(r, g, b, dst, n, std::make_index_sequence<32>{});
}
#pragma GCC diagnostic pop

// The byte kernels of one level, chosen per call.
struct ByteKernels {
  void (*float_bytes)(const float*, uint8_t*, size_t, size_t, int32_t, int32_t);
  void (*int_bytes)(const int32_t*, uint8_t*, size_t, int32_t, int32_t);
  void (*interleave3)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, size_t);
};
constexpr ByteKernels kBaseBytes = {float_bytes_base, int_bytes_base, interleave3_base};
#if defined(__x86_64__) && defined(__GNUC__)
constexpr ByteKernels kAvx2Bytes = {float_bytes_avx2, int_bytes_avx2, interleave3_avx2};
#endif

const ByteKernels& byte_kernels() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (core::chosen_isa() >= core::Isa::Avx2) return kAvx2Bytes;
#endif
  return kBaseBytes;
}

// `dst` takes every `stride`-th byte.
void float_bytes(const float* src, uint8_t* dst, size_t n, size_t stride, int32_t offset, int32_t hi) {
  byte_kernels().float_bytes(src, dst, n, stride, offset, hi);
}
void int_bytes(const int32_t* src, uint8_t* dst, size_t n, int32_t offset, int32_t hi) {
  byte_kernels().int_bytes(src, dst, n, offset, hi);
}
void interleave3(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* dst, size_t n) {
  byte_kernels().interleave3(r, g, b, dst, n);
}

// n pixels of `count` channels into the interleaved samples at `out`: src[k] holds the bytes of
// channel ch[k], in channel order. Three channels of three interleave as whole vectors.
void put_channels(uint8_t* out, size_t channels, const uint8_t* const* src, const size_t* ch, size_t count, size_t n) {
  if (channels == 3 && count == 3) return interleave3(src[0], src[1], src[2], out, n);
  for (size_t k = 0; k < count; ++k)
    for (size_t i = 0; i < n; ++i) out[i * channels + ch[k]] = src[k][i];
}

// Values of the inverse component transform, before the DC level shift, of cells at..at + n.
void inverse_transform(bool ict, const TileComponentCanvas& c0, const TileComponentCanvas& c1,
                       const TileComponentCanvas& c2, size_t at, size_t n, int64_t* v0, int64_t* v1, int64_t* v2) {
  if (!ict && !c0.irreversible) {
    // Inverse RCT, T.800 equation G-6.
    for (size_t j = 0; j < n; ++j) {
      const int64_t y0 = c0.ints[at + j], y1 = c1.ints[at + j], y2 = c2.ints[at + j];
      const int64_t g = y0 - ((y1 + y2) >> 2);
      v0[j] = y2 + g;
      v1[j] = g;
      v2[j] = y1 + g;
    }
  } else if (!ict) {
    for (size_t j = 0; j < n; ++j) {
      const double y0 = c0.floats[at + j], y1 = c1.floats[at + j], y2 = c2.floats[at + j];
      const double g = y0 - std::floor(0.25 * (y1 + y2));
      v0[j] = round_half_away(y2 + g);
      v1[j] = round_half_away(g);
      v2[j] = round_half_away(y1 + g);
    }
  } else {
    // Inverse ICT, T.800 equation G-13.
    for (size_t j = 0; j < n; ++j) {
      const double y0 = c0.floats[at + j], y1 = c1.floats[at + j], y2 = c2.floats[at + j];
      v0[j] = round_half_away(y0 + 1.402 * y2);
      v1[j] = round_half_away(y0 - 0.34413 * y1 - 0.71414 * y2);
      v2[j] = round_half_away(y0 + 1.772 * y1);
    }
  }
}

}  // namespace

uint8_t reduce_to_8_bits(int64_t v, uint8_t q) {
  q = clamp_precision(q);
  if (q == 8) return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
  if (q < 8) {
    const int64_t max = (int64_t{1} << q) - 1;
    return static_cast<uint8_t>((std::clamp<int64_t>(v, 0, max) * 255 + max / 2) / max);
  }
  return static_cast<uint8_t>(std::min<int64_t>((v + (int64_t{1} << (q - 9))) >> (q - 8), 255));
}

ImageAssembler::ImageAssembler(std::vector<SizComponent> components, std::vector<OutputChannel> plan,
                               std::optional<Palette> palette, std::vector<ChannelDefinition> channels,
                               std::optional<ColourSpec> colour, const Siz& area, std::vector<uint8_t> samples,
                               Warnings warnings)
    : components_(std::move(components)),
      plan_(std::move(plan)),
      palette_(std::move(palette)),
      channels_(std::move(channels)),
      colour_(std::move(colour)),
      xosiz_(area.xosiz),
      yosiz_(area.yosiz),
      xsiz_(area.xsiz),
      ysiz_(area.ysiz),
      width_(area.xsiz > area.xosiz ? area.xsiz - area.xosiz : 0),
      height_(area.ysiz > area.yosiz ? area.ysiz - area.yosiz : 0),
      samples_(std::move(samples)),
      warnings_(std::move(warnings)) {
  order_colour_channels(plan_, channels_);
}

void ImageAssembler::push_tile(const geometry::Rect& tile, uint8_t mct, uint8_t filter_hint,
                               std::span<TileComponentCanvas> canvases) {
  const Region clip{std::max(tile.x0, xosiz_), std::max(tile.y0, yosiz_), std::min(tile.x1, xsiz_),
                    std::min(tile.y1, ysiz_)};
  if (clip.x0 >= clip.x1 || clip.y0 >= clip.y1) return;
  if (canvases.size() != components_.size()) {
    warnings_.push_back(JpxWarning::loss(cat("tile at (", tile.x0, ", ", tile.y0, "): ", canvases.size(),
                                             " component canvases for ", components_.size(),
                                             " components; tile skipped")));
    return;
  }
  place(tile, clip, mct, filter_hint, canvases, std::nullopt);
}

ImageAssembler::Region ImageAssembler::clip_of(const geometry::Rect& tile) const {
  return {std::max(tile.x0, xosiz_), std::max(tile.y0, yosiz_), std::min(tile.x1, xsiz_), std::min(tile.y1, ysiz_)};
}

std::pair<int32_t, int32_t> ImageAssembler::byte_range(size_t c) const {
  const SizComponent& sc = components_[c];
  const int32_t half = int32_t{1} << (clamp_precision(sc.precision) - 1);
  return {sc.is_signed ? 0 : half, std::min(sc.is_signed ? half - 1 : 2 * half - 1, 255)};
}

bool ImageAssembler::covers(size_t c, const geometry::Rect& rect, const Region& clip) const {
  const SizComponent& sc = components_[c];
  return std::max<uint32_t>(sc.xrsiz, 1) == 1 && std::max<uint32_t>(sc.yrsiz, 1) == 1 && rect.x0 == clip.x0 &&
         rect.x1 == clip.x1 && rect.y0 == clip.y0 && rect.y1 == clip.y1;
}

size_t ImageAssembler::waiting_plane(size_t cells) {
  const size_t k = pending_.size();
  if (planes_.size() <= k) planes_.emplace_back();
  if (planes_[k].size() != cells) planes_[k] = CanvasVector<uint8_t>(cells);
  return k;
}

std::optional<ImageAssembler::StraightRows> ImageAssembler::straight_channel(size_t c, const geometry::Rect& rect,
                                                                             const Region& clip) const {
  if (clamp_precision(components_[c].precision) > 16 || !covers(c, rect, clip)) return std::nullopt;
  // Exactly one channel reads the component, and it is a plain 8-bit one.
  std::optional<size_t> found;
  for (size_t ch = 0; ch < plan_.size(); ++ch) {
    if (auto* d = std::get_if<channel::Direct>(&plan_[ch]); d && d->component == c) {
      if (found || clamp_precision(d->precision) != 8 || d->is_signed) return std::nullopt;
      found = ch;
    } else if (auto* pc = std::get_if<channel::Palette>(&plan_[ch]); pc && palette_ && pc->component == c) {
      return std::nullopt;
    }
  }
  if (!found) return std::nullopt;
  const auto [offset, hi] = byte_range(c);
  return StraightRows{nullptr, nullptr, false, *found, offset, hi};
}

dwt::RowSink* ImageAssembler::row_sink(const geometry::Rect& tile, size_t component, const TileComponentCanvas& canvas) {
  const Region clip = clip_of(tile);
  if (component >= components_.size() || clip.x0 >= clip.x1 || clip.y0 >= clip.y1 || !canvas.irreversible ||
      canvas.cell_count() != uint64_t{canvas.rect.width()} * canvas.rect.height())
    return nullptr;
  auto self = straight_channel(component, canvas.rect, clip);
  if (!self) return nullptr;
  Streamed s{*self, clip, std::nullopt, {}, {}};
  if (component + 1 < components_.size()) {
    // Waits as bytes for the tile's last component, as push_component would leave it.
    s.plane = waiting_plane(canvas.floats.size());
  } else {
    s.rows.assign(pending_.begin(), pending_.end());
    pending_.clear();
    s.rows.push_back(*self);
    std::sort(s.rows.begin(), s.rows.end(),
              [](const StraightRows& a, const StraightRows& b) { return a.channel < b.channel; });
  }
  streamed_ = std::move(s);
  return this;
}

void ImageAssembler::row(size_t y, const float* values, size_t width) {
  Streamed& s = *streamed_;
  const size_t w = s.clip.x1 - s.clip.x0;
  if (width != w || y >= s.clip.y1 - s.clip.y0) return;
  if (s.plane) float_bytes(values, planes_[*s.plane].data() + y * w, w, 1, s.self.offset, s.self.hi);
  else place_straight_row(s.rows, s.clip, s.clip.y0 + static_cast<uint32_t>(y), values, s.piece);
}

void ImageAssembler::end_rows() {
  if (!streamed_) return;
  Streamed& s = *streamed_;
  if (s.plane) pending_.push_back({nullptr, planes_[*s.plane].data(), false, s.self.channel, s.self.offset, s.self.hi});
  streamed_.reset();
}

void ImageAssembler::push_component(const geometry::Rect& tile, size_t component, TileComponentCanvas& canvas,
                                    bool clear) {
  const Region clip = clip_of(tile);
  clear_ = clear;
  const bool cleared =
      component < components_.size() && clip.x0 < clip.x1 && clip.y0 < clip.y1 &&
      place(tile, clip, 0, 2, std::span<TileComponentCanvas>(&canvas, 1), component);
  if (clear && !cleared) {
    std::fill(canvas.floats.begin(), canvas.floats.end(), 0.0f);
    std::fill(canvas.ints.begin(), canvas.ints.end(), 0);
  }
}

namespace {

// One output channel's 8-bit plane over its component's rectangle.
struct ChannelPlane {
  size_t index;
  bool placed = false;  // written straight into the samples
  std::vector<uint8_t> plane;
  std::vector<uint8_t> lut;  // palette channels: one 8-bit value per entry
  uint8_t q = 8;
  int64_t offset = 0, max = 255;
};

// Final component values are worked out a chunk at a time.
constexpr size_t kChunk = 256;

// Final component values (T.800 G.1.2: rounding, DC level shift, clamping).
void finalize(const SizComponent& sc, int64_t* v, size_t n) {
  const uint8_t p = clamp_precision(sc.precision);
  const int64_t half = int64_t{1} << (p - 1);
  if (sc.is_signed) {
    for (size_t j = 0; j < n; ++j) v[j] = std::clamp(v[j], -half, half - 1);
  } else {
    const int64_t max = (int64_t{1} << p) - 1;
    for (size_t j = 0; j < n; ++j) v[j] = shift_clamp(v[j], half, 0, max);
  }
}

// n final values of one component, from `at` on, into the planes of the channels it feeds.
void emit(std::vector<ChannelPlane>& channels, const int64_t* v, size_t at, size_t n) {
  for (ChannelPlane& out : channels) {
    uint8_t* dst = out.plane.data() + at;
    if (!out.lut.empty()) {
      const int64_t last = static_cast<int64_t>(out.lut.size()) - 1;
      for (size_t j = 0; j < n; ++j) dst[j] = out.lut[static_cast<size_t>(std::clamp<int64_t>(v[j], 0, last))];
    } else if (out.q == 8 && out.offset == 0) {
      for (size_t j = 0; j < n; ++j) dst[j] = static_cast<uint8_t>(std::clamp<int64_t>(v[j], 0, 255));
    } else {
      for (size_t j = 0; j < n; ++j) dst[j] = reduce_to_8_bits(shift_clamp(v[j], out.offset, 0, out.max), out.q);
    }
  }
}

void load(const TileComponentCanvas& in, int64_t* v, size_t at, size_t n) {
  if (in.irreversible)
    for (size_t j = 0; j < n; ++j) v[j] = round_half_away(in.floats[at + j]);
  else
    for (size_t j = 0; j < n; ++j) v[j] = in.ints[at + j];
}

}  // namespace

// What one call of place works on: each component's canvas (null: it reads as zero) and
// rectangle, the planes of the channels each component feeds, and the components whose rows
// go straight to the samples.
struct ImageAssembler::Placement {
  std::vector<TileComponentCanvas*> source;
  std::vector<geometry::Rect> rects;
  std::vector<std::vector<ChannelPlane>> by_component;
  std::vector<StraightRows> straight;
  bool cleared = false;
};

bool ImageAssembler::place(const geometry::Rect& tile, const Region& clip, uint8_t mct, uint8_t filter_hint,
                           std::span<TileComponentCanvas> canvases, std::optional<size_t> only) {
  Placement p;
  take_canvases(p, tile, canvases, only.value_or(0));
  const Transform transform = transform_of(p, mct, filter_hint, canvases);
  plan_channels(p);
  for (size_t c = 0; c < p.source.size(); ++c) {
    if (!p.source[c] || p.by_component[c].empty() || (transform != Transform::None && c < 3)) continue;
    if (direct_bytes(p, c, clip, only)) continue;
    convert_component(p, c);
  }
  // The tile's last component places those that waited for it.
  if (only && *only + 1 == components_.size()) {
    p.straight.insert(p.straight.begin(), pending_.begin(), pending_.end());
    pending_.clear();
  }
  if (!p.straight.empty()) place_straight(p.straight, clip);
  if (transform != Transform::None) place_with_transform(p, transform, clip);

  for (size_t c = 0; c < p.source.size(); ++c)
    for (const ChannelPlane& out : p.by_component[c])
      if (!out.placed) place_channel(out.index, clip, p.rects[c], out.plane);
  return p.cleared;
}

void ImageAssembler::take_canvases(Placement& p, const geometry::Rect& tile, std::span<TileComponentCanvas> canvases,
                                   size_t first) {
  // Canvases whose size disagrees with their rectangle read as zero, with an empty rectangle.
  p.source.assign(components_.size(), nullptr);
  p.rects.assign(components_.size(), geometry::Rect{});
  for (size_t c = first; c < first + canvases.size(); ++c) {
    TileComponentCanvas& in = canvases[c - first];
    const uint64_t cells = uint64_t{in.rect.width()} * in.rect.height();
    if (in.cell_count() != cells) {
      warnings_.push_back(JpxWarning::loss(cat("tile at (", tile.x0, ", ", tile.y0, "): component ", c,
                                               " canvas holds ", in.cell_count(), " samples for a ",
                                               in.rect.width(), "x", in.rect.height(),
                                               " rect; component zero-filled")));
      continue;
    }
    p.source[c] = &in;
    p.rects[c] = in.rect;
  }
}

ImageAssembler::Transform ImageAssembler::transform_of(const Placement& p, uint8_t mct, uint8_t filter_hint,
                                                       std::span<const TileComponentCanvas> canvases) {
  Transform transform = Transform::None;
  if (mct >= 2) {
    warnings_.push_back(JpxWarning::loss(cat("reserved SGcod MCT value ", mct, " ignored (Table A.17)")));
  } else if (mct == 1) {
    const std::vector<geometry::Rect>& rects = p.rects;
    const char* refusal = nullptr;
    if (canvases.size() < 3) {
      refusal = "MCT signalled with fewer than three components; transform skipped (G.2/G.3)";
    } else if (!(rects[0] == rects[1] && rects[1] == rects[2])) {
      refusal = "MCT components disagree on their tile-component rects (G.2/G.3 demand identical separations); "
                "transform skipped";
    } else if (filter_hint == 2) {
      refusal = "MCT components disagree on their wavelet filter, so Table A.17 pairs no transform with them "
                "(G.2.1/G.3.1); transform skipped";
    } else {
      const bool all_int = !canvases[0].irreversible && !canvases[1].irreversible && !canvases[2].irreversible;
      const bool all_float = canvases[0].irreversible && canvases[1].irreversible && canvases[2].irreversible;
      if (filter_hint == 1 && (all_int || all_float)) transform = Transform::Rct;
      else if (filter_hint == 0 && all_float) transform = Transform::Ict;
      else
        refusal = "MCT components mix reversible and irreversible canvases; transform skipped (Table A.17 pairs "
                  "the RCT with the 5-3 filter and the ICT with the 9-7)";
    }
    if (refusal) warnings_.push_back(JpxWarning::loss(refusal));
    // An empty rectangle on all three leaves nothing to transform.
    if (transform != Transform::None && (!p.source[0] || !p.source[1] || !p.source[2])) transform = Transform::None;
  }
  return transform;
}

void ImageAssembler::plan_channels(Placement& p) const {
  p.by_component.assign(components_.size(), {});
  for (size_t ch = 0; ch < plan_.size(); ++ch) {
    ChannelPlane out{ch, false, {}, {}, 8, 0, 255};
    uint16_t component = 0;
    if (auto* d = std::get_if<channel::Direct>(&plan_[ch])) {
      component = d->component;
      out.q = clamp_precision(d->precision);
      out.offset = d->is_signed ? int64_t{1} << (out.q - 1) : 0;
    } else if (auto* pc = std::get_if<channel::Palette>(&plan_[ch]); pc && palette_) {
      component = pc->component;
      const Palette& pal = *palette_;
      const uint8_t q = clamp_precision(pc->depth);
      const int64_t offset = pc->is_signed ? int64_t{1} << (q - 1) : 0, max = (int64_t{1} << q) - 1;
      out.lut.assign(std::max<size_t>(pal.entries, 1), reduce_to_8_bits(shift_clamp(0, offset, 0, max), q));
      for (size_t e = 0; e < pal.entries; ++e) {
        const size_t at = e * pal.columns + pc->column;
        const int64_t value = pc->column < pal.columns && at < pal.values.size() ? pal.values[at] : 0;
        out.lut[e] = reduce_to_8_bits(shift_clamp(value, offset, 0, max), q);
      }
    } else {
      continue;  // Zero channels, and palette channels without a palette, stay zero
    }
    // An empty tile-component covers none of the tile: its samples read as zero.
    if (component >= p.source.size() || !p.source[component] || p.rects[component].empty()) continue;
    out.max = (int64_t{1} << out.q) - 1;
    p.by_component[component].push_back(std::move(out));
  }
}

// A component of at most 16 bits read only by plain 8-bit channels: each byte is its sample
// rounded, level-shifted and clamped once to the range both clamps leave.
bool ImageAssembler::plain(const Placement& p, size_t c) const {
  if (clamp_precision(components_[c].precision) > 16) return false;
  for (const ChannelPlane& out : p.by_component[c])
    if (!out.lut.empty() || out.q != 8 || out.offset != 0) return false;
  return true;
}

// The component covers the clipped tile one to one and feeds one channel.
bool ImageAssembler::whole(const Placement& p, size_t c, const Region& clip) const {
  return covers(c, p.rects[c], clip) && p.by_component[c].size() == 1;
}

bool ImageAssembler::direct_bytes(Placement& p, size_t c, const Region& clip, std::optional<size_t> only) {
  if (!plain(p, c)) return false;
  const auto [offset, hi] = byte_range(c);
  TileComponentCanvas& in = *p.source[c];
  if (in.irreversible && whole(p, c, clip)) {
    // The component covers the clipped tile one to one: its rows go straight to the samples.
    ChannelPlane& out = p.by_component[c].front();
    out.placed = true;
    p.cleared = only.has_value();
    if (!only || *only + 1 == components_.size()) {
      p.straight.push_back({in.floats.data(), nullptr, only && clear_, out.index, offset, hi});
      return true;
    }
    // A component before the tile's last waits as bytes, its canvas zeroed row by row as read.
    const size_t k = waiting_plane(in.floats.size()), w = clip.x1 - clip.x0;
    for (size_t at = 0; at < in.floats.size(); at += w) {
      float_bytes(in.floats.data() + at, planes_[k].data() + at, w, 1, offset, hi);
      if (clear_) std::fill_n(in.floats.data() + at, w, 0.0f);
    }
    pending_.push_back({nullptr, planes_[k].data(), false, out.index, offset, hi});
    return true;
  }
  std::vector<uint8_t>& first = p.by_component[c].front().plane;
  first.resize(in.cell_count());
  if (in.irreversible) {
    float_bytes(in.floats.data(), first.data(), in.floats.size(), 1, offset, hi);
  } else {
    int_bytes(in.ints.data(), first.data(), in.ints.size(), offset, hi);
  }
  for (size_t k = 1; k < p.by_component[c].size(); ++k) p.by_component[c][k].plane = first;
  return true;
}

void ImageAssembler::convert_component(Placement& p, size_t c) const {
  int64_t values[kChunk];
  const size_t cells = p.source[c]->cell_count();
  for (ChannelPlane& out : p.by_component[c]) out.plane.resize(cells);
  for (size_t at = 0; at < cells; at += kChunk) {
    const size_t n = std::min(kChunk, cells - at);
    load(*p.source[c], values, at, n);
    finalize(components_[c], values, n);
    emit(p.by_component[c], values, at, n);
  }
}

void ImageAssembler::place_with_transform(Placement& p, Transform transform, const Region& clip) {
  if (!p.by_component[0].empty() && !p.by_component[1].empty() && !p.by_component[2].empty() && plain(p, 0) &&
      plain(p, 1) && plain(p, 2) && whole(p, 0, clip) && whole(p, 1, clip) && whole(p, 2, clip)) {
    // Each transformed component feeds one plain channel over the whole clipped tile: the
    // transformed rows go straight to the samples.
    std::array<StraightRows, 3> rows;
    for (size_t c = 0; c < 3; ++c) {
      ChannelPlane& out = p.by_component[c].front();
      const auto [offset, hi] = byte_range(c);
      rows[c] = {nullptr, nullptr, false, out.index, offset, hi};
      out.placed = true;
    }
    place_transformed(transform, {p.source[0], p.source[1], p.source[2]}, rows, clip);
    return;
  }
  int64_t values[3][kChunk];
  for (size_t c = 0; c < 3; ++c)
    for (ChannelPlane& out : p.by_component[c]) out.plane.resize(p.source[c]->cell_count());
  const TileComponentCanvas &c0 = *p.source[0], &c1 = *p.source[1], &c2 = *p.source[2];
  const size_t cells = std::min({c0.cell_count(), c1.cell_count(), c2.cell_count()});
  for (size_t at = 0; at < cells; at += kChunk) {
    const size_t n = std::min(kChunk, cells - at);
    inverse_transform(transform == Transform::Ict, c0, c1, c2, at, n, values[0], values[1], values[2]);
    for (size_t c = 0; c < 3; ++c) {
      finalize(components_[c], values[c], n);
      emit(p.by_component[c], values[c], at, n);
    }
  }
}

// The straight components' rows, a piece at a time: each piece converted to bytes, then all of
// them interleaved into the samples at once, so each output byte is written once.
void ImageAssembler::place_straight(std::span<StraightRows> rows, const Region& clip) {
  std::sort(rows.begin(), rows.end(), [](const StraightRows& a, const StraightRows& b) { return a.channel < b.channel; });
  const size_t w = clip.x1 - clip.x0;
  PieceScratch piece;
  for (uint32_t y = clip.y0; y < clip.y1; ++y) {
    place_straight_row(rows, clip, y, nullptr, piece);
    const size_t from = size_t{y - clip.y0} * w;
    for (const StraightRows& r : rows)
      if (r.clear) std::fill_n(r.floats + from, w, 0.0f);
  }
}

void ImageAssembler::place_straight_row(std::span<const StraightRows> rows, const Region& clip, uint32_t y,
                                        const float* streamed, PieceScratch& sc) {
  const size_t channels = plan_.size(), w = clip.x1 - clip.x0, count = rows.size();
  constexpr size_t kPiece = 512;
  sc.piece.resize(count * kPiece);
  sc.src.resize(count);
  sc.channel.resize(count);
  std::vector<uint8_t>& piece = sc.piece;
  std::vector<const uint8_t*>& src = sc.src;
  for (size_t k = 0; k < count; ++k) sc.channel[k] = rows[k].channel;
  const size_t from = size_t{y - clip.y0} * w;
  uint8_t* dst = samples_.data() + channels * (size_t{y - yosiz_} * width_ + (clip.x0 - xosiz_));
  for (size_t x = 0; x < w; x += kPiece) {
    const size_t n = std::min(kPiece, w - x);
    for (size_t k = 0; k < count; ++k) {
      if (rows[k].bytes) {
        src[k] = rows[k].bytes + from + x;
      } else {
        src[k] = piece.data() + k * kPiece;
        const float* floats = rows[k].floats ? rows[k].floats + from : streamed;
        float_bytes(floats + x, piece.data() + k * kPiece, n, 1, rows[k].offset, rows[k].hi);
      }
    }
    put_channels(dst + x * channels, channels, src.data(), sc.channel.data(), count, n);
  }
}

// The inverse component transform of three whole components, a piece of a row at a time, each
// value level-shifted and clamped once to its byte as the straight rows are; `rows` gives each
// output's channel and range.
void ImageAssembler::place_transformed(Transform transform, std::array<const TileComponentCanvas*, 3> in,
                                       std::array<StraightRows, 3> rows, const Region& clip) {
  const size_t channels = plan_.size(), w = clip.x1 - clip.x0;
  constexpr size_t kPiece = 256;
  int64_t values[3][kPiece];
  uint8_t piece[3][kPiece];
  // The order the channels take in a pixel.
  std::array<size_t, 3> order{0, 1, 2};
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rows[a].channel < rows[b].channel; });
  const uint8_t* src[3] = {piece[order[0]], piece[order[1]], piece[order[2]]};
  const size_t channel[3] = {rows[order[0]].channel, rows[order[1]].channel, rows[order[2]].channel};
  for (uint32_t y = clip.y0; y < clip.y1; ++y) {
    const size_t from = size_t{y - clip.y0} * w;
    uint8_t* dst = samples_.data() + channels * (size_t{y - yosiz_} * width_ + (clip.x0 - xosiz_));
    for (size_t x = 0; x < w; x += kPiece) {
      const size_t n = std::min(kPiece, w - x);
      inverse_transform(transform == Transform::Ict, *in[0], *in[1], *in[2], from + x, n, values[0], values[1],
                        values[2]);
      for (size_t c = 0; c < 3; ++c) {
        const int64_t offset = rows[c].offset, hi = rows[c].hi;
        for (size_t j = 0; j < n; ++j) piece[c][j] = static_cast<uint8_t>(std::clamp<int64_t>(values[c][j], -offset, hi - offset) + offset);
      }
      put_channels(dst + x * channels, channels, src, channel, 3, n);
    }
  }
}

// Writes one channel of the clipped tile, replicating sub-sampled components:
// image position X reads component column floor(X / XRsiz), kept inside the rectangle.
void ImageAssembler::place_channel(size_t channel, const Region& clip, const geometry::Rect& rect,
                                   std::span<const uint8_t> plane) {
  const size_t channels = plan_.size();
  const OutputChannel& out = plan_[channel];
  uint16_t component = 0;
  if (auto* d = std::get_if<channel::Direct>(&out)) component = d->component;
  else if (auto* p = std::get_if<channel::Palette>(&out)) component = p->component;
  const SizComponent& sc = components_[component];
  const uint32_t xr = std::max<uint32_t>(sc.xrsiz, 1), yr = std::max<uint32_t>(sc.yrsiz, 1);
  const uint32_t w = rect.width();

  std::vector<uint32_t> columns(clip.x1 - clip.x0);
  for (uint32_t x = clip.x0; x < clip.x1; ++x)
    columns[x - clip.x0] = std::clamp(x / xr, rect.x0, rect.x1 - 1) - rect.x0;
  const bool identity = xr == 1 && columns.front() == 0 && columns.back() == columns.size() - 1;

  for (uint32_t y = clip.y0; y < clip.y1; ++y) {
    const uint32_t row = std::clamp(y / yr, rect.y0, rect.y1 - 1) - rect.y0;
    const uint8_t* src = plane.data() + size_t{row} * w;
    uint8_t* dst = samples_.data() + channel + channels * (size_t{y - yosiz_} * width_ + (clip.x0 - xosiz_));
    const size_t n = columns.size();
    if (identity && channels == 1) {
      std::copy(src, src + n, dst);
    } else if (identity) {
      for (size_t i = 0; i < n; ++i) dst[i * channels] = src[i];
    } else {
      for (size_t i = 0; i < n; ++i) dst[i * channels] = src[columns[i]];
    }
  }
}

DecodedImage ImageAssembler::finish(Warnings decode_warnings) && {
  DecodedImage img;
  const size_t count = plan_.size();

  std::set<uint16_t> opacity_cn;
  for (const ChannelDefinition& d : channels_)
    if ((d.typ == 1 || d.typ == 2) && d.cn < count) opacity_cn.insert(d.cn);
  const size_t colour_channels = count - opacity_cn.size();

  if (colour_) {
    if (auto* icc = std::get_if<colour::Icc>(&*colour_); icc && !icc->profile.empty())
      img.icc_profile = std::move(icc->profile);
  }

  std::vector<uint8_t> depths;
  depths.reserve(count);
  for (const OutputChannel& ch : plan_) {
    if (auto* d = std::get_if<channel::Direct>(&ch)) depths.push_back(d->precision);
    else if (auto* p = std::get_if<channel::Palette>(&ch)) depths.push_back(p->depth);
    else depths.push_back(8);
  }

  if (!colour_) {
    switch (count) {
      case 1: img.color = color::Gray{}; break;
      case 3: img.color = color::Rgb{}; break;
      case 4: img.color = color::Cmyk{}; break;
      default:
        warnings_.push_back(JpxWarning::note(cat("raw codestream with ", count, " components has no colour interpretation")));
        img.color = color::Unknown{0};
    }
  } else if (std::holds_alternative<colour::Icc>(*colour_)) {
    img.color = color::IccProfile{saturating_cast<uint8_t>(colour_channels)};
    if (img.icc_profile)
      warnings_.push_back(JpxWarning::note(cat("colr carries a restricted ICC profile (", img.icc_profile->size(),
                                               " bytes), exported for the consumer to apply; colour reported as a "
                                               "guess from ", colour_channels, " colour channels")));
    else
      warnings_.push_back(JpxWarning::note(cat("colr declares a restricted ICC profile the scan did not carry; colour "
                                               "guessed from ", colour_channels, " colour channels")));
  } else {
    const uint32_t cs = std::get<colour::Enumerated>(*colour_).enum_cs;
    if (cs == 16) {
      img.color = color::Rgb{};
    } else if (cs == 17) {
      img.color = color::Gray{};
    } else if (cs != 18) {
      warnings_.push_back(JpxWarning::note(cat("colr enumeration ", cs, " is not converted (Table I.10 defines 16/17/18)")));
      img.color = color::Unknown{cs};
    } else if (count < 3) {
      warnings_.push_back(JpxWarning::note("colr declares sYCC but fewer than three channels exist; left unconverted"));
      img.color = color::Unknown{18};
    } else {
      const uint8_t deepest = std::max({depths[0], depths[1], depths[2]});
      if (deepest <= 8)
        warnings_.push_back(JpxWarning::note("sYCC converted to RGB per IEC 61966-2-1 Amd. 1"));
      else
        warnings_.push_back(JpxWarning::note(cat("sYCC converted to RGB per IEC 61966-2-1 Amd. 1, after the ", deepest,
                                                 "-bit source rounded to 8 bits")));
      auto to_byte = [](double v) { return static_cast<uint8_t>(std::clamp<int64_t>(round_half_away(v), 0, 255)); };
      for (size_t i = 0; i + count <= samples_.size(); i += count) {
        const double y = samples_[i], cb = samples_[i + 1] - 128.0, cr = samples_[i + 2] - 128.0;
        samples_[i] = to_byte(y + 1.4020000000000001 * cr);
        samples_[i + 1] = to_byte(y - 0.34413628620102216 * cb - 0.7141362862010221 * cr);
        samples_[i + 2] = to_byte(y + 1.772 * cb);
      }
      img.color = color::Rgb{};
    }
  }

  for (const ChannelDefinition& d : channels_) {
    if ((d.typ != 1 && d.typ != 2) || d.asoc != 0) continue;
    if (d.cn >= count) {
      warnings_.push_back(JpxWarning::note(cat("cdef opacity channel ", d.cn, " does not exist; ignored")));
      continue;
    }
    if (d.typ == 2)
      warnings_.push_back(JpxWarning::note("cdef declares premultiplied opacity (Typ 2); samples are left premultiplied"));
    img.has_opacity = true;
    img.opacity_channel = static_cast<uint8_t>(d.cn);
    break;
  }

  img.warnings = std::move(decode_warnings);
  img.warnings.insert(img.warnings.end(), std::make_move_iterator(warnings_.begin()),
                      std::make_move_iterator(warnings_.end()));
  img.samples = std::move(samples_);
  img.depths = std::move(depths);
  img.width = width_;
  img.height = height_;
  img.channel_count = static_cast<uint8_t>(count);
  return img;
}

}  // namespace quorvel::jpx
