// The PNG reader. libpng reports errors by longjmp, so every libpng call
// sits in the two C-style functions below, whose frames hold no object with
// a destructor; the C++ side allocates the output in between.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/numeric.h"
#include "write/image.h"

namespace quorvel::write {
namespace {

// Deflate cannot expand one input byte to more than 1032 output bytes.
constexpr uint64_t kMaxInflateRatio = 1032;

struct PngIo {
  const uint8_t* data;
  size_t size;
  size_t pos;
  char msg[256];
};

struct PngInfo {
  uint32_t width, height;
  int bit_depth, color_type, interlace;
  bool trns;
  int palette_bytes;
  uint8_t palette[768];
  // After the expansion transforms:
  size_t rowbytes;
  int out_depth, out_color, channels;
};

void read_cb(png_structp p, png_bytep out, png_size_t n) {
  auto* io = static_cast<PngIo*>(png_get_io_ptr(p));
  if (io->size - io->pos < n) png_error(p, "unexpected end of the image data");
  std::memcpy(out, io->data + io->pos, n);
  io->pos += n;
}

void error_cb(png_structp p, png_const_charp msg) {
  auto* io = static_cast<PngIo*>(png_get_error_ptr(p));
  std::snprintf(io->msg, sizeof io->msg, "%s", msg);
  png_longjmp(p, 1);
}

void warning_cb(png_structp, png_const_charp) {}

// The header, with or without the expansion transforms; false with the
// decoder's message in io->msg. With rows, the first image is decoded too.
bool run_png(PngIo* io, PngInfo* info, bool transform, png_bytepp rows) {
  io->pos = 0;
  io->msg[0] = 0;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, io, error_cb, warning_cb);
  if (!png) {
    std::snprintf(io->msg, sizeof io->msg, "out of memory");
    return false;
  }
  png_infop pi = png_create_info_struct(png);
  if (!pi) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(io->msg, sizeof io->msg, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &pi, nullptr);
    return false;
  }
  png_set_read_fn(png, io, read_cb);
  png_read_info(png, pi);
  info->width = png_get_image_width(png, pi);
  info->height = png_get_image_height(png, pi);
  info->bit_depth = png_get_bit_depth(png, pi);
  info->color_type = png_get_color_type(png, pi);
  info->interlace = png_get_interlace_type(png, pi);
  info->trns = png_get_valid(png, pi, PNG_INFO_tRNS) != 0;
  info->palette_bytes = 0;
  png_colorp plte = nullptr;
  int n = 0;
  if (png_get_PLTE(png, pi, &plte, &n) && plte && n > 0 && n <= 256) {
    for (int i = 0; i < n; ++i) {
      info->palette[3 * i] = plte[i].red;
      info->palette[3 * i + 1] = plte[i].green;
      info->palette[3 * i + 2] = plte[i].blue;
    }
    info->palette_bytes = 3 * n;
  }
  if (transform) {
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, pi);
    info->rowbytes = png_get_rowbytes(png, pi);
    info->out_depth = png_get_bit_depth(png, pi);
    info->out_color = png_get_color_type(png, pi);
    info->channels = png_get_channels(png, pi);
    if (rows) png_read_image(png, rows);
  }
  png_destroy_read_struct(&png, &pi, nullptr);
  return true;
}

Error bad(std::string msg) { return Error::invalid_image(std::move(msg)); }

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The IDAT payloads up to IEND; none when a chunk does not fit or IEND is
// missing. One IDAT is a view of the input.
std::optional<core::Bytes> idat_data(const core::Bytes& bytes, uint64_t* total) {
  core::ByteSpan b = bytes.span();
  size_t p = 8;
  std::vector<std::pair<size_t, size_t>> parts;
  *total = 0;
  while (true) {
    if (b.size() - p < 8) return std::nullopt;
    uint64_t len = be32(&b[p]);
    if (len + 12 > b.size() - p) return std::nullopt;
    const uint8_t* type = &b[p + 4];
    if (std::memcmp(type, "IDAT", 4) == 0) {
      parts.emplace_back(p + 8, static_cast<size_t>(len));
      *total += len;
    }
    if (std::memcmp(type, "IEND", 4) == 0) break;
    p += static_cast<size_t>(len) + 12;
  }
  if (parts.size() == 1) return bytes.slice(parts[0].first, parts[0].second);
  core::ByteVec joined;
  joined.reserve(static_cast<size_t>(*total));
  for (auto [off, len] : parts) joined.insert(joined.end(), b.begin() + off, b.begin() + off + len);
  return core::Bytes(std::move(joined));
}

// The compressed bytes of all IDAT chunks that fit, for the inflation bound.
uint64_t idat_bytes_present(core::ByteSpan b) {
  uint64_t total = 0;
  size_t p = 8;
  while (b.size() - p >= 8) {
    uint64_t len = be32(&b[p]);
    uint64_t avail = b.size() - p - 8;
    if (std::memcmp(&b[p + 4], "IDAT", 4) == 0) total += std::min(len, avail);
    if (len + 12 > b.size() - p) break;
    p += static_cast<size_t>(len) + 12;
  }
  return total;
}

std::optional<ImageData> pass_through(const core::Bytes& bytes, const PngInfo& h) {
  if (h.interlace != PNG_INTERLACE_NONE || h.trns || h.bit_depth > 8) return std::nullopt;
  ImageData::Png png;
  switch (h.color_type) {
    case PNG_COLOR_TYPE_GRAY: png.color = ImageData::Png::Color::Gray; break;
    case PNG_COLOR_TYPE_RGB:
      if (h.bit_depth != 8) return std::nullopt;
      png.color = ImageData::Png::Color::Rgb;
      break;
    case PNG_COLOR_TYPE_PALETTE:
      if (h.palette_bytes == 0 || h.palette_bytes % 3 != 0) return std::nullopt;
      png.color = ImageData::Png::Color::Indexed;
      png.palette = core::Bytes::copy_of(core::ByteSpan(h.palette, static_cast<size_t>(h.palette_bytes)));
      break;
    default: return std::nullopt;
  }
  uint64_t total = 0;
  auto data = idat_data(bytes, &total);
  if (!data || data->size() < 2) return std::nullopt;
  uint8_t b0 = (*data)[0], b1 = (*data)[1];
  if ((b0 & 0x0F) != 8 || ((b0 << 8) | b1) % 31 != 0) return std::nullopt;
  png.bit_depth = static_cast<uint8_t>(h.bit_depth);
  png.data = std::move(*data);
  ImageData img;
  img.kind = std::move(png);
  img.width = h.width;
  img.height = h.height;
  return img;
}

int raw_channels(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

// Samples a reader gets per pixel: palettes and low depths expanded to 8
// bits, a tRNS chunk adding alpha.
uint64_t expanded_channels(const PngInfo& h) {
  uint64_t c = h.color_type == PNG_COLOR_TYPE_PALETTE ? 3 : static_cast<uint64_t>(raw_channels(h.color_type));
  return h.trns && (c == 1 || c == 3) ? c + 1 : c;
}

Error too_large(uint64_t bytes) {
  return bad("png header: the decoded image of " + std::to_string(bytes) + " bytes exceeds the limit of " +
             std::to_string(kMaxDecodedImageBytes) + " bytes");
}

}  // namespace

Result<ImageData> ImageData::png(core::Bytes bytes) {
  PngIo io{bytes.data(), bytes.size(), 0, {}};
  PngInfo h{};
  if (run_png(&io, &h, false, nullptr)) {
    // Passed through or decoded, a reader inflates the whole image.
    uint64_t decoded = core::saturating_mul<uint64_t>(uint64_t{h.width} * h.height, expanded_channels(h));
    if (decoded > kMaxDecodedImageBytes) return fail(too_large(decoded));
    if (auto img = pass_through(bytes, h)) return std::move(*img);
  }
  // Second pass: decoded with palette, low-depth and tRNS expansion and
  // 16-bit samples cut to their high byte.
  if (!run_png(&io, &h, true, nullptr)) return fail(bad(std::string("png header: ") + io.msg));
  auto out_size = core::checked_mul<uint64_t>(h.height, h.rowbytes);
  if (!out_size || *out_size > std::numeric_limits<size_t>::max()) {
    return fail(bad("png output buffer size overflows"));
  }
  if (*out_size > kMaxDecodedImageBytes) return fail(too_large(*out_size));
  // The filtered rows the header declares, one filter byte each, must be
  // within what the compressed data can inflate to.
  uint64_t raw_row = (uint64_t{h.width} * static_cast<uint64_t>(raw_channels(h.color_type)) *
                          static_cast<uint64_t>(h.bit_depth) + 7) / 8 + 1;
  uint64_t raw = core::saturating_mul<uint64_t>(raw_row, h.height);
  uint64_t compressed = idat_bytes_present(bytes.span());
  if (raw > core::saturating_mul<uint64_t>(compressed, kMaxInflateRatio)) {
    return fail(bad("png header: " + std::to_string(compressed) + " bytes of image data cannot inflate to the " +
                    std::to_string(raw) + " bytes of rows the header declares (at most " +
                    std::to_string(kMaxInflateRatio) + " per byte)"));
  }
  core::ByteVec samples(static_cast<size_t>(*out_size));
  std::vector<png_bytep> rows(h.height);
  for (uint32_t y = 0; y < h.height; ++y) rows[y] = samples.data() + static_cast<size_t>(y) * h.rowbytes;
  if (!run_png(&io, &h, true, rows.data())) return fail(bad(std::string("png pixel data: ") + io.msg));
  if (h.out_depth != 8) return fail(bad("png bit depth " + std::to_string(h.out_depth) + " survived expansion"));
  if (h.out_color == PNG_COLOR_TYPE_PALETTE) return fail(bad("png color type Indexed survived expansion"));
  ImageData img;
  img.width = h.width;
  img.height = h.height;
  Pixels px;
  switch (h.out_color) {
    case PNG_COLOR_TYPE_GRAY: px.samples = core::Bytes(std::move(samples)); break;
    case PNG_COLOR_TYPE_RGB:
      px.rgb = true;
      px.samples = core::Bytes(std::move(samples));
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
    case PNG_COLOR_TYPE_RGB_ALPHA: {
      px.rgb = h.out_color == PNG_COLOR_TYPE_RGB_ALPHA;
      auto [color, alpha] = split_alpha(samples, px.rgb ? 3 : 1);
      px.samples = core::Bytes(std::move(color));
      px.alpha = core::Bytes(std::move(alpha));
      break;
    }
    default: return fail(bad("png color type " + std::to_string(h.out_color) + " survived expansion"));
  }
  img.kind = std::move(px);
  return img;
}

}  // namespace quorvel::write
