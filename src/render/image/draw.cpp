// Drawing a decoded image through the current transform: nearest sampling,
// bilinear when /Interpolate asks for it and the image is enlarged, box
// filtering when it is shrunk (after an integer pre-reduction for strong
// reductions), then soft mask, constant alpha, clip and blend.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/memory.h"
#include "core/numeric.h"
#include "render/image/image.h"
#include "render/raster/rgb8.h"

namespace quorvel::render {

namespace {

using Px = std::array<std::uint8_t, 4>;
using raster::UNIT;

// Pixel readers by the pixel rule, one per form of Rgba.
struct ExpandedView {
  const std::uint8_t* data;
  std::size_t size;
  std::uint32_t width;

  Px at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t off = (static_cast<std::size_t>(y) * width + x) * 4;
    if (off + 4 > size) return {0, 0, 0, 0};
    return {data[off], data[off + 1], data[off + 2], data[off + 3]};
  }
  // Row y as one 32-bit word a pixel (R in the low byte), when it lies
  // wholly in the data; else null.
  const std::uint8_t* whole_row(std::uint32_t y) const {
    const std::size_t off = static_cast<std::size_t>(y) * width * 4;
    return off + std::size_t{width} * 4 <= size ? data + off : nullptr;
  }
  // f(read) with read(x) = at(x, y), straight from the row when it lies
  // wholly in the data.
  template <class F>
  void with_row(std::uint32_t y, F&& f) const {
    const std::size_t off = static_cast<std::size_t>(y) * width * 4;
    if (off + std::size_t{width} * 4 <= size) {
      const std::uint8_t* row = data + off;
      f([row](std::uint32_t x) {
        const std::uint8_t* q = row + std::size_t{x} * 4;
        return Px{q[0], q[1], q[2], q[3]};
      });
    } else {
      f([this, y](std::uint32_t x) { return at(x, y); });
    }
  }
};

// The 1 bits of each byte value: std::popcount without a processor
// instruction for it is a library call per byte.
constexpr std::array<std::uint8_t, 256> kOnes = [] {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(std::popcount(static_cast<unsigned>(i)));
  return t;
}();

// Byte k of entry v (in memory order) is bit 7 − k of v: one column a byte
// lane, the leftmost first, as a row of 1-bit samples packs them.
constexpr std::array<std::uint64_t, 256> kSpread = [] {
  std::array<std::uint64_t, 256> t{};
  for (int v = 0; v < 256; ++v) {
    for (int k = 0; k < 8; ++k) t[v] |= static_cast<std::uint64_t>((v >> (7 - k)) & 1) << (8 * k);
  }
  return t;
}();

struct PackedView {
  const Rgba::Packed* p;
  std::uint32_t mask;

  std::uint32_t index(std::uint32_t x, std::uint32_t y) const {
    const std::uint64_t bit = static_cast<std::uint64_t>(y) * p->stride * 8 + static_cast<std::uint64_t>(x) * p->bits;
    const std::uint64_t byte = bit >> 3;
    if (byte >= p->data.size()) return 0;
    const std::uint32_t shift = 8 - p->bits - static_cast<std::uint32_t>(bit & 7);
    return (p->data[byte] >> shift) & mask;
  }
  Px at(std::uint32_t x, std::uint32_t y) const {
    const std::uint32_t i = index(x, y);
    return i < p->table.size() ? p->table[i] : Px{0, 0, 0, 0};
  }
  // As ExpandedView::with_row; 8-bit indices straight from the row.
  template <class F>
  void with_row(std::uint32_t y, F&& f) const {
    const std::uint64_t off = static_cast<std::uint64_t>(y) * p->stride;
    if (p->bits == 8 && p->table.size() == 256 && off + p->stride <= p->data.size()) {
      const std::uint8_t* row = p->data.data() + off;
      const Px* table = p->table.data();
      f([row, table](std::uint32_t x) { return table[row[x]]; });
    } else {
      f([this, y](std::uint32_t x) { return at(x, y); });
    }
  }
  bool two_colour() const { return p->bits == 1 && p->table.size() == 2; }
  // The 1 bits of each column c < w over rows [y0, y1), into counts[c]
  // (which holds a multiple of 8 entries, at least w); bytes beyond the data
  // count as 0. A row adds one table word a byte, eight column counters
  // at once; the byte counters are emptied before they can wrap.
  void column_ones(std::uint32_t y0, std::uint32_t y1, std::vector<std::uint64_t>& lanes,
                   std::vector<std::uint32_t>& counts) const {
    const std::size_t bytes = lanes.size();
    std::fill(lanes.begin(), lanes.end(), 0);
    std::fill(counts.begin(), counts.end(), 0);
    const std::size_t size = p->data.size();
    const std::uint8_t* data = p->data.data();
    auto flush = [&] {
      for (std::size_t b = 0; b < bytes; ++b) {
        const std::uint64_t v = lanes[b];
        if (v == 0) continue;
        for (std::size_t k = 0; k < 8; ++k) counts[8 * b + k] += static_cast<std::uint32_t>((v >> (8 * k)) & 0xff);
        lanes[b] = 0;
      }
    };
    std::uint32_t pending = 0;
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint64_t row = static_cast<std::uint64_t>(y) * p->stride;
      const std::size_t n = row >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(bytes, size - row));
      const std::uint8_t* r = data + (row >= size ? 0 : row);
      for (std::size_t b = 0; b < n; ++b) lanes[b] += kSpread[r[b]];
      if (++pending == 255) {
        flush();
        pending = 0;
      }
    }
    flush();
  }
  // The 1 bits of columns [c0, c1) of row y; bytes beyond the data count as 0.
  std::uint32_t ones(std::uint32_t c0, std::uint32_t c1, std::uint32_t y) const {
    std::uint32_t count = 0;
    const std::uint64_t row = static_cast<std::uint64_t>(y) * p->stride;
    std::uint32_t c = c0;
    const std::size_t size = p->data.size();
    const std::uint8_t* data = p->data.data();
    while (c < c1) {
      const std::uint64_t byte = row + (c >> 3);
      const std::uint32_t lead = c & 7;
      if (lead == 0 && c1 - c >= 8 && byte < size) {
        // Whole bytes, as far as both the columns and the data go.
        const std::uint64_t whole = std::min<std::uint64_t>((c1 - c) >> 3, size - byte);
        for (std::uint64_t i = 0; i < whole; ++i) count += kOnes[data[byte + i]];
        c += static_cast<std::uint32_t>(whole * 8);
        continue;
      }
      const std::uint32_t take = std::min<std::uint32_t>(8 - lead, c1 - c);
      if (byte < size) {
        const std::uint32_t bits = (static_cast<std::uint32_t>(data[byte]) << lead) & 0xFF;
        count += kOnes[bits >> (8 - take)];
      }
      c += take;
    }
    return count;
  }
};

// Channel averages of n samples given sums, rounded half up.
inline Px average(const std::uint64_t sum[4], std::uint64_t n) {
  Px out;
  for (int c = 0; c < 4; ++c) out[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
  return out;
}

// (x + d / 2) / d for every x up to a bound, by one multiply and shift instead of a
// division: with N the bound's bit width and S = N + ceil(log2 d), M = ceil(2^S / d)
// gives floor(x M / 2^S) = floor(x / d) for all x < 2^N (Granlund and Montgomery).
class RoundedQuotient {
 public:
  RoundedQuotient(std::uint64_t d, std::uint64_t max_x) : d_(d) {
    const unsigned n = static_cast<unsigned>(std::bit_width(max_x + d / 2));
    const unsigned l = static_cast<unsigned>(std::bit_width(d - 1));
    exact_ = d > 0 && n <= 31 && n + l <= 62;
    if (exact_) {
      shift_ = n + l;
      m_ = ((std::uint64_t{1} << shift_) + d - 1) / d;
    }
  }
  std::uint8_t operator()(std::uint64_t x) const {
    const std::uint64_t r = x + d_ / 2;
    return static_cast<std::uint8_t>(exact_ ? (r * m_) >> shift_ : r / d_);
  }

 private:
  std::uint64_t d_, m_ = 0;
  unsigned shift_ = 0;
  bool exact_ = false;
};

inline Px two_colour_average(const PackedView& v, std::uint64_t ones, std::uint64_t n) {
  const Px& t0 = v.p->table[0];
  const Px& t1 = v.p->table[1];
  Px out;
  for (int c = 0; c < 4; ++c) out[c] = static_cast<std::uint8_t>((n / 2 + ones * t1[c] + (n - ones) * t0[c]) / n);
  return out;
}

// ceil(n / f) without wrapping when f is near the 32-bit limit, as factors
// from a nearly degenerate transform are.
inline std::uint32_t cells(std::uint32_t n, std::uint32_t f) {
  return static_cast<std::uint32_t>((std::uint64_t{n} + f - 1) / f);
}
// min(n, (i + 1) × f) in 64 bits, for the same reason.
inline std::uint32_t cell_end(std::uint32_t n, std::uint64_t i, std::uint32_t f) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, (i + 1) * f));
}

// Cells of fx × fy pixels averaged into an Expanded image.
template <class View>
Rgba pre_reduce(const View& view, std::uint32_t w, std::uint32_t h, std::uint32_t fx, std::uint32_t fy) {
  const std::uint32_t rw = cells(w, fx), rh = cells(h, fy);
  Rgba out;
  out.width = rw;
  out.height = rh;
  Rgba::Expanded e;
  core::reserve_large(e.rgba, static_cast<std::size_t>(rw) * rh * 4);
  e.rgba.resize(static_cast<std::size_t>(rw) * rh * 4);
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(rw) * 4);
  bool counting = false;
  if constexpr (std::is_same_v<View, PackedView>) counting = view.two_colour();
  // Every cell but those of the last column and row holds fx × fy pixels:
  // their averages by count of 1 bits, worked out once instead of four
  // divisions a cell.
  const std::uint64_t full = static_cast<std::uint64_t>(fx) * fy;
  const RoundedQuotient by_full(full, full * 255);
  std::vector<Px> by_ones;
  if constexpr (std::is_same_v<View, PackedView>) {
    if (counting && full <= 4096 && full < static_cast<std::uint64_t>(rw) * rh) {
      by_ones.resize(full + 1);
      for (std::uint64_t o = 0; o <= full; ++o) by_ones[o] = two_colour_average(view, o, full);
    }
  }
  // Counting: each column's 1 bits over a row of cells first, then the
  // columns of each cell.
  std::vector<std::uint64_t> lanes;
  std::vector<std::uint32_t> column;
  if (counting) {
    lanes.resize((std::size_t{w} + 7) / 8);
    column.resize(lanes.size() * 8);
  }
  for (std::uint32_t j = 0; j < rh; ++j) {
    std::fill(sums.begin(), sums.end(), 0);
    const std::uint32_t y0 = j * fy, y1 = cell_end(h, j, fy);
    if constexpr (std::is_same_v<View, PackedView>) {
      if (counting) {
        view.column_ones(y0, y1, lanes, column);
        for (std::uint32_t i = 0; i < rw; ++i) {
          std::uint64_t t = 0;
          for (std::uint32_t c = i * fx, e = cell_end(w, i, fx); c < e; ++c) t += column[c];
          sums[std::size_t{i} * 4] = t;
        }
      }
    }
    for (std::uint32_t y = y0; y < y1 && !counting; ++y) {
      std::uint64_t* s = sums.data();
      if constexpr (std::is_same_v<View, ExpandedView>) {
        // A row inside the data: each cell's pixels summed in registers
        // (fx × 255 fits 32 bits for any cell of 64-bit sums' sizes).
        if (const std::uint8_t* row = view.whole_row(y); row != nullptr && fx <= (1u << 24)) {
          for (std::uint32_t i = 0; i < rw; ++i, s += 4) {
            const std::uint8_t* q = row + static_cast<std::size_t>(i) * fx * 4;
            const std::uint8_t* end = row + static_cast<std::size_t>(cell_end(w, i, fx)) * 4;
            std::uint32_t r = 0, gr = 0, b = 0, a = 0;
            for (; q < end; q += 4) {
              r += q[0];
              gr += q[1];
              b += q[2];
              a += q[3];
            }
            s[0] += r;
            s[1] += gr;
            s[2] += b;
            s[3] += a;
          }
          continue;
        }
      }
      for (std::uint32_t x = 0, in_cell = 0; x < w; ++x) {
        const Px p = view.at(x, y);
        s[0] += p[0];
        s[1] += p[1];
        s[2] += p[2];
        s[3] += p[3];
        if (++in_cell == fx) {
          in_cell = 0;
          s += 4;
        }
      }
    }
    std::uint8_t* dst = e.rgba.data() + static_cast<std::size_t>(j) * rw * 4;
    for (std::uint32_t i = 0; i < rw; ++i, dst += 4) {
      const std::uint64_t n = static_cast<std::uint64_t>(cell_end(w, i, fx) - i * fx) * (y1 - y0);
      Px p;
      if constexpr (std::is_same_v<View, PackedView>) {
        if (!counting) {
          p = average(&sums[i * 4], n);
        } else if (n == full && sums[i * 4] < by_ones.size()) {
          p = by_ones[sums[i * 4]];
        } else {
          p = two_colour_average(view, sums[i * 4], n);
        }
      } else if (n == full) {
        // Whole cells go straight out: bytes stored to a local and reloaded as a word by the
        // copy below would stall the store buffer.
        for (int c = 0; c < 4; ++c) dst[c] = by_full(sums[i * 4 + c]);
        continue;
      } else {
        p = average(&sums[i * 4], n);
      }
      std::copy(p.begin(), p.end(), dst);
    }
  }
  out.pixels = std::move(e);
  return out;
}

enum class Sampling { Nearest, Bilinear, Box };

struct Geometry {
  float e, f;
  float iu_x, iu_y;  // u = iu_x (x − e) + iu_y (y − f)
  float iv_y, iv_x;  // v = iv_y (y − f) + iv_x (x − e)
  std::uint32_t x0, x1, y0, y1;
};

inline std::uint32_t to_u32(float v) { return core::saturating_cast<std::uint32_t>(v); }
inline std::uint32_t round_u32(float v) { return to_u32(std::round(v)); }

// The samples of a box along one axis: [lo, hi) every `step`.
struct BoxSpan {
  std::uint32_t lo, hi, step;
};

// The box of half-width `half` around position s on an axis of n samples,
// at most 64 samples taken.
inline BoxSpan box_span(float s, float half, std::uint32_t n) {
  const std::uint32_t lo = std::min(n - 1, round_u32(std::max(s - half, 0.0f)));
  const std::uint32_t hi = std::max(lo + 1, std::min(n, round_u32(std::max(s + half, 0.0f))));
  return {lo, hi, std::max(1u, (hi - lo + 63) / 64)};
}

// The average over a box; two-colour 1-bit rows are counted whole by bits.
template <class View>
Px box_average(const View& view, BoxSpan cols, BoxSpan rows, bool two_colour) {
  if constexpr (std::is_same_v<View, PackedView>) {
    if (two_colour && cols.hi - cols.lo <= 512) {
      std::uint64_t ones = 0, n = 0;
      for (std::uint32_t r = rows.lo; r < rows.hi; r += rows.step) {
        ones += view.ones(cols.lo, cols.hi, r);
        n += cols.hi - cols.lo;
      }
      return two_colour_average(view, ones, n);
    }
  }
  std::uint64_t sum[4] = {0, 0, 0, 0};
  std::uint64_t n = 0;
  for (std::uint32_t r = rows.lo; r < rows.hi; r += rows.step)
    for (std::uint32_t c = cols.lo; c < cols.hi; c += cols.step) {
      const Px q = view.at(c, r);
      sum[0] += q[0];
      sum[1] += q[1];
      sum[2] += q[2];
      sum[3] += q[3];
      ++n;
    }
  return average(sum, n);
}

// Box filter of half-widths (hx, hy) around (sx, sy).
template <class View>
Px box_sample(const View& view, std::uint32_t w, std::uint32_t h, float sx, float sy, float hx, float hy,
              bool two_colour) {
  return box_average(view, box_span(sx, hx, w), box_span(sy, hy, h), two_colour);
}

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

template <bool Rgb, class View>
void paint_on(Pixmap& canvas, const View& view, std::uint32_t w, std::uint32_t h, const Geometry& g,
              Sampling sampling, float hx, float hy, float k, const ImagePaint& paint_args, bool per_pixel) {
  using Form = CanvasForm<Rgb>;
  const ImageAlpha* sm = paint_args.soft_mask;
  const bool has_mask = sm && sm->width > 0 && sm->height > 0 &&
                        sm->alpha.size() >= static_cast<std::size_t>(sm->width) * sm->height;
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
      const std::uint8_t* mrow = has_mask ? sm->alpha.data() + std::size_t{mask_row(v)} * sm->width : nullptr;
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
          has_mask ? sm->alpha[static_cast<std::size_t>(mask_row(v)) * sm->width + mask_column(u)] : 0;
      put(row + x * Form::step, p, mask_byte, cov);
    }
  }
}

// An opaque canvas in the RGB form is painted as it is, each pixel by the
// RGBA rule with its alpha of 255.
template <class View>
void paint(Pixmap& canvas, const View& view, std::uint32_t w, std::uint32_t h, const Geometry& g, Sampling sampling,
           float hx, float hy, float k, const ImagePaint& paint_args, bool per_pixel) {
  if (canvas.rgb) {
    paint_on<true>(canvas, view, w, h, g, sampling, hx, hy, k, paint_args, per_pixel);
  } else {
    paint_on<false>(canvas, view, w, h, g, sampling, hx, hy, k, paint_args, per_pixel);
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

// How an image of w × h pixels is sampled: pre-reduced by (fx, fy) when
// either is above 1, then by `sampling` with half-widths (hx, hy).
struct Choice {
  std::uint32_t fx = 1, fy = 1;
  Sampling sampling = Sampling::Nearest;
  float hx = 0.0f, hy = 0.0f;
};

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

template <class View>
void sample_and_paint(Pixmap& canvas, const Rgba& image, const View& view, const Geometry& g, float rx, float ry,
                      float k, const ImagePaint& paint_args, bool interpolate, bool per_pixel) {
  const std::uint32_t w = image.width, h = image.height;
  const Choice ch = choose(w, h, g, rx, ry, interpolate);
  if (ch.fx > 1 || ch.fy > 1) {
    const Rgba small = pre_reduce(view, w, h, ch.fx, ch.fy);
    const auto& e = std::get<Rgba::Expanded>(small.pixels);
    paint(canvas, ExpandedView{e.rgba.data(), e.rgba.size(), small.width}, small.width, small.height, g, ch.sampling,
          ch.hx, ch.hy, k, paint_args, per_pixel);
    return;
  }
  paint(canvas, view, w, h, g, ch.sampling, ch.hx, ch.hy, k, paint_args, per_pixel);
}

// Where an image of w × h pixels lands: the canvas box and the inverse
// transform, the constant alpha and the scale ratios; none when nothing
// is painted.
struct Setup {
  Geometry g;
  float k;
  float rx, ry;
};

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

bool unmatting(const ImageAlpha* sm, std::uint32_t w, std::uint32_t h) {
  return sm && sm->matte && sm->width == w && sm->height == h &&
         sm->alpha.size() >= static_cast<std::size_t>(sm->width) * sm->height;
}

void draw_image(Pixmap& canvas, const Rgba& source, const ImagePaint& paint_args, bool interpolate, bool per_pixel) {
  const std::optional<Setup> s = setup_for(canvas, source.width, source.height, paint_args);
  if (!s) return;

  std::optional<Rgba> unmatted;
  if (unmatting(paint_args.soft_mask, source.width, source.height)) unmatted = unmatte(source, *paint_args.soft_mask);
  const Rgba& image = unmatted ? *unmatted : source;

  if (const auto* ex = std::get_if<Rgba::Expanded>(&image.pixels)) {
    sample_and_paint(canvas, image, ExpandedView{ex->rgba.data(), ex->rgba.size(), image.width}, s->g, s->rx, s->ry,
                     s->k, paint_args, interpolate, per_pixel);
  } else {
    const auto& p = std::get<Rgba::Packed>(image.pixels);
    sample_and_paint(canvas, image, PackedView{&p, (1u << p.bits) - 1}, s->g, s->rx, s->ry, s->k, paint_args,
                     interpolate, per_pixel);
  }
}

// How an image of w × h pixels is drawn when the drawing pre-reduces it; none when it is
// drawn some other way, or when unmatting needs it whole.
struct Reduction {
  Setup setup;
  Choice choice;
};
std::optional<Reduction> reduction_for(const Pixmap& canvas, std::uint32_t w, std::uint32_t h,
                                       const ImagePaint& paint_args, bool interpolate) {
  if (unmatting(paint_args.soft_mask, w, h)) return std::nullopt;
  const std::optional<Setup> s = setup_for(canvas, w, h, paint_args);
  if (!s) return std::nullopt;
  const Choice ch = choose(w, h, s->g, s->rx, s->ry, interpolate);
  if (ch.fx <= 1 && ch.fy <= 1) return std::nullopt;
  return Reduction{*s, ch};
}

// The pre-reduced image painted as sample_and_paint paints it.
void paint_reduced(Pixmap& canvas, const Rgba& small, const Reduction& r, const ImagePaint& paint_args) {
  const auto& e = std::get<Rgba::Expanded>(small.pixels);
  paint(canvas, ExpandedView{e.rgba.data(), e.rgba.size(), small.width}, small.width, small.height, r.setup.g,
        r.choice.sampling, r.choice.hx, r.choice.hy, r.setup.k, paint_args, false);
}

// A DCT image that the drawing pre-reduces, decoded and reduced band by
// band, so that its full-size pixels never exist; none when it is drawn
// some other way (the caller then decodes it whole).
std::optional<DrawOutcome> draw_dct_reduced(Pixmap& canvas, const ImageMeta& meta, const core::Bytes& data,
                                            const ImagePaint& paint_args) {
  const auto size = jpeg_frame_size(meta, data.span());
  if (!size) return std::nullopt;
  const auto [w, h] = *size;
  std::optional<Reduction> r = reduction_for(canvas, w, h, paint_args, meta.interpolate);
  if (!r) return std::nullopt;
  // A reduction by at least twice 2, 4 or 8 both ways starts in libjpeg's
  // reduced inverse DCT, which nears each block's average at a fraction of
  // the cost; the rest, at least halving again so that what the reduced
  // transform leaves of finer detail is averaged too, is reduced as the
  // image of that size would be.
  std::uint32_t scale = 1;
  for (const std::uint32_t s : {8u, 4u, 2u}) {
    if (!paint_args.exact && r->choice.fx >= 2 * s && r->choice.fy >= 2 * s) {
      scale = s;
      break;
    }
  }
  if (scale > 1) {
    const std::uint32_t ws = jpeg_scaled(w, scale), hs = jpeg_scaled(h, scale);
    const std::optional<Setup> s = setup_for(canvas, ws, hs, paint_args);
    if (!s) return std::nullopt;
    r = Reduction{*s, choose(ws, hs, s->g, s->rx, s->ry, meta.interpolate)};
  }
  const std::optional<Rgba> small = decode_jpeg_reduced(meta, data.span(), r->choice.fx, r->choice.fy, scale);
  if (!small) return DrawOutcome{DrawOutcome::Undecodable{}};
  paint_reduced(canvas, *small, *r, paint_args);
  if (small->truncated) return DrawOutcome{DrawOutcome::Truncated{}};
  return DrawOutcome{DrawOutcome::Drawn{}};
}

// JPEG 2000 colour samples that pass through to RGB and that the drawing pre-reduces go
// straight from their rows into the reduction, without their RGBA expansion; false when they
// are drawn some other way.
bool draw_rgb_reduced(Pixmap& canvas, const JpxSamples& s, const ImagePaint& paint_args, bool interpolate) {
  if (!s.alpha.empty() || !rgb_samples_pass_through(s.space, std::nullopt)) return false;
  const std::optional<Reduction> r = reduction_for(canvas, s.width, s.height, paint_args, interpolate);
  if (!r) return false;
  const std::size_t stride = std::size_t{s.width} * 3;
  if (s.colour.size() < stride * s.height) return false;
  RowReducer reducer(s.width, s.height, r->choice.fx, r->choice.fy);
  for (std::uint32_t y = 0; y < s.height; ++y) reducer.add_rgb_row(s.colour.data() + y * stride);
  paint_reduced(canvas, std::move(reducer).finish(), *r, paint_args);
  return true;
}

}  // namespace

RowReducer::RowReducer(std::uint32_t width, std::uint32_t height, std::uint32_t fx, std::uint32_t fy)
    : width_(width), height_(height), fx_(std::max(1u, fx)), fy_(std::max(1u, fy)) {
  rw_ = cells(width_, fx_);
  rh_ = cells(height_, fy_);
  sums_.assign(std::size_t{rw_} * 3, 0);
  columns_.assign(std::size_t{width_} * 3, 0);
  out_.resize(std::size_t{rw_} * rh_ * 4);
}

void RowReducer::add_rgb_row(const std::uint8_t* rgb) {
  if (rows_ >= height_) return;
  typedef std::uint8_t B __attribute__((vector_size(16)));
  typedef std::uint16_t W __attribute__((vector_size(32)));
  std::uint16_t* c = columns_.data();
  const std::size_t n = std::size_t{width_} * 3;
  std::size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    B b;
    W w;
    std::memcpy(&b, rgb + k, sizeof b);
    std::memcpy(&w, c + k, sizeof w);
    w += __builtin_convertvector(b, W);
    std::memcpy(c + k, &w, sizeof w);
  }
  for (; k < n; ++k) c[k] = static_cast<std::uint16_t>(c[k] + rgb[k]);
  if (++column_rows_ == 257) fold_columns();
  if (++rows_ % fy_ == 0 || rows_ == height_) end_cell_row();
}

void RowReducer::fold_columns() {
  if (column_rows_ == 0) return;
  std::uint64_t* s = sums_.data();
  const std::uint16_t* c = columns_.data();
  // Cells of two columns, the usual halving, summed without a loop of their own.
  const std::uint32_t pairs = fx_ == 2 ? width_ / 2 : 0;
  for (std::uint32_t i = 0; i < pairs; ++i, s += 3) {
    const std::uint16_t* q = c + std::size_t{6} * i;
    s[0] += std::uint32_t{q[0]} + q[3];
    s[1] += std::uint32_t{q[1]} + q[4];
    s[2] += std::uint32_t{q[2]} + q[5];
  }
  for (std::uint32_t i = pairs; i < rw_; ++i, s += 3) {
    const std::uint32_t x0 = i * fx_, x1 = cell_end(width_, i, fx_);
    std::uint64_t r = 0, g = 0, b = 0;
    for (const std::uint16_t* q = c + std::size_t{3} * x0, *end = c + std::size_t{3} * x1; q < end; q += 3) {
      r += q[0];
      g += q[1];
      b += q[2];
    }
    s[0] += r;
    s[1] += g;
    s[2] += b;
  }
  clear_columns();
}

void RowReducer::clear_columns() {
  std::fill(columns_.begin(), columns_.end(), 0);
  column_rows_ = 0;
}

void RowReducer::add_white_rows(std::uint32_t count) {
  for (; count > 0 && rows_ < height_; --count) {
    std::uint64_t* s = sums_.data();
    for (std::uint32_t i = 0; i < rw_; ++i, s += 3) {
      const std::uint64_t white = std::uint64_t{255} * (cell_end(width_, i, fx_) - i * fx_);
      s[0] += white;
      s[1] += white;
      s[2] += white;
    }
    if (++rows_ % fy_ == 0 || rows_ == height_) end_cell_row();
  }
}

void RowReducer::end_cell_row() {
  const std::uint32_t j = (rows_ - 1) / fy_;
  const std::uint64_t rows = rows_ - std::uint64_t{j} * fy_;
  std::uint8_t* dst = out_.data() + std::size_t{j} * rw_ * 4;
  if (fx_ == 2 && rows == 2 && column_rows_ == 2) {
    // The usual halving with both rows still in the column sums (so the cell sums are zero):
    // each cell the rounded mean of its four samples, or of two in a last odd column, as the
    // general path gives, without the fold.
    const std::uint16_t* q = columns_.data();
    const std::uint32_t pairs = width_ / 2;
    for (std::uint32_t i = 0; i < pairs; ++i, dst += 4, q += 6) {
      dst[0] = static_cast<std::uint8_t>((q[0] + q[3] + 2) >> 2);
      dst[1] = static_cast<std::uint8_t>((q[1] + q[4] + 2) >> 2);
      dst[2] = static_cast<std::uint8_t>((q[2] + q[5] + 2) >> 2);
      dst[3] = 255;
    }
    if (rw_ > pairs) {
      for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>((q[c] + 1) >> 1);
      dst[3] = 255;
    }
    clear_columns();
    return;
  }
  fold_columns();
  const std::uint64_t full = std::uint64_t{fx_} * rows;
  const RoundedQuotient by_full(full, full * 255);
  const std::uint64_t* s = sums_.data();
  // Only the last cell of a row can hold fewer than fx columns.
  const std::uint32_t whole = width_ / fx_;
  for (std::uint32_t i = 0; i < whole; ++i, dst += 4, s += 3) {
    dst[0] = by_full(s[0]);
    dst[1] = by_full(s[1]);
    dst[2] = by_full(s[2]);
    dst[3] = 255;
  }
  for (std::uint32_t i = whole; i < rw_; ++i, dst += 4, s += 3) {
    const std::uint64_t n = std::uint64_t{cell_end(width_, i, fx_) - i * fx_} * rows;
    for (int c = 0; c < 3; ++c) dst[c] = n == full ? by_full(s[c]) : static_cast<std::uint8_t>((s[c] + n / 2) / n);
    dst[3] = 255;
  }
  std::fill(sums_.begin(), sums_.end(), 0);
}

Rgba RowReducer::finish() && {
  add_white_rows(height_ - rows_);
  Rgba out;
  out.width = rw_;
  out.height = rh_;
  out.pixels = Rgba::Expanded{std::move(out_)};
  return out;
}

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

DrawOutcome draw(Pixmap& canvas, const ImageMeta& meta, const core::Bytes& data, const ImagePaint& paint_args) {
  if (meta.color_space && meta.color_space->get<ColorSpace::SeparationNone>()) return {DrawOutcome::Drawn{}};
  if (meta.jpx) {
    std::vector<std::string> warnings;
    if (meta.image_mask) {
      JpxOutcome r = decode_jpx(meta, data.span(), &paint_args.stencil_color);
      if (auto* text = std::get_if<std::string>(&r)) return {DrawOutcome::Failed{std::move(*text)}};
      auto& ok = std::get<JpxRgba>(r);
      draw_rgba(canvas, ok.image, paint_args, meta.interpolate);
      warnings = std::move(ok.warnings);
    } else {
      JpxSamplesOutcome r = decode_jpx_samples(meta, data.span());
      if (auto* text = std::get_if<std::string>(&r)) return {DrawOutcome::Failed{std::move(*text)}};
      auto& samples = std::get<JpxSamples>(r);
      if (draw_rgb_reduced(canvas, samples, paint_args, meta.interpolate)) {
        warnings = std::move(samples.warnings);
      } else {
        JpxRgba ok = jpx_expand(std::move(samples));
        draw_rgba(canvas, ok.image, paint_args, meta.interpolate);
        warnings = std::move(ok.warnings);
      }
    }
    if (!warnings.empty()) return {DrawOutcome::Warnings{std::move(warnings)}};
    return {DrawOutcome::Drawn{}};
  }
  if (meta.dct) {
    if (auto done = draw_dct_reduced(canvas, meta, data, paint_args)) return std::move(*done);
  }
  std::optional<Rgba> image = decode_rgba(meta, data, paint_args.stencil_color);
  if (!image) return {DrawOutcome::Undecodable{}};
  draw_rgba(canvas, *image, paint_args, meta.interpolate);
  if (image->truncated) return {DrawOutcome::Truncated{}};
  return {DrawOutcome::Drawn{}};
}

}  // namespace quorvel::render
