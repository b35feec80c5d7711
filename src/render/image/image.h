// Image samples to colour (ISO 32000-1, 8.9): sample and stencil decoding,
// DCT and JPEG 2000 images, soft and colour-key masks, and drawing an
// image through the current transform into a canvas.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "icc/enc_byte.h"
#include "jpx/records.h"
#include "render/color/color.h"
#include "render/image/meta.h"
#include "render/raster/pixmap.h"
#include "render/raster/blend.h"
#include "render/raster/canvas.h"

namespace quorvel::render {

using Rgb8 = std::array<std::uint8_t, 3>;

// One-component images of up to 8 bits: indices read straight from the
// sample bytes through a table of 2^bits opaque colours.
struct PackedPixels {
  std::vector<std::array<std::uint8_t, 4>> table;
  core::Bytes data;
  std::uint32_t bits = 8;
  std::size_t stride = 0;
};
// width × height × 4 bytes, straight alpha.
struct ExpandedPixels {
  std::vector<std::uint8_t> rgba;
};

// A decoded image at its own pixel size.
struct Rgba {
  using Packed = PackedPixels;
  using Expanded = ExpandedPixels;

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool truncated = false;
  std::variant<Packed, Expanded> pixels;

  // Pixel (x, y); data beyond the buffer reads as 0, 0, 0, 0 (Expanded) or
  // index 0 (Packed), an index past the table as 0, 0, 0, 0.
  std::array<std::uint8_t, 4> at(std::uint32_t x, std::uint32_t y) const;
  // width × height × 4 RGBA bytes: an Expanded buffer of that size as it is,
  // anything else read by `at`.
  std::vector<std::uint8_t> take_rgba() &&;
};

// One alpha byte a pixel, rows top to bottom.
struct ImageAlpha {
  std::vector<std::uint8_t> alpha;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<Rgb8> matte;
  // A colour key over samples of one component of 1, 2, 4 or 8 bits kept
  // as the samples are: `alpha` stays empty and each byte of samples gives
  // its pixels' alphas through the table (bytes past the data as zero), so
  // an image drawn small never has a plane of its full size.
  struct PackedKey {
    core::Bytes samples;
    std::uint64_t stride = 0;  // bytes a row
    std::uint32_t bits = 1;
    std::array<std::array<std::uint8_t, 8>, 256> table{};
  };
  std::shared_ptr<const PackedKey> packed;

  // Whether every pixel of width × height has an alpha.
  bool usable() const {
    return width > 0 && height > 0 &&
           (packed || alpha.size() >= static_cast<std::size_t>(width) * height);
  }
  // Row y's alphas, of a usable plane: in the plane, or keyed into scratch.
  const std::uint8_t* row(std::uint32_t y, std::vector<std::uint8_t>& scratch) const;
  std::uint8_t at(std::uint32_t x, std::uint32_t y) const;
};

// A colour component 0..1 to a byte: clamped, × 255 + 0.5, truncated; NaN 0.
inline std::uint8_t unit_byte(float c) { return icc::math::unit_to_byte(c); }

// Every image but JPEG 2000; none without a pixel size or when a DCT image
// does not decode.
std::optional<Rgba> decode_rgba(const ImageMeta& meta, const core::Bytes& data, Rgb8 stencil);
Rgba decode_samples(std::uint32_t width, std::uint32_t height, const core::Bytes& data, const ColorSpace& space,
                    std::uint32_t bits, const std::optional<std::vector<float>>& decode);
// Whether decode_samples gives 8-bit samples of `space` under `decode` back
// as they are, three a pixel, with opaque alpha: DeviceRGB at the usual decode.
bool rgb_samples_pass_through(const ColorSpace& space, const std::optional<std::vector<float>>& decode);
// Image masks: one bit a pixel, painted pixels in the stencil colour.
Rgba decode_stencil(std::uint32_t width, std::uint32_t height, core::ByteSpan data,
                    const std::optional<std::vector<float>>& decode, Rgb8 stencil);
// The DCT path of decode_rgba, through the platform JPEG decoder.
std::optional<Rgba> decode_jpeg(const ImageMeta& meta, core::ByteSpan data);

// The frame size of a DCT image, from its headers alone; none when
// decode_jpeg would give nothing before decoding.
std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_frame_size(const ImageMeta& meta, core::ByteSpan data);
// decode_jpeg's pixels pre-reduced by (fx, fy) as drawing reduces them,
// each band of decoded rows folded in as it arrives. With a `scale` of 2,
// 4 or 8 libjpeg first decodes at 1/scale of the size (jpeg_scaled of each
// side), and the cells are of those pixels; none for any other scale.
std::optional<Rgba> decode_jpeg_reduced(const ImageMeta& meta, core::ByteSpan data, std::uint32_t fx,
                                        std::uint32_t fy, std::uint32_t scale = 1);
// A side of n pixels decoded at 1/scale, as libjpeg sizes it: ceil(n / scale).
std::uint32_t jpeg_scaled(std::uint32_t n, std::uint32_t scale);

// The pre-reduction of drawing over opaque rows that arrive top to bottom:
// cells of fx × fy pixels averaged, each channel (sum + n/2) / n, without
// the full-size image ever being held.
class RowReducer {
 public:
  RowReducer(std::uint32_t width, std::uint32_t height, std::uint32_t fx, std::uint32_t fy);
  // The next row: width pixels of R, G, B bytes. Rows past the height are ignored.
  void add_rgb_row(const std::uint8_t* rgb);
  // The next rows, opaque white.
  void add_white_rows(std::uint32_t count);
  // The reduced image; rows never added count as opaque white.
  Rgba finish() &&;

 private:
  void end_cell_row();
  void fold_columns();
  void clear_columns();

  std::uint32_t width_, height_, fx_, fy_, rw_, rh_;
  std::uint32_t rows_ = 0;
  std::vector<std::uint64_t> sums_;  // R, G, B per cell of the current cell row
  // Rows are summed byte by byte first, and into the cells once per cell row: 257 rows of 255
  // still fit 16 bits.
  std::vector<std::uint16_t> columns_;
  std::uint32_t column_rows_ = 0;
  std::vector<std::uint8_t> out_;
};

// The alpha plane of an /SMask image.
std::optional<ImageAlpha> decode_alpha(const ImageMeta& meta, const core::Bytes& data);
// The alpha plane of a /Mask colour-key array (ranges as signed integers).
std::optional<ImageAlpha> color_key_mask(const ImageMeta& meta, core::ByteSpan data, std::span<const std::int64_t> ranges);
// color_key_mask's alphas, those of one component over 1, 2, 4 or 8 bits
// kept packed (ImageAlpha::PackedKey), sharing `data`.
std::optional<ImageAlpha> color_key_alpha(const ImageMeta& meta, const core::Bytes& data,
                                          std::span<const std::int64_t> ranges);
// An image with its mask applied, at its own size, for extraction.
std::optional<Pixmap> decode_native(const ImageMeta& meta, const core::Bytes& data, const ImageAlpha* mask);

// JPEG 2000 images against their PDF dictionary.
struct JpxRgba {
  Rgba image;
  std::vector<std::string> warnings;
};
using JpxOutcome = std::variant<JpxRgba, std::string>;  // or the error text

std::variant<std::pair<std::uint32_t, std::uint32_t>, std::string> jpx_dimensions(const jpx::DecodedImage& image);
std::variant<ColorSpace, std::string> jpx_declared_color(const jpx::DecodedImage& image, std::uint32_t channels,
                                                         std::vector<std::string>& warnings);
std::vector<std::string> material_jpx_warnings(const jpx::Warnings& warnings);
JpxOutcome jpx_rgba(const ImageMeta& meta, jpx::DecodedImage image);
// jpx_rgba in two steps: the colour samples in the colour space they are
// read in, with the alpha plane /SMaskInData takes from the opacity
// channel (empty: opaque); then their expansion to RGBA.
struct JpxSamples {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorSpace space;
  core::Bytes colour;  // 8 bits, space.components() a pixel
  std::vector<std::uint8_t> alpha;
  std::vector<std::string> warnings;
};
using JpxSamplesOutcome = std::variant<JpxSamples, std::string>;  // or the error text
JpxSamplesOutcome jpx_samples(const ImageMeta& meta, jpx::DecodedImage image);
JpxRgba jpx_expand(JpxSamples samples);
// JPEG 2000 image masks: one channel thresholded at 128, then the stencil rule.
JpxOutcome jpx_stencil(const ImageMeta& meta, const jpx::DecodedImage& image, Rgb8 stencil);
// Decodes with the renderer's limits, then jpx_rgba (or jpx_stencil). `reduce`: resolution
// levels to discard (jpx::decode), for an image that is drawn smaller anyway.
JpxOutcome decode_jpx(const ImageMeta& meta, core::ByteSpan data, const Rgb8* stencil, std::uint8_t reduce = 0);
JpxSamplesOutcome decode_jpx_samples(const ImageMeta& meta, core::ByteSpan data, std::uint8_t reduce = 0);

// What the page renderer passes for one image.
struct ImagePaint {
  std::array<float, 6> transform{};  // unit square to canvas pixels
  const raster::Mask* clip = nullptr;
  const ImageAlpha* soft_mask = nullptr;
  float alpha = 1.0f;
  Rgb8 stencil_color{};
  raster::BlendMode blend = raster::BlendMode::Normal;
  bool exact = false;  // no reduced-scale decode (RenderOptions::exact)
};

struct DrawOutcome {
  struct Drawn {};
  struct Truncated {};
  struct Undecodable {};
  struct Failed {
    std::string text;
  };
  struct Warnings {
    std::vector<std::string> texts;
  };
  std::variant<Drawn, Truncated, Undecodable, Failed, Warnings> v;
};

// Image colours onto n opaque pixels of the RGB form at `row`: pixel i
// takes colours[i] (R, G, B, A from the low byte up) at the effective
// alpha k × A/255 × masks[i]/255 × covers[i]/255, multiplied in that
// order, by the drawing rule (copied from 1 up, source-over below 1, left
// as it is at 0). Eight lanes, where asked for and the processor has them,
// give the bytes of one; other choices take one.
void put_image_row_rgb(raster::RowLanes lanes, std::uint8_t* row, const std::uint32_t* colours,
                       const std::uint8_t* masks, const std::uint8_t* covers, std::uint32_t n, float k);

DrawOutcome draw(Pixmap& canvas, const ImageMeta& meta, const core::Bytes& data, const ImagePaint& paint);
// The JPEG 2000 resolution levels `draw` discards for an image of the dictionary's size drawn
// so: the most whose halving leaves the drawing a reduction by 4 or more both ways.
std::uint8_t jpx_levels_to_discard(const Pixmap& canvas, const ImageMeta& meta, const ImagePaint& paint);
void draw_rgba(Pixmap& canvas, const Rgba& image, const ImagePaint& paint, bool interpolate);
// draw_rgba with every canvas pixel worked out on its own from its (u, v),
// the rule as written: the row-at-a-time paths of draw_rgba give its bytes.
void draw_rgba_per_pixel(Pixmap& canvas, const Rgba& image, const ImagePaint& paint, bool interpolate);

}  // namespace quorvel::render
