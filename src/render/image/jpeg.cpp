// DCT images through libjpeg: the colour transform chosen the way PDF means
// it (Adobe APP14 transform byte, then /ColorTransform), a capped working
// buffer, CMYK kept as stored, and short data reported as truncated.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
// jpeglib.h must come first: jerror.h uses its types.
#include <jerror.h>

#include "render/image/image.h"

namespace quorvel::render {

namespace {

// The transform byte of an APP14 "Adobe" segment before the first scan.
std::optional<std::uint8_t> adobe_transform(core::ByteSpan d) {
  if (d.size() < 6 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
  std::size_t p = 2;
  while (d.size() - p >= 4) {
    if (d[p] != 0xFF) {
      ++p;
      continue;
    }
    const std::uint8_t m = d[p + 1];
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      p += 2;
      continue;
    }
    if (m == 0xFF) {
      ++p;
      continue;
    }
    const std::size_t len = (static_cast<std::size_t>(d[p + 2]) << 8) | d[p + 3];
    const std::size_t end = p + 2 + len;
    if (end < p + 4 || end > d.size()) return std::nullopt;
    if (m == 0xD9 || m == 0xDA) return std::nullopt;
    if (m == 0xEE && len >= 14 && std::memcmp(d.data() + p + 4, "Adobe", 5) == 0) return d[p + 15];
    p = end;
  }
  return std::nullopt;
}

constexpr long kMaxWorkingBytes = 268435456;
// A progressive file can repeat scans over the whole image at a few bytes
// each; real encoders write at most a few dozen.
constexpr int kMaxScans = 1000;

struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  bool premature_end;
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<ErrorMgr*>(cinfo->err);
  std::longjmp(e->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
  auto* e = reinterpret_cast<ErrorMgr*>(cinfo->err);
  if (level < 0 && e->pub.msg_code == JWRN_JPEG_EOF) e->premature_end = true;
}

void on_output(j_common_ptr) {}

void on_progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->is_decompressor && d->input_scan_number > kMaxScans) {
    cinfo->err->msg_code = JERR_NOT_COMPILED;
    on_error(cinfo);
  }
}

struct Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int components = 0;
};

enum class Stage { Header, Decode };

// All libjpeg calls, behind one setjmp; no object with a destructor lives in
// this frame, so the longjmp of an error skips nothing. Returns the rows
// decoded, or -1 when nothing decoded.
long run_decoder(jpeg_decompress_struct& cinfo, ErrorMgr& err, core::ByteSpan data, std::optional<int> transform,
                 Frame& frame, std::uint8_t* (*buffer)(void*, const Frame&), void* ctx) {
  volatile long rows = -1;
  jpeg_progress_mgr progress;
  progress.progress_monitor = on_progress;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return rows > 0 ? rows : -1;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kMaxWorkingBytes;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  const int n = cinfo.num_components;
  if ((n != 1 && n != 3 && n != 4) || cinfo.data_precision != 8 || cinfo.image_width == 0 ||
      cinfo.image_height == 0 ||
      static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height > ImageMeta::kMaxPixels) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  if (n == 1) {
    cinfo.out_color_space = JCS_GRAYSCALE;
  } else if (n == 3) {
    if (transform == 0) cinfo.jpeg_color_space = JCS_RGB;
    if (transform == 1) cinfo.jpeg_color_space = JCS_YCbCr;
    cinfo.out_color_space = JCS_RGB;
  } else {
    if (transform == 0) cinfo.jpeg_color_space = JCS_CMYK;
    if (transform == 1 || transform == 2) cinfo.jpeg_color_space = JCS_YCCK;
    cinfo.out_color_space = JCS_CMYK;
  }
  frame = {cinfo.image_width, cinfo.image_height, n};
  std::uint8_t* out = buffer(ctx, frame);
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != n || cinfo.output_width != frame.width || cinfo.output_height != frame.height) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  const std::size_t stride = static_cast<std::size_t>(frame.width) * n;
  rows = 0;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out + static_cast<std::size_t>(cinfo.output_scanline) * stride;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    rows = rows + 1;
  }
  if (rows == static_cast<long>(frame.height)) jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return rows;
}

}  // namespace

std::optional<Rgba> decode_jpeg(const ImageMeta& meta, core::ByteSpan data) {
  std::optional<int> transform;
  if (auto t = adobe_transform(data)) {
    transform = *t;
  } else if (meta.color_transform && *meta.color_transform >= 0 && *meta.color_transform <= 2) {
    transform = static_cast<int>(*meta.color_transform);
  }

  jpeg_decompress_struct cinfo;
  ErrorMgr err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  err.pub.output_message = on_output;
  err.premature_end = false;

  std::vector<std::uint8_t> samples;
  auto alloc = [](void* ctx, const Frame& f) {
    auto* v = static_cast<std::vector<std::uint8_t>*>(ctx);
    v->resize(static_cast<std::size_t>(f.width) * f.height * static_cast<std::size_t>(f.components));
    return v->data();
  };
  Frame frame;
  const long rows = run_decoder(cinfo, err, data, transform, frame, alloc, &samples);
  if (rows < 0) return std::nullopt;

  const int n = frame.components;
  const std::size_t pixels = static_cast<std::size_t>(frame.width) * frame.height;
  const std::size_t decoded = static_cast<std::size_t>(rows) * frame.width;

  // Decode arrays other than (0, 1) through per-component tables.
  if (meta.decode && meta.decode->size() >= 2 * static_cast<std::size_t>(n)) {
    for (int k = 0; k < n; ++k) {
      const float lo = (*meta.decode)[2 * k], hi = (*meta.decode)[2 * k + 1];
      if (lo == 0.0f && hi == 1.0f) continue;
      std::uint8_t table[256];
      for (int v = 0; v < 256; ++v) table[v] = unit_byte(lo + (static_cast<float>(v) / 255.0f) * (hi - lo));
      for (std::size_t i = 0; i < decoded; ++i) samples[i * n + k] = table[samples[i * n + k]];
    }
  }

  Rgba out;
  out.width = frame.width;
  out.height = frame.height;
  out.truncated = err.premature_end || decoded < pixels;
  Rgba::Expanded e;
  e.rgba.assign(pixels * 4, 255);
  std::uint8_t* dst = e.rgba.data();
  const std::uint8_t* src = samples.data();
  if (n == 1) {
    for (std::size_t i = 0; i < decoded; ++i, dst += 4) dst[0] = dst[1] = dst[2] = src[i];
  } else if (n == 3) {
    rgb_to_rgba(dst, src, decoded);
  } else {
    static const ColorSpace kCmyk{ColorSpace::DeviceCMYK{}};
    for (std::size_t i = 0; i < decoded; ++i, dst += 4, src += 4) {
      const float c[4] = {raster::UNIT[src[0]], raster::UNIT[src[1]], raster::UNIT[src[2]], raster::UNIT[src[3]]};
      const icc::math::Vec3 rgb = kCmyk.to_rgb(c);
      dst[0] = unit_byte(rgb[0]);
      dst[1] = unit_byte(rgb[1]);
      dst[2] = unit_byte(rgb[2]);
    }
  }
  out.pixels = std::move(e);
  return out;
}

}  // namespace quorvel::render
