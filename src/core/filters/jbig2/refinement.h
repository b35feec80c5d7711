// Generic refinement region decoding (ITU-T T.88 6.3).
#pragma once

#include <cstdint>

#include "core/filters/jbig2/bitmap.h"
#include "core/filters/jbig2/mq.h"

namespace quorvel::core::filters::jbig2 {

struct RefineParams {
  uint8_t gr_template = 0;
  uint8_t tpgron = 0;  // 2 in a text region means refinement is off
  int8_t ra1x = 0, ra1y = 0, ra2x = 0, ra2y = 0;
};

struct Reference {
  const Bitmap* bitmap;
  int32_t dx = 0;  // GRREFERENCEDX
  int32_t dy = 0;  // GRREFERENCEDY
};

Jbig2Result<Bitmap> decode_refinement_region(MqDecoder& mq, MqContexts& cx, uint64_t& work, uint32_t width,
                                             uint32_t height, const Reference& reference, const RefineParams& params);

}  // namespace quorvel::core::filters::jbig2
