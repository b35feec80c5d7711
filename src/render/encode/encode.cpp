#include "render/encode/encode.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/cpu.h"
#include "core/memory.h"
#include "render/encode/jpeg.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quorvel::render {

namespace {

void put_u16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* p, std::uint64_t v) {
  // Sizes of 4 GiB and more keep their low 32 bits, as the field holds.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Whole pixels present in the data, never more than the size promises.
std::size_t pixels_present(const Pixmap& p) {
  return std::min(p.data.size() / 4, std::size_t{p.width} * p.height);
}

}  // namespace

std::optional<ImageFormat> ImageFormat::from_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (folded == "png") return ImageFormat{Png{}};
  if (folded == "ppm") return ImageFormat{Ppm{}};
  if (folded == "bmp") return ImageFormat{Bmp{}};
  if (folded == "jpeg" || folded == "jpg") return ImageFormat{Jpeg{}};
  return std::nullopt;
}

namespace {

std::string ppm_header(std::uint32_t width, std::uint32_t height) {
  return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels a step: their twelve colour bytes shuffled to the front of a
// 16-byte store whose last four the next step overwrites. Returns the pixels done.
[[gnu::target(QUORVEL_TARGET_SSSE3)]] std::size_t pack_rgb_ssse3(const std::uint8_t* src, std::uint8_t* dst,
                                                                std::size_t n) {
  const __m128i order = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  std::size_t i = 0;
  // The store reaches 3i + 16 bytes, within 3n while i + 6 <= n.
  for (; i + 6 <= n; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), _mm_shuffle_epi8(v, order));
  }
  return i;
}
#endif

// RGBA to RGB: each pixel's four bytes are stored at once, the fourth
// overwritten by the next pixel, so the loop is one load and one store.
void pack_rgb(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
  std::size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (core::chosen_isa() >= core::Isa::Ssse3) i = pack_rgb_ssse3(src, dst, n);
#endif
  for (; i + 1 < n; ++i) {
    std::uint32_t v;
    std::memcpy(&v, src + 4 * i, 4);
    std::memcpy(dst + 3 * i, &v, 4);
  }
  for (; i < n; ++i) std::memcpy(dst + 3 * i, src + 4 * i, 3);
}

}  // namespace

std::size_t ppm_size(std::uint32_t width, std::uint32_t height) {
  return ppm_header(width, height).size() + 3 * std::size_t{width} * height;
}

void write_ppm(const Pixmap& pixmap, std::span<std::uint8_t> out) {
  const std::string header = ppm_header(pixmap.width, pixmap.height);
  if (out.size() != ppm_size(pixmap.width, pixmap.height)) return;
  std::memcpy(out.data(), header.data(), header.size());
  std::uint8_t* dst = out.data() + header.size();
  const std::size_t w = pixmap.width;
  if (pixmap.rgb) {
    // The RGB form is the pixel bytes already, usually in this very buffer.
    // Blank rows are filled a run at a time, so that a page's blank area
    // is one fill.
    for (std::uint32_t r = 0; r < pixmap.height;) {
      std::uint8_t* d = dst + 3 * w * r;
      if (pixmap.row_written(pixmap.top + r)) {
        if (pixmap.rgb + 3 * w * r != d) std::memcpy(d, pixmap.rgb + 3 * w * r, 3 * w);
        ++r;
        continue;
      }
      std::uint32_t e = r + 1;
      while (e < pixmap.height && !pixmap.row_written(pixmap.top + e)) ++e;
      core::fill_bytes(d, pixmap.blank, 3 * w * (e - r));
      r = e;
    }
    return;
  }
  const std::size_t n = pixels_present(pixmap);
  if (!pixmap.unwritten.empty() && pixmap.unwritten.size() == pixmap.height && n == w * pixmap.height) {
    // Unwritten rows are blank in every byte: written without reading them.
    for (std::uint32_t r = 0; r < pixmap.height;) {
      const bool blank = pixmap.unwritten[r] != 0;
      std::uint32_t e = r + 1;
      while (e < pixmap.height && (pixmap.unwritten[e] != 0) == blank) ++e;
      if (blank) {
        core::fill_bytes(dst + 3 * w * r, pixmap.blank, 3 * w * (e - r));
      } else {
        pack_rgb(pixmap.data.data() + 4 * w * r, dst + 3 * w * r, w * (e - r));
      }
      r = e;
    }
    return;
  }
  pack_rgb(pixmap.data.data(), dst, n);
  std::memset(dst + 3 * n, 0, out.size() - header.size() - 3 * n);
}

core::ByteVec encode_ppm(const Pixmap& pixmap) {
  core::ByteVec out(ppm_size(pixmap.width, pixmap.height));
  write_ppm(pixmap, out);
  return out;
}

core::ByteVec encode_bmp(const Pixmap& pixmap) {
  const std::size_t w = pixmap.width, h = pixmap.height;
  const std::size_t stride = (3 * w + 3) / 4 * 4;
  const std::size_t area = stride * h;
  core::ByteVec out(54 + area, 0);
  std::uint8_t* hd = out.data();
  hd[0] = 'B';
  hd[1] = 'M';
  put_u32(hd + 2, 54 + area);
  put_u32(hd + 10, 54);
  put_u32(hd + 14, 40);
  put_u32(hd + 18, w);
  put_u32(hd + 22, h);
  put_u16(hd + 26, 1);
  put_u16(hd + 28, 24);
  put_u32(hd + 34, area);
  // Rows bottom-up. Data shorter than the size promises gives its complete
  // rows, the last present one first, and zeros after them.
  const std::size_t rows = w == 0 ? 0 : std::min(h, pixels_present(pixmap) / w);
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* src = pixmap.data.data() + 4 * w * y;
    std::uint8_t* dst = out.data() + 54 + stride * (rows - 1 - y);
    for (std::size_t x = 0; x < w; ++x) {
      dst[3 * x] = src[4 * x + 2];
      dst[3 * x + 1] = src[4 * x + 1];
      dst[3 * x + 2] = src[4 * x];
    }
  }
  return out;
}

core::Result<core::ByteVec> Pixmap::encode(const ImageFormat& format) const {
  if ((rgb || !unwritten.empty()) && !std::holds_alternative<ImageFormat::Ppm>(format.value)) {
    Pixmap written = *this;
    written.write_all_rows();
    return written.encode(format);
  }
  struct Visit {
    const Pixmap& p;
    core::Result<core::ByteVec> operator()(const ImageFormat::Png& f) const { return p.encode_png_with(f.level); }
    core::Result<core::ByteVec> operator()(const ImageFormat::Ppm&) const { return encode_ppm(p); }
    core::Result<core::ByteVec> operator()(const ImageFormat::Bmp&) const { return encode_bmp(p); }
    core::Result<core::ByteVec> operator()(const ImageFormat::Jpeg& f) const {
      return jpeg::encode_jpeg(p, f.quality);
    }
  };
  return std::visit(Visit{*this}, format.value);
}

}  // namespace quorvel::render
