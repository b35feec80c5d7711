// JBIG2 segment headers (ITU-T T.88 7.2) in the embedded organisation PDF
// uses, and the region segment information field (T.88 7.4.1).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/filters/jbig2/bitmap.h"

namespace quorvel::core::filters::jbig2 {

struct Segment {
  uint32_t number = 0;
  uint8_t type = 0;
  uint32_t page = 0;
  std::vector<uint32_t> referred;
  bool length_known = true;
  uint32_t declared_length = 0;
  std::span<const uint8_t> data;
};

struct RegionInfo {
  uint32_t width = 0, height = 0, x = 0, y = 0;
  CombineOp op = CombineOp::Or;
};

Jbig2Result<std::vector<Segment>> parse_embedded(std::span<const uint8_t> bytes);
Jbig2Result<RegionInfo> parse_region_info(std::span<const uint8_t> data);

inline uint32_t read_be32(std::span<const uint8_t> d, size_t i) {
  return (uint32_t{d[i]} << 24) | (uint32_t{d[i + 1]} << 16) | (uint32_t{d[i + 2]} << 8) | d[i + 3];
}
inline uint16_t read_be16(std::span<const uint8_t> d, size_t i) {
  return static_cast<uint16_t>((d[i] << 8) | d[i + 1]);
}

}  // namespace quorvel::core::filters::jbig2
