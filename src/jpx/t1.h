// Tier-1 of ITU-T T.800 Annexes C and D: the MQ arithmetic decoder, the raw
// (bypass) decoder and the three coding passes that rebuild one code-block's
// coefficient magnitudes and signs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jpx/geometry.h"
#include "jpx/packet.h"
#include "jpx/records.h"

namespace quorvel::jpx {

struct MqContext {
  uint8_t state = 0;
  uint8_t mps = 0;
};

class MqDecoder {
 public:
  explicit MqDecoder(ByteSpan data);
  uint32_t decode(MqContext& cx);

 private:
  void byte_in();
  ByteSpan data_;
  size_t pos_ = 0;
  uint32_t c_ = 0;
  uint32_t a_ = 0;
  unsigned ct_ = 0;
};

class RawDecoder {
 public:
  explicit RawDecoder(ByteSpan data) : data_(data) {}
  uint32_t decode();

 private:
  ByteSpan data_;
  size_t pos_ = 0;
  unsigned left_ = 0;
  uint8_t byte_ = 0;
  bool after_ff_ = false;
};

struct CodeBlockCoefficients {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // band coordinates, end-exclusive
  std::vector<uint8_t> sign;                // 1 negative
  std::vector<uint32_t> magnitude;
  std::vector<uint8_t> planes;  // bit-planes accounted for, counted from the top with the missing ones
  bool partial = false;
  uint32_t width() const { return x1 > x0 ? x1 - x0 : 0; }
  uint32_t height() const { return y1 > y0 ? y1 - y0 : 0; }
};

struct BandCoefficients {
  std::vector<CodeBlockCoefficients> blocks;
  geometry::Rect rect;
  uint8_t orientation = 0;
  uint8_t nb = 0;
};

// Decodes one block from the tile body; a partly decoded block adds its loss to `warnings`.
JpxResult<CodeBlockCoefficients> decode_code_block(const CodeBlockInput& in, ByteSpan body, uint32_t tile,
                                                   uint16_t component, Warnings& warnings);

}  // namespace quorvel::jpx
