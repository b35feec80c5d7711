// The RGBA canvas every render produces and every encoder reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"

namespace quorvel::render {

struct ImageFormat;
enum class PngCompression : std::uint8_t;

// 8 bits a sample, straight (not premultiplied) alpha, rows top to bottom
// with no padding: pixel (x, y) starts at byte 4 × ((y - top) × width + x).
// A transparency group's canvas may hold only a band of the page's rows,
// from `top` on; every painter keeps to rows [top, bottom()).
struct Pixmap {
  std::vector<std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t top = 0;
  // One flag a row, set while the row is not yet written: such a row reads
  // as `blank` in every byte, and its first access through the writable
  // pixel() writes it. Empty when every row is written (the usual case).
  std::vector<std::uint8_t> unwritten;
  std::uint8_t blank = 0;
  // While set, the canvas is opaque and its pixels are R, G, B at `rgb`, 3
  // bytes a pixel, rows unpadded, in memory the caller owns (the pixel
  // bytes of a PPM file): `data` then only keeps memory for promote(). A
  // painter that reads or writes RGBA promotes the canvas through the
  // writable pixel(); paint_row alone paints the RGB form as it is.
  std::uint8_t* rgb = nullptr;

  Pixmap() = default;
  // Every byte set to `fill`: 255 gives the opaque white a page starts as,
  // 0 the transparent canvas of an isolated group.
  Pixmap(std::uint32_t width, std::uint32_t height, std::uint8_t fill = 255);
  // The same, in the memory of `storage` when it holds enough: a renderer of
  // many pages keeps one canvas instead of fresh memory for each.
  Pixmap(std::uint32_t width, std::uint32_t height, std::uint8_t fill, std::vector<std::uint8_t>&& storage);

  // A page canvas whose rows are written on first touch: most pages leave
  // many rows blank, and an encoder that knows it writes them without
  // reading them. `storage` as above; its bytes are not cleared.
  static Pixmap with_unwritten_rows(std::uint32_t width, std::uint32_t height, std::uint8_t fill,
                                    std::vector<std::uint8_t>&& storage);

  // A page canvas in the RGB form over `rgb`, which holds 3 × width × height
  // bytes, rows written on first touch; `storage` is kept for promote().
  // Its blank rows are opaque white, as a page starts.
  static Pixmap rgb_in(std::uint32_t width, std::uint32_t height, std::uint8_t* rgb,
                       std::vector<std::uint8_t>&& storage);

  bool empty() const { return width == 0 || height == 0; }
  bool row_written(std::uint32_t y) const { return unwritten.empty() || unwritten[y - top] == 0; }
  // Every row written: the plain canvas every reader of `data` expects.
  void write_all_rows();
  std::uint32_t bottom() const { return top + height; }
  bool holds_row(std::uint32_t y) const { return y >= top && y - top < height; }
  std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) {
    if (rgb) [[unlikely]]
      promote();
    if (!unwritten.empty() && unwritten[y - top] != 0) write_row(y);
    return data.data() + 4 * (static_cast<std::size_t>(y - top) * width + x);
  }
  // Row y of the RGB form, written on first touch.
  std::uint8_t* rgb_row(std::uint32_t y) {
    if (!unwritten.empty() && unwritten[y - top] != 0) write_rgb_row(y);
    return rgb + 3 * (static_cast<std::size_t>(y - top) * width);
  }
  // The RGBA form of the same pixels (every alpha 255); rows not yet
  // written stay unwritten. Nothing when the canvas is RGBA already.
  void promote();
  // Reads an unwritten row's stale bytes: a canvas with unwritten rows is
  // read through the writable accessor, or after write_all_rows.
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
    if (rgb) [[unlikely]]
      throw core::InternalFault("an RGB canvas read as RGBA");
    return data.data() + 4 * (static_cast<std::size_t>(y - top) * width + x);
  }

  // The complete image file in `format` (encode.h); only PNG and JPEG fail.
  core::Result<core::ByteVec> encode(const ImageFormat& format) const;
  // 8-bit RGBA PNG at `level`; a zero side is an error at every level.
  core::Result<core::ByteVec> encode_png_with(PngCompression level) const;

 private:
  void write_row(std::uint32_t y);
  void write_rgb_row(std::uint32_t y);
};

// `pixels` RGB pixels to RGBA with alpha 255, several at a time where the
// processor allows.
void rgb_to_rgba(std::uint8_t* rgba, const std::uint8_t* rgb, std::size_t pixels);

}  // namespace quorvel::render
