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
  return std::visit(Visitor{}, v_);
}

Jbig2Result<Bitmap> Bitmap::filled(uint32_t width, uint32_t height, uint8_t value) {
  const uint64_t count = static_cast<uint64_t>(width) * height;
  if (count > kMaxPixels) return jbig2_fail(jerr::TooLarge{width, height});
  Bitmap b;
  b.width_ = width;
  b.height_ = height;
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
    for (; i + 8 <= n; i += 8) {
      uint64_t a, b;
      std::memcpy(&a, d + i, 8);
      std::memcpy(&b, s + i, 8);
      a = op(a, b);
      std::memcpy(d + i, &a, 8);
    }
    for (; i < n; ++i) d[i] = static_cast<uint8_t>(op(uint64_t{d[i]}, uint64_t{s[i]}));
  }
}

constexpr uint64_t kOnes = 0x0101010101010101ull;

}  // namespace

void Bitmap::combine(Bitmap& dst, const Bitmap& src, int32_t x, int32_t y, CombineOp op) {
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
      d[i] = static_cast<uint8_t>(((w & kOnes) * 0x8040201008040201ull) >> 56);
    }
    uint8_t last = 0;
    for (uint32_t x = static_cast<uint32_t>(full * 8); x < bitmap.width_; ++x, ++s) {
      last |= static_cast<uint8_t>(*s << (7 - (x & 7)));
    }
    if (full < stride) d[full] = last;
  }
  return out;
}

uint64_t bitmap_cost(uint32_t width, uint32_t height) {
  return saturating_mul<uint64_t>(uint64_t{width} + 8, height);
}

}  // namespace quorvel::core::filters::jbig2
