// DCT images through libjpeg: the colour transform chosen the way PDF means
// it (Adobe APP14 transform byte, then /ColorTransform), a capped working
// buffer, CMYK kept as stored, and short data reported as truncated.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>
// jpeglib.h must come first: jerror.h uses its types.
#include <jerror.h>

#include "core/memory.h"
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

// Where decoded rows go: `start` sees the frame once the header is read and
// gives a buffer of `band` rows (null refuses the frame); `rows` is told each
// time `count` rows from row `first` fill the buffer's first rows, also
// for the last partial band and for the rows before an error.
struct RowSink {
  std::uint8_t* (*start)(void*, const Frame&, std::uint32_t& band);
  void (*rows)(void*, std::uint32_t first, std::uint32_t count);
  void* ctx;
};

// Reads the header and settles the frame: false when libjpeg cannot, or
// the layout or size is not one decoded here.
bool read_frame(jpeg_decompress_struct& cinfo, std::optional<int> transform, Frame& frame) {
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
  const int n = cinfo.num_components;
  if ((n != 1 && n != 3 && n != 4) || cinfo.data_precision != 8 || cinfo.image_width == 0 ||
      cinfo.image_height == 0 ||
      static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height > ImageMeta::kMaxPixels)
    return false;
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
  return true;
}

void setup(jpeg_decompress_struct& cinfo, jpeg_progress_mgr& progress, core::ByteSpan data) {
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kMaxWorkingBytes;
  progress.progress_monitor = on_progress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
}

// The frame alone, behind its own setjmp.
bool run_header(jpeg_decompress_struct& cinfo, ErrorMgr& err, core::ByteSpan data, std::optional<int> transform,
                Frame& frame) {
  jpeg_progress_mgr progress;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  setup(cinfo, progress, data);
  const bool ok = read_frame(cinfo, transform, frame);
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

// All libjpeg calls, behind one setjmp; no object with a destructor lives in
// this frame, so the longjmp of an error skips nothing. Returns the rows
// decoded, or -1 when nothing decoded. A `scale` of 2, 4 or 8 has libjpeg
// decode at that fraction of the size (its reduced inverse DCT); the frame
// the sink sees is then the reduced one.
long run_decoder(jpeg_decompress_struct& cinfo, ErrorMgr& err, core::ByteSpan data, std::optional<int> transform,
                 Frame& frame, const RowSink& sink, std::uint32_t scale = 1) {
  volatile long rows = -1;
  volatile long flushed = 0;
  jpeg_progress_mgr progress;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (rows > flushed)
      sink.rows(sink.ctx, static_cast<std::uint32_t>(flushed), static_cast<std::uint32_t>(rows - flushed));
    return rows > 0 ? rows : -1;
  }
  setup(cinfo, progress, data);
  if (!read_frame(cinfo, transform, frame)) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  if (scale > 1) {
    cinfo.scale_num = 1;
    cinfo.scale_denom = scale;
    frame.width = jpeg_scaled(frame.width, scale);
    frame.height = jpeg_scaled(frame.height, scale);
  }
  const int n = frame.components;
  std::uint32_t band = 0;
  std::uint8_t* out = sink.start(sink.ctx, frame, band);
  if (!out || band == 0) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != n || cinfo.output_width != frame.width || cinfo.output_height != frame.height) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  const std::size_t stride = static_cast<std::size_t>(frame.width) * n;
  rows = 0;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out + static_cast<std::size_t>(cinfo.output_scanline - flushed) * stride;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    rows = rows + 1;
    if (rows - flushed == static_cast<long>(band)) {
      sink.rows(sink.ctx, static_cast<std::uint32_t>(flushed), band);
      flushed = rows;
    }
  }
  if (rows == static_cast<long>(frame.height)) jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (rows > flushed)
    sink.rows(sink.ctx, static_cast<std::uint32_t>(flushed), static_cast<std::uint32_t>(rows - flushed));
  return rows;
}

std::optional<int> chosen_transform(const ImageMeta& meta, core::ByteSpan data) {
  if (auto t = adobe_transform(data)) return *t;
  if (meta.color_transform && *meta.color_transform >= 0 && *meta.color_transform <= 2)
    return static_cast<int>(*meta.color_transform);
  return std::nullopt;
}

void init_errors(jpeg_decompress_struct& cinfo, ErrorMgr& err) {
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  err.pub.output_message = on_output;
  err.premature_end = false;
}

// Per-component tables for decode arrays other than (0, 1); none when every
// pair is (0, 1) or the array is too short.
struct DecodeTables {
  std::array<std::array<std::uint8_t, 256>, 4> table{};
  std::array<bool, 4> active{};
  bool any = false;

  DecodeTables(const ImageMeta& meta, int n) {
    if (!meta.decode || meta.decode->size() < 2 * static_cast<std::size_t>(n)) return;
    for (int k = 0; k < n; ++k) {
      const float lo = (*meta.decode)[2 * k], hi = (*meta.decode)[2 * k + 1];
      if (lo == 0.0f && hi == 1.0f) continue;
      for (int v = 0; v < 256; ++v)
        table[k][v] = unit_byte(lo + (static_cast<float>(v) / 255.0f) * (hi - lo));
      active[k] = any = true;
    }
  }
  void apply(std::uint8_t* samples, std::size_t pixels, int n) const {
    if (!any) return;
    for (int k = 0; k < n; ++k) {
      if (!active[k]) continue;
      const auto& t = table[k];
      for (std::size_t i = 0; i < pixels; ++i) samples[i * n + k] = t[samples[i * n + k]];
    }
  }
};

// DeviceCMYK's naive conversion: red depends on (c, k) alone, green on
// (m, k), blue on (y, k), each the same function, so one table of bytes
// indexed by (k, c) converts any pixel as ColorSpace::to_rgb does.
const std::array<std::uint8_t, 65536>& cmyk_table() {
  static const auto table = [] {
    static const ColorSpace kCmyk{ColorSpace::DeviceCMYK{}};
    auto t = std::make_unique<std::array<std::uint8_t, 65536>>();
    for (int k = 0; k < 256; ++k)
      for (int c = 0; c < 256; ++c) {
        const float comps[4] = {raster::UNIT[c], 0.0f, 0.0f, raster::UNIT[k]};
        (*t)[k * 256 + c] = unit_byte(kCmyk.to_rgb(comps)[0]);
      }
    return t;
  }();
  return *table;
}

// Decoded samples of `pixels` pixels to RGB bytes.
void samples_to_rgb(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels, int n) {
  if (n == 1) {
    for (std::size_t i = 0; i < pixels; ++i, dst += 3) dst[0] = dst[1] = dst[2] = src[i];
  } else if (n == 3) {
    std::memcpy(dst, src, pixels * 3);
  } else {
    const std::uint8_t* t = cmyk_table().data();
    for (std::size_t i = 0; i < pixels; ++i, dst += 3, src += 4) {
      const std::uint8_t* row = t + std::size_t{src[3]} * 256;
      dst[0] = row[src[0]];
      dst[1] = row[src[1]];
      dst[2] = row[src[2]];
    }
  }
}

}  // namespace

std::uint32_t jpeg_scaled(std::uint32_t n, std::uint32_t scale) {
  return static_cast<std::uint32_t>((std::uint64_t{n} + scale - 1) / scale);
}

std::optional<Rgba> decode_jpeg(const ImageMeta& meta, core::ByteSpan data) {
  jpeg_decompress_struct cinfo;
  ErrorMgr err;
  init_errors(cinfo, err);

  std::vector<std::uint8_t> samples;
  RowSink sink;
  sink.ctx = &samples;
  sink.start = [](void* ctx, const Frame& f, std::uint32_t& band) {
    auto* v = static_cast<std::vector<std::uint8_t>*>(ctx);
    v->resize(static_cast<std::size_t>(f.width) * f.height * static_cast<std::size_t>(f.components));
    band = f.height;
    return v->data();
  };
  sink.rows = [](void*, std::uint32_t, std::uint32_t) {};
  Frame frame;
  const long rows = run_decoder(cinfo, err, data, chosen_transform(meta, data), frame, sink);
  if (rows < 0) return std::nullopt;

  const int n = frame.components;
  const std::size_t pixels = static_cast<std::size_t>(frame.width) * frame.height;
  const std::size_t decoded = static_cast<std::size_t>(rows) * frame.width;
  DecodeTables(meta, n).apply(samples.data(), decoded, n);

  Rgba out;
  out.width = frame.width;
  out.height = frame.height;
  out.truncated = err.premature_end || decoded < pixels;
  Rgba::Expanded e;
  core::reserve_large(e.rgba, pixels * 4);
  e.rgba.assign(pixels * 4, 255);
  std::uint8_t* dst = e.rgba.data();
  const std::uint8_t* src = samples.data();
  if (n == 1) {
    for (std::size_t i = 0; i < decoded; ++i, dst += 4) dst[0] = dst[1] = dst[2] = src[i];
  } else if (n == 3) {
    rgb_to_rgba(dst, src, decoded);
  } else {
    const std::uint8_t* t = cmyk_table().data();
    for (std::size_t i = 0; i < decoded; ++i, dst += 4, src += 4) {
      const std::uint8_t* row = t + std::size_t{src[3]} * 256;
      dst[0] = row[src[0]];
      dst[1] = row[src[1]];
      dst[2] = row[src[2]];
    }
  }
  out.pixels = std::move(e);
  return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_frame_size(const ImageMeta& meta, core::ByteSpan data) {
  jpeg_decompress_struct cinfo;
  ErrorMgr err;
  init_errors(cinfo, err);
  Frame frame;
  if (!run_header(cinfo, err, data, chosen_transform(meta, data), frame)) return std::nullopt;
  return std::pair{frame.width, frame.height};
}

std::optional<Rgba> decode_jpeg_reduced(const ImageMeta& meta, core::ByteSpan data, std::uint32_t fx,
                                        std::uint32_t fy, std::uint32_t scale) {
  if (fx == 0 || fy == 0 || (scale != 1 && scale != 2 && scale != 4 && scale != 8)) return std::nullopt;
  jpeg_decompress_struct cinfo;
  ErrorMgr err;
  init_errors(cinfo, err);

  struct State {
    const ImageMeta& meta;
    std::uint32_t fx, fy;
    std::optional<DecodeTables> tables;
    std::optional<RowReducer> reducer;
    std::vector<std::uint8_t> band;
    std::vector<std::uint8_t> rgb;
    Frame frame;
  } st{meta, fx, fy, std::nullopt, std::nullopt, {}, {}, {}};
  RowSink sink;
  sink.ctx = &st;
  sink.start = [](void* ctx, const Frame& f, std::uint32_t& band) {
    auto* s = static_cast<State*>(ctx);
    s->frame = f;
    s->tables.emplace(s->meta, f.components);
    s->reducer.emplace(f.width, f.height, s->fx, s->fy);
    // Whole cell rows, near a few hundred kilobytes of samples.
    const std::size_t stride = static_cast<std::size_t>(f.width) * f.components;
    const std::uint32_t cells = std::max<std::uint32_t>(1, static_cast<std::uint32_t>((256 * 1024) / (stride * s->fy)));
    band = std::min(f.height, s->fy * cells);
    s->band.resize(stride * band);
    s->rgb.resize(static_cast<std::size_t>(f.width) * 3);
    return s->band.data();
  };
  sink.rows = [](void* ctx, std::uint32_t, std::uint32_t count) {
    auto* s = static_cast<State*>(ctx);
    const int n = s->frame.components;
    const std::size_t stride = static_cast<std::size_t>(s->frame.width) * n;
    for (std::uint32_t r = 0; r < count; ++r) {
      std::uint8_t* row = s->band.data() + r * stride;
      s->tables->apply(row, s->frame.width, n);
      samples_to_rgb(s->rgb.data(), row, s->frame.width, n);
      s->reducer->add_rgb_row(s->rgb.data());
    }
  };
  Frame frame;
  const long rows = run_decoder(cinfo, err, data, chosen_transform(meta, data), frame, sink, scale);
  if (rows < 0 || !st.reducer) return std::nullopt;
  // Rows without data are opaque white, as decode_jpeg leaves them.
  st.reducer->add_white_rows(frame.height - static_cast<std::uint32_t>(rows));
  Rgba out = std::move(*st.reducer).finish();
  out.truncated = err.premature_end || static_cast<std::uint32_t>(rows) < frame.height;
  return out;
}

}  // namespace quorvel::render
