// Generic region decoding (ITU-T T.88 6.2): arithmetic templates 0 to 3 with
// typical prediction and adaptive pixels, and MMR through the fax decoder.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/filters/jbig2/bitmap.h"
#include "core/filters/jbig2/mq.h"

namespace quorvel::core::filters::jbig2 {

struct AtPixel {
  int16_t x = 0;
  int16_t y = 0;
};

struct GenericParams {
  uint8_t gb_template = 0;
  std::array<AtPixel, 4> at{};
  bool tpgdon = false;
};

// The AT positions of T.88 6.2.5.3 for a template.
std::array<AtPixel, 4> nominal_at(uint8_t gb_template);

Jbig2Result<Bitmap> decode_generic_region(MqDecoder& mq, MqContexts& cx, uint64_t& work, uint32_t width,
                                          uint32_t height, const GenericParams& params, const Bitmap* skip);

// The same pixels as packed rows, ceil(width / 8) bytes a row, 1 bits black;
// never a byte a pixel when the AT pixels sit at their nominal places.
Jbig2Result<ByteVec> decode_generic_region_packed(MqDecoder& mq, MqContexts& cx, uint64_t& work, uint32_t width,
                                                  uint32_t height, const GenericParams& params);

Jbig2Result<Bitmap> decode_mmr_region(std::span<const uint8_t> data, uint64_t& work, uint32_t width, uint32_t height);
// The same rows packed, ceil(width / 8) bytes a row, 1 bits black.
Jbig2Result<ByteVec> decode_mmr_region_packed(std::span<const uint8_t> data, uint64_t& work, uint32_t width,
                                              uint32_t height);

// One MMR gray-scale plane of a halftone region; used is set to the bytes
// consumed up to the byte boundary after its last bit.
Jbig2Result<Bitmap> decode_mmr_plane(std::span<const uint8_t> data, uint64_t& work, uint32_t width, uint32_t height,
                                     size_t& used);

}  // namespace quorvel::core::filters::jbig2
