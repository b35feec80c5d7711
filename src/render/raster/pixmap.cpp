/*
 * Allocates canvases and fills their rows, at once or on first touch. A lazily written canvas
 * flags its rows in unwritten, and writing a row fills it with blank and clears its flag. A canvas
 * in RGB form keeps its pixels in the caller's memory until promote() spreads the written rows
 * into data as RGBA; flagged rows stay flagged through that change.
 */
#include "render/raster/pixmap.h"

#include <cstring>
#include <stdexcept>

#include "core/cpu.h"
#include "core/numeric.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace quorvel::render {

namespace {

// One row of RGB pixels to RGBA with alpha 255.
void spread_rgb(std::uint8_t* d, const std::uint8_t* s, std::size_t w) {
  for (std::size_t x = 0; x < w; ++x) {
    d[4 * x] = s[3 * x];
    d[4 * x + 1] = s[3 * x + 1];
    d[4 * x + 2] = s[3 * x + 2];
    d[4 * x + 3] = 255;
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Four pixels a step by one byte shuffle; each step loads sixteen bytes, so
// the last five pixels or fewer go one at a time.
[[gnu::target(QUORVEL_TARGET_SSSE3)]] void spread_rgb4(std::uint8_t* d, const std::uint8_t* s, std::size_t w) {
  // An index of -1 makes the shuffle write zero, leaving the fourth byte of each pixel for the OR
  // to set to 255.
  const __m128i order = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
  std::size_t x = 0;
  // A load covers 16 bytes from 3 * x, so six pixels (18 bytes) must remain although four are
  // used; five would give only 15. For w = 10 the steps start at 0 and 4, and two pixels are left
  // over.
  for (; x + 6 <= w; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), _mm_or_si128(_mm_shuffle_epi8(v, order), alpha));
  }
  spread_rgb(d + 4 * x, s + 3 * x, w - x);
}
#endif

using SpreadRow = void (*)(std::uint8_t*, const std::uint8_t*, std::size_t);

SpreadRow spread_rgb_row() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (core::chosen_isa() >= core::Isa::Ssse3) return spread_rgb4;
#endif
  return spread_rgb;
}

}  // namespace

void rgb_to_rgba(std::uint8_t* rgba, const std::uint8_t* rgb, std::size_t pixels) {
  spread_rgb_row()(rgba, rgb, pixels);
}

Pixmap::Pixmap(std::uint32_t w, std::uint32_t h, std::uint8_t fill) : Pixmap(w, h, fill, {}) {}

Pixmap::Pixmap(std::uint32_t w, std::uint32_t h, std::uint8_t fill, std::vector<std::uint8_t>&& storage)
    : data(std::move(storage)), width(w), height(h) {
  auto pixels = core::checked_mul<std::size_t>(w, h);
  auto bytes = pixels ? core::checked_mul<std::size_t>(*pixels, 4) : std::nullopt;
  if (!bytes) throw std::length_error("canvas size overflows");
  // Reuses the storage's memory when its capacity is enough, and overwrites every byte either way.
  data.assign(*bytes, fill);
}

Pixmap Pixmap::with_unwritten_rows(std::uint32_t w, std::uint32_t h, std::uint8_t fill,
                                   std::vector<std::uint8_t>&& storage) {
  auto pixels = core::checked_mul<std::size_t>(w, h);
  auto bytes = pixels ? core::checked_mul<std::size_t>(*pixels, 4) : std::nullopt;
  if (!bytes) throw std::length_error("canvas size overflows");
  Pixmap p;
  p.width = w;
  p.height = h;
  p.blank = fill;
  p.data = std::move(storage);
  // Growing past the capacity would copy the old bytes first: none count.
  if (p.data.capacity() < *bytes) p.data.clear();
  p.data.resize(*bytes);
  if (w != 0) p.unwritten.assign(h, 1);
  return p;
}

Pixmap Pixmap::rgb_in(std::uint32_t w, std::uint32_t h, std::uint8_t* rgb, std::vector<std::uint8_t>&& storage) {
  auto pixels = core::checked_mul<std::size_t>(w, h);
  // The product with 4 is checked though RGB takes 3 bytes a pixel, because promote() later
  // computes 4 * w * height unchecked.
  if (!pixels || !core::checked_mul<std::size_t>(*pixels, 4)) throw std::length_error("canvas size overflows");
  Pixmap p;
  p.width = w;
  p.height = h;
  p.blank = 255;
  p.data = std::move(storage);
  p.rgb = rgb;
  if (w != 0) p.unwritten.assign(h, 1);
  return p;
}

void Pixmap::promote() {
  if (!rgb) return;
  const std::size_t w = width;
  const std::size_t bytes = 4 * w * height;
  // Stale bytes of kept memory are fine: every row is written or marked.
  if (data.size() != bytes) {
    if (data.capacity() < bytes) data.clear();
    data.resize(bytes);
  }
  const std::uint8_t* src = rgb;
  rgb = nullptr;
  for (std::uint32_t r = 0; r < height; ++r) {
    // A flagged row has no pixels to copy yet; its flag survives, so write_row() fills it with
    // blank on first RGBA access.
    if (!unwritten.empty() && unwritten[r] != 0) continue;
    rgb_to_rgba(data.data() + 4 * w * r, src + 3 * w * r, w);
  }
}

void Pixmap::write_rgb_row(std::uint32_t y) {
  std::memset(rgb + 3 * (static_cast<std::size_t>(y - top) * width), blank, 3 * std::size_t{width});
  unwritten[y - top] = 0;
}

void Pixmap::write_row(std::uint32_t y) {
  // One memset serves because blank is the value of all four samples, alpha included.
  std::memset(data.data() + 4 * (static_cast<std::size_t>(y - top) * width), blank, 4 * std::size_t{width});
  unwritten[y - top] = 0;
}

void Pixmap::write_all_rows() {
  // Promotion comes first because write_row() fills data, which in RGB form need not have the
  // canvas's size.
  promote();
  if (unwritten.empty()) return;
  for (std::uint32_t r = 0; r < height; ++r) {
    if (unwritten[r] != 0) write_row(top + r);
  }
  unwritten.clear();
}

}  // namespace quorvel::render
