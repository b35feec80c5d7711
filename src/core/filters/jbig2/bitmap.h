// The bi-level image of the fax-style decoders (CCITT and JBIG2): one byte
// per pixel, 1 = black, plus the JBIG2 error type and the work budget that
// bounds the effort of one JBIG2 stream.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/bytes.h"
#include "core/error.h"

namespace quorvel::core::filters::jbig2 {

namespace jerr {
struct Truncated {};
struct Malformed {
  std::string_view what;  // static text
};
struct Unsupported {
  std::string_view what;  // static text
};
struct TooLarge {
  uint32_t width;
  uint32_t height;
};
struct WorkLimit {};
}  // namespace jerr

class Jbig2Error {
 public:
  using Variant = std::variant<jerr::Truncated, jerr::Malformed, jerr::Unsupported, jerr::TooLarge, jerr::WorkLimit>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  Jbig2Error(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: implicit from a variant payload

  static Jbig2Error malformed(std::string_view what) { return jerr::Malformed{what}; }
  static Jbig2Error unsupported(std::string_view what) { return jerr::Unsupported{what}; }

  const Variant& variant() const { return v_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  std::string display() const;
  // The engine error the filter chain reports: Decode with the display text.
  Error to_error() const { return Error::decode(display()); }
  bool operator==(const Jbig2Error& o) const { return display() == o.display() && v_.index() == o.v_.index(); }

 private:
  Variant v_;
};

template <class T>
using Jbig2Result = std::expected<T, Jbig2Error>;

inline std::unexpected<Jbig2Error> jbig2_fail(Jbig2Error e) { return std::unexpected<Jbig2Error>(std::move(e)); }

// T.88 7.4 combination operators, by their numbers in segment headers.
enum class CombineOp : uint8_t { Or = 0, And = 1, Xor = 2, Xnor = 3, Replace = 4 };

class Bitmap {
 public:
  // 128 Mi pixels: far beyond any real page at fax resolutions, small enough
  // that one bitmap never costs more than 128 MiB.
  static constexpr uint64_t kMaxPixels = 0x8000000;

  Bitmap() = default;  // 0 x 0

  static Jbig2Result<Bitmap> filled(uint32_t width, uint32_t height, uint8_t value);
  // Composes src into dst with src's top-left pixel at (x, y), clipped to dst.
  static void combine(Bitmap& dst, const Bitmap& src, int32_t x, int32_t y, CombineOp op);
  // Rows of ceil(width / 8) bytes, MSB first, 1 bits for black, padding 0.
  static ByteVec pack_rows(const Bitmap& bitmap);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  bool empty() const { return width_ == 0 || height_ == 0; }

  std::span<uint8_t> pixels() { return pixels_; }
  std::span<const uint8_t> pixels() const { return pixels_; }
  // Row y; the caller keeps y < height().
  uint8_t* row(uint32_t y) { return pixels_.data() + static_cast<size_t>(y) * width_; }
  const uint8_t* row(uint32_t y) const { return pixels_.data() + static_cast<size_t>(y) * width_; }

  uint8_t at(uint32_t x, uint32_t y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  void set(uint32_t x, uint32_t y, uint8_t v) { pixels_[static_cast<size_t>(y) * width_ + x] = v; }
  // Pixels outside the bitmap read as 0, as context templates expect.
  uint8_t at_or_zero(int64_t x, int64_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return pixels_[static_cast<size_t>(y) * width_ + static_cast<size_t>(x)];
  }

  bool operator==(const Bitmap& o) const = default;

 private:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  ByteVec pixels_;
};

// The page as the decoders compose onto it: rows of ceil(width / 8) bytes,
// MSB first, 1 bits black, padding 0, the form the filter hands on. Packed,
// a region combines eight pixels a byte and the page needs no final pass.
class PackedBitmap {
 public:
  PackedBitmap() = default;  // 0 x 0

  // Under the same pixel limit as Bitmap, so that the same pages fail.
  static Jbig2Result<PackedBitmap> filled(uint32_t width, uint32_t height, uint8_t value);

  // Composes src with its top-left pixel at (x, y), clipped to this page.
  void combine(const Bitmap& src, int32_t x, int32_t y, CombineOp op);
  // The same from packed rows of src_stride bytes (padding bits ignored).
  void combine_packed(const uint8_t* src, size_t src_stride, uint32_t src_width, uint32_t src_height, int32_t x,
                      int32_t y, CombineOp op);
  // The w x h window at (x, y) one byte a pixel; pixels off the page read 0.
  Jbig2Result<Bitmap> window(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  size_t stride() const { return stride_; }
  std::span<const uint8_t> rows() const { return rows_; }
  ByteVec take_rows() && { return std::move(rows_); }

  bool operator==(const PackedBitmap& o) const = default;

 private:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  size_t stride_ = 0;
  ByteVec rows_;
};

// The work budget: a count owned by the caller and passed by reference to
// every decoder, so that a small hostile stream cannot buy unbounded effort.
inline constexpr uint64_t kStreamWorkBudget = 0x10000000;

// Subtracts cost before the work it pays for; WorkLimit when it is more than
// what is left, and then the budget is unchanged.
inline Jbig2Result<void> charge(uint64_t& budget, uint64_t cost) {
  if (cost > budget) return jbig2_fail(jerr::WorkLimit{});
  budget -= cost;
  return {};
}

// (width + 8) x height, saturating: the charge of one bitmap.
uint64_t bitmap_cost(uint32_t width, uint32_t height);

}  // namespace quorvel::core::filters::jbig2
