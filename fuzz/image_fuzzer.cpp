// Image decoding and drawing: sample layouts, masks and DCT data picked by
// the first bytes, the rest the image data, drawn shrunk, enlarged and
// rotated onto a small canvas.
#include <cstddef>
#include <cstdint>
#include <string>

#include "jpx/records.h"
#include "render/image/image.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint8_t* p = data;
  render::ImageMeta meta;
  meta.width = 1 + p[0] % 96;
  meta.height = 1 + p[1] % 96;
  static const double kBits[] = {1, 2, 4, 8, 16, 3, 12, 8};
  meta.bits_per_component = kBits[p[2] & 7];
  meta.image_mask = p[2] & 0x08;
  meta.interpolate = p[2] & 0x10;
  meta.dct = (p[2] & 0x60) == 0x60;
  if (p[3] & 1) meta.color_transform = (p[3] >> 1) % 4;
  static const render::ColorSpace kSpaces[] = {
      {render::ColorSpace::DeviceGray{}}, {render::ColorSpace::DeviceRGB{}}, {render::ColorSpace::DeviceCMYK{}},
      {render::ColorSpace::Lab{}},        {render::ColorSpace::Fallback{5}},  {render::ColorSpace::SeparationNone{}}};
  const uint8_t cs = p[4] % 8;
  if (cs < 6) meta.color_space = kSpaces[cs];
  if (cs == 6) {
    std::vector<uint8_t> lookup(data + 8, data + std::min<size_t>(size, 8 + 48));
    meta.color_space = render::ColorSpace{render::ColorSpace::Indexed{
        std::make_shared<const render::ColorSpace>(render::ColorSpace{render::ColorSpace::DeviceRGB{}}),
        core::Bytes(std::move(lookup))}};
  }
  if (p[5] & 1) meta.decode = std::vector<float>{1.0f, 0.0f, 0.2f, 0.8f, -1.0f, 2.0f, 0.0f, 100.0f};
  const core::Bytes bytes = core::Bytes::copy_of({data + 8, size - 8});

  // A decoder result of any shape, read against the dictionary.
  jpx::DecodedImage decoded;
  decoded.width = 1 + p[0] % 40;
  decoded.height = 1 + p[1] % 40;
  decoded.channel_count = p[3] % 7;
  decoded.has_opacity = p[3] & 0x08;
  decoded.opacity_channel = p[6] % 5;
  decoded.samples.assign(data + 8, data + size);
  decoded.depths.assign(p[7] % 7, static_cast<uint8_t>(1 + p[6] % 16));
  switch (p[4] % 5) {
    case 0: decoded.color = jpx::color::Gray{}; break;
    case 1: decoded.color = jpx::color::Rgb{}; break;
    case 2: decoded.color = jpx::color::Cmyk{}; break;
    case 3: decoded.color = jpx::color::IccProfile{decoded.channel_count}; break;
    default: decoded.color = jpx::color::Unknown{p[5]}; break;
  }
  if (p[5] & 8) decoded.icc_profile = std::vector<uint8_t>(data + 8, data + size);
  meta.smask_in_data = p[5] % 4;
  render::jpx_stencil(meta, decoded, render::Rgb8{1, 2, 3});
  render::jpx_rgba(meta, decoded);
  meta.smask_in_data = 0;

  render::Pixmap canvas(64, 64, p[5] & 2 ? 0 : 255);
  auto mask = render::decode_alpha(meta, bytes);
  if (mask && (p[5] & 4)) mask->matte = render::Rgb8{p[6], p[7], 10};
  const int64_t ranges[] = {0, p[6], 0, p[7], 3, 200, 0, 65535};
  auto key = render::color_key_mask(meta, bytes.span(), ranges);
  auto native = render::decode_native(meta, bytes, key ? &*key : nullptr);
  (void)native;

  const float scales[] = {0.5f, 10.0f, 64.0f, 150.0f, 3000.0f};
  render::raster::Mask clip;
  clip.canvas_width = clip.canvas_height = 64;
  clip.x = 5;
  clip.y = 7;
  clip.width = 40;
  clip.height = 30;
  clip.data.assign(40 * 30, p[6]);
  for (int i = 0; i < 3; ++i) {
    const float s = scales[(p[6] + i) % 5];
    render::ImagePaint paint;
    if (i == 2) {
      paint.transform = {s * 0.6f, s * 0.8f, -s * 0.8f, s * 0.6f, 32.0f, 5.0f};
    } else {
      paint.transform = {s, 0.0f, 0.0f, -s * (i ? 0.3f : 1.0f), -3.0f, 60.0f};
    }
    paint.alpha = (p[7] & 0x0F) / 10.0f;
    paint.blend = static_cast<render::raster::BlendMode>(p[7] >> 4);
    paint.soft_mask = mask ? &*mask : nullptr;
    paint.clip = p[3] & 0x80 ? &clip : nullptr;
    paint.stencil_color = {p[6], 0, p[7]};
    render::draw(canvas, meta, bytes, paint);
  }
  return 0;
}
