// The pre-reductions of drawing: of a decoded image, and of opaque rows as
// they arrive (RowReducer).
#include "render/image/reduce.h"

#include <cstring>

#include "core/memory.h"

namespace quorvel::render {

namespace image_detail {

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

template Rgba pre_reduce(const ExpandedView&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
template Rgba pre_reduce(const PackedView&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);

}  // namespace image_detail

using namespace image_detail;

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

}  // namespace quorvel::render
