// Pattern dictionaries and halftone regions (ITU-T T.88 6.6, 6.7, 7.4.4,
// 7.4.5, Annex C.5).
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/filters/jbig2/bitmap.h"
#include "core/filters/jbig2/segment.h"

namespace quorvel::core::filters::jbig2 {

struct Grid {
  uint32_t hgw = 0, hgh = 0;
  int32_t hgx = 0, hgy = 0;
  uint16_t hrx = 0, hry = 0;
  // Top-left of cell (m, n): m the grid row, n the column.
  std::pair<int64_t, int64_t> cell(uint32_t m, uint32_t n) const {
    return {(int64_t{hgx} + int64_t{m} * hry + int64_t{n} * hrx) >> 8,
            (int64_t{hgy} + int64_t{m} * hrx - int64_t{n} * hry) >> 8};
  }
};

Jbig2Result<std::vector<Bitmap>> decode_pattern_dictionary(std::span<const uint8_t> data, uint64_t& work);
Jbig2Result<std::pair<RegionInfo, Bitmap>> decode_halftone_region(std::span<const uint8_t> data,
                                                                  std::span<const Bitmap> patterns, uint64_t& work);
Jbig2Result<Bitmap> skip_mask(const Grid& grid, uint32_t region_w, uint32_t region_h, uint32_t hpw, uint32_t hph,
                              uint64_t& work);

}  // namespace quorvel::core::filters::jbig2
