// Sample, stencil and mask decoding, and which decoder drawing an image
// goes through. Every routine reads past-the-end samples as 0 and reports
// short data through `truncated` only.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/memory.h"
#include "core/numeric.h"
#include "icc/byte_converter.h"
#include "render/image/draw.h"
#include "render/image/image.h"

namespace quorvel::render {

namespace {

using Px = std::array<std::uint8_t, 4>;

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return core::checked_mul(a, b).value_or(UINT64_MAX);
}

// The bits-wide field at a bit offset, most significant bit first; bits is
// 1, 2, 4, 8 or 16 and rows start on byte boundaries, so a field never
// straddles bytes except the two of a 16-bit sample.
inline std::uint32_t field_at(core::ByteSpan d, std::uint64_t bit, std::uint32_t bits) {
  const std::uint64_t byte = bit >> 3;
  auto get = [&](std::uint64_t i) -> std::uint32_t { return i < d.size() ? d[i] : 0; };
  if (bits == 8) return get(byte);
  if (bits == 16) return (get(byte) << 8) | get(byte + 1);
  const std::uint32_t shift = 8 - bits - static_cast<std::uint32_t>(bit & 7);
  return (get(byte) >> shift) & ((1u << bits) - 1);
}

bool cache_exempt(const ColorSpace& space) {
  const ColorSpace* s = &space;
  while (const auto* ix = s->get<ColorSpace::Indexed>()) {
    if (!ix->base) break;
    s = ix->base.get();
  }
  return s->get<ColorSpace::DeviceGray>() || s->get<ColorSpace::DeviceRGB>() || s->get<ColorSpace::DeviceCMYK>() ||
         s->get<ColorSpace::SeparationAll>() || s->get<ColorSpace::SeparationNone>();
}

struct DecodeRange {
  float lo = 0.0f;
  float hi = 1.0f;
};

// Sample s of a component to its colour value: lo + ((hi − lo) × s) / maxval.
inline float map_sample(const DecodeRange& r, float s, float maxval) { return r.lo + ((r.hi - r.lo) * s) / maxval; }

std::array<DecodeRange, 8> decode_ranges(const ColorSpace& space, std::uint32_t n, float maxval,
                                         const std::optional<std::vector<float>>& decode) {
  std::array<DecodeRange, 8> out{};
  const auto* lab = space.get<ColorSpace::Lab>();
  for (std::uint32_t k = 0; k < n; ++k) {
    if (decode && decode->size() >= 2 * k + 2) {
      out[k] = {(*decode)[2 * k], (*decode)[2 * k + 1]};
    } else if (space.get<ColorSpace::Indexed>()) {
      out[k] = {0.0f, maxval};
    } else if (lab) {
      out[k] = k == 0 ? DecodeRange{0.0f, 100.0f} : DecodeRange{lab->range[(k - 1) * 2], lab->range[(k - 1) * 2 + 1]};
    }
  }
  return out;
}

// Whether DeviceRGB's byte tables give every sample back as it is (the usual decode).
bool identity_tables(const std::array<std::array<std::uint8_t, 256>, 3>& rgb) {
  for (std::uint32_t k = 0; k < 3; ++k)
    for (std::uint32_t s = 0; s < 256; ++s)
      if (rgb[k][s] != s) return false;
  return true;
}

inline Px rgb_bytes(const icc::math::Vec3& c) { return {unit_byte(c[0]), unit_byte(c[1]), unit_byte(c[2]), 255}; }

// 8-bit samples of an ICC-based space through the profile's byte converter:
// the same bytes as to_rgb on each sample, whole runs at a time. Samples
// past the end of the data read as 0. False when the profile has no
// converter.
bool expand_icc(std::vector<std::uint8_t>& out, std::uint64_t pixels, core::ByteSpan data, const ColorSpace& space,
                std::uint32_t n, const std::array<std::array<float, 256>, 8>& values) {
  const auto* icc = space.get<ColorSpace::ICCBased>();
  if (!icc || !icc->profile || n == 0 || n > 8) return false;
  // to_rgb clamps each component before the pipeline reads it.
  std::array<std::array<float, 256>, 8> inputs{};
  for (std::uint32_t k = 0; k < n; ++k)
    for (std::size_t s = 0; s < 256; ++s) inputs[k][s] = icc::math::c01(values[k][s]);
  const auto conv = icc::ByteConverter::build(icc->profile->pipeline, std::span(inputs.data(), n));
  if (!conv) return false;
  const std::uint64_t whole = std::min<std::uint64_t>(pixels, data.size() / n);
  conv->convert(data.data(), whole, out.data());
  if (whole == pixels) return true;
  std::uint8_t tail[8] = {};
  std::copy(data.begin() + static_cast<std::ptrdiff_t>(whole * n), data.end(), tail);
  conv->convert(tail, 1, out.data() + whole * 4);
  std::fill_n(tail, 8, 0);
  std::uint8_t zero[4];
  conv->convert(tail, 1, zero);
  for (std::uint64_t i = whole + 1; i < pixels; ++i) std::copy(zero, zero + 4, out.data() + i * 4);
  return true;
}

// The Expanded form: n samples a pixel through the colour space, repeated
// colours of costly spaces served from a direct-mapped cache.
void expand_samples(std::vector<std::uint8_t>& out, std::uint32_t width, std::uint32_t height, core::ByteSpan data,
                    const ColorSpace& space, std::uint32_t n, std::uint32_t bits,
                    const std::array<DecodeRange, 8>& ranges, float maxval) {
  const std::uint64_t stride = (static_cast<std::uint64_t>(width) * n * bits + 7) / 8;
  // Values of every possible sample, per component, for depths up to 8.
  std::array<std::array<float, 256>, 8> values{};
  if (bits <= 8) {
    for (std::uint32_t k = 0; k < n; ++k)
      for (std::uint32_t s = 0; s < (1u << bits); ++s) values[k][s] = map_sample(ranges[k], static_cast<float>(s), maxval);
  }
  // DeviceRGB is separable: one byte table per channel.
  const bool rgb_tables = bits <= 8 && space.get<ColorSpace::DeviceRGB>() != nullptr;
  std::array<std::array<std::uint8_t, 256>, 3> rgb{};
  if (rgb_tables) {
    for (std::uint32_t k = 0; k < 3; ++k)
      for (std::uint32_t s = 0; s < (1u << bits); ++s) rgb[k][s] = unit_byte(values[k][s]);
  }

  const bool use_cache = !cache_exempt(space) && n * bits <= 63;
  std::vector<std::uint64_t> keys;
  std::vector<Px> colours;
  std::uint64_t slots_mask = 0;
  if (use_cache) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
    const std::uint64_t slots = std::clamp<std::uint64_t>(std::bit_ceil(std::max<std::uint64_t>(pixels, 1)), 256, 32768);
    keys.assign(slots, UINT64_MAX);
    colours.resize(slots);
    slots_mask = slots - 1;
  }
  std::uint64_t prev_key = UINT64_MAX;
  Px prev{};

  std::uint8_t* dst = out.data();
  if (rgb_tables && bits == 8) {
    // Tables that give every sample back as it is (the usual decode) make
    // a row wholly in the data a plain spread to four bytes a pixel.
    const bool same = identity_tables(rgb);
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint64_t row = y * stride;
      if (same && row + stride <= data.size()) {
        rgb_to_rgba(dst, data.data() + row, width);
        dst += std::size_t{4} * width;
        continue;
      }
      for (std::uint32_t x = 0; x < width; ++x, dst += 4) {
        const std::uint64_t at = row + static_cast<std::uint64_t>(x) * 3;
        if (at + 3 <= data.size()) {
          dst[0] = rgb[0][data[at]];
          dst[1] = rgb[1][data[at + 1]];
          dst[2] = rgb[2][data[at + 2]];
        } else {
          for (std::uint32_t k = 0; k < 3; ++k) dst[k] = rgb[k][at + k < data.size() ? data[at + k] : 0];
        }
        dst[3] = 255;
      }
    }
    return;
  }
  // DeviceCMYK at 8 bits: the naive conversion inline, as ColorSpace::to_rgb computes it.
  if (bits == 8 && n == 4 && space.get<ColorSpace::DeviceCMYK>()) {
    using icc::math::c01;
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint64_t row = y * stride;
      for (std::uint32_t x = 0; x < width; ++x, dst += 4) {
        const std::uint64_t at = row + static_cast<std::uint64_t>(x) * 4;
        std::uint32_t s[4];
        for (std::uint32_t k = 0; k < 4; ++k) s[k] = at + k < data.size() ? data[at + k] : 0;
        const float w = 1.0f - c01(values[3][s[3]]);
        dst[0] = unit_byte((1.0f - c01(values[0][s[0]])) * w);
        dst[1] = unit_byte((1.0f - c01(values[1][s[1]])) * w);
        dst[2] = unit_byte((1.0f - c01(values[2][s[2]])) * w);
        dst[3] = 255;
      }
    }
    return;
  }
  if (bits == 8 && expand_icc(out, static_cast<std::uint64_t>(width) * height, data, space, n, values)) return;
  std::uint32_t samples[8] = {};
  float comps[8] = {};
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint64_t row = y * stride;
    const bool whole_row = row + stride <= data.size();
    for (std::uint32_t x = 0; x < width; ++x, dst += 4) {
      if (bits == 8) {
        const std::uint64_t at = row + static_cast<std::uint64_t>(x) * n;
        if (whole_row) {
          for (std::uint32_t k = 0; k < n; ++k) samples[k] = data[at + k];
        } else {
          for (std::uint32_t k = 0; k < n; ++k) samples[k] = at + k < data.size() ? data[at + k] : 0;
        }
      } else {
        const std::uint64_t bit = row * 8 + static_cast<std::uint64_t>(bits) * x * n;
        for (std::uint32_t k = 0; k < n; ++k) samples[k] = field_at(data, bit + static_cast<std::uint64_t>(bits) * k, bits);
      }
      if (rgb_tables) {
        dst[0] = rgb[0][samples[0]];
        dst[1] = rgb[1][samples[1]];
        dst[2] = rgb[2][samples[2]];
        dst[3] = 255;
        continue;
      }
      auto convert = [&]() {
        for (std::uint32_t k = 0; k < n; ++k)
          comps[k] = bits <= 8 ? values[k][samples[k]] : map_sample(ranges[k], static_cast<float>(samples[k]), maxval);
        return rgb_bytes(space.to_rgb(std::span<const float>(comps, n)));
      };
      Px colour;
      if (use_cache) {
        std::uint64_t key = 0;
        for (std::uint32_t k = 0; k < n; ++k) key = (key << bits) | samples[k];
        if (key == prev_key) {
          colour = prev;
        } else {
          std::uint64_t h = key;
          h ^= h >> 33;
          h *= 0xff51afd7ed558ccdULL;
          h ^= h >> 33;
          const std::uint64_t slot = h & slots_mask;
          if (keys[slot] == key) {
            colour = colours[slot];
          } else {
            colour = convert();
            keys[slot] = key;
            colours[slot] = colour;
          }
          prev_key = key;
          prev = colour;
        }
      } else {
        colour = convert();
      }
      std::copy(colour.begin(), colour.end(), dst);
    }
  }
}

}  // namespace

std::array<std::uint8_t, 4> Rgba::at(std::uint32_t x, std::uint32_t y) const {
  if (const auto* e = std::get_if<Expanded>(&pixels)) {
    const std::size_t off = (static_cast<std::size_t>(y) * width + x) * 4;
    if (off + 4 > e->rgba.size()) return {0, 0, 0, 0};
    return {e->rgba[off], e->rgba[off + 1], e->rgba[off + 2], e->rgba[off + 3]};
  }
  const auto& p = std::get<Packed>(pixels);
  const std::uint32_t index =
      field_at(p.data.span(), static_cast<std::uint64_t>(y) * p.stride * 8 + static_cast<std::uint64_t>(x) * p.bits, p.bits);
  return index < p.table.size() ? p.table[index] : Px{0, 0, 0, 0};
}

std::vector<std::uint8_t> Rgba::take_rgba() && {
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
  if (auto* e = std::get_if<Expanded>(&pixels); e && e->rgba.size() == bytes) return std::move(e->rgba);
  std::vector<std::uint8_t> out(bytes);
  std::uint8_t* dst = out.data();
  // 8-bit indices into a full table: a row inside the data is looked up byte by byte, as at()
  // reads it, without asking per pixel what kind of image this is.
  const auto* packed = std::get_if<Packed>(&pixels);
  const bool bytewise = packed && packed->bits == 8 && packed->table.size() == 256;
  for (std::uint32_t y = 0; y < height; ++y) {
    if (bytewise && packed->stride >= width && (static_cast<std::uint64_t>(y) * packed->stride + width <= packed->data.size())) {
      const std::uint8_t* row = packed->data.data() + static_cast<std::size_t>(y) * packed->stride;
      const Px* table = packed->table.data();
      for (std::uint32_t x = 0; x < width; ++x, dst += 4) std::memcpy(dst, table[row[x]].data(), 4);
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x, dst += 4) {
      const Px p = at(x, y);
      std::copy(p.begin(), p.end(), dst);
    }
  }
  return out;
}

bool rgb_samples_pass_through(const ColorSpace& space, const std::optional<std::vector<float>>& decode) {
  if (!space.get<ColorSpace::DeviceRGB>()) return false;
  const auto ranges = decode_ranges(space, 3, 255.0f, decode);
  std::array<std::array<std::uint8_t, 256>, 3> rgb{};
  for (std::uint32_t k = 0; k < 3; ++k)
    for (std::uint32_t s = 0; s < 256; ++s) rgb[k][s] = unit_byte(map_sample(ranges[k], static_cast<float>(s), 255.0f));
  return identity_tables(rgb);
}

Rgba decode_samples(std::uint32_t width, std::uint32_t height, const core::Bytes& data, const ColorSpace& space,
                    std::uint32_t bits, const std::optional<std::vector<float>>& decode) {
  const std::uint32_t n = sample_components(space);
  const float maxval = static_cast<float>((1u << bits) - 1);
  const auto ranges = decode_ranges(space, n, maxval, decode);
  Rgba out;
  out.width = width;
  out.height = height;
  if (bits <= 8 && n == 1) {
    Rgba::Packed p;
    p.table.resize(std::size_t{1} << bits);
    for (std::uint32_t i = 0; i < p.table.size(); ++i) {
      const float v = map_sample(ranges[0], static_cast<float>(i), maxval);
      p.table[i] = rgb_bytes(space.to_rgb(std::span<const float>(&v, 1)));
    }
    p.bits = bits;
    p.stride = (static_cast<std::size_t>(width) * bits + 7) / 8;
    p.data = data;
    out.truncated = data.size() < saturating_mul(p.stride, height);
    out.pixels = std::move(p);
    return out;
  }
  Rgba::Expanded e;
  core::reserve_large(e.rgba, static_cast<std::size_t>(width) * height * 4);
  e.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  expand_samples(e.rgba, width, height, data.span(), space, n, bits, ranges, maxval);
  const std::uint64_t stride = (static_cast<std::uint64_t>(width) * n * bits + 7) / 8;
  out.truncated = data.size() < saturating_mul(stride, height);
  out.pixels = std::move(e);
  return out;
}

Rgba decode_stencil(std::uint32_t width, std::uint32_t height, core::ByteSpan data,
                    const std::optional<std::vector<float>>& decode, Rgb8 stencil) {
  const bool inverted = decode && decode->size() > 1 && (*decode)[0] > (*decode)[1];
  const std::size_t stride = (static_cast<std::size_t>(width) + 7) / 8;
  Rgba out;
  out.width = width;
  out.height = height;
  out.truncated = data.size() < saturating_mul(stride, height);
  Rgba::Expanded e;
  e.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
  std::uint8_t* dst = e.rgba.data();
  // Bit 0 paints unless inverted; missing bytes read as 0.
  const std::uint8_t flip = inverted ? 0x00 : 0xFF;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::size_t row = y * stride;
    for (std::uint32_t x = 0; x < width; ++x, dst += 4) {
      const std::size_t i = row + (x >> 3);
      const std::uint8_t byte = static_cast<std::uint8_t>((i < data.size() ? data[i] : 0) ^ flip);
      if ((byte >> (7 - (x & 7))) & 1) {
        dst[0] = stencil[0];
        dst[1] = stencil[1];
        dst[2] = stencil[2];
        dst[3] = 255;
      }
    }
  }
  out.pixels = std::move(e);
  return out;
}

std::optional<Rgba> decode_rgba(const ImageMeta& meta, const core::Bytes& data, Rgb8 stencil) {
  if (meta.dct) return decode_jpeg(meta, data.span());
  const auto size = pixel_size(meta);
  if (!size) return std::nullopt;
  const auto w = static_cast<std::uint32_t>(size->first);
  const auto h = static_cast<std::uint32_t>(size->second);
  if (meta.image_mask) return decode_stencil(w, h, data.span(), meta.decode, stencil);
  static const ColorSpace kGray{ColorSpace::DeviceGray{}};
  return decode_samples(w, h, data, meta.color_space ? *meta.color_space : kGray, effective_bits(meta), meta.decode);
}

namespace {

// An image mask's alpha straight from its bits: what decode_stencil paints
// is opaque, the rest clear, without the four bytes a pixel between.
ImageAlpha stencil_alpha(std::uint32_t width, std::uint32_t height, core::ByteSpan data,
                         const std::optional<std::vector<float>>& decode) {
  const bool inverted = decode && decode->size() > 1 && (*decode)[0] > (*decode)[1];
  const std::uint8_t flip = inverted ? 0x00 : 0xFF;
  const std::size_t stride = (static_cast<std::size_t>(width) + 7) / 8;
  ImageAlpha out;
  out.width = width;
  out.height = height;
  out.alpha.resize(static_cast<std::size_t>(width) * height);
  std::uint8_t* dst = out.alpha.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::size_t row = y * stride;
    for (std::uint32_t x = 0; x < width; x += 8) {
      const std::size_t i = row + (x >> 3);
      const std::uint32_t byte = (i < data.size() ? data[i] : 0) ^ flip;
      const std::uint32_t n = std::min(8u, width - x);
      for (std::uint32_t k = 0; k < n; ++k) *dst++ = (byte >> (7 - k)) & 1 ? 255 : 0;
    }
  }
  return out;
}

}  // namespace

std::optional<ImageAlpha> decode_alpha(const ImageMeta& meta, const core::Bytes& data) {
  if (meta.image_mask && !meta.dct && !meta.jpx) {
    const auto size = pixel_size(meta);
    if (!size) return std::nullopt;
    return stencil_alpha(static_cast<std::uint32_t>(size->first), static_cast<std::uint32_t>(size->second),
                         data.span(), meta.decode);
  }
  std::optional<Rgba> image;
  if (meta.jpx) {
    JpxOutcome r = decode_jpx(meta, data.span(), nullptr);
    if (auto* ok = std::get_if<JpxRgba>(&r)) image = std::move(ok->image);
  } else {
    image = decode_rgba(meta, data, Rgb8{255, 255, 255});
  }
  if (!image) return std::nullopt;
  const auto pixels = core::checked_mul<std::uint64_t>(image->width, image->height);
  if (!pixels) return std::nullopt;
  ImageAlpha out;
  out.width = image->width;
  out.height = image->height;
  out.alpha.resize(*pixels);
  const int channel = meta.image_mask ? 3 : 0;
  std::uint8_t* dst = out.alpha.data();
  if (const auto* e = std::get_if<Rgba::Expanded>(&image->pixels); e && e->rgba.size() == *pixels * 4) {
    for (std::uint64_t i = 0; i < *pixels; ++i) dst[i] = e->rgba[i * 4 + channel];
    return out;
  }
  const auto* packed = std::get_if<Rgba::Packed>(&image->pixels);
  std::uint8_t values[16] = {};
  if (packed && packed->bits < 8 && packed->table.size() <= 16)
    for (std::size_t i = 0; i < packed->table.size(); ++i) values[i] = packed->table[i][channel];
  std::vector<std::array<std::uint8_t, 8>> spread;
  if (packed && packed->bits == 1) {
    spread.resize(256);
    for (std::uint32_t v = 0; v < 256; ++v)
      for (std::uint32_t k = 0; k < 8; ++k) spread[v][k] = values[(v >> (7 - k)) & 1];
  }
  for (std::uint32_t y = 0; y < image->height; ++y) {
    // 8-bit indices of a row wholly in the data index the table directly.
    if (packed && packed->bits == 8 && packed->table.size() == 256 &&
        (static_cast<std::uint64_t>(y) + 1) * packed->stride <= packed->data.size()) {
      const std::uint8_t* row = packed->data.data() + static_cast<std::size_t>(y) * packed->stride;
      for (std::uint32_t x = 0; x < image->width; ++x) *dst++ = packed->table[row[x]][channel];
      continue;
    }
    // Narrower indices of a whole row: one byte gives 8 / bits values.
    if (packed && packed->bits < 8 && packed->table.size() == (std::size_t{1} << packed->bits) &&
        (static_cast<std::uint64_t>(y) + 1) * packed->stride <= packed->data.size()) {
      const std::uint8_t* row = packed->data.data() + static_cast<std::size_t>(y) * packed->stride;
      const std::uint32_t bits = packed->bits, per_byte = 8 / bits, mask = (1u << bits) - 1;
      std::uint32_t x = 0;
      if (bits == 1) {
        // Whole bytes of one-bit rows: eight alpha bytes from one table entry.
        for (std::size_t b = 0; x + 8 <= image->width; ++b, x += 8, dst += 8) std::memcpy(dst, spread[row[b]].data(), 8);
      }
      for (std::size_t b = x / per_byte; x < image->width; ++b) {
        const std::uint32_t byte = row[b];
        for (std::uint32_t k = 0; k < per_byte && x < image->width; ++k, ++x)
          *dst++ = values[(byte >> (8 - bits * (k + 1))) & mask];
      }
      continue;
    }
    for (std::uint32_t x = 0; x < image->width; ++x) *dst++ = image->at(x, y)[channel];
  }
  return out;
}

namespace {

// color_key_mask's rule for one component of 1, 2, 4 or 8 bits, a byte of
// samples at a time: each byte's alphas come from one table of 256 entries
// (8 / bits alphas each), bytes past the data read as samples of 0.
using KeyTable = std::array<std::array<std::uint8_t, 8>, 256>;

KeyTable key_table(std::uint32_t bits, std::int64_t lo, std::int64_t hi) {
  const std::uint32_t per = 8 / bits, mask = (1u << bits) - 1;
  KeyTable table{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    for (std::uint32_t k = 0; k < per; ++k) {
      const std::int64_t v = (b >> (8 - bits * (k + 1))) & mask;
      table[b][k] = lo <= v && v <= hi ? 0 : 255;
    }
  }
  return table;
}

void key_packed_row(const KeyTable& table, core::ByteSpan data, std::uint32_t w, std::uint32_t bits,
                    std::uint64_t start, std::uint8_t* dst) {
  const std::uint32_t per = 8 / bits;
  std::uint32_t x = 0;
  for (std::uint64_t i = start; x < w; ++i) {
    const std::uint8_t* alphas = table[i < data.size() ? data[i] : 0].data();
    const std::uint32_t take = std::min(per, w - x);
    std::memcpy(dst + x, alphas, take);
    x += take;
  }
}

void key_packed_rows(core::ByteSpan data, std::uint32_t w, std::uint32_t h, std::uint32_t bits, std::uint64_t stride,
                     std::int64_t lo, std::int64_t hi, std::uint8_t* dst) {
  const KeyTable table = key_table(bits, lo, hi);
  for (std::uint32_t y = 0; y < h; ++y, dst += w) key_packed_row(table, data, w, bits, y * stride, dst);
}

// The key's one-component form: the ranges, and whether they key every
// value a sample can take or none of them (one alpha everywhere).
struct PackedRange {
  std::int64_t lo, hi;
  bool constant, all;
};
std::optional<PackedRange> packed_range(std::uint32_t n, std::uint32_t bits, std::span<const std::int64_t> ranges) {
  if (n != 1 || !(bits == 1 || bits == 2 || bits == 4 || bits == 8)) return std::nullopt;
  const std::int64_t top = (std::int64_t{1} << bits) - 1;
  const bool none = ranges[1] < 0 || ranges[0] > top || ranges[0] > ranges[1];
  const bool all = ranges[0] <= 0 && ranges[1] >= top;
  return PackedRange{ranges[0], ranges[1], none || all, all};
}

// The samples a colour key reads, none when the image cannot have one.
struct KeyShape {
  std::uint32_t w, h, n, bits;
  std::uint64_t stride;
};
std::optional<KeyShape> key_shape(const ImageMeta& meta, std::span<const std::int64_t> ranges) {
  if (meta.dct || meta.jpx || meta.image_mask || !meta.width || !meta.height) return std::nullopt;
  const auto size = pixel_size(meta);
  if (!size) return std::nullopt;
  static const ColorSpace kGray{ColorSpace::DeviceGray{}};
  const std::uint32_t n = sample_components(meta.color_space ? *meta.color_space : kGray);
  if (ranges.size() < 2 * static_cast<std::size_t>(n)) return std::nullopt;
  const std::uint32_t bits = effective_bits(meta);
  const auto w = static_cast<std::uint32_t>(size->first);
  const auto h = static_cast<std::uint32_t>(size->second);
  return KeyShape{w, h, n, bits, (static_cast<std::uint64_t>(w) * n * bits + 7) / 8};
}

}  // namespace

std::optional<ImageAlpha> color_key_mask(const ImageMeta& meta, core::ByteSpan data,
                                         std::span<const std::int64_t> ranges) {
  const auto shape = key_shape(meta, ranges);
  if (!shape) return std::nullopt;
  const auto [w, h, n, bits, stride] = *shape;
  ImageAlpha out;
  out.width = w;
  out.height = h;
  if (const auto key = packed_range(n, bits, ranges)) {
    // A key that holds every value a sample can take, or none of them,
    // gives one alpha everywhere: a plane of one pixel, which every reader
    // samples to the same value.
    if (key->constant) {
      out.width = out.height = 1;
      out.alpha.assign(1, key->all ? 0 : 255);
      return out;
    }
    out.alpha.resize(static_cast<std::size_t>(w) * h);
    key_packed_rows(data, w, h, bits, stride, key->lo, key->hi, out.alpha.data());
    return out;
  }
  out.alpha.resize(static_cast<std::size_t>(w) * h);
  std::uint8_t* dst = out.alpha.data();
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint64_t bit = y * stride * 8 + static_cast<std::uint64_t>(bits) * x * n;
      bool masked = true;
      for (std::uint32_t k = 0; k < n && masked; ++k) {
        const std::int64_t s = field_at(data, bit + static_cast<std::uint64_t>(bits) * k, bits);
        masked = ranges[2 * k] <= s && s <= ranges[2 * k + 1];
      }
      *dst++ = masked ? 0 : 255;
    }
  }
  return out;
}

std::optional<ImageAlpha> color_key_alpha(const ImageMeta& meta, const core::Bytes& data,
                                          std::span<const std::int64_t> ranges) {
  const auto shape = key_shape(meta, ranges);
  if (!shape) return std::nullopt;
  const auto key = packed_range(shape->n, shape->bits, ranges);
  if (!key || key->constant) return color_key_mask(meta, data.span(), ranges);
  auto packed = std::make_shared<ImageAlpha::PackedKey>();
  packed->samples = data;
  packed->bits = shape->bits;
  packed->stride = shape->stride;
  packed->table = key_table(shape->bits, key->lo, key->hi);
  ImageAlpha plane;
  plane.width = shape->w;
  plane.height = shape->h;
  plane.packed = std::move(packed);
  return plane;
}

const std::uint8_t* ImageAlpha::row(std::uint32_t y, std::vector<std::uint8_t>& scratch) const {
  if (!packed) return alpha.data() + static_cast<std::size_t>(y) * width;
  scratch.resize(width);
  key_packed_row(packed->table, packed->samples.span(), width, packed->bits, y * packed->stride, scratch.data());
  return scratch.data();
}

std::uint8_t ImageAlpha::at(std::uint32_t x, std::uint32_t y) const {
  if (!packed) return alpha[static_cast<std::size_t>(y) * width + x];
  const std::uint32_t per = 8 / packed->bits;
  const std::uint64_t i = y * packed->stride + x / per;
  const core::ByteSpan s = packed->samples.span();
  return packed->table[i < s.size() ? s[i] : 0][x % per];
}

std::optional<Pixmap> decode_native(const ImageMeta& meta, const core::Bytes& data, const ImageAlpha* mask) {
  std::optional<Rgba> image;
  if (meta.jpx) {
    JpxOutcome r = decode_jpx(meta, data.span(), nullptr);
    if (auto* ok = std::get_if<JpxRgba>(&r)) image = std::move(ok->image);
  } else {
    image = decode_rgba(meta, data, Rgb8{0, 0, 0});
  }
  if (!image || image->width == 0 || image->height == 0) return std::nullopt;
  const std::uint32_t w = image->width, h = image->height;
  Pixmap out;
  out.width = w;
  out.height = h;
  out.data = std::move(*image).take_rgba();
  if (mask && mask->usable()) {
    const std::uint32_t mw = mask->width, mh = mask->height;
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    std::vector<std::uint32_t> cols(w);
    for (std::uint32_t x = 0; x < w; ++x)
      cols[x] = std::min(mw - 1, core::saturating_cast<std::uint32_t>((static_cast<float>(x) + 0.5f) / fw *
                                                                       static_cast<float>(mw)));
    std::uint8_t* dst = out.data.data();
    std::vector<std::uint8_t> scratch;
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint32_t row = std::min(
          mh - 1, core::saturating_cast<std::uint32_t>((static_cast<float>(y) + 0.5f) / fh * static_cast<float>(mh)));
      const std::uint8_t* m = mask->row(row, scratch);
      for (std::uint32_t x = 0; x < w; ++x, dst += 4) dst[3] = static_cast<std::uint8_t>((dst[3] * m[cols[x]] + 127) / 255);
    }
  }
  return out;
}

// Drawing: JPEG 2000 and DCT images that the drawing pre-reduces are reduced as they are
// decoded; everything else is decoded whole, then drawn.
namespace {

using namespace image_detail;

// A DCT image that the drawing pre-reduces, decoded and reduced band by
// band, so that its full-size pixels never exist; none when it is drawn
// some other way (the caller then decodes it whole).
std::optional<DrawOutcome> draw_dct_reduced(Pixmap& canvas, const ImageMeta& meta, const core::Bytes& data,
                                            const ImagePaint& paint_args) {
  const auto size = jpeg_frame_size(meta, data.span());
  if (!size) return std::nullopt;
  const auto [w, h] = *size;
  std::optional<Reduction> r = reduction_for(canvas, w, h, paint_args, meta.interpolate);
  if (!r) return std::nullopt;
  // A reduction by at least twice 2, 4 or 8 both ways starts in libjpeg's
  // reduced inverse DCT, which nears each block's average at a fraction of
  // the cost; the rest, at least halving again so that what the reduced
  // transform leaves of finer detail is averaged too, is reduced as the
  // image of that size would be.
  std::uint32_t scale = 1;
  for (const std::uint32_t s : {8u, 4u, 2u}) {
    if (!paint_args.exact && r->choice.fx >= 2 * s && r->choice.fy >= 2 * s) {
      scale = s;
      break;
    }
  }
  if (scale > 1) {
    const std::uint32_t ws = jpeg_scaled(w, scale), hs = jpeg_scaled(h, scale);
    const std::optional<Setup> s = setup_for(canvas, ws, hs, paint_args);
    if (!s) return std::nullopt;
    r = Reduction{*s, choose(ws, hs, s->g, s->rx, s->ry, meta.interpolate)};
  }
  const std::optional<Rgba> small = decode_jpeg_reduced(meta, data.span(), r->choice.fx, r->choice.fy, scale);
  if (!small) return DrawOutcome{DrawOutcome::Undecodable{}};
  paint_reduced(canvas, *small, *r, paint_args);
  if (small->truncated) return DrawOutcome{DrawOutcome::Truncated{}};
  return DrawOutcome{DrawOutcome::Drawn{}};
}

// JPEG 2000 colour samples that pass through to RGB and that the drawing pre-reduces go
// straight from their rows into the reduction, without their RGBA expansion; false when they
// are drawn some other way.
bool draw_rgb_reduced(Pixmap& canvas, const JpxSamples& s, const ImagePaint& paint_args, bool interpolate) {
  if (!s.alpha.empty() || !rgb_samples_pass_through(s.space, std::nullopt)) return false;
  const std::optional<Reduction> r = reduction_for(canvas, s.width, s.height, paint_args, interpolate);
  if (!r) return false;
  const std::size_t stride = std::size_t{s.width} * 3;
  if (s.colour.size() < stride * s.height) return false;
  RowReducer reducer(s.width, s.height, r->choice.fx, r->choice.fy);
  for (std::uint32_t y = 0; y < s.height; ++y) reducer.add_rgb_row(s.colour.data() + y * stride);
  paint_reduced(canvas, std::move(reducer).finish(), *r, paint_args);
  return true;
}

}  // namespace

std::uint8_t jpx_levels_to_discard(const Pixmap& canvas, const ImageMeta& meta, const ImagePaint& paint_args) {
  if (paint_args.exact) return 0;
  const auto size = pixel_size(meta);
  if (!size) return 0;
  const std::optional<Reduction> r = reduction_for(canvas, static_cast<std::uint32_t>(size->first),
                                                   static_cast<std::uint32_t>(size->second), paint_args,
                                                   meta.interpolate);
  if (!r) return 0;
  // Each level discarded halves the image. A level goes only when the reduction left after it is
  // still by 4 or more: the coarser level's low-pass is smoother than a box average, and a
  // smaller remainder leaves detailed images visibly softer than their exact render (measured:
  // a photo drawn at an eighth differs by a mean of 3.2 levels with a remainder of 2, 1.2 with 4).
  std::uint8_t levels = 0;
  while (levels < 30 && (r->choice.fx >> (levels + 3)) != 0 && (r->choice.fy >> (levels + 3)) != 0) ++levels;
  return levels;
}

DrawOutcome draw(Pixmap& canvas, const ImageMeta& meta, const core::Bytes& data, const ImagePaint& paint_args) {
  if (meta.color_space && meta.color_space->get<ColorSpace::SeparationNone>()) return {DrawOutcome::Drawn{}};
  if (meta.jpx) {
    std::vector<std::string> warnings;
    const std::uint8_t reduce = jpx_levels_to_discard(canvas, meta, paint_args);
    if (meta.image_mask) {
      JpxOutcome r = decode_jpx(meta, data.span(), &paint_args.stencil_color, reduce);
      if (auto* text = std::get_if<std::string>(&r)) return {DrawOutcome::Failed{std::move(*text)}};
      auto& ok = std::get<JpxRgba>(r);
      draw_rgba(canvas, ok.image, paint_args, meta.interpolate);
      warnings = std::move(ok.warnings);
    } else {
      JpxSamplesOutcome r = decode_jpx_samples(meta, data.span(), reduce);
      if (auto* text = std::get_if<std::string>(&r)) return {DrawOutcome::Failed{std::move(*text)}};
      auto& samples = std::get<JpxSamples>(r);
      if (draw_rgb_reduced(canvas, samples, paint_args, meta.interpolate)) {
        warnings = std::move(samples.warnings);
      } else {
        JpxRgba ok = jpx_expand(std::move(samples));
        draw_rgba(canvas, ok.image, paint_args, meta.interpolate);
        warnings = std::move(ok.warnings);
      }
    }
    if (!warnings.empty()) return {DrawOutcome::Warnings{std::move(warnings)}};
    return {DrawOutcome::Drawn{}};
  }
  if (meta.dct) {
    if (auto done = draw_dct_reduced(canvas, meta, data, paint_args)) return std::move(*done);
  }
  std::optional<Rgba> image = decode_rgba(meta, data, paint_args.stencil_color);
  if (!image) return {DrawOutcome::Undecodable{}};
  draw_rgba(canvas, *image, paint_args, meta.interpolate);
  if (image->truncated) return {DrawOutcome::Truncated{}};
  return {DrawOutcome::Drawn{}};
}

}  // namespace quorvel::render
