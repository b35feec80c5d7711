// The averaging behind drawing a shrunk image: pixel readers over both forms
// of Rgba, the integer pre-reduction into cells of fx × fy pixels and the
// box filter around one sample position.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/numeric.h"
#include "render/image/image.h"

namespace quorvel::render::image_detail {

using Px = std::array<std::uint8_t, 4>;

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
inline constexpr std::array<std::uint8_t, 256> kOnes = [] {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(std::popcount(static_cast<unsigned>(i)));
  return t;
}();

// Byte k of entry v (in memory order) is bit 7 − k of v: one column a byte
// lane, the leftmost first, as a row of 1-bit samples packs them.
inline constexpr std::array<std::uint64_t, 256> kSpread = [] {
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

// Cells of fx × fy pixels averaged into an Expanded image (for either view).
template <class View>
Rgba pre_reduce(const View& view, std::uint32_t w, std::uint32_t h, std::uint32_t fx, std::uint32_t fy);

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

}  // namespace quorvel::render::image_detail
