/*
 * Implements the two bi-level images of the decoders, one holding a byte per pixel and the other
 * eight pixels per byte, and the text of the error they fail with. Both refuse an oversized image
 * before allocating it, and both clip a composition to the destination before touching a row.
 * Decoded regions are composed onto the packed page, which packs byte-per-pixel sources a row at a
 * time, while window() turns part of the page back into bytes. The word-wide and packing steps
 * rely on pixel bytes being exactly 0 or 1, and the packed form on its padding bits staying 0.
 */
#include "core/filters/jbig2/bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/numeric.h"

namespace quorvel::core::filters::jbig2 {

std::string Jbig2Error::display() const {
  struct Visitor {
    std::string operator()(const jerr::Truncated&) const { return "JBIG2 stream truncated"; }
    std::string operator()(const jerr::Malformed& e) const { return "malformed JBIG2 stream: " + std::string(e.what); }
    std::string operator()(const jerr::Unsupported& e) const {
      return "unsupported JBIG2 feature: " + std::string(e.what);
    }
    std::string operator()(const jerr::TooLarge& e) const {
      return "JBIG2 bitmap too large: " + std::to_string(e.width) + " x " + std::to_string(e.height);
    }
    std::string operator()(const jerr::WorkLimit&) const { return "JBIG2 stream exceeds the decoding work limit"; }
  };
  // The visitor needs an overload for each alternative, so a new error kind without one fails to
  // compile. Jbig2Error's equality and to_error() both use this text.
  return std::visit(Visitor{}, v_);
}

Jbig2Result<Bitmap> Bitmap::filled(uint32_t width, uint32_t height, uint8_t value) {
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and slip under the limit.
  const uint64_t count = static_cast<uint64_t>(width) * height;
  if (count > kMaxPixels) return jbig2_fail(jerr::TooLarge{width, height});
  Bitmap b;
  b.width_ = width;
  b.height_ = height;
  // Any nonzero value is stored as 1, since combining and packing look at the low bit of a byte.
  b.pixels_.assign(static_cast<size_t>(count), value ? 1 : 0);
  return b;
}

namespace {

// Pixels are bytes of 0 or 1, so eight of them combine as one 64-bit word.
template <class Op>
void combine_rows(Bitmap& dst, const Bitmap& src, int64_t x0, int64_t x1, int64_t y0, int64_t y1, int64_t x,
                  int64_t y, Op op) {
  const size_t n = static_cast<size_t>(x1 - x0);
  for (int64_t dy = y0; dy < y1; ++dy) {
    uint8_t* d = dst.row(static_cast<uint32_t>(dy)) + x0;
    const uint8_t* s = src.row(static_cast<uint32_t>(dy - y)) + (x0 - x);
    size_t i = 0;
    // memcpy allows unaligned rows. Byte order is irrelevant here because the operators act on
    // each bit separately and the word is stored as it was loaded.
    for (; i + 8 <= n; i += 8) {
      uint64_t a, b;
      std::memcpy(&a, d + i, 8);
      std::memcpy(&b, s + i, 8);
      a = op(a, b);
      std::memcpy(d + i, &a, 8);
    }
    // The cast keeps only the low byte, so Xnor's constant works here too: for 1 and 1, (1 ^ 1) ^
    // kOnes has low byte 1.
    for (; i < n; ++i) d[i] = static_cast<uint8_t>(op(uint64_t{d[i]}, uint64_t{s[i]}));
  }
}

// Flipping only the low bit of each byte keeps Xnor results at 0 or 1, where a plain ~ would give
// 0xFE or 0xFF.
constexpr uint64_t kOnes = 0x0101010101010101ull;

}  // namespace

void Bitmap::combine(Bitmap& dst, const Bitmap& src, int32_t x, int32_t y, CombineOp op) {
  // The clipped span in 64 bits, so offset plus size cannot overflow. With x = -3, a source 10
  // wide and a destination 5 wide, x0 = 0 and x1 = 5, and copying starts at source column x0 - x =
  // 3.
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{x} + src.width_, dst.width_);
  const int64_t y0 = std::max<int64_t>(y, 0);
  const int64_t y1 = std::min<int64_t>(int64_t{y} + src.height_, dst.height_);
  if (x0 >= x1 || y0 >= y1) return;
  switch (op) {
    case CombineOp::Or:
      combine_rows(dst, src, x0, x1, y0, y1, x, y, [](uint64_t d, uint64_t s) { return d | s; });
      break;
    case CombineOp::And:
      combine_rows(dst, src, x0, x1, y0, y1, x, y, [](uint64_t d, uint64_t s) { return d & s; });
      break;
    case CombineOp::Xor:
      combine_rows(dst, src, x0, x1, y0, y1, x, y, [](uint64_t d, uint64_t s) { return d ^ s; });
      break;
    case CombineOp::Xnor:
      combine_rows(dst, src, x0, x1, y0, y1, x, y, [](uint64_t d, uint64_t s) { return (d ^ s) ^ kOnes; });
      break;
    case CombineOp::Replace: {
      const size_t n = static_cast<size_t>(x1 - x0);
      for (int64_t dy = y0; dy < y1; ++dy) {
        std::memcpy(dst.row(static_cast<uint32_t>(dy)) + x0, src.row(static_cast<uint32_t>(dy - y)) + (x0 - x), n);
      }
      break;
    }
  }
}

ByteVec Bitmap::pack_rows(const Bitmap& bitmap) {
  if (bitmap.empty()) return {};
  const size_t stride = (static_cast<size_t>(bitmap.width_) + 7) / 8;
  ByteVec out(stride * bitmap.height_, 0);
  const size_t full = bitmap.width_ / 8;
  for (uint32_t y = 0; y < bitmap.height_; ++y) {
    const uint8_t* s = bitmap.row(y);
    uint8_t* d = out.data() + stride * y;
    for (size_t i = 0; i < full; ++i, s += 8) {
      // Eight 0/1 bytes to one byte, the first pixel highest: the multiply
      // gathers byte k's bit into bit 63 - k (no two products collide).
      uint64_t w;
      std::memcpy(&w, s, 8);
      if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
      // A lone first pixel gives w = 1 and a top byte of 0x80; a lone eighth pixel gives 0x01.
      d[i] = static_cast<uint8_t>(((w & kOnes) * 0x8040201008040201ull) >> 56);
    }
    uint8_t last = 0;
    for (uint32_t x = static_cast<uint32_t>(full * 8); x < bitmap.width_; ++x, ++s) {
      last |= static_cast<uint8_t>(*s << (7 - (x & 7)));
    }
    // When width is a multiple of 8 there is no partial byte, and this store would hit the next
    // row or run past the end.
    if (full < stride) d[full] = last;
  }
  return out;
}

Jbig2Result<PackedBitmap> PackedBitmap::filled(uint32_t width, uint32_t height, uint8_t value) {
  const uint64_t count = static_cast<uint64_t>(width) * height;
  if (count > Bitmap::kMaxPixels) return jbig2_fail(jerr::TooLarge{width, height});
  PackedBitmap b;
  b.width_ = width;
  b.height_ = height;
  // An empty page keeps its dimensions but has stride 0 and no rows.
  if (count == 0) return b;
  b.stride_ = (static_cast<size_t>(width) + 7) / 8;
  b.rows_.assign(b.stride_ * height, value ? 0xFF : 0x00);
  if (value && (width & 7) != 0) {
    // For width 10 the tail is 0xC0: two pixels set and six padding bits clear. Equality compares
    // whole bytes, so stray padding would make equal pages differ.
    const auto tail = static_cast<uint8_t>(0xFF << (8 - (width & 7)));
    for (uint32_t y = 0; y < height; ++y) b.rows_[b.stride_ * y + b.stride_ - 1] = tail;
  }
  return b;
}

namespace {

// One destination row: bits [x0, x1) take op(dst, src), src bit x0 - x
// lining up with dst bit x0. src holds src_stride bytes; bits of it outside
// the span read as 0 (they only ever meet masked-out destination bits).
template <class Op>
void combine_packed_row(uint8_t* d, const uint8_t* s, size_t src_stride, int64_t x0, int64_t x1, int64_t x, Op op) {
  auto get = [&](int64_t i) -> uint32_t { return i >= 0 && i < static_cast<int64_t>(src_stride) ? s[i] : 0; };
  // The eight source bits that fall on destination byte b, checked.
  auto fetch = [&](int64_t b) -> uint8_t {
    const int64_t sb = b * 8 - x;
    // Division rounded down, since C++ rounds toward zero. With x = 3 and b = 0, sb = -3 gives i =
    // -1 and sh = 5, so the result is s[0] >> 3.
    const int64_t i = sb >= 0 ? sb / 8 : -((-sb + 7) / 8);
    const int sh = static_cast<int>(sb - i * 8);
    return static_cast<uint8_t>((((get(i) << 8) | get(i + 1)) << sh) >> 8);
  };
  auto put = [&](int64_t b, uint8_t mask) {
    // Bits outside the mask keep their old value, which matters for Xnor and Replace, as these
    // would change them even against zero source bits.
    const uint8_t v = op(d[b], fetch(b));
    d[b] = static_cast<uint8_t>((d[b] & ~mask) | (v & mask));
  };
  const int64_t first = x0 >> 3, last = (x1 - 1) >> 3;
  // For x0 = 3 and x1 = 13, head is 0x1F in byte 0 and tail is 0xF8 in byte 1.
  const auto head = static_cast<uint8_t>(0xFF >> (x0 & 7));
  const auto tail = static_cast<uint8_t>(0xFF << (7 - ((x1 - 1) & 7)));
  // A span within one byte needs both masks at once: bits 2 to 4 give 0x3F & 0xF8 = 0x38.
  if (first == last) {
    put(first, head & tail);
    return;
  }
  put(first, head);
  // Interior bytes take whole source bytes (aligned) or two neighbours,
  // both inside the row: their bits lie in [x0 - x, x1 - x).
  if (last > first + 1) {
    // Not negative, because (first + 1) * 8 > x0 >= x, so plain division and masking suffice here.
    const int64_t sb = (first + 1) * 8 - x;
    const uint8_t* from = s + sb / 8;
    const int sh = static_cast<int>(sb & 7);
    uint8_t* to = d + first + 1;
    const size_t n = static_cast<size_t>(last - first - 1);
    if (sh == 0) {
      for (size_t i = 0; i < n; ++i) to[i] = op(to[i], from[i]);
    } else {
      for (size_t i = 0; i < n; ++i)
        to[i] = op(to[i], static_cast<uint8_t>((from[i] << sh) | (from[i + 1] >> (8 - sh))));
    }
  }
  put(last, tail);
}

template <class Row>
void combine_packed_rows(uint8_t* rows, size_t stride, uint32_t width, uint32_t height, size_t src_stride,
                         uint32_t src_width, uint32_t src_height, int32_t x, int32_t y, CombineOp op, Row src_row) {
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{x} + src_width, width);
  const int64_t y0 = std::max<int64_t>(y, 0);
  const int64_t y1 = std::min<int64_t>(int64_t{y} + src_height, height);
  // An empty page or source also leaves here, before its row pointers are used.
  if (x0 >= x1 || y0 >= y1) return;
  // The operator is chosen once per call, not per byte. src_row is called once for each
  // destination row, and its pointer need only last until the next call.
  auto each = [&](auto f) {
    for (int64_t dy = y0; dy < y1; ++dy)
      combine_packed_row(rows + stride * static_cast<size_t>(dy), src_row(static_cast<uint32_t>(dy - y)), src_stride,
                         x0, x1, x, f);
  };
  switch (op) {
    case CombineOp::Or: each([](uint8_t a, uint8_t b) -> uint8_t { return a | b; }); break;
    case CombineOp::And: each([](uint8_t a, uint8_t b) -> uint8_t { return a & b; }); break;
    case CombineOp::Xor: each([](uint8_t a, uint8_t b) -> uint8_t { return a ^ b; }); break;
    // The inversion also sets bits beyond the span, but the masks in combine_packed_row discard
    // them, so page padding stays 0.
    case CombineOp::Xnor: each([](uint8_t a, uint8_t b) -> uint8_t { return static_cast<uint8_t>(~(a ^ b)); }); break;
    case CombineOp::Replace: each([](uint8_t, uint8_t b) -> uint8_t { return b; }); break;
  }
}

// Eight 0/1 bytes to one byte, the first pixel highest: the multiply
// gathers byte k's bit into bit 63 - k (no two products collide).
inline uint8_t pack8(const uint8_t* s) {
  uint64_t w;
  std::memcpy(&w, s, 8);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return static_cast<uint8_t>(((w & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
}

void pack_row(const uint8_t* s, uint32_t width, uint8_t* d) {
  const size_t full = width / 8;
  for (size_t i = 0; i < full; ++i, s += 8) d[i] = pack8(s);
  uint8_t last = 0;
  for (uint32_t x = static_cast<uint32_t>(full * 8); x < width; ++x, ++s) {
    last |= static_cast<uint8_t>(*s << (7 - (x & 7)));
  }
  // Together with the loop this assigns every byte of the packed row, so a reused buffer carries
  // nothing over from the row before.
  if ((width & 7) != 0) d[full] = last;
}

}  // namespace

void PackedBitmap::combine_packed(const uint8_t* src, size_t src_stride, uint32_t src_width, uint32_t src_height,
                                  int32_t x, int32_t y, CombineOp op) {
  combine_packed_rows(rows_.data(), stride_, width_, height_, src_stride, src_width, src_height, x, y, op,
                      [&](uint32_t r) { return src + src_stride * r; });
}

void PackedBitmap::combine(const Bitmap& src, int32_t x, int32_t y, CombineOp op) {
  // Each source row is packed once, into one row of scratch, as it is needed.
  const size_t src_stride = (static_cast<size_t>(src.width()) + 7) / 8;
  ByteVec scratch(src_stride);
  combine_packed_rows(rows_.data(), stride_, width_, height_, src_stride, src.width(), src.height(), x, y, op,
                      [&](uint32_t r) {
                        // Every call returns the same buffer, which works because one row is fully
                        // combined before the next is requested.
                        pack_row(src.row(r), src.width(), scratch.data());
                        return static_cast<const uint8_t*>(scratch.data());
                      });
}

Jbig2Result<Bitmap> PackedBitmap::window(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const {
  auto out = Bitmap::filled(w, h, 0);
  if (!out) return out;
  // Summed in 64 bits to avoid wrapping. On a page 10 wide, x = 8 and w = 4 give x1 = 10: two
  // columns are copied and the other two keep the 0 they were filled with. A start beyond the edge
  // copies nothing.
  const uint64_t x1 = std::min<uint64_t>(uint64_t{x} + w, width_);
  const uint64_t y1 = std::min<uint64_t>(uint64_t{y} + h, height_);
  for (uint64_t py = y; py < y1; ++py) {
    const uint8_t* s = rows_.data() + stride_ * py;
    uint8_t* d = out->row(static_cast<uint32_t>(py - y));
    for (uint64_t px = x; px < x1; ++px) d[px - x] = (s[px >> 3] >> (7 - (px & 7))) & 1;
  }
  return out;
}

uint64_t bitmap_cost(uint32_t width, uint32_t height) {
  // The extra 8 makes rows cost something even at width 0: 0 x 1000 is charged 8000. Saturation is
  // needed because the largest dimensions exceed 64 bits, and a wrapped product could look cheap
  // to charge().
  return saturating_mul<uint64_t>(uint64_t{width} + 8, height);
}

}  // namespace quorvel::core::filters::jbig2
